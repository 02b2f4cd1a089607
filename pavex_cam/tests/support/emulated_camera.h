// A test fixture's emulated camera on a loopback address of its own.
#pragma once

#include <gtest/gtest.h>

#include <memory>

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
