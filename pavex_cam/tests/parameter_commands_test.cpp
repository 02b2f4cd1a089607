// Every setter and getter against the emulated camera: code, bytes on the wire, the value
// read back, and the results for a refused, a declined and an unlisted reply.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <sstream>
#include <vector>

#include "support/connected_camera.h"
#include "support/log_capture.h"

namespace PAVEX {
namespace {

using Bytes = std::vector<unsigned char>;

// Joins the object bytes of its arguments in order, in the byte order of the host and with no
// padding between them. Arrays are taken by reference and do not decay to pointers, so an int[5]
// adds 20 bytes; bytesOf(1, 2.5f) gives 8.
template <typename... T>
Bytes bytesOf(const T&... values) {
  Bytes out;
  (
      [&] {
        const auto* p = reinterpret_cast<const unsigned char*>(&values);
        // The fold over the comma operator runs left to right, which keeps the bytes in argument
        // order.
        out.insert(out.end(), p, p + sizeof(values));
      }(),
      ...);
  return out;
}

// No case writes or expects -77, so an output that still holds it was not filled in by the getter.
constexpr float kSentinelFloat = -77.0f;
constexpr int kSentinelInt = -77;

// One row of the table that both SettingsTest tests run through. The rows are brace-initialised,
// so the order of the fields has to match the order of the values in settingCases.
struct SettingCase {
  const char* name;
  // GoogleTest finds this by argument-dependent lookup and prints the name of the case where it
  // would otherwise dump the raw bytes of the struct.
  friend void PrintTo(const SettingCase& c, std::ostream* out) { *out << c.name; }
  CommandCode setCode;
  // Empty for a setting without a getter. In that case read is empty too and must not be called,
  // so the tests check this field first.
  std::optional<CommandCode> getCode;
  std::function<int(PCamera&)> write;
  // The division into blocks is compared as well as the bytes: an int and a float sent separately
  // do not equal the same eight bytes sent as one block.
  std::vector<Bytes> wireBlocks;  // what the setter sends after acceptance
  // Reads into outputs that start as sentinels (or only fills them in when `call` is
  // false) and serialises them into `observed`.
  std::function<int(PCamera&, Bytes& observed, bool call)> read;
  Bytes readBack;  // `observed` after reading back what `write` stored
};

const int kExposures[5] = {100, 200, 300, 400, 500};
const int kLevels[5] = {10, 20, 30, 40, 50};
// The matrix is not symmetric: swapping rows and columns would turn entry 5 from -1 into 1, so a
// transposed transfer would not match.
const float kPlaneR[9] = {1, 0, 0, 0, 0, -1, 0, 1, 0};
const float kPlaneT[3] = {5, -6, 700};

std::vector<SettingCase> settingCases() {
  std::vector<SettingCase> cases;
  // Builds the row for a setting that is a single float, where the block on the wire and the value
  // read back are the same four bytes. The inner lambdas capture by value because they are stored
  // in the table and outlive this call's parameters.
  auto floatSetting = [&](const char* name, CommandCode set, CommandCode get,
                          int (PCamera::*setter)(float), int (PCamera::*getter)(float&),
                          float value) {
    cases.push_back({name,
                     set,
                     get,
                     [=](PCamera& c) { return (c.*setter)(value); },
                     {bytesOf(value)},
                     [=](PCamera& c, Bytes& observed, bool call) {
                       float out = kSentinelFloat;
                       // Without the call the sentinel is serialised as it stands, which gives the
                       // refusal test its picture of an untouched output.
                       const int result = call ? (c.*getter)(out) : 0;
                       observed = bytesOf(out);
                       return result;
                     },
                     bytesOf(value)});
  };
  floatSetting("CameraExposure", CommandCode::kSetParamCameraExposure,
               CommandCode::kGetParamCameraExposure, &PCamera::setParamCameraExposure,
               &PCamera::getParamCameraExposure, 15000.5f);
  floatSetting("CameraGain", CommandCode::kSetParamCameraGain, CommandCode::kGetParamCameraGain,
               &PCamera::setParamCameraGain, &PCamera::getParamCameraGain, 3.25f);
  floatSetting("CameraGamma", CommandCode::kSetParamCameraGamma, CommandCode::kGetParamCameraGamma,
               &PCamera::setParamCameraGamma, &PCamera::getParamCameraGamma, 0.8f);
  floatSetting("RGBExposure", CommandCode::kSetParamRGBCameraExposure,
               CommandCode::kGetParamRGBCameraExposure, &PCamera::setParamRGBCameraExposure,
               &PCamera::getParamRGBCameraExposure, 9000.0f);
  floatSetting("RGBGain", CommandCode::kSetParamRGBCameraGain, CommandCode::kGetParamRGBCameraGain,
               &PCamera::setParamRGBCameraGain, &PCamera::getParamRGBCameraGain, 4.5f);
  floatSetting("Confidence", CommandCode::kSetParamCameraConfidence,
               CommandCode::kGetParamCameraConfidence, &PCamera::setParamCameraConfidence,
               &PCamera::getParamCameraConfidence, 0.65f);

  // A bool has no spare value for a sentinel. The case therefore writes false and starts the
  // output at true, so that a getter which stores nothing is noticed.
  cases.push_back({"RGBAutoExposure",
                   CommandCode::kSetParamRGBCameraUseAutoExposure,
                   CommandCode::kGetParamRGBCameraUseAutoExposure,
                   [](PCamera& c) { return c.setParamRGBCameraUseAutoExposure(false); },
                   {Bytes{0}},
                   [](PCamera& c, Bytes& observed, bool call) {
                     bool out = true;
                     const int result = call ? c.getParamRGBCameraUseAutoExposure(out) : 0;
                     // The braces make a vector with one element, the byte 0 or 1, and not a
                     // vector of that length.
                     observed = Bytes{static_cast<unsigned char>(out)};
                     return result;
                   },
                   Bytes{0}});
  cases.push_back({"LedCurrent",
                   CommandCode::kSetParamLedCurrent,
                   CommandCode::kGetParamLedCurrent,
                   [](PCamera& c) { return c.setParamLedCurrent(1234); },
                   {bytesOf(1234)},
                   [](PCamera& c, Bytes& observed, bool call) {
                     int out = kSentinelInt;
                     const int result = call ? c.getParamLedCurrent(out) : 0;
                     observed = bytesOf(out);
                     return result;
                   },
                   bytesOf(1234)});
  // The setter sends two blocks, while the outputs of the getter are joined into one run of bytes.
  // That is why wireBlocks has two entries and readBack is flat.
  cases.push_back({"DepthFilter",
                   CommandCode::kSetParamDepthFilter,
                   CommandCode::kGetParamDepthFilter,
                   [](PCamera& c) { return c.setParamDepthFilter(1, 2.5f); },
                   {bytesOf(1), bytesOf(2.5f)},
                   [](PCamera& c, Bytes& observed, bool call) {
                     int use = kSentinelInt;
                     float threshold = kSentinelFloat;
                     const int result = call ? c.getParamDepthFilter(use, threshold) : 0;
                     observed = bytesOf(use, threshold);
                     return result;
                   },
                   bytesOf(1, 2.5f)});
  // The radius sits between two ints, so the three blocks also fix the order in which the
  // arguments are sent: use, radius, count.
  cases.push_back({"RadiusFilter",
                   CommandCode::kSetParamRadiusFilter,
                   CommandCode::kGetParamRadiusFilter,
                   [](PCamera& c) { return c.setParamRadiusFilter(1, 3.5f, 12); },
                   {bytesOf(1), bytesOf(3.5f), bytesOf(12)},
                   [](PCamera& c, Bytes& observed, bool call) {
                     int use = kSentinelInt, count = kSentinelInt;
                     float radius = kSentinelFloat;
                     const int result = call ? c.getParamRadiusFilter(use, radius, count) : 0;
                     observed = bytesOf(use, radius, count);
                     return result;
                   },
                   bytesOf(1, 3.5f, 12)});
  cases.push_back({"MixedHdr",
                   CommandCode::kSetParamMixedHdr,
                   CommandCode::kGetParamMixedHdr,
                   [](PCamera& c) {
                     int exposures[5], levels[5];
                     // The setter gets copies, so it is never handed the constants that the
                     // expected bytes are built from.
                     std::memcpy(exposures, kExposures, sizeof exposures);
                     std::memcpy(levels, kLevels, sizeof levels);
                     return c.setParamMixedHdr(3, exposures, levels);
                   },
                   // 52 bytes: count, six exposures, six levels, entry 5 of each sent as 0.
                   {bytesOf(3, kExposures, 0, kLevels, 0)},
                   [](PCamera& c, Bytes& observed, bool call) {
                     int count = kSentinelInt, exposures[5], levels[5];
                     // All five entries are preset although the count is 3, because the getter is
                     // expected to fill all five.
                     std::fill(std::begin(exposures), std::end(exposures), kSentinelInt);
                     std::fill(std::begin(levels), std::end(levels), kSentinelInt);
                     const int result = call ? c.getParamMixedHdr(count, exposures, levels) : 0;
                     // The sixth, zero entries on the wire do not come back to the caller: 52
                     // bytes are sent, but the outputs make 4 + 20 + 20 = 44.
                     observed = bytesOf(count, exposures, levels);
                     return result;
                   },
                   bytesOf(3, kExposures, kLevels)});
  // Matrix and vector travel together as one block of 36 + 12 = 48 bytes, unlike the filters,
  // which send a block for each value.
  cases.push_back({"StandardPlaneExternal",
                   CommandCode::kSetParamStandardPlaneExternal,
                   CommandCode::kGetParamStandardPlaneExternal,
                   [](PCamera& c) {
                     float r[9], t[3];
                     std::memcpy(r, kPlaneR, sizeof r);
                     std::memcpy(t, kPlaneT, sizeof t);
                     return c.setParamStandardPlaneExternal(r, t);
                   },
                   {bytesOf(kPlaneR, kPlaneT)},
                   [](PCamera& c, Bytes& observed, bool call) {
                     float r[9], t[3];
                     std::fill(std::begin(r), std::end(r), kSentinelFloat);
                     std::fill(std::begin(t), std::end(t), kSentinelFloat);
                     const int result = call ? c.getParamStandardPlaneExternal(r, t) : 0;
                     observed = bytesOf(r, t);
                     return result;
                   },
                   bytesOf(kPlaneR, kPlaneT)});
  // The smoothing level has no command of its own and travels as a bilateral filter setting. Level
  // 3 goes out as use 1 and size 7, and the getter has to turn that back into 3.
  cases.push_back({"Smoothing",
                   CommandCode::kSetParamBilateralFilter,
                   CommandCode::kGetParamBilateralFilter,
                   [](PCamera& c) { return c.setParamSmoothing(3); },
                   {bytesOf(1), bytesOf(7)},  // use 1, kernel size 2 * 3 + 1
                   [](PCamera& c, Bytes& observed, bool call) {
                     int level = kSentinelInt;
                     const int result = call ? c.getParamSmoothing(level) : 0;
                     observed = bytesOf(level);
                     return result;
                   },
                   bytesOf(3)});
  // The only row without a getter, so its last three parts stay empty. The data goes out as three
  // blocks of 4, 20 and 20 bytes, where MixedHdr packs everything into one and pads the arrays to
  // six entries.
  cases.push_back({"HDR",
                   CommandCode::kSetParamHDR,
                   std::nullopt,
                   [](PCamera& c) {
                     int exposures[5], levels[5];
                     std::memcpy(exposures, kExposures, sizeof exposures);
                     std::memcpy(levels, kLevels, sizeof levels);
                     return c.setParamHDR(2, exposures, levels);  // all five entries still go
                   },
                   {bytesOf(2), bytesOf(kExposures), bytesOf(kLevels)},
                   nullptr,
                   {}});
  return cases;
}

// Runs each test once for each row of settingCases, against the camera and the emulated server
// that come from the connected fixture.
class SettingsTest : public pavex::testing::ConnectedCameraTest,
                     public ::testing::WithParamInterface<SettingCase> {
 protected:
  pavex::emulator::CommandServer& server() { return emulated.server(); }
  // The reply is tied to one command code, so a setter and its getter each need a call of their
  // own.
  void replyWith(CommandCode code, std::int32_t reply) {
    Fault fault;
    fault.replyCode = reply;
    server().injectFault(code, fault);
  }
};

TEST_P(SettingsTest, WritesTheWireBytesAndReadsTheValueBack) {
  const SettingCase& c = GetParam();
  // Drops whatever was recorded earlier, so that the count of one below covers this write alone.
  server().clearRequests();
  ASSERT_EQ(c.write(*camera), 0);
  // Looking the request up before the getter runs matters for the order too: the value should have
  // reached the camera before it is asked for.
  const auto sent = arrived(c.setCode);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].payloadBlocks, c.wireBlocks);
  // A row without a getter ends here; calling its empty read would throw std::bad_function_call.
  if (!c.getCode) return;

  Bytes observed;
  ASSERT_EQ(c.read(*camera, observed, true), 0);
  // Requests are looked up by code, so the setter's request from above does not count. A getter
  // that used the code of another setting would give zero here.
  EXPECT_EQ(arrived(*c.getCode).size(), 1u) << "the getter's own code";
  EXPECT_EQ(observed, c.readBack);
}

// Sends each setter and getter into three abnormal replies and checks that the result code is
// right, that no value goes out and that the outputs of the caller keep their contents.
TEST_P(SettingsTest, RefusedDeclinedAndUnlistedRepliesTransferNothing) {
  const SettingCase& c = GetParam();
  struct ReplyCase {
    std::int32_t reply;
    int expected;
  };
  // The first two replies have error results of their own. The third is a code the client does not
  // list and still yields 0, so a result of 0 alone does not prove that a value was transferred.
  const ReplyCase replies[] = {{20000002, -3}, {20000003, -2}, {12345, 0}};
  for (const ReplyCase& r : replies) {
    SCOPED_TRACE(r.reply);
    // Needed in every round: without it the second reply would find two requests for the same
    // code.
    server().clearRequests();
    replyWith(c.setCode, r.reply);
    EXPECT_EQ(c.write(*camera), r.expected);
    const auto sent = arrived(c.setCode);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].payloadBlocks.empty()) << "no value sent";

    // Moves on to the next reply, since a row without a getter still has its setter to check
    // against the rest.
    if (!c.getCode) continue;
    replyWith(*c.getCode, r.reply);
    Bytes untouched, observed;
    // Only fills in the starting values, which gives a reference for any shape of output: for
    // DepthFilter the bytes of -77 and -77.0f, for RGBAutoExposure the single byte 1.
    c.read(*camera, untouched, false);
    // The smoothing level reads through the filter query, which starts from "filter off":
    // any outcome but a failed transfer yields level 0 and result 0.
    const bool smoothing = c.setCode == CommandCode::kSetParamBilateralFilter;
    // With the reply 20000002, for example, the depth filter getter returns -3 but the smoothing
    // getter returns 0.
    EXPECT_EQ(c.read(*camera, observed, true), smoothing ? 0 : r.expected);
    if (smoothing) {
      // The level has to be written as 0, so here a sentinel left in place would be a failure.
      EXPECT_EQ(observed, bytesOf(0));
    } else {
      EXPECT_EQ(observed, untouched) << "the caller's variables are untouched";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Settings, SettingsTest, ::testing::ValuesIn(settingCases()),
                         [](const ::testing::TestParamInfo<SettingCase>& param) {
                           // GoogleTest builds the test name from this, so the names in the table
                           // have to be unique and may hold only letters, digits and underscores.
                           return param.param.name;
                         });

// For the checks that do not fit the table: fixed code numbers, special values and log texts.
class SettingsDetailTest : public pavex::testing::ConnectedCameraTest {};

TEST_F(SettingsDetailTest, GammaAndColourGettersUseTheirOwnCodes) {
  // The codes are written as numbers and not as enumerators, so a wrong value in the enumeration
  // itself is caught as well.
  const std::pair<std::function<void()>, std::int32_t> getters[] = {
      {[&] {
         float v;
         camera->getParamCameraGamma(v);
       },
       13200020},
      {[&] {
         float v;
         camera->getParamRGBCameraExposure(v);
       },
       13200022},
      {[&] {
         bool v;
         camera->getParamRGBCameraUseAutoExposure(v);
       },
       13200024},
      {[&] {
         float v;
         camera->getParamRGBCameraGain(v);
       },
       13200026},
  };
  for (const auto& [call, code] : getters) {
    // Each getter starts from an empty record, so both counts of one below belong to it alone.
    emulated.server().clearRequests();
    call();
    const auto requests = arrived(static_cast<CommandCode>(code));
    EXPECT_EQ(requests.size(), 1u) << code;
    // The lookup by code cannot see a second command with a different code; this count can.
    // Heartbeats are left out because they are not sent by the getter.
    EXPECT_EQ(commandsBesidesHeartbeats().size(), 1u) << "no other code was sent";
  }
}

// Level 0 is a special case: the rule 2 * level + 1 would give size 1, but the filter is switched
// off and size 5 is sent with it.
TEST_F(SettingsDetailTest, SmoothingZeroSendsFilterOffWithSizeFive) {
  emulated.server().clearRequests();
  ASSERT_EQ(camera->setParamSmoothing(0), 0);
  const auto sent = arrived(CommandCode::kSetParamBilateralFilter);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].payloadBlocks, (std::vector<Bytes>{bytesOf(0), bytesOf(5)}));
  // Starts at the sentinel, so the 0 expected below must have been written by the getter.
  int level = kSentinelInt;
  ASSERT_EQ(camera->getParamSmoothing(level), 0);
  EXPECT_EQ(level, 0);
}

// A use switch outside 0 and 1 is turned down on the client side with -1, a result distinct from
// the -2 and -3 that stand for replies of the camera.
TEST_F(SettingsDetailTest, UseSwitchesOtherThanZeroOrOneOpenNoConnection) {
  // Has to exist before the setters run, because their messages are looked up in it afterwards.
  pavex::testing::LogCapture log;
  emulated.server().clearRequests();
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(camera->setParamDepthFilter(2, 1.0f), -1);
  EXPECT_EQ(camera->setParamRadiusFilter(-1, 1.0f, 3), -1);
  EXPECT_EQ(camera->setParamBilateralFilter(5, 3), -1);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << "a library never prints";
  // Each text ends in the value that was passed in, so the three setters are told apart by 2, -1
  // and 5. The two spaces before the value are part of the message.
  for (const char* refusal : {"use param should be 1 or 0:  2", "use param should be 1 or 0:  -1",
                              "use param should be 1 or 0:  5"}) {
    EXPECT_TRUE(log.contains(el::Level::Error, refusal)) << refusal << " missing from\n"
                                                         << log.dump();
  }
  EXPECT_TRUE(commandsBesidesHeartbeats().empty()) << "no connection was opened";
  EXPECT_TRUE(log.contains(el::Level::Info, "KsSetParamDepthFilter:")) << "the tag is logged first";
}

TEST_F(SettingsDetailTest, LogTagsCarryTheValuesWhereTheyShouldAndLedIsLoggedOnSuccess) {
  pavex::testing::LogCapture log;
  // The fraction shows that the value is logged in full. Further down, true is expected as 1 and
  // 4.0f as plain 4.
  camera->setParamRGBCameraExposure(9000.5f);
  camera->setParamRGBCameraUseAutoExposure(true);
  camera->setParamRGBCameraGain(4.0f);
  camera->setParamLedCurrent(600);
  // For this setter only the tag is looked up below, with no value after the colon.
  camera->setParamCameraGain(2.0f);
  // A setter returns once its blocks are sent; the camera stores the value when it has read
  // them, which may be after the getter's exchange has begun.
  arrived(pavex::protocol::CommandCode::kSetParamLedCurrent);
  int led = 0;
  // The text "led: 600" can only come from this call, since the line of the setter reads
  // "KsSetParamLedCurrent: 600". It also needs the value stored by then, or another number would
  // be logged.
  camera->getParamLedCurrent(led);
  for (const char* line :
       {"KsSetParamRGBCameraExposure: 9000.5", "KsSetParamRGBCameraUseAutoExposure: 1",
        "KsSetParamRGBCameraGain: 4", "KsSetParamLedCurrent: 600",
        "KsSetParamCameraGain:", "KsGetParamLedCurrent: ", "led: 600"}) {
    EXPECT_TRUE(log.contains(el::Level::Info, line)) << line << "\n" << log.dump();
  }
}

}  // namespace
}  // namespace PAVEX
