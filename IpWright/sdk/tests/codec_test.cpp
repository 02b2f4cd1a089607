/*
 * Pins down the texts exchanged with a camera by calling the codec functions directly, with no
 * socket or emulator involved. The string, number, MAC and IPv4 helpers are tested beside the
 * requests and replies, because their treatment of empty, short and malformed input decides which
 * messages count as valid. Formatters are compared with literal texts, and some of their output is
 * fed back through the parsers. Where a table or list drives a check, the input is streamed into
 * the failure message, so a failing row can be found.
 */
#include <gtest/gtest.h>

#include <climits>

#include "ipwright/netconfig_codec.h"

namespace ipwright {
namespace {

using Fields = std::vector<std::string>;

// An empty text has no fields, while a lone delimiter has one empty field. An empty delimiter
// leaves the text in one piece.
TEST(SplitString, FieldsAsTheRepliesAreRead) {
  const struct {
    std::string text;
    std::string delimiter;
    Fields fields;
  } cases[] = {
      {"", ";", {}},
      {"abc", "", {}},
      {"abc", ";", {"abc"}},
      {"a;b;c", ";", {"a", "b", "c"}},
      {"a;;c", ";", {"a", "", "c"}},
      {"a;b;", ";", {"a", "b"}},  // a trailing delimiter gives no empty last field
      {";a", ";", {"", "a"}},
      {";", ";", {""}},
      {"192.168.1.100", ".", {"192", "168", "1", "100"}},
      {"a--b--", "--", {"a", "b"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(split_string(c.text, c.delimiter), c.fields) << '"' << c.text << '"';
  }
}

// Text without leading digits gives 0, so a caller cannot tell it from a real "0". Reading is
// decimal: "0x10" stops at the x and gives 0. A number too large for long is clamped to LONG_MAX
// instead of wrapping.
TEST(ParseLeadingInteger, ReadsSignAndLeadingDigitsOnly) {
  const struct {
    const char* text;
    long value;
  } cases[] = {{"9001", 9001},
               {"9001abc", 9001},
               {"-5", -5},
               {"+7", 7},
               {"  42", 42},
               {"abc", 0},
               {"", 0},
               {"-", 0},
               {"0x10", 0},
               {"2.5", 2},
               {"99999999999999999999", LONG_MAX}};
  for (const auto& c : cases) EXPECT_EQ(parseLeadingInteger(c.text), c.value) << c.text;
}

TEST(RequestTexts, AreByteForByteWhatTheCameraExpects) {
  EXPECT_EQ(formatDiscoveryRequest(), "13000010");
  const std::string mac = "00:1a:2b:3c:4d:5e";
  const std::string get = formatGetRequest(CMD_GET_IP, mac);
  EXPECT_EQ(get, "13000002;00:1a:2b:3c:4d:5e");
  // Eight command digits, one ";" and the 17 characters of the MAC make 26, so no terminating zero
  // or line end is counted.
  EXPECT_EQ(get.size(), 26u);
  // The last ";" stays even when the value is empty, since it is what marks the request as
  // carrying a value.
  EXPECT_EQ(formatSetRequest(CMD_SET_AUTO, mac, ""), "13000011;00:1a:2b:3c:4d:5e;");
  EXPECT_EQ(formatSetRequest(CMD_SET_IP, mac, "192.168.1.100"),
            "13000006;00:1a:2b:3c:4d:5e;192.168.1.100");
  EXPECT_EQ(formatGetRequest(CMD_GET_FIRMWARE_VERSION, ""), "13000050;");
}

TEST(RequestTexts, ParseBackOnTheCameraSide) {
  const auto discovery = parseRequest("13000010");
  ASSERT_TRUE(discovery);
  EXPECT_EQ(discovery->command, CMD_DISCOVER);
  EXPECT_TRUE(discovery->mac.empty());

  // The value is everything after the second ";", so "a;b" comes back whole and is not cut at its
  // own delimiter.
  const auto set = parseRequest(formatSetRequest(CMD_SET_TYPE, "m", "a;b"));
  ASSERT_TRUE(set);
  EXPECT_EQ(set->command, CMD_SET_TYPE);
  EXPECT_EQ(set->mac, "m");
  EXPECT_TRUE(set->hasValue);
  EXPECT_EQ(set->value, "a;b");

  // hasValue is separate from an empty value: "13000011;m;" has a value of no characters,
  // "13000002;m" has none at all.
  const auto dhcp = parseRequest("13000011;m;");
  ASSERT_TRUE(dhcp);
  EXPECT_TRUE(dhcp->hasValue);
  EXPECT_EQ(dhcp->value, "");

  const auto get = parseRequest("13000002;m");
  ASSERT_TRUE(get);
  EXPECT_FALSE(get->hasValue);

  // The command must be exactly eight digits, followed by the end or a ";". "130000 2" and
  // "-1300002" have the right length but contain a character that is not a digit.
  for (const char* bad : {"", "1300001", "1300001x", "13000010x", "130000 2;m", "-1300002;m"}) {
    EXPECT_FALSE(parseRequest(bad)) << bad;
  }
}

TEST(DiscoveryReply, NeedsAMacAndAnIp) {
  const std::string mac = "00:1a:2b:3c:4d:5e";
  const auto three = parseDiscoveryReply(mac + ";10.0.0.1;Pavex");
  ASSERT_TRUE(three);
  EXPECT_EQ(three->mac, mac);
  EXPECT_EQ(three->ip, "10.0.0.1");
  EXPECT_EQ(three->type, std::optional<std::string>("Pavex"));

  // An empty third field counts as no type, not as a type with an empty name.
  const auto trailing = parseDiscoveryReply(mac + ";10.0.0.1;");
  ASSERT_TRUE(trailing);
  EXPECT_FALSE(trailing->type);

  // White space around the MAC is kept as the camera sent it.
  const auto padded = parseDiscoveryReply(" " + mac + "\t;10.0.0.1");
  ASSERT_TRUE(padded);
  EXPECT_EQ(padded->mac, " " + mac + "\t");

  // Two filled fields are not enough: the settings answer has them too, so the first field must
  // also have the form of a MAC.
  for (const std::string& text : {mac, mac + ";", std::string(),
                                  // a settings answer that came late is no camera
                                  std::string("192.168.4.50;255.255.255.0;192.168.4.1"),
                                  std::string("aa;10.0.0.1"), std::string(" ;10.0.0.1")}) {
    EXPECT_FALSE(parseDiscoveryReply(text)) << text;
  }

  // The formatter does not check the MAC: it writes "aa", which the parser above refuses.
  EXPECT_EQ(formatDiscoveryReply({"aa", "10.0.0.1", std::nullopt}), "aa;10.0.0.1");
  EXPECT_EQ(formatDiscoveryReply({"aa", "10.0.0.1", "Zuno"}), "aa;10.0.0.1;Zuno");
}

TEST(MacText, SixHexPairsWithOneSeparatorAndOneCanonicalForm) {
  for (const char* text : {"00:1a:2b:3c:4d:5e", "00-1A-2B-3C-4D-5E", "ff:ff:ff:ff:ff:ff"}) {
    EXPECT_TRUE(isMacText(text)) << text;
  }
  // "0:1a:2b:3c:4d:5e0" has the right 17 characters but wrong grouping, so a length check would
  // not do. A leading blank is refused here, although parseDiscoveryReply accepts a padded MAC.
  for (const char* text :
       {"", "00:1a:2b:3c:4d", "00:1a:2b:3c:4d:5e:6f", "00:1a-2b:3c:4d:5e", "00:1a:2b:3c:4d:5g",
        "001a2b3c4d5e", "192.168.4.50", "0:1a:2b:3c:4d:5e0", " 00:1a:2b:3c:4d:5e"}) {
    EXPECT_FALSE(isMacText(text)) << text;
  }
  // The canonical form is lower case with colons and no white space, even inside the text, so two
  // spellings of one MAC can be compared as strings.
  EXPECT_EQ(canonicalMac(" 00-1A-2b-3C-4d-5E\t"), "00:1a:2b:3c:4d:5e");
  EXPECT_EQ(canonicalMac("00:1a:2b:3c:4d:5e"), canonicalMac("00 : 1A:2B:3C:4D:5E"));
}

TEST(Ipv4Text, FourNumbersFrom0To255) {
  // Reads the address in memory order, so the expected bytes are the same on hosts of either byte
  // order. A refused text gives an empty vector, which matches no expected address.
  const auto bytesOf = [](const std::string& text) {
    const std::optional<std::uint32_t> address = parseIpv4(text);
    std::vector<int> bytes;
    if (!address) return bytes;
    const auto* raw = reinterpret_cast<const unsigned char*>(&*address);
    bytes.assign(raw, raw + 4);  // network order: the first number first
    return bytes;
  };
  EXPECT_EQ(bytesOf("192.168.7.255"), (std::vector<int>{192, 168, 7, 255}));
  EXPECT_EQ(bytesOf("0.0.0.0"), (std::vector<int>{0, 0, 0, 0}));
  // "192.168.7.1." must fail although split_string would drop its empty last field and leave four
  // good parts. "1.2.3.0004" fails although its last number is within range.
  for (const char* text : {"192.168.300.5", "192.168.7", "192.168.7.1.", "192.168.7.-5",
                           "192.168..5", "1.2.3.4 ", "1.2.3.0004", "a.b.c.d", ""}) {
    EXPECT_FALSE(parseIpv4(text)) << text;
  }
}

TEST(StaticIpCheck, AcceptsOnly192_168_x_2To254) {
  const struct {
    const char* address;
    int result;
  } cases[] = {
      {"192.168.1.100", 0},
      {"192.168.1.2", 0},
      {"192.168.1.254", 0},
      {"192.168.300.5", 0},  // the third part is not checked
      {"192.168.1.1", kStaticIpOutOfRange},
      {"192.168.1.255", kStaticIpOutOfRange},
      {"192.168.1.-5", kStaticIpOutOfRange},
      {"10.168.1.5", kStaticIpOutOfRange},
      {"192.169.1.5", kStaticIpOutOfRange},
      {"0192.168.1.5", kStaticIpOutOfRange},
      {"192.168.1.x", kStaticIpOutOfRange},
      {"192.168.1", kStaticIpNotFourParts},
      {"192.168.1.5.6", kStaticIpNotFourParts},
      {"", kStaticIpNotFourParts},
  };
  for (const auto& c : cases) EXPECT_EQ(checkStaticIp(c.address).result, c.result) << c.address;
  EXPECT_EQ(checkStaticIp("192.168.7.20").parts, (Fields{"192", "168", "7", "20"}));
}

// settingsReplyField gives the position in the address, netmask, gateway reply where the new value
// is read back: a netmask change is confirmed by field 1. Commands without a field of their own
// use field 0. A missing field gives no confirmation, not an empty one.
TEST(SetReply, ConfirmedValueIsTheCommandsField) {
  EXPECT_EQ(settingsReplyField(CMD_SET_IP), 0u);
  EXPECT_EQ(settingsReplyField(CMD_SET_NETMASK), 1u);
  EXPECT_EQ(settingsReplyField(CMD_SET_GATEWAY), 2u);
  EXPECT_EQ(settingsReplyField(CMD_SET_AUTO), 0u);
  EXPECT_EQ(settingsReplyField(CMD_SET_TYPE), 0u);

  const std::string reply = formatSettingsReply("192.168.1.5", "255.255.0.0", "192.168.1.1");
  EXPECT_EQ(confirmedSetting(reply, 0), std::optional<std::string>("192.168.1.5"));
  EXPECT_EQ(confirmedSetting(reply, 1), std::optional<std::string>("255.255.0.0"));
  EXPECT_EQ(confirmedSetting(reply, 2), std::optional<std::string>("192.168.1.1"));
  EXPECT_FALSE(confirmedSetting("192.168.1.5", 2));  // a one-field reply to a gateway change
  EXPECT_FALSE(confirmedSetting("", 0));
}

TEST(FirmwareReply, VersionFollowsTheMacAskedFor) {
  const std::string mac = "00:1a:2b:3c:4d:5e";
  const struct {
    std::string reply;
    std::optional<std::string> version;
  } cases[] = {
      {mac + ";2.3.1", "2.3.1"},
      {"2.3.1", "2.3.1"},                                      // no ";": the whole text
      {"ff:ff:ff:ff:ff:ff;2.3.1", "ff:ff:ff:ff:ff:ff;2.3.1"},  // another MAC: the whole reply
      {mac, std::nullopt},                                     // the MAC without a version
      {mac + ";", std::nullopt},
      {mac + ";;2.3.1", std::nullopt},  // an empty version field is no version either
      {"", std::nullopt},
  };
  // Only the MAC that was asked for is stripped. A reply led by another MAC comes back whole, so
  // the caller gets that MAC as part of the version text.
  for (const auto& c : cases) {
    EXPECT_EQ(firmwareVersionFromReply(c.reply, mac), c.version) << c.reply;
  }
  EXPECT_EQ(formatFirmwareReply(mac, "2.3.1"), mac + ";2.3.1");
}

}  // namespace
}  // namespace ipwright
