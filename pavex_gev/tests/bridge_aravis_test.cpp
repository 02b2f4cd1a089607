// pavex_gev end to end: the bridge program in front of an emulated camera, Aravis's command
// line tool as the GigE Vision client, the camera's settings checked over our own protocol.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "pavex/camera.hpp"
#include "pavex/emulator/camera_device.h"
#include "pavex/emulator/command_server.h"
#include "pavex/emulator/server/connection_server.h"
#include "pavex/net/udp_socket.h"
#include "pavex/protocol/gige/gvcp.h"
#include "pavex/test_support/child_process.h"
#include "pavex/test_support/temporary_folder.h"

namespace {

using pavex::emulator::CommandServer;
using pavex::test_support::ProgramRun;
using pavex::test_support::RunningProgram;

// No emulated camera serves here: they take addresses 127.0.x.y.
constexpr char kNobodyServes[] = "127.255.255.254";
// The bridges of these tests listen on 127.0.9.x.
constexpr int kBridgeOctet = 9;

// A plain, case-sensitive substring test, so a check names just the fragment it cares about and
// the rest of a program's output may change.
bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Gives a test its own emulated camera and a bridge process in front of it. Members are destroyed
// in reverse order of declaration, so the bridge goes before the camera server it talks to, and
// the server before the device it serves.
class GevBridge : public ::testing::Test {
 protected:
  void SetUp() override {
    // The server was started by its member initialiser, before SetUp() runs. A fatal failure here
    // keeps the test body from running with a null server.
    ASSERT_TRUE(server_) << "no free loopback address for the camera";
    bridgeIp_ =
        pavex::emulator::server::startOnFreeLoopback(kBridgeOctet, 2, [&](const std::string& ip) {
          // Held in a local until it reports that it is ready: an attempt that fails is destroyed
          // on return, and bridge_ is set for a running bridge alone.
          auto program = std::make_unique<RunningProgram>(
              std::vector<std::string>{PAVEX_GEV, server_->ip(), "--listen", ip});
          // A client started before this output could find nobody listening yet. Returning false
          // tells the helper that this address did not work.
          if (!program->waitForOutput("ready", std::chrono::seconds(20))) return false;
          bridge_ = std::move(program);
          return true;
        });
    ASSERT_FALSE(bridgeIp_.empty()) << "no free loopback address for the bridge";
  }

  // The address option aims the tool at this test's bridge instead of a broadcast search. `args`
  // is taken by value because the program name and address are put in front of it; what follows
  // may be further options, then "control" and its features.
  ProgramRun arvTool(std::vector<std::string> args) {
    args.insert(args.begin(), {"arv-tool-0.8", "-a", bridgeIp_});
    return pavex::test_support::runProgram(args, folder_.path(), {}, std::chrono::seconds(60));
  }

  // The lambda is called on the spot, so the configuration is complete before device_ is built
  // from it. The tests' expected width, height and payload size follow from the gray size.
  pavex::emulator::CameraConfig config_ = [] {
    pavex::emulator::CameraConfig config;
    config.gray = {160, 100};
    config.rgb = {200, 124};
    return config;
  }();
  // Must stay between config_ and server_: members are initialised in the order they are declared,
  // and each of these three needs the one before.
  pavex::emulator::CameraDevice device_{config_};
  std::unique_ptr<CommandServer> server_ = CommandServer::startOnFreeLoopback(device_);
  std::string bridgeIp_;
  std::unique_ptr<RunningProgram> bridge_;
  pavex::test_support::TemporaryFolder folder_;
};

TEST_F(GevBridge, AravisFindsTheDeviceAndReadsWhatItIs) {
  // With no command given, the tool lists the device it finds at the address.
  const ProgramRun found = arvTool({});
  EXPECT_EQ(found.exitStatus, 0) << found.errors;
  EXPECT_TRUE(contains(found.output, bridgeIp_)) << found.output;

  const ProgramRun read = arvTool({"control", "DeviceVendorName", "DeviceScanType", "Width",
                                   "Height", "PixelFormat", "PayloadSize", "DeviceSerialNumber"});
  ASSERT_EQ(read.exitStatus, 0) << read.errors;
  // PayloadSize follows from the emulated gray image: 160 * 100 pixels of one 32-bit float each
  // are 64000 bytes.
  for (const char* line :
       {"DeviceVendorName = Pavex", "DeviceScanType = Areascan3D", "Width = 160", "Height = 100",
        "PixelFormat = Coord3D_C32f", "PayloadSize = 64000", "DeviceSerialNumber = 025056455801"}) {
    EXPECT_TRUE(contains(read.output, line)) << line << " in\n" << read.output;
  }
  // Its focal length is the camera's, from the calibration of the capture mode.
  pavex::Camera camera(server_->ip());
  const ProgramRun focal = arvTool({"control", "Scan3dFocalLength"});
  // The expected value comes over a connection of its own to the camera, past the bridge, so the
  // bridge is not compared with itself.
  const float fx = camera.calibration().intrinsic[0];
  const auto at = focal.output.find("= ");
  // Has to be fatal: npos + 2 wraps round to 1, and the line below would parse text from the
  // middle of the feature's name.
  ASSERT_NE(at, std::string::npos) << focal.output;
  // stof stops at the first character that is not part of the number, so what follows the value
  // does no harm. The comparison allows a few units in the last place, since the value went
  // through decimal text.
  EXPECT_FLOAT_EQ(std::stof(focal.output.substr(at + 2)), fx);
}

TEST_F(GevBridge, AravisWritesTheCamerasSettingsAndARefusedValueIsAnError) {
  const ProgramRun written =
      arvTool({"control", "ExposureTime=1234.5", "LedCurrent=3", "DepthFilter=true"});
  ASSERT_EQ(written.exitStatus, 0) << written.errors;
  // Both output streams are searched as well as the exit status checked, because the refusals
  // further down are recognised by their text.
  EXPECT_FALSE(contains(written.output + written.errors, "error")) << written.output;
  pavex::Camera camera(server_->ip());
  // An exact comparison works here: 1234.5 has an exact binary representation, so no step between
  // the tool and the camera has to round it.
  EXPECT_EQ(camera.exposure(), 1234.5f);
  EXPECT_EQ(camera.ledCurrent(), 3);
  EXPECT_TRUE(camera.depthFilter());

  // Past the client's own range check, the bridge refuses what the settings table refuses.
  const ProgramRun refused =
      arvTool({"--range-check=disable", "control", "ExposureTime=2000000", "LedCurrent=-4"});
  EXPECT_TRUE(contains(refused.output + refused.errors, "ExposureTime write error"))
      << refused.output << refused.errors;
  EXPECT_TRUE(contains(refused.output + refused.errors, "LedCurrent write error"));
  // Neither refused value may replace what the first run wrote, so the camera still has 1234.5 and
  // 3.
  EXPECT_EQ(camera.exposure(), 1234.5f);
  EXPECT_EQ(camera.ledCurrent(), 3);
  // A read-only feature stays what it is.
  const ProgramRun readOnly = arvTool({"--access-check=disable", "control", "Width=64"});
  // With the client's access check off, the write goes out to the bridge, and the error comes from
  // there.
  EXPECT_TRUE(contains(readOnly.output + readOnly.errors, "error")) << readOnly.output;
  EXPECT_TRUE(contains(arvTool({"control", "Width"}).output, "Width = 160"));

  // The HDR steps: a count, and a selector over the steps' exposure and LED current.
  const ProgramRun hdr = arvTool({"control", "HdrStepCount=2", "HdrStepSelector=1",
                                  "HdrStepExposureTime=30000", "HdrStepLedCurrent=4"});
  // The assignments depend on their order: the count creates the steps, the selector (from 0)
  // picks the second, and the two values then go to that step.
  ASSERT_EQ(hdr.exitStatus, 0) << hdr.errors;
  EXPECT_FALSE(contains(hdr.output + hdr.errors, "error")) << hdr.output;
  const std::vector<pavex::HdrStep> steps = camera.hdr();
  ASSERT_EQ(steps.size(), 2u);
  // The 3 is the LedCurrent written at the start of this test; the step that was not selected
  // keeps it.
  EXPECT_EQ(steps[0].ledCurrent, 3) << "a new first step takes the camera's LED current";
  EXPECT_EQ(steps[1], (pavex::HdrStep{30000, 4}));
}

// Works without the fixture, since these runs are expected to end by themselves and no bridge has
// to stay up.
TEST(GevCommandLine, HelpAndClearErrors) {
  pavex::test_support::TemporaryFolder folder;
  const ProgramRun help = pavex::test_support::runProgram({PAVEX_GEV, "--help"}, folder.path());
  EXPECT_EQ(help.exitStatus, 0);
  EXPECT_TRUE(contains(help.output, "usage: pavex_gev CAMERA_ADDRESS --listen")) << help.output;

  // A port 3956 already taken on a loopback address of its own.
  pavex::net::udp::UdpSocket taken;
  // `taken` outlives the helper's call and holds its port until the test ends, so the bridge in
  // the last case finds the address in use.
  const std::string takenIp =
      pavex::emulator::server::startOnFreeLoopback(kBridgeOctet, 2, [&](const std::string& ip) {
        const auto address = pavex::protocol::gige::toNetworkOrder(
            0x7F000000u | kBridgeOctet << 8 | static_cast<std::uint32_t>(std::stoi(ip.substr(8))));
        return taken.create() && taken.bindAddress(address, 3956);
      });
  ASSERT_FALSE(takenIp.empty());
  pavex::emulator::CameraDevice device;
  // A real camera has to answer, or the cases about listening would fail earlier, at opening the
  // camera.
  const auto server = CommandServer::startOnFreeLoopback(device);
  ASSERT_TRUE(server);

  // Status 2 stands for a command line that is wrong in itself, 1 for one that is well formed but
  // cannot be carried out.
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
  };
  const Case cases[] = {
      {{}, 2, "give the camera's address"},
      {{server->ip()}, 2, "give at least one --listen"},
      {{server->ip(), "--listen"}, 2, "--listen needs a value"},
      {{server->ip(), "--bogus"}, 2, "unknown option --bogus"},
      {{server->ip(), "--capture-mode", "3"}, 2, "--capture-mode is 0, 1 or 2, not \"3\""},
      {{server->ip(), "--listen", "no-such-interface0"},
       1,
       "\"no-such-interface0\" is neither an IPv4 address nor an interface"},
      {{kNobodyServes, "--listen", "127.0.9.1"}, 1, "cannot open the camera at 127.255.255.254"},
      {{server->ip(), "--listen", takenIp}, 1, "cannot listen on " + takenIp + ":3956"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = c.args;
    argv.insert(argv.begin(), PAVEX_GEV);
    const ProgramRun run = pavex::test_support::runProgram(argv, folder.path());
    SCOPED_TRACE(c.message);
    EXPECT_EQ(run.exitStatus, c.status);
    EXPECT_TRUE(contains(run.errors, c.message)) << run.errors;
  }
}

TEST(GevCommandLine, WriteXmlWritesANewFileAndNeverOverwrites) {
  pavex::test_support::TemporaryFolder folder;
  const auto file = folder.path() / "device.xml";
  const ProgramRun first =
      pavex::test_support::runProgram({PAVEX_GEV, "--write-xml", file.string()}, folder.path());
  ASSERT_EQ(first.exitStatus, 0) << first.errors;
  const std::string xml = pavex::test_support::readWholeFile(file);
  // Searching backwards from position 0 can match at the very start alone, so this is a prefix
  // test.
  EXPECT_EQ(xml.rfind("<?xml", 0), 0u);
  // The closing tag is among the parts because it shows that the document was written to its end.
  for (const char* part : {"SchemaMajorVersion=\"1\" SchemaMinorVersion=\"1\"",
                           "<Float Name=\"ExposureTime\" NameSpace=\"Standard\">",
                           "<Enumeration Name=\"DeviceScanType\"", "</RegisterDescription>"}) {
    EXPECT_TRUE(contains(xml, part)) << part;
  }
  const ProgramRun second =
      pavex::test_support::runProgram({PAVEX_GEV, "--write-xml", file.string()}, folder.path());
  EXPECT_EQ(second.exitStatus, 1);
  EXPECT_TRUE(contains(second.errors, "exists already")) << second.errors;
  EXPECT_EQ(pavex::test_support::readWholeFile(file), xml);
  // The program also runs in this folder, so a leftover temporary file would raise the count above
  // the one finished file.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()),
                          std::filesystem::directory_iterator()),
            1)
      << "no partial file left";
}

}  // namespace
