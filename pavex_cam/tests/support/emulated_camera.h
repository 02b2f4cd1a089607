// A test fixture's emulated camera on a loopback address of its own.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "pavex/emulator/camera_device.h"
#include "pavex/emulator/command_server.h"
#include "support/log_capture.h"

namespace pavex::testing {

class EmulatedCamera {
 public:
  EmulatedCamera() : server_(emulator::CommandServer::startOnFreeLoopback(device_)) {
    installLogCaptureOnce();
  }

  bool ok() const { return server_ != nullptr; }
  const std::string& ip() const { return server_->ip(); }
  emulator::CameraDevice& device() { return device_; }
  emulator::CommandServer& server() { return *server_; }

  // Heartbeats carrying a token this camera handed out: a client of a camera that stood on the
  // same address before, in another test process, may still be knocking with its own.
  std::size_t ownHeartbeats() {
    std::size_t count = 0;
    for (const auto& request : server_->requestsFor(protocol::CommandCode::kHeartBeat)) {
      if (request.hasToken && device_.issuedToken(request.token)) ++count;
    }
    return count;
  }
  bool waitForOwnHeartbeats(std::size_t count, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (ownHeartbeats() < count) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

 private:
  emulator::CameraDevice device_;
  std::unique_ptr<emulator::CommandServer> server_;
};

// A test with an emulated camera of its own.
class EmulatedCameraTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(emulated.ok()) << "no free loopback address for the emulated camera";
  }

  EmulatedCamera emulated;
};

}  // namespace pavex::testing

// The names the library's camera tests share, declared once for all of them.
namespace PAVEX {
using pavex::emulator::Fault;
using pavex::emulator::RequestSession;
using pavex::protocol::CommandCode;
using pavex::protocol::ReplyCode;
using pavex::protocol::toWire;
using pavex::testing::EmulatedCamera;
using pavex::testing::LogCapture;
}  // namespace PAVEX
