// The order in which an address change is sent: no step may leave the camera with a gateway
// outside its subnet, nor with an address that is the network or broadcast address of its
// netmask.
#include <gtest/gtest.h>

#include "ipwright/network.h"

namespace ipwright {
namespace {

using Steps = std::vector<std::pair<long, std::string>>;

Steps plan(const CameraAddress& current, const CameraAddress& wanted) {
  Steps steps;
  for (const AddressStep& step : planAddressChange(current, wanted)) {
    steps.emplace_back(step.command, step.value);
  }
  return steps;
}

TEST(AddressPlan, EveryStepLeavesAConsistentAddress) {
  const struct {
    const char* what;
    CameraAddress current;
    CameraAddress wanted;
    Steps steps;
  } cases[] = {
      {"into another subnet, gateway cleared",
       {"10.9.9.9", "255.255.255.0", "10.9.9.1"},
       {"192.168.5.60", "255.255.255.0", "0.0.0.0"},
       {{CMD_SET_GATEWAY, "0.0.0.0"}, {CMD_SET_IP, "192.168.5.60"}}},
      {"into another subnet with its gateway",
       {"10.9.9.9", "255.255.255.0", "10.9.9.1"},
       {"192.168.5.60", "255.255.255.0", "192.168.5.1"},
       {{CMD_SET_GATEWAY, "0.0.0.0"},
        {CMD_SET_IP, "192.168.5.60"},
        {CMD_SET_GATEWAY, "192.168.5.1"}}},
      {"within the subnet, the gateway stays",
       {"192.168.7.10", "255.255.255.0", "192.168.7.1"},
       {"192.168.7.20", "255.255.255.0", "192.168.7.1"},
       {{CMD_SET_IP, "192.168.7.20"}}},
      // 192.168.7.127 is the broadcast address of the old /25: the netmask goes first.
      {"wider netmask first",
       {"192.168.7.10", "255.255.255.128", "0.0.0.0"},
       {"192.168.7.127", "255.255.255.0", "0.0.0.0"},
       {{CMD_SET_NETMASK, "255.255.255.0"}, {CMD_SET_IP, "192.168.7.127"}}},
      // 192.168.7.127 would be the broadcast address of the new /25: the address goes first.
      {"narrower netmask after the address",
       {"192.168.7.127", "255.255.255.0", "0.0.0.0"},
       {"192.168.7.10", "255.255.255.128", "0.0.0.0"},
       {{CMD_SET_IP, "192.168.7.10"}, {CMD_SET_NETMASK, "255.255.255.128"}}},
      {"the same address is still sent",
       {"192.168.7.10", "255.255.255.0", "0.0.0.0"},
       {"192.168.7.10", "255.255.255.0", "0.0.0.0"},
       {{CMD_SET_IP, "192.168.7.10"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(plan(c.current, c.wanted), c.steps) << c.what;
}

}  // namespace
}  // namespace ipwright
