// pavex_gev on a network of its own: the camera and the bridge in one namespace, Aravis's
// command line tool in another, joined by a veth pair. Discovery crosses it by broadcast.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "pavex/camera.hpp"
#include "pavex/test_support/child_process.h"
#include "pavex/test_support/netns_test.h"

namespace {

using pavex::test_support::ProgramRun;
using pavex::test_support::RunningProgram;
using GevNetns = pavex::test_support::NetnsTest;

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The camera listens on the loopback address of its own namespace, out of the client's reach; what
// the client reads or sets has to pass through the bridge.
TEST_F(GevNetns, AravisFindsTheBridgeByBroadcastAndControlsTheCameraAcrossTheLink) {
  const std::string cams = lab_->addNamespace("cams");
  lab_->link(host_, "h0", "10.77.0.1/24", cams, "g0", "10.77.0.2/24");
  // A second pair without addresses, so that bare0 exists in the namespace but has no IPv4 address
  // to listen on.
  lab_->link(host_, "h1", "", cams, "bare0", "");
  // The caller holds the returned program, which lives to the end of the test. The bridge is
  // declared after the camera and so is destroyed first.
  const auto inCams = [&](std::vector<std::string> argv) {
    argv.insert(argv.begin(), {"ip", "netns", "exec", cams});
    return std::make_unique<RunningProgram>(argv);
  };
  const auto camera = inCams({PAVEX_EMULATOR, "camera", "--ip", "127.0.0.1"});
  ASSERT_TRUE(camera->waitForOutput("serving on", std::chrono::seconds(20))) << camera->output();

  const ProgramRun bare =
      lab_->run(cams, dir_.path(), {PAVEX_GEV, "127.0.0.1", "--listen", "bare0"});
  EXPECT_EQ(bare.exitStatus, 1);
  EXPECT_TRUE(contains(bare.errors, "interface bare0 has no IPv4 address")) << bare.errors;

  const auto bridge = inCams({PAVEX_GEV, "127.0.0.1", "--listen", "g0"});
  ASSERT_TRUE(bridge->waitForOutput("ready", std::chrono::seconds(20))) << bridge->output();
  EXPECT_TRUE(contains(bridge->output(), "on 10.77.0.2:3956")) << bridge->output();

  // Without an address Aravis broadcasts its discovery on every interface of the host.
  const ProgramRun found = lab_->run(host_, dir_.path(), {"arv-tool-0.8"});
  EXPECT_EQ(found.exitStatus, 0) << found.errors;
  EXPECT_TRUE(contains(found.output, "(10.77.0.2)")) << found.output << found.errors;

  const ProgramRun written = lab_->run(
      host_, dir_.path(), {"arv-tool-0.8", "-a", "10.77.0.2", "control", "ExposureTime=2345"});
  EXPECT_EQ(written.exitStatus, 0) << written.errors;
  const ProgramRun read =
      lab_->run(host_, dir_.path(), {"arv-tool-0.8", "-a", "10.77.0.2", "control", "Width"});
  // 1920 is the width the emulator program serves when it is started without a size.
  EXPECT_TRUE(contains(read.output, "Width = 1920")) << read.output << read.errors;

  lab_->enter(cams);
  pavex::Camera direct("127.0.0.1");
  // Not a fatal check, so that leave() still runs after a mismatch.
  EXPECT_EQ(direct.exposure(), 2345.0f);
  lab_->leave();
}

}  // namespace
