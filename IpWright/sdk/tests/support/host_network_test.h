// A test whose host side runs in this process: the test thread enters a host namespace of
// the test's own lab, the cameras sit in namespaces of their own behind veth pairs.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ipwright/network.h"
#include "netns_lab.h"

namespace ipwright::testing {

class HostNetworkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string reason = netnsUnavailableReason();
    if (!reason.empty()) GTEST_SKIP() << reason;
    reset_device_tables();
    resume_operations();
    lab_ = std::make_unique<NetnsLab>();
    host_ = lab_->addNamespace("host");
  }

  void TearDown() override {
    close_sockets();
    resume_operations();
    reset_device_tables();
    inDir_.reset();
    lab_.reset();
  }

  // A camera namespace behind a veth pair whose camera end is "c0"; an empty host address
  // leaves the host's end without one.
  std::string addCameraNetwork(const std::string& role, const std::string& hostInterface,
                               const std::string& hostCidr, const std::string& cameraCidr) {
    const std::string ns = lab_->addNamespace(role);
    lab_->link(host_, hostInterface, hostCidr, ns, "c0", cameraCidr);
    return ns;
  }

  // From here on this thread is the host: its namespace, its working directory.
  void becomeHost() {
    lab_->enter(host_);
    inDir_ = std::make_unique<ScopedWorkingDirectory>(dir_.path());
  }

  TempDir dir_;
  std::unique_ptr<NetnsLab> lab_;
  std::unique_ptr<ScopedWorkingDirectory> inDir_;
  std::string host_;
};

}  // namespace ipwright::testing
