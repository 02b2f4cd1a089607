// Settings by name against an emulated camera: each setting written as text reads back as the
// same text, bad text is refused before anything is sent, and a camera's refusal keeps its
// result code.
#include "pavex/settings.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "pavex/emulator/camera_device.h"
#include "pavex/emulator/command_server.h"
#include "pavex/test_support/locale_builder.h"
#include "pavex/test_support/temporary_folder.h"

namespace {

using pavex::emulator::CommandServer;
using pavex::protocol::CommandCode;

// Runs the settings functions against an emulated camera served on a loopback address, with a new
// device, server and connection for each test. Accepted values are written, waited for on the
// server and then read back. Refused values must raise an error while the server's request list
// stays free of commands. Injected faults show that a refusal by the camera reaches the caller
// with its code.
class SettingsTest : public ::testing::Test {
 protected:
  // The assertion leaves SetUp when no server was started, so the null pointer is never
  // dereferenced on the next line.
  void SetUp() override {
    ASSERT_TRUE(server_) << "no free loopback address";
    camera_.open(server_->ip());
  }

  // Commands other than the heartbeat that reached the camera.
  std::size_t commandsSent() const {
    // Counts since the last clearRequests(). Heartbeats are left out because they are not caused
    // by the setting under test and would spoil a check for zero.
    std::size_t count = 0;
    for (const auto& request : server_->requests()) {
      count += request.code != pavex::protocol::toWire(CommandCode::kHeartBeat);
    }
    return count;
  }

  // Waits until every request with `setter` that reached the camera has been served.
  void settled(CommandCode setter) {
    // The count is cumulative for each setter: the third exposure write waits for three exposure
    // requests, since waiting for one would be satisfied by the first write. Call this exactly
    // once after each accepted write, or a later wait may return too early.
    ++served_[setter];
    ASSERT_TRUE(server_->waitForRequests(setter, served_[setter], std::chrono::seconds(10)));
  }

  // Writes made so far by setter; a setter not seen before starts at zero.
  std::map<CommandCode, std::size_t> served_;
  pavex::emulator::CameraConfig config_ = [] {
    pavex::emulator::CameraConfig config;
    config.gray = {32, 20};
    config.rgb = {40, 25};
    return config;
  }();
  // Members are built in order of declaration, so the configuration must stand before the device
  // and the device before the server that uses it. Destruction runs in reverse: the camera goes
  // first, while its server still exists.
  pavex::emulator::CameraDevice device_{config_};
  std::unique_ptr<CommandServer> server_ = CommandServer::startOnFreeLoopback(device_);
  pavex::Camera camera_;
};

TEST_F(SettingsTest, AFreshCameraReadsAsText) {
  EXPECT_EQ(pavex::getSetting(camera_, "exposure"), "12000");
  EXPECT_EQ(pavex::getSetting(camera_, "confidence"), "0.3");
  EXPECT_EQ(pavex::getSetting(camera_, "rgb-auto-exposure"), "on");
  EXPECT_EQ(pavex::getSetting(camera_, "led-current"), "800");
  EXPECT_EQ(pavex::getSetting(camera_, "smoothing"), "2");
  EXPECT_EQ(pavex::getSetting(camera_, "hdr"), "none");
  // Compares addresses, not contents: a lookup by name must return the very entry of the table.
  // Reading each entry also proves that every listed name can be read.
  for (const pavex::SettingInfo& info : pavex::settings()) {
    EXPECT_EQ(pavex::findSetting(info.name), &info);
    EXPECT_NO_THROW(pavex::getSetting(camera_, info.name)) << info.name;
  }
}

TEST_F(SettingsTest, EverySettingWrittenAsTextReadsBackTheSame) {
  using C = CommandCode;
  struct Case {
    const char* name;
    const char* written;
    const char* read;
    CommandCode setter;
  };
  // The rows run in order on one camera, and several share a setter. Text comes back in one normal
  // form: "1e6" as "1000000", "true" and "1" as "on", and "0.123456789" as "0.12345679", the
  // shortest text that still identifies the float.
  const Case cases[] = {
      {"exposure", "15000", "15000", C::kSetParamCameraExposure},
      {"exposure", "8", "8", C::kSetParamCameraExposure},
      {"exposure", "1e6", "1000000", C::kSetParamCameraExposure},
      {"gain", "2.5", "2.5", C::kSetParamCameraGain},
      {"gamma", "0.1", "0.1", C::kSetParamCameraGamma},
      {"gamma", "0.7", "0.7", C::kSetParamCameraGamma},
      {"rgb-exposure", "9000.5", "9000.5", C::kSetParamRGBCameraExposure},
      {"rgb-gain", "0", "0", C::kSetParamRGBCameraGain},
      {"rgb-auto-exposure", "off", "off", C::kSetParamRGBCameraUseAutoExposure},
      {"rgb-auto-exposure", "true", "on", C::kSetParamRGBCameraUseAutoExposure},
      {"confidence", "0.123456789", "0.12345679", C::kSetParamCameraConfidence},
      {"led-current", "1023", "1023", C::kSetParamLedCurrent},
      {"smoothing", "3", "3", C::kSetParamBilateralFilter},
      {"smoothing", "0", "0", C::kSetParamBilateralFilter},
      {"depth-filter", "on", "on", C::kSetParamDepthFilter},
      {"depth-filter-threshold", "2.5", "2.5", C::kSetParamDepthFilter},
      {"radius-filter", "1", "on", C::kSetParamRadiusFilter},
      {"radius-filter-radius", "4.25", "4.25", C::kSetParamRadiusFilter},
      {"radius-filter-min-points", "12", "12", C::kSetParamRadiusFilter},
      {"hdr", "1000:500,2000:800,30000:0", "1000:500,2000:800,30000:0", C::kSetParamMixedHdr},
      {"hdr", "none", "none", C::kSetParamMixedHdr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " = " + c.written);
    pavex::setSetting(camera_, c.name, c.written);
    // The camera takes a setting's value after the client is done sending it: read back only
    // once it has.
    settled(c.setter);
    EXPECT_EQ(pavex::getSetting(camera_, c.name), c.read);
  }
  // The parts of a filter are written together: each keeps the others.
  EXPECT_EQ(pavex::getSetting(camera_, "depth-filter"), "on");
  // The switch was turned on before the radius and the minimum points were written, and the radius
  // before the minimum points, so both values have survived later writes through the same command.
  EXPECT_EQ(pavex::getSetting(camera_, "radius-filter"), "on");
  EXPECT_EQ(pavex::getSetting(camera_, "radius-filter-radius"), "4.25");
}

TEST_F(SettingsTest, BadTextIsRefusedBeforeAnythingIsSent) {
  struct Case {
    const char* name;
    const char* value;
    const char* message;
  };
  // Each message is matched as a part of the error text. Values sit just past a limit where there
  // is one, such as 7.9 against 8. The six-step hdr row uses only permitted exposures and
  // currents, so the number of steps is the sole reason to refuse it.
  const Case cases[] = {
      {"brightness", "1", "unknown setting \"brightness\""},
      {"", "1", "unknown setting \"\""},
      {"exposure", "7.9", "exposure: \"7.9\" is outside 8 to 1000000 us"},
      {"exposure", "1000001", "outside 8 to 1000000 us"},
      {"exposure", "fast", "exposure: \"fast\" is not a number"},
      {"exposure", "", "is not a number"},
      {"exposure", " 100", "is not a number"},
      {"exposure", "100us", "is not a number"},
      {"exposure", "nan", "is not a number"},
      {"exposure", "inf", "is not a number"},
      {"gamma", "2.01", "outside 0.1 to 2"},
      {"gain", "-1", "outside 0 to 100"},
      {"led-current", "10.5", "is not a whole number"},
      {"led-current", "-1", "outside 0 to 1023"},
      {"smoothing", "11", "outside 0 to 10"},
      {"rgb-auto-exposure", "maybe", "is not on or off"},
      {"depth-filter", "2", "is not on or off"},
      {"hdr", "", "is not exposure:led-current"},
      {"hdr", "1000", "is not exposure:led-current"},
      {"hdr", "1000:500,", "is not exposure:led-current"},
      {"hdr", "1000:x", "has \"x\", not a whole number"},
      {"hdr", "4:500", "has 4, outside 8 to 1000000"},
      {"hdr", "1000:2000", "has 2000, outside 0 to 1023"},
      {"hdr", "10:1,20:1,30:1,40:1,50:1,60:1", "has more than 5 steps"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " = \"" + c.value + "\"");
    // Emptied for each row, so that the count below belongs to this row alone.
    server_->clearRequests();
    try {
      pavex::setSetting(camera_, c.name, c.value);
      ADD_FAILURE() << "accepted";
    } catch (const pavex::Error& error) {
      EXPECT_EQ(error.code(), pavex::kOutOfRange);
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
    }
    // Getter requests count too, so the text must be judged without even asking the camera for its
    // present values.
    EXPECT_EQ(commandsSent(), 0u);
  }
  EXPECT_THROW(pavex::getSetting(camera_, "brightness"), pavex::Error);
  EXPECT_EQ(pavex::findSetting("brightness"), nullptr);
}

// Qt and many programs set the process locale; a decimal comma must change nothing.
TEST_F(SettingsTest, NumbersReadAndPrintTheSameUnderALocaleWithADecimalComma) {
  pavex::test_support::TemporaryFolder folder;
  const auto german = pavex::test_support::compiledLocale(folder.path(), "de_DE", "UTF-8");
  if (!german) GTEST_SKIP() << "cannot compile the de_DE.UTF-8 locale";
  // An empty locale name makes setlocale read the environment, so these variables must be set
  // first.
  for (const auto& [name, value] : *german) setenv(name.c_str(), value.c_str(), 1);
  // Copied into a string because a later setlocale call may overwrite the text the pointer refers
  // to.
  const std::string before = std::setlocale(LC_ALL, nullptr);
  ASSERT_NE(std::setlocale(LC_ALL, ""), nullptr);
  // Without a comma in force, the checks below would pass and prove nothing.
  ASSERT_STREQ(std::localeconv()->decimal_point, ",");
  pavex::setSetting(camera_, "gain", "12.5");
  settled(CommandCode::kSetParamCameraGain);
  const std::string read = pavex::getSetting(camera_, "gain");
  // The locale's own notation is refused as well: only a point separates decimals.
  EXPECT_THROW(pavex::setSetting(camera_, "gain", "12,5"), pavex::Error);
  // The locale and the environment belong to the whole process, so they are put back for the tests
  // that follow.
  std::setlocale(LC_ALL, before.c_str());
  for (const auto& [name, value] : *german) unsetenv(name.c_str());
  EXPECT_EQ(read, "12.5");
}

TEST_F(SettingsTest, TypedValuesFollowTheSameRules) {
  struct Case {
    const char* name;
    double value;
  };
  // Numbers passed directly meet the same limits as text: 7.5 is below the lowest exposure, 10.5
  // is not whole, 2 is no switch state, and hdr cannot be given as a single number.
  const Case refused[] = {
      {"exposure", std::nan("")}, {"exposure", HUGE_VAL}, {"exposure", 7.5}, {"gain", -0.5},
      {"led-current", 10.5},      {"depth-filter", 2},    {"hdr", 1}};
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    server_->clearRequests();
    try {
      camera_.setSettingValue(c.name, c.value);
      ADD_FAILURE() << "accepted " << c.value;
    } catch (const pavex::Error& error) {
      EXPECT_EQ(error.code(), pavex::kOutOfRange) << error.what();
    }
    EXPECT_EQ(commandsSent(), 0u);
  }
  server_->clearRequests();
  EXPECT_THROW(camera_.setExposure(std::nanf("")), pavex::Error);
  // An exposure of 4 is below the minimum of 8, so the list is refused although its current of 500
  // is allowed.
  EXPECT_THROW(camera_.setHdr({{4, 500}}), pavex::Error);
  EXPECT_EQ(commandsSent(), 0u);
  camera_.setHdr({{1000, 500}, {2000, 800}});
  settled(CommandCode::kSetParamMixedHdr);
  EXPECT_EQ(camera_.hdr(), (std::vector<pavex::HdrStep>{{1000, 500}, {2000, 800}}));
  camera_.setRadiusFilterRadius(4.25f);
  settled(CommandCode::kSetParamRadiusFilter);
  // Exact comparison is sound here because 4.25 has an exact binary form.
  EXPECT_EQ(camera_.radiusFilterRadius(), 4.25f);
}

TEST_F(SettingsTest, ARefusalKeepsTheCameraResultCode) {
  struct Case {
    const char* name;
    const char* value;
    CommandCode refused;
    int reply, result;
  };
  // The depth-filter row refuses the getter, not the setter: changing one part first reads the
  // others, and a failure of that read must fail the whole write with the camera's code.
  const Case cases[] = {
      {"gain", "3", CommandCode::kSetParamCameraGain, 20000002, pavex::kRejected},
      {"hdr", "1000:5", CommandCode::kSetParamMixedHdr, 20000003, pavex::kDeclined},
      {"depth-filter", "on", CommandCode::kGetParamDepthFilter, 20000002, pavex::kRejected},
      {"radius-filter-radius", "1", CommandCode::kSetParamRadiusFilter, 20000002, pavex::kRejected},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pavex::emulator::Fault fault;
    fault.replyCode = c.reply;
    // Removes the previous row's fault, so that only the command named in this row is refused.
    server_->clearFaults();
    server_->injectFault(c.refused, fault);
    try {
      pavex::setSetting(camera_, c.name, c.value);
      ADD_FAILURE() << "accepted";
    } catch (const pavex::Error& error) {
      EXPECT_EQ(error.code(), c.result);
      // The code must also appear in the message, for callers that show only the text.
      EXPECT_NE(std::string(error.what()).find("(result " + std::to_string(c.result) + ")"),
                std::string::npos)
          << error.what();
    }
  }
}

}  // namespace
