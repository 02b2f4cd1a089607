/*
 * Checks the emulated camera without a network: descriptions are parsed from text, requests are
 * passed to the camera as strings, and its answers are compared whole. Further tests cover which
 * descriptions the parser accepts or refuses and how the request log prints raw bytes.
 */
#include "pavex/emulator/netconfig_camera.h"

#include <gtest/gtest.h>

#include "pavex/emulator/netconfig_responder.h"

namespace pavex::emulator {
namespace {

// A description that does not parse fails the test but does not stop it, so the camera is then
// built from whatever was parsed.
NetconfigCamera cameraFrom(const std::string& description) {
  NetconfigCameraDescription parsed;
  std::string error;
  EXPECT_TRUE(parseCameraDescription(description, parsed, error)) << error;
  return NetconfigCamera(parsed);
}

TEST(NetconfigCamera, AnswersItsOwnMacAndKeepsWhatIsSet) {
  NetconfigCamera camera =
      cameraFrom("mac=aa:01,ip=192.168.1.10,mask=255.255.255.0,gw=192.168.1.1,type=Pavex,fw=1.2.3");
  const struct {
    const char* request;
    std::optional<std::string> answer;
  } exchanges[] = {
      {"13000010", "aa:01;192.168.1.10;Pavex"},
      {"13000002;aa:02", std::nullopt},  // another camera's MAC
      {"13000002;aa:01", "192.168.1.10"},
      {"13000050;aa:01", "aa:01;1.2.3"},
      {"13000006;aa:01;192.168.1.20", "192.168.1.20;255.255.255.0;192.168.1.1"},
      {"13000007;aa:01;255.255.0.0", "192.168.1.20;255.255.0.0;192.168.1.1"},
      {"13000008;aa:01;192.168.1.254", "192.168.1.20;255.255.0.0;192.168.1.254"},
      {"13000001;aa:01", "192.168.1.20;255.255.0.0;192.168.1.254"},
      {"13000003;aa:01", "255.255.0.0"},
      {"13000004;aa:01", "192.168.1.254"},
      {"13000013;aa:01;Zuno", "Zuno"},
      {"13000012;aa:01", "Zuno"},
      {"13000010", "aa:01;192.168.1.20;Zuno"},
      {"13000011;aa:01;", "192.168.1.20;255.255.0.0;192.168.1.254"},
      {"13000099;aa:01", std::nullopt},  // unknown command
      {"garbage", std::nullopt},
  };
  for (const auto& e : exchanges) EXPECT_EQ(camera.answer(e.request), e.answer) << e.request;
  // The reply to 13000011 lists only the three addresses, so the DHCP switch has to be checked in
  // the settings.
  EXPECT_TRUE(camera.description().settings.dhcp);
}

TEST(NetconfigCamera, FaultKnobsShapeTheAnswers) {
  // Without a type the discovery answer ends after the address, with no trailing separator.
  EXPECT_EQ(cameraFrom("mac=aa:01,ip=10.0.0.1").answer("13000010"),
            std::optional<std::string>("aa:01;10.0.0.1"));
  EXPECT_EQ(cameraFrom("discovery=no-fields").answer("13000010"),
            std::optional<std::string>("no-fields"));
  // The fixed answer replaces the usual address list even for a command that sets something.
  EXPECT_EQ(cameraFrom("mac=aa:01,answer=x").answer("13000008;aa:01;1.2.3.4"),
            std::optional<std::string>("x"));
  EXPECT_EQ(cameraFrom("mac=aa:01,fw=2.0,fwreply=plain").answer("13000050;aa:01"),
            std::optional<std::string>("2.0"));
}

TEST(NetconfigCameraDescription, ReadsEveryKeyAndRefusesUnknownOnes) {
  NetconfigCameraDescription description;
  std::string error;
  ASSERT_TRUE(parseCameraDescription(
      "mac=m,ip=1.2.3.4,dhcp=1,reply=broadcast,device=c0,ports=9001:9002,delay=300", description,
      error))
      << error;
  EXPECT_EQ(description.answerDelayMs, 300);
  EXPECT_EQ(description.route, ReplyRoute::Broadcast);
  EXPECT_EQ(description.device, "c0");
  EXPECT_EQ(description.clientPort, 9001);
  EXPECT_EQ(description.serverPort, 9002);
  EXPECT_TRUE(description.settings.dhcp);
  // Covers an unknown key, values outside their range such as port 70000, a missing second port, a
  // key without a value, and numbers that are empty, negative or followed by a unit.
  for (const char* bad :
       {"colour=red", "dhcp=2", "reply=multicast", "ports=9001", "ports=0:1", "ports=9001:70000",
        "mac", "delay=", "delay=-5", "delay=1s", "delay=9999999"}) {
    NetconfigCameraDescription ignored;
    EXPECT_FALSE(parseCameraDescription(bad, ignored, error)) << bad;
  }
}

TEST(RequestLog, ShowsNonPrintableBytesEscaped) {
  // The length 11 is explicit because the text contains a NUL, which would otherwise end it after
  // eight characters.
  EXPECT_EQ(printableDatagram(std::string("13000010\0\n\\", 11)), "13000010\\x00\\x0a\\x5c");
}

}  // namespace
}  // namespace pavex::emulator
