// The library on hosts set up as users' hosts are: strict reverse-path filtering without a
// default route, a card without an address, several interfaces ahead of the camera's, answers
// that come late. The host side runs in this process (the test thread enters the host
// namespace), the cameras in namespaces of their own behind veth pairs.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "host_network_test.h"
#include "ipwright/network.h"

namespace ipwright {
namespace {

using pavex::test_support::EmulatorProcess;
using Texts = std::vector<std::string>;

constexpr long kWaitMs = 3000;
constexpr long kWaitWithoutLimit = 0;

using FieldHostNetns = testing::HostNetworkTest;

const std::string kMacFar = "02:00:00:00:f0:01";
const std::string kMacBare = "02:00:00:00:f0:02";

// Strict filtering, no default route: the foreign-subnet camera's broadcast answer would be
// dropped before any socket, and the card without an address would send nothing at all.
TEST_F(FieldHostNetns, HardenedHostFindsForeignSubnetCameraAndCameraOnCardWithoutAddress) {
  lab_->setReversePathFilter(host_, 1);
  const std::string far = addCameraNetwork("far", "h0", "10.77.1.1/24", "10.99.0.10/24");
  const std::string bare = addCameraNetwork("bare", "h1", "", "192.168.3.20/24");
  lab_->startEmulator(
      far, {"--camera", "mac=" + kMacFar + ",ip=10.99.0.10,type=Pavex,reply=broadcast,device=c0"});
  EmulatorProcess& bareCamera = lab_->startEmulator(
      bare, {"--camera",
             "mac=" + kMacBare + ",ip=192.168.3.20,type=Zuno,fw=5.1,reply=broadcast,device=c0"});
  becomeHost();

  Texts macs, ips, types, localIps, interfaces;
  ASSERT_EQ(GetCameraList(macs, ips, types, localIps, &interfaces), 0);
  EXPECT_EQ(macs, (Texts{kMacFar, kMacBare}));
  EXPECT_EQ(ips, (Texts{"10.99.0.10", "192.168.3.20"}));
  EXPECT_EQ(types, (Texts{"Pavex", "Zuno"}));
  EXPECT_EQ(localIps, (Texts{"10.77.1.1", ""}));
  EXPECT_EQ(interfaces, (Texts{"h0", "h1"}));

  // Get, set and firmware reach the camera through the card without an address, so it can be
  // given an address the host can use.
  std::string reply;
  EXPECT_EQ(GetCameraNetwork(0, CMD_GET_IP, kMacBare, reply, kWaitMs), 0);
  EXPECT_EQ(reply, "192.168.3.20");
  std::string version;
  EXPECT_EQ(GetFirmwareVersion(0, CMD_GET_FIRMWARE_VERSION, kMacBare, version, kWaitMs), 0);
  EXPECT_EQ(version, "5.1");
  std::string value = "192.168.3.30";
  EXPECT_EQ(SetCameraNetwork(0, CMD_SET_IP, kMacBare, value, kWaitMs), 0);
  EXPECT_EQ(value, "192.168.3.30");

  EXPECT_EQ(lab_->stopEmulator(bareCamera),
            (Texts{"request [13000010]", "request [13000002;" + kMacBare + "]",
                   "request [13000050;" + kMacBare + "]",
                   "request [13000006;" + kMacBare + ";192.168.3.30]"}));
}

// The camera sits behind the third of three interfaces. A wait without limit finishes only
// when every interface is listened to at once: in turn, the first would wait for ever.
TEST_F(FieldHostNetns, FirstReplyFromAnyInterfaceEndsTheWait) {
  const std::string idle0 = addCameraNetwork("idle0", "h0", "192.168.10.1/24", "192.168.10.2/24");
  const std::string idle1 = addCameraNetwork("idle1", "h1", "192.168.11.1/24", "192.168.11.2/24");
  const std::string cams = addCameraNetwork("cams", "h2", "192.168.12.1/24", "192.168.12.2/24");
  // Listeners without the camera: they show that the request left through every interface.
  EmulatorProcess& first =
      lab_->startEmulator(idle0, {"--camera", "mac=02:00:00:00:0a:01,ip=192.168.10.5"});
  EmulatorProcess& second =
      lab_->startEmulator(idle1, {"--camera", "mac=02:00:00:00:0b:01,ip=192.168.11.5"});
  lab_->startEmulator(cams, {"--camera", "mac=02:00:00:00:0c:01,ip=192.168.12.5,gw=192.168.12.1"});
  becomeHost();

  std::string reply;
  EXPECT_EQ(GetCameraNetwork(0, CMD_GET_GATEWAY, "02:00:00:00:0c:01", reply, kWaitWithoutLimit), 0);
  EXPECT_EQ(reply, "192.168.12.1");
  const Texts sent{"request [13000004;02:00:00:00:0c:01]"};
  EXPECT_EQ(lab_->stopEmulator(first), sent);
  EXPECT_EQ(lab_->stopEmulator(second), sent);
}

// An answer that comes after its operation gave up is neither listed as a camera nor taken as
// the answer to the next request.
TEST_F(FieldHostNetns, LateAnswerIsNeitherACameraNorTheNextAnswer) {
  const std::string cams = addCameraNetwork("cams", "h0", "192.168.4.1/24", "192.168.4.2/24");
  const std::string slow = "02:00:00:00:5e:01";
  const std::string prompt = "02:00:00:00:5e:02";
  EmulatorProcess& emulator =
      lab_->startEmulator(cams, {"--camera", "mac=" + slow + ",ip=192.168.4.50,delay=300",
                                 "--camera", "mac=" + prompt + ",ip=192.168.4.60,gw=192.168.4.1"});
  becomeHost();
  constexpr long kShortWaitMs = 50;
  std::string reply;

  // The late answer is queued before the next request is sent.
  EXPECT_EQ(GetCameraNetwork(0, CMD_GET_ADDRESS, slow, reply, kShortWaitMs), -1);
  lab_->waitForOutput(emulator, "answer [192.168.4.50;255.255.255.0;192.168.1.1]");
  EXPECT_EQ(GetCameraNetwork(0, CMD_GET_GATEWAY, prompt, reply, kWaitMs), 0);
  EXPECT_EQ(reply, "192.168.4.1");

  // The late answer arrives while discovery listens.
  EXPECT_EQ(GetCameraNetwork(0, CMD_GET_ADDRESS, slow, reply, kShortWaitMs), -1);
  Texts macs, ips, types, localIps;
  ASSERT_EQ(GetCameraList(macs, ips, types, localIps), 0);
  EXPECT_EQ(macs, (Texts{slow, prompt}));
  EXPECT_EQ(ips, (Texts{"192.168.4.50", "192.168.4.60"}));
}

// Another thread cancels a wait that has no limit of its own; afterwards operations work again.
TEST_F(FieldHostNetns, CancellationEndsAWaitWithoutLimit) {
  const std::string cams = addCameraNetwork("cams", "h0", "192.168.4.1/24", "192.168.4.2/24");
  EmulatorProcess& emulator =
      lab_->startEmulator(cams, {"--camera", "mac=02:00:00:00:5e:03,ip=192.168.4.70"});
  becomeHost();

  int result = 0;
  // Started from the test thread, the worker is in the host's namespace too.
  std::thread worker([&] {
    std::string unanswered;
    result = GetCameraNetwork(0, CMD_GET_IP, "02:00:00:00:5e:99", unanswered, kWaitWithoutLimit);
  });
  lab_->waitForOutput(emulator, "request [13000002;02:00:00:00:5e:99]");
  cancel_operations();
  worker.join();
  EXPECT_EQ(result, -1);

  resume_operations();
  std::string reply;
  EXPECT_EQ(GetCameraNetwork(0, CMD_GET_IP, "02:00:00:00:5e:03", reply, kWaitMs), 0);
  EXPECT_EQ(reply, "192.168.4.70");
}

// A static IP is sent only when the camera stays reachable, and confirmed by finding it again.
TEST_F(FieldHostNetns, SafeAddressChangeRefusesWhatWouldCutTheCameraOff) {
  const std::string cams = addCameraNetwork("cams", "h0", "192.168.7.1/24", "192.168.7.2/24");
  const std::string mac = "02:00:00:00:7a:01";
  const std::string other = "02:00:00:00:7a:02";
  const std::string stuck = "02:00:00:00:7a:03";  // discovery keeps reporting its old address
  EmulatorProcess& emulator = lab_->startEmulator(
      cams, {"--camera", "mac=" + mac + ",ip=192.168.7.10,mask=255.255.255.128,gw=192.168.7.1",
             "--camera", "mac=" + other + ",ip=192.168.7.20", "--camera",
             "mac=" + stuck + ",ip=192.168.7.40,mask=255.255.255.0,gw=192.168.7.1,discovery=" +
                 stuck + ";192.168.7.40"});
  becomeHost();

  const CameraAddress untouched{"untouched", "untouched", "untouched"};
  const struct {
    std::string mac;
    CameraAddress wanted;
    int result;
    CameraAddress confirmed;
  } cases[] = {
      {mac, {"10.0.0.5", "", ""}, kStaticIpOutOfRange, untouched},
      {mac, {"192.168.300.5", "", ""}, kStaticIpOutOfRange, untouched},
      {mac, {"192.168.7.127", "", ""}, kStaticIpNetworkOrBroadcast, untouched},  // of its /25
      {mac, {"192.168.7.128", "", ""}, kStaticIpNetworkOrBroadcast, untouched},
      {mac, {"192.168.7.50", "255.255.0.255", ""}, kStaticIpBadNetmask, untouched},
      {mac, {"192.168.7.50", "0.0.0.0", ""}, kStaticIpBadNetmask, untouched},
      {mac, {"192.168.7.130", "", "192.168.7.1"}, kStaticIpGatewayOutside, untouched},
      {mac, {"192.168.7.30", "", "192.168.7"}, kStaticIpNotFourParts, untouched},
      {mac, {"192.168.7.20", "", ""}, kStaticIpInUse, untouched},
      {"02:00:00:00:7a:99", {"192.168.7.50", "", ""}, -1, untouched},  // no such camera
      {mac, {"192.168.7.30", "", ""}, 0, {"192.168.7.30", "255.255.255.128", "192.168.7.1"}},
      // No gateway given: the camera's own, outside the new subnet, is cleared.
      {mac, {"192.168.7.130", "", ""}, 0, {"192.168.7.130", "255.255.255.128", "0.0.0.0"}},
      {mac,
       {"192.168.7.60", "255.255.255.0", "192.168.7.1"},
       0,
       {"192.168.7.60", "255.255.255.0", "192.168.7.1"}},
      {stuck, {"192.168.7.41", "", ""}, kStaticIpNotConfirmed, untouched},
  };
  for (const auto& c : cases) {
    CameraAddress confirmed = untouched;
    EXPECT_EQ(ChangeCameraAddress(0, c.mac, c.wanted, confirmed, 500), c.result) << c.wanted.ip;
    EXPECT_EQ(confirmed.ip, c.confirmed.ip) << c.wanted.ip;
    EXPECT_EQ(confirmed.netmask, c.confirmed.netmask) << c.wanted.ip;
    EXPECT_EQ(confirmed.gateway, c.confirmed.gateway) << c.wanted.ip;
  }
  // The address alone keeps the caller's text on a refusal.
  std::string value = "192.168.7.20";
  EXPECT_EQ(ChangeCameraIp(0, mac, value, 500), kStaticIpInUse);
  EXPECT_EQ(value, "192.168.7.20");

  // Only the changes that passed every check were sent, each setting in a safe order.
  Texts sets;
  for (const std::string& line : lab_->stopEmulator(emulator)) {
    for (const char* command : {"request [13000006;", "request [13000007;", "request [13000008;"}) {
      if (line.rfind(command, 0) == 0) sets.push_back(line);
    }
  }
  EXPECT_EQ(sets, (Texts{"request [13000006;" + mac + ";192.168.7.30]",
                         "request [13000008;" + mac + ";0.0.0.0]",
                         "request [13000006;" + mac + ";192.168.7.130]",
                         "request [13000006;" + mac + ";192.168.7.60]",
                         "request [13000007;" + mac + ";255.255.255.0]",
                         "request [13000008;" + mac + ";192.168.7.1]",
                         "request [13000006;" + stuck + ";192.168.7.41]"}));
}

}  // namespace
}  // namespace ipwright
