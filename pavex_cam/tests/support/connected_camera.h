// A camera object connected to an emulated camera of its own, for tests of the library's
// internals (linked through the static core).
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "pcamera_impl.h"
#include "support/emulated_camera.h"

namespace pavex::testing {

class ConnectedCameraTest : public EmulatedCameraTest {
 protected:
  ConnectedCameraTest() = default;
  // A camera reporting these resolutions, which the client reads when it connects.
  ConnectedCameraTest(emulator::Resolution gray, emulator::Resolution colour) {
    emulated.device().setResolutions(gray, colour);
  }

  void SetUp() override {
    EmulatedCameraTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(camera->connect(emulated.ip().c_str()), 0);
  }
  void TearDown() override {
    if (camera) camera->disconnect(nullptr);
  }

  // The requests with this code once `count` of them have arrived (the camera records a
  // request when it has served it, which may be just after the client returned).
  std::vector<emulator::ReceivedRequest> arrived(protocol::CommandCode code,
                                                 std::size_t count = 1) {
    emulated.server().waitForRequests(code, count, std::chrono::seconds(5));
    return emulated.server().requestsFor(code);
  }
  // Every request but the heartbeats, which arrive on their own about once a second.
  std::vector<emulator::ReceivedRequest> commandsBesidesHeartbeats() {
    std::vector<emulator::ReceivedRequest> commands;
    for (auto& request : emulated.server().requests()) {
      if (request.code != protocol::toWire(protocol::CommandCode::kHeartBeat)) {
        commands.push_back(std::move(request));
      }
    }
    return commands;
  }

  std::unique_ptr<PAVEX::PCameraImpl> camera = std::make_unique<PAVEX::PCameraImpl>();
};

}  // namespace pavex::testing
