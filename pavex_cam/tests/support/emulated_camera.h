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

}  // namespace pavex::testing
