// The C++ layer's network operations against emulated cameras in network namespaces the test
// makes: the test thread enters the host namespace and calls the layer in-process.
#include <gtest/gtest.h>

#include <optional>

#include "pavex/net/udp_socket.h"
#include "pavex/network.hpp"
#include "pavex/test_support/netns_test.h"

namespace {

using PavexNetwork = pavex::test_support::NetnsTest;

const std::string kNear = "02:00:00:00:44:01";
const std::string kFar = "02:00:00:00:44:02";

// The error a call throws, or none.
template <typename Call>
std::optional<pavex::Error> errorOf(Call call) {
  try {
    call();
  } catch (const pavex::Error& error) {
    return error;
  }
  return std::nullopt;
}

TEST_F(PavexNetwork, DiscoveryGivesEachCameraItsWholeAddressAndWritesNothing) {
  const std::string cams = lab_->addNamespace("cams");
  lab_->link(host_, "h0", "192.168.8.1/24", cams, "c0", "192.168.8.2/24");
  lab_->startEmulator(cams, {"--camera",
                             "mac=" + kNear +
                                 ",ip=192.168.8.10,mask=255.255.255.0,gw=192.168.8.1,"
                                 "type=Pavex,device=c0",
                             "--camera",
                             "mac=" + kFar +
                                 ",ip=10.9.9.9,mask=255.255.0.0,gw=10.9.9.1,"
                                 "reply=broadcast,device=c0"});
  becomeHost();

  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  const std::vector<pavex::DiscoveredCamera> found = pavex::discover();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  ASSERT_EQ(found.size(), 2u);
  const pavex::DiscoveredCamera& near = found[0];
  EXPECT_EQ(near.mac, kNear);
  EXPECT_EQ(near.ip, "192.168.8.10");
  EXPECT_EQ(near.netmask, "255.255.255.0");
  EXPECT_EQ(near.gateway, "192.168.8.1");
  EXPECT_EQ(near.type, "Pavex");
  EXPECT_EQ(near.localIp, "192.168.8.1");
  EXPECT_EQ(near.interfaceName, "h0");
  EXPECT_FALSE(near.outsideSubnet);
  const pavex::DiscoveredCamera& far = found[1];
  EXPECT_EQ(far.mac, kFar);
  EXPECT_EQ(far.netmask, "255.255.0.0");
  EXPECT_EQ(far.gateway, "10.9.9.1");
  EXPECT_TRUE(far.outsideSubnet);

  // Found by MAC in any notation; a MAC nobody answers to is an error with its code.
  EXPECT_EQ(pavex::readAddress("02-00-00-00-44-02").ip, "10.9.9.9");
  const auto missing = errorOf([] { pavex::readAddress("02:00:00:00:44:99"); });
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->code(), pavex::kTransferFailed);

  // Moved into the host's subnet in one step: its gateway there is cleared, its netmask taken.
  const pavex::CameraAddress moved = pavex::setAddress(kFar, {"192.168.8.20", "255.255.255.0", ""});
  EXPECT_EQ(moved.ip, "192.168.8.20");
  EXPECT_EQ(moved.netmask, "255.255.255.0");
  EXPECT_EQ(moved.gateway, "0.0.0.0");
  const pavex::DiscoveredCamera again = pavex::readAddress(kFar);
  EXPECT_EQ(again.ip, "192.168.8.20");
  EXPECT_FALSE(again.outsideSubnet);

  const auto refused = errorOf([] { pavex::setAddress(kFar, {"192.168.8.10", "", ""}); });
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->code(), pavex::kAddressInUse);
  EXPECT_NE(std::string(refused->what()).find("another camera answers at that address"),
            std::string::npos)
      << refused->what();
}

// A search that cannot be made is an error with its reason, never an empty list.
TEST_F(PavexNetwork, ASocketThatCannotBeBoundIsAnErrorNotNoCamera) {
  const std::string cams = lab_->addNamespace("cams");
  lab_->link(host_, "h0", "192.168.8.1/24", cams, "c0", "192.168.8.2/24");
  lab_->startEmulator(cams, {"--camera", "mac=" + kNear + ",ip=192.168.8.10,device=c0"});
  becomeHost();

  pavex::net::udp::UdpSocket holder;  // another program holds the client port
  ASSERT_TRUE(holder.create());
  ASSERT_TRUE(holder.bindAny(8081));
  const auto busy = errorOf([] { pavex::discover(); });
  ASSERT_TRUE(busy);
  EXPECT_EQ(busy->code(), pavex::kNetworkUnavailable);
  EXPECT_NE(std::string(busy->what()).find("0.0.0.0:8081: Address already in use"),
            std::string::npos)
      << busy->what();
  const auto busyRead = errorOf([] { pavex::readAddress(kNear); });
  ASSERT_TRUE(busyRead);
  EXPECT_EQ(busyRead->code(), pavex::kNetworkUnavailable);

  holder.close();
  EXPECT_EQ(pavex::discover().size(), 1u);
}

TEST_F(PavexNetwork, NoInterfaceToAskOnIsAnErrorNotNoCamera) {
  becomeHost();  // loopback only
  const auto none = errorOf([] { pavex::discover(); });
  ASSERT_TRUE(none);
  EXPECT_EQ(none->code(), pavex::kNetworkUnavailable);
  EXPECT_NE(std::string(none->what()).find("no network interface is up and broadcast-capable"),
            std::string::npos)
      << none->what();
}

}  // namespace
