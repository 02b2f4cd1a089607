// The library against emulated cameras in network namespaces made by each test: the host
// side runs in this process (the test thread enters the host namespace), the cameras in
// namespaces of their own behind veth pairs.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

#include "host_network_test.h"
#include "ipwright/network.h"
#include "pavex/net/udp_socket.h"

namespace ipwright {
namespace {

using pavex::test_support::EmulatorProcess;
using Texts = std::vector<std::string>;

using NetworkNetnsTest = testing::HostNetworkTest;

// What one discovery returned. The lists run in parallel: the same index in each of them describes
// the same camera.
struct Discovery {
  int result = 0;
  Texts macs, ips, types, localIps;
};

// Shows the library's log on standard output while it lives, so a test can read its lines.
struct ShownLog {
  ShownLog() { logToStandardOutput(true); }
  ~ShownLog() { logToStandardOutput(false); }
  // A copy would switch the output off when it is destroyed, while the first object still needs it
  // on.
  ShownLog(const ShownLog&) = delete;
  ShownLog& operator=(const ShownLog&) = delete;
};

Discovery discover() {
  Discovery found;
  found.result = GetCameraList(found.macs, found.ips, found.types, found.localIps);
  return found;
}

// Checks that answers sent straight to the host and answers sent by broadcast end up in the same
// lists, each with the address of the host interface it belongs to.
TEST_F(NetworkNetnsTest, FindsUnicastAndBroadcastAnswersOnTwoInterfaces) {
  const std::string near = addCameraNetwork("near", "h0", "192.168.7.1/24", "192.168.7.10/24");
  // A camera outside the host's subnet: it can only answer by broadcast.
  const std::string far = addCameraNetwork("far", "h1", "10.77.1.1/24", "10.99.0.10/24");
  // One process emulates both cameras. The second states no type, and has to name c0, the camera
  // end of the veth pair, for its broadcast answer.
  lab_->startEmulator(near,
                      {"--camera", "mac=aa:00:00:00:00:01,ip=192.168.7.10,type=Pavex", "--camera",
                       "mac=aa:00:00:00:00:02,ip=192.168.7.11,reply=broadcast,device=c0"});
  lab_->startEmulator(far, {"--camera",
                            "mac=bb:00:00:00:00:01,ip=10.99.0.10,type=Zuno,reply=broadcast,"
                            "device=c0"});
  becomeHost();

  // The library writes nothing to the console; what it has to say goes to its log.
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  // The captures enclose this call alone, so anything they hold was written during the discovery.
  const Discovery found = discover();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  ASSERT_EQ(found.result, 0);
  EXPECT_EQ(found.macs, (Texts{"aa:00:00:00:00:01", "aa:00:00:00:00:02", "bb:00:00:00:00:01"}));
  EXPECT_EQ(found.ips, (Texts{"192.168.7.10", "192.168.7.11", "10.99.0.10"}));
  // The camera without a type is listed as DEVICE_NAME, which keeps this list as long as the
  // others.
  EXPECT_EQ(found.types, (Texts{"Pavex", "DEVICE_NAME", "Zuno"}));
  EXPECT_EQ(found.localIps, (Texts{"192.168.7.1", "192.168.7.1", "10.77.1.1"}));
}

// Every operation, successful or not, in a program of its own: nothing on its console, from
// the library's start-up to its end; the log file holds what it had to say.
TEST_F(NetworkNetnsTest, AProgramUsingTheLibraryWritesNothingToItsConsole) {
  const std::string cameras = addCameraNetwork("cams", "h0", "192.168.7.1/24", "192.168.7.2/24");
  lab_->startEmulator(cameras,
                      {"--camera", "mac=02:00:00:00:33:01,ip=192.168.7.10,gw=192.168.7.1,fw=1.0"});
  // The program gets the camera's MAC and the address to move it to, and runs with the test's
  // directory as its working directory, where its log is read afterwards.
  const auto run =
      lab_->run(host_, dir_.path(), {IPWRIGHT_QUIET_PROGRAM, "02:00:00:00:33:01", "192.168.7.11"});
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.output, "");
  EXPECT_EQ(run.errors, "");
  // This line shows that the address change really took place. Without it, a silent console could
  // also mean that the program did nothing.
  EXPECT_NE(dir_.read("ipwright.log").find("answers at its new address 192.168.7.11"),
            std::string::npos);
}

// Twenty-five cameras answer, and one discovery lists the first twenty of them. The comparison is
// exact, so it also relies on the answers being read in the order in which the cameras were given.
TEST_F(NetworkNetnsTest, ReadsTwentyOfTwentyFiveAnswersInOnePass) {
  const std::string cameras = addCameraNetwork("cams", "h0", "192.168.7.1/24", "192.168.7.2/24");
  std::vector<std::string> args;
  Texts expected;
  for (int i = 0; i < 25; ++i) {
    char mac[32];
    // The counter is printed in decimal with two digits, so camera 7 ends in 07 and camera 24 in
    // 24, and every MAC is distinct and of full length.
    std::snprintf(mac, sizeof mac, "cc:00:00:00:00:%02d", i);
    args.push_back("--camera");
    args.push_back(std::string("mac=") + mac + ",ip=192.168.7." + std::to_string(100 + i) +
                   ",type=Pavex");
    if (i < 20) expected.push_back(mac);
  }
  lab_->startEmulator(cameras, args);
  becomeHost();

  const Discovery found = discover();
  ASSERT_EQ(found.result, 0);
  EXPECT_EQ(found.macs, expected);
  EXPECT_EQ(found.localIps, Texts(20, "192.168.7.1"));
}

// Nine answers arrive and three are listed. A skipped answer must add to none of the four lists:
// had one of them grown, the last camera's MAC, address and type would no longer share index 2.
TEST_F(NetworkNetnsTest, SkipsRepeatedMacsAndMalformedAnswersWithoutShiftingTheLists) {
  const std::string cameras = addCameraNetwork("cams", "h0", "192.168.7.1/24", "192.168.7.2/24");
  lab_->startEmulator(
      cameras,
      {"--camera", "mac=02:00:00:00:dd:01,ip=192.168.7.21",            // two fields
       "--camera", "mac=02:00:00:00:dd:01,ip=192.168.7.99,type=Late",  // the same MAC again
       "--camera", "discovery=no-delimiter-at-all",                    // one field
       "--camera", "discovery=02:00:00:00:dd:03;",                     // one field and ";"
       "--camera", "discovery=" + std::string(300, 'x') + ";1.2.3.4",  // too long
       "--camera", "discovery=02:00:00:00:dd:04;192.168.7.24;",        // two fields and ";"
       // an address where the MAC belongs: a late settings answer
       "--camera", "discovery=192.168.4.50;255.255.255.0;192.168.4.1", "--camera",
       "discovery=dd:06;192.168.7.26",  // a MAC cut short
       "--camera", "mac=02:00:00:00:dd:05,ip=192.168.7.25,type=Zuno"});
  becomeHost();

  const Discovery found = discover();
  ASSERT_EQ(found.result, 0);
  EXPECT_EQ(found.macs, (Texts{"02:00:00:00:dd:01", "02:00:00:00:dd:04", "02:00:00:00:dd:05"}));
  // The first answer for a MAC wins: the repeated one, with address .99 and type Late, changes
  // neither the address nor the missing type.
  EXPECT_EQ(found.ips, (Texts{"192.168.7.21", "192.168.7.24", "192.168.7.25"}));
  EXPECT_EQ(found.types, (Texts{"DEVICE_NAME", "DEVICE_NAME", "Zuno"}));
  EXPECT_EQ(found.localIps, Texts(3, "192.168.7.1"));
}

// Two emulators share the network, one on the configured ports and one on the standard ones, to
// show that the library talks to the configured pair and to no other.
TEST_F(NetworkNetnsTest, ConfiguredPortPairAndDeviceNameAreUsed) {
  const std::string cameras = addCameraNetwork("cams", "h0", "192.168.7.1/24", "192.168.7.2/24");
  EmulatorProcess& configured = lab_->startEmulator(
      cameras, {"--ports", "9001:9002", "--camera", "mac=02:00:00:00:ee:01,ip=192.168.7.31"});
  EmulatorProcess& standard = lab_->startEmulator(
      cameras, {"--camera", "mac=02:00:00:00:ee:02,ip=192.168.7.32,type=Pavex"});
  // One entry, selected as number 0, with the name A and the ports 9001 and 9002. It is written
  // after SetUp has reset the device tables and before the first listing, which has to pick it up.
  dir_.write("ipwright_info.cfg", "1 0 A B 9001 9002");
  becomeHost();

  Texts macs, ips, types, localIps;
  std::vector<int> entries;
  ASSERT_EQ(ListCameras(0, macs, ips, types, entries, localIps), 0);
  EXPECT_EQ(macs, Texts{"02:00:00:00:ee:01"});
  // The camera states no type, so it takes the name A from its entry instead of the DEVICE_NAME
  // seen without a configuration file.
  EXPECT_EQ(types, Texts{"A"});
  EXPECT_EQ(entries, std::vector<int>{0});
  EXPECT_EQ(ipcfg::CLIENT_PORT, 9001);
  EXPECT_EQ(ipcfg::SERVER_PORT, 9002);
  // Stopping an emulator returns the requests it received. The configured one saw a single
  // discovery request, and the standard one must have seen none.
  EXPECT_EQ(lab_->stopEmulator(configured), Texts{"request [13000010]"});
  EXPECT_EQ(lab_->stopEmulator(standard), Texts{});
}

TEST_F(NetworkNetnsTest, ListCamerasOverEveryDeviceEntry) {
  const std::string cameras = addCameraNetwork("cams", "h0", "192.168.7.1/24", "192.168.7.2/24");
  lab_->startEmulator(cameras, {"--camera", "mac=02:00:00:00:ff:00,ip=192.168.7.40", "--camera",
                                "mac=02:00:00:00:ff:01,ip=192.168.7.41,ports=9001:9002"});
  // Two entries with a port pair each, entry 0 being the selected one. Each camera listens on only
  // one of the pairs, so finding both takes a pass per entry.
  dir_.write("ipwright_info.cfg", "2 0\nE0 M0 8081 8082\nE1 M1 9001 9002\n");
  becomeHost();

  Texts macs, ips, types, localIps;
  std::vector<int> entries;
  // -1 asks for every entry, and the entries list then tells which one found each camera.
  ASSERT_EQ(ListCameras(-1, macs, ips, types, entries, localIps), 0);
  EXPECT_EQ(macs, (Texts{"02:00:00:00:ff:00", "02:00:00:00:ff:01"}));
  EXPECT_EQ(ips, (Texts{"192.168.7.40", "192.168.7.41"}));
  EXPECT_EQ(types, (Texts{"E0", "E1"}));
  EXPECT_EQ(entries, (std::vector<int>{0, 1}));
  EXPECT_EQ(localIps, Texts(2, "192.168.7.1"));
  EXPECT_EQ(ipcfg::CLIENT_PORT, 8081);  // the configured entry's ports again
  EXPECT_EQ(ipcfg::SERVER_PORT, 8082);

  // The lists still hold both cameras from the call before, so a single result shows that they are
  // replaced and not appended to.
  EXPECT_EQ(ListCameras(1, macs, ips, types, entries, localIps), 0);
  EXPECT_EQ(macs, Texts{"02:00:00:00:ff:01"});
  EXPECT_EQ(entries, std::vector<int>{1});

  // Only entries 0 and 1 exist. The failure must also empty the lists, or the caller would take
  // the previous cameras for the result.
  EXPECT_EQ(ListCameras(5, macs, ips, types, entries, localIps), -1);
  EXPECT_TRUE(macs.empty() && ips.empty() && types.empty() && entries.empty() && localIps.empty());
}

// Runs settings and firmware requests against cameras that differ in how they reply, then compares
// everything the emulator received with the exact list of requests expected.
TEST_F(NetworkNetnsTest, GetSetAndFirmwareExchanges) {
  const std::string cameras = addCameraNetwork("cams", "h0", "192.168.7.1/24", "192.168.7.2/24");
  EmulatorProcess& emulator = lab_->startEmulator(
      cameras,
      {"--camera", "mac=11:01,ip=192.168.7.60,gw=192.168.7.1,fw=3.1.4,device=c0", "--camera",
       "mac=11:02,answer=only-one-field,device=c0", "--camera",
       "mac=11:03,fw=2.0,fwreply=plain,device=c0", "--camera",
       "mac=11:04,answer=ff:ff;9.9,device=c0", "--camera", "mac=11:05,answer=11:05,device=c0",
       "--camera", "mac=11:06,ip=192.168.7.66,reply=broadcast,device=c0"});
  becomeHost();
  constexpr long kWaitMs = 3000;
  // Stays alive to the end of the test, because log lines are captured from standard output at two
  // separate points.
  ShownLog shownLog;

  // The value goes in as the wish and comes back as what the camera confirmed, which is why it is
  // checked again after each call.
  std::string value = "192.168.7.254";
  EXPECT_EQ(SetCameraNetwork(0, CMD_SET_GATEWAY, "11:01", value, kWaitMs), 0);
  EXPECT_EQ(value, "192.168.7.254");
  value = "255.255.0.0";
  EXPECT_EQ(SetCameraNetwork(0, CMD_SET_NETMASK, "11:01", value, kWaitMs), 0);
  EXPECT_EQ(value, "255.255.0.0");
  value = "192.168.7.61";
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(SetCameraNetwork(0, CMD_SET_IP, "11:01", value, kWaitMs), 0);
  std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find(" INFO [default] IP Split:192.168.7.61\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find(" INFO [default] get new setting succeed:192.168.7.61\n"),
            std::string::npos);

  // What the camera now reports, and the set through a broadcast answer.
  std::string reply;
  // One reply carries address, netmask and gateway, in that order, and shows all three changes
  // made above.
  EXPECT_EQ(GetCameraNetwork(0, CMD_GET_ADDRESS, "11:01", reply, kWaitMs), 0);
  EXPECT_EQ(reply, "192.168.7.61;255.255.0.0;192.168.7.254");
  EXPECT_EQ(GetCameraNetwork(0, CMD_GET_IP, "11:06", reply, kWaitMs), 0);
  EXPECT_EQ(reply, "192.168.7.66");

  // A reply without the field that confirms the value fails and keeps the caller's value.
  value = "192.168.7.9";
  // This camera answers with one field only, so nothing in the reply confirms the new gateway.
  EXPECT_EQ(SetCameraNetwork(0, CMD_SET_GATEWAY, "11:02", value, kWaitMs), -1);
  EXPECT_EQ(value, "192.168.7.9");

  const struct {
    const char* mac;
    int result;
    // For 11:04 the reply begins with a MAC other than the one asked for, and the whole text is
    // expected back. For 11:05 the reply is just its own MAC, with no version in it: the call
    // fails and the caller's text stays as it was.
    const char* version;
  } firmware[] = {{"11:01", 0, "3.1.4"},
                  {"11:03", 0, "2.0"},
                  {"11:04", 0, "ff:ff;9.9"},
                  {"11:05", -1, "unchanged"}};
  for (const auto& f : firmware) {
    std::string version = "unchanged";
    EXPECT_EQ(GetFirmwareVersion(0, CMD_GET_FIRMWARE_VERSION, f.mac, version, kWaitMs), f.result)
        << f.mac;
    EXPECT_EQ(version, f.version) << f.mac;
  }

  // Refused before anything is sent; an index naming no entry sends nothing either.
  const struct {
    const char* address;
    int result;
  } refused[] = {{"192.168.7.1", -1001},
                 {"192.168.7.255", -1001},
                 {"192.168.7", -1000},
                 {"192.168.7.-5", -1001},
                 {"10.0.0.5", -1001}};
  for (const auto& r : refused) {
    value = r.address;
    EXPECT_EQ(SetCameraNetwork(0, CMD_SET_IP, "11:01", value, kWaitMs), r.result) << r.address;
    EXPECT_EQ(value, r.address);
  }
  close_sockets();  // a refusal leaves the sockets open, as a failed wait does
  // An index naming no entry is a failure, not a success without an exchange.
  value = "192.168.7.70";
  // This test writes no configuration file, and its exchanges use entry 0; the indexes 3, -1 and 1
  // must all fail and leave the caller's texts alone.
  EXPECT_EQ(SetCameraNetwork(3, CMD_SET_IP, "11:01", value, kWaitMs), -1);
  EXPECT_EQ(value, "192.168.7.70");
  EXPECT_EQ(GetCameraNetwork(-1, CMD_GET_IP, "11:01", reply, kWaitMs), -1);
  std::string version = "unchanged";
  EXPECT_EQ(GetFirmwareVersion(1, CMD_GET_FIRMWARE_VERSION, "11:01", version, kWaitMs), -1);
  EXPECT_EQ(version, "unchanged");

  // No answer: -1, the sockets stay open and the next operation reuses them.
  ::testing::internal::CaptureStdout();
  // No camera has this MAC, so the call runs its full wait, kept to 100 ms. The request is still
  // sent, and appears in the list at the end.
  EXPECT_EQ(GetCameraNetwork(0, CMD_GET_IP, "99:99", reply, 100), -1);
  EXPECT_EQ(reply, "");
  EXPECT_EQ(GetCameraNetwork(0, CMD_GET_GATEWAY, "11:01", reply, kWaitMs), 0);
  printed = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find(" INFO [default] get network setting error\n"), std::string::npos);
  EXPECT_NE(printed.find(" INFO [default] BIND_FLAG_: already true.\n"), std::string::npos);
  EXPECT_EQ(reply, "192.168.7.254");

  // Twelve requests in the order of the calls. The refused addresses and the bad indexes are
  // absent, and an exact match also rules out repeated requests.
  EXPECT_EQ(
      lab_->stopEmulator(emulator),
      (Texts{"request [13000008;11:01;192.168.7.254]", "request [13000007;11:01;255.255.0.0]",
             "request [13000006;11:01;192.168.7.61]", "request [13000001;11:01]",
             "request [13000002;11:06]", "request [13000008;11:02;192.168.7.9]",
             "request [13000050;11:01]", "request [13000050;11:03]", "request [13000050;11:04]",
             "request [13000050;11:05]", "request [13000002;99:99]", "request [13000004;11:01]"}));
}

// No camera network is added, so the host namespace has no veth interface. Binding and
// broadcasting then succeed with nothing to do, and discovery returns an empty success, while a
// request to one particular camera has to fail.
TEST_F(NetworkNetnsTest, WithoutAnyInterfaceNothingIsSentAndNothingFound) {
  becomeHost();
  EXPECT_EQ(bind_server_port(20), 0);
  EXPECT_TRUE(local_ips().empty());
  EXPECT_EQ(send_broadcast("13000010"), 0);
  close_sockets();

  const Discovery found = discover();
  EXPECT_EQ(found.result, 0);
  EXPECT_TRUE(found.macs.empty());
  // No camera can have answered: a failure, not an empty success.
  std::string reply = "stale";
  // The stale text must be cleared on failure, whereas the failed set below keeps the caller's
  // value.
  EXPECT_EQ(GetCameraNetwork(0, CMD_GET_IP, "11:01", reply, 50), -1);
  EXPECT_EQ(reply, "");
  std::string value = "192.168.7.5";
  EXPECT_EQ(SetCameraNetwork(0, CMD_SET_IP, "11:01", value, 50), -1);
  EXPECT_EQ(value, "192.168.7.5");
}

TEST_F(NetworkNetnsTest, AFailedOpeningIsReportedAndLeavesNothingBehind) {
  const std::string cameras = addCameraNetwork("cams", "h0", "192.168.7.1/24", "192.168.7.2/24");
  lab_->startEmulator(cameras, {"--camera", "mac=02:00:00:00:22:01,ip=192.168.7.80"});
  becomeHost();

  // Another program holds the client port.
  pavex::net::udp::UdpSocket holder;
  ASSERT_TRUE(holder.create());
  // Bound after entering the host namespace, since ports are separate in each namespace: a socket
  // opened before that would not stand in the library's way.
  ASSERT_TRUE(holder.bindAny(8081));

  ShownLog shownLog;
  ::testing::internal::CaptureStdout();
  Discovery found = discover();
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(found.result, -1);
  EXPECT_NE(printed.find(" INFO [default] bind error: error code is "), std::string::npos);
  EXPECT_NE(printed.find(" INFO [default] bind error\n"), std::string::npos);
  // The failure text names the address and port and ends with the system's own reason.
  EXPECT_EQ(socket_set_failure(),
            "cannot bind a UDP socket to 0.0.0.0:8081: Address already in use");

  holder.close();
  // Nothing is closed or reset between the two discoveries, so success here shows that the failed
  // one left no half-open sockets behind.
  found = discover();
  EXPECT_EQ(found.result, 0);
  EXPECT_EQ(found.macs, Texts{"02:00:00:00:22:01"});
}

}  // namespace
}  // namespace ipwright
