// A test whose host side runs in this process: the test thread enters a host namespace of
// the test's own lab, the cameras sit in namespaces of their own behind veth pairs.
#pragma once

#include <string>

#include "ipwright/network.h"
#include "pavex/test_support/netns_test.h"

namespace ipwright::testing {

class HostNetworkTest : public pavex::test_support::NetnsTest {
 protected:
  void SetUp() override {
    NetnsTest::SetUp();
    if (IsSkipped()) return;
    reset_device_tables();
    resume_operations();
  }

  void TearDown() override {
    close_sockets();
    resume_operations();
    reset_device_tables();
    NetnsTest::TearDown();
  }

  // A camera namespace behind a veth pair whose camera end is "c0"; an empty host address
  // leaves the host's end without one.
  std::string addCameraNetwork(const std::string& role, const std::string& hostInterface,
                               const std::string& hostCidr, const std::string& cameraCidr) {
    const std::string ns = lab_->addNamespace(role);
    lab_->link(host_, hostInterface, hostCidr, ns, "c0", cameraCidr);
    return ns;
  }
};

}  // namespace ipwright::testing
