// ipwright_cmd end to end: the program runs in a host namespace made by the test, the
// emulated cameras in a namespace of their own behind a veth pair.
#include <gtest/gtest.h>

#include <cctype>

#include "netns_lab.h"

namespace {

using ipwright::testing::NetnsLab;
using ipwright::testing::TempDir;

const std::string kMac1 = "00:1a:2b:3c:4d:01";
const std::string kMac2 = "00:1a:2b:3c:4d:02";

// Log lines without their time stamp ("2026-01-31 12:00:00,123 "), so the rest can be
// compared exactly.
std::string withoutTimestamps(const std::string& output) {
  const std::string shape = "dddd-dd-dd dd:dd:dd,ddd ";
  std::string result;
  std::size_t start = 0;
  while (start < output.size()) {
    std::size_t end = output.find('\n', start);
    end = end == std::string::npos ? output.size() : end + 1;
    std::string line = output.substr(start, end - start);
    bool stamped = line.size() > shape.size();
    for (std::size_t i = 0; stamped && i < shape.size(); ++i) {
      stamped = shape[i] == 'd' ? std::isdigit(static_cast<unsigned char>(line[i])) != 0
                                : line[i] == shape[i];
    }
    result += stamped ? line.substr(shape.size()) : line;
    start = end;
  }
  return result;
}

std::string request(const std::string& text) { return "request [" + text + "]"; }

struct Case {
  std::vector<std::string> args;
  std::string output;  // without time stamps
  int status;
  std::vector<std::string> requests;  // what the camera receives
};

TEST(IpwrightCmdNetns, EveryOperationAgainstEmulatedCameras) {
  const std::string reason = ipwright::testing::netnsUnavailableReason();
  if (!reason.empty()) GTEST_SKIP() << reason;
  NetnsLab lab;
  TempDir dir;
  const std::string host = lab.addNamespace("host");
  const std::string cameras = lab.addNamespace("cams");
  lab.link(host, "h0", "192.168.7.1/24", cameras, "c0", "192.168.7.2/24");
  auto& emulator = lab.startEmulator(
      cameras,
      {"--camera", "mac=" + kMac1 + ",ip=192.168.7.10,gw=192.168.7.1,type=Pavex,fw=4.2.0,device=c0",
       "--camera", "mac=" + kMac2 + ",ip=192.168.7.11,reply=broadcast,device=c0"});

  const std::string getting = "Get Camera Network Setting......\n";
  const std::string setting = "INFO [default] Set Camera Network Setting\n";
  const std::string refused = "INFO [default] IP address invalid: :192.168.x.[2,254]\n";
  const std::string needsMac = "this operation needs the camera's MAC: --mac xx:xx:xx:xx:xx:xx\n";
  const std::string ports = "ipcfg::CLIENT_PORT: 8081\nipcfg::SERVER_PORT: 8082\n";
  const Case cases[] = {
      {{"--get-list"},
       ports + "mac: " + kMac1 + "  ip: 192.168.7.10  type: Pavex\n" + "mac: " + kMac2 +
           "  ip: 192.168.7.11  type: DEVICE_NAME\n",
       0,
       {request("13000010")}},
      {{"--get-address", "--mac", kMac1},
       getting + "Camera Address: 192.168.7.10;255.255.255.0;192.168.7.1 \n",
       0,
       {request("13000001;" + kMac1)}},
      {{"--get-ip", "--mac", kMac2},  // answered by broadcast
       getting + "Camera Ip: 192.168.7.11 \n",
       0,
       {request("13000002;" + kMac2)}},
      {{"--get-netmask", "--mac", kMac1},
       getting + "Camera Netmask: 255.255.255.0 \n",
       0,
       {request("13000003;" + kMac1)}},
      {{"--get-gateway", "--mac", kMac1},
       getting + "Camera Gateway: 192.168.7.1 \n",
       0,
       {request("13000004;" + kMac1)}},
      {{"--get-type", "--mac", kMac1},
       getting + "Camera TYPE: Pavex \n",
       0,
       {request("13000012;" + kMac1)}},
      {{"--get-firmware-version", "--mac", kMac1},
       "Get Camera Firmware Version......\nFirmware Version: " + kMac1 + ";4.2.0 \n",
       0,
       {request("13000050;" + kMac1)}},
      {{"--get-ip", "--set-ip", "192.168.7.20", "--mac", kMac1},  // the last operation wins
       setting + "INFO [default] IP Split:192.168.7.20\n" +
           "INFO [default] Set static ip complete, wait for network could be accessed.\n" +
           "INFO [default] get new setting succeed:192.168.7.20\n" + "INFO [default] camera " +
           kMac1 + " answers at its new address 192.168.7.20\n",
       0,
       // Its settings and the other cameras' addresses are checked first; then it is found
       // again at the new address.
       {request("13000001;" + kMac1), request("13000010"),
        request("13000006;" + kMac1 + ";192.168.7.20"), request("13000010")}},
      {{"--get-ip", "--mac", kMac1},
       getting + "Camera Ip: 192.168.7.20 \n",
       0,
       {request("13000002;" + kMac1)}},
      {{"--set-netmask", "255.255.0.0", "--mac", kMac1},
       setting + "INFO [default] Set netmask complete, wait for network could be accessed.\n" +
           "INFO [default] get new setting succeed:255.255.0.0\n",
       0,
       {request("13000007;" + kMac1 + ";255.255.0.0")}},
      {{"--set-gateway", "192.168.7.254", "--mac", kMac1},
       setting + "INFO [default] Set gateway complete, wait for network could be accessed.\n" +
           "INFO [default] get new setting succeed:192.168.7.254\n",
       0,
       {request("13000008;" + kMac1 + ";192.168.7.254")}},
      {{"--set-auto", "--mac", kMac1},
       setting + "INFO [default] Set DHCP complete, wait for DHCP discover\n" +
           "INFO [default] get new setting succeed:192.168.7.20\n",
       0,
       {request("13000011;" + kMac1 + ";")}},
      {{"--set-type", "zuno", "--mac", kMac1},
       setting + "INFO [default] get new setting succeed:zuno\n",
       0,
       {request("13000013;" + kMac1 + ";zuno")}},
      {{"--get-type", "--mac", kMac1},
       getting + "Camera TYPE: zuno \n",
       0,
       {request("13000012;" + kMac1)}},
      {{"--set-type", "zUNO", "--mac", kMac1}, "wrong type!\n", 255, {}},
      {{"--set-ip", "192.168.7.1", "--mac", kMac1},
       setting + "INFO [default] IP Split:192.168.7.1\n" + refused,
       0,
       {}},
      {{"--set-ip", "192.168.7.255", "--mac", kMac1},
       setting + "INFO [default] IP Split:192.168.7.255\n" + refused,
       0,
       {}},
      {{"--set-ip", "192.168.7.-5", "--mac", kMac1},
       setting + "INFO [default] IP Split:192.168.7.-5\n" + refused,
       0,
       {}},
      {{"--set-ip", "192.168.7", "--mac", kMac1},
       setting + "INFO [default] IP address invalid\n",
       0,
       {}},
      // The third number is no number of an address.
      {{"--set-ip", "192.168.300.5", "--mac", kMac1},
       setting + "INFO [default] IP Split:192.168.300.5\n" +
           "INFO [default] IP address invalid: 192.168.300.5\n",
       0,
       {}},
      {{"--get-ip"}, needsMac, 255, {}},
      {{"--set-ip", "192.168.7.30"}, needsMac, 255, {}},
      {{"-h"}, "", 0, {}},
      {{"--set-ip", "192.168.7.30", "--get-list"},
       ports + "mac: " + kMac1 + "  ip: 192.168.7.20  type: zuno\n" + "mac: " + kMac2 +
           "  ip: 192.168.7.11  type: DEVICE_NAME\n",
       0,
       {request("13000010")}},
      {{"--bogus", "--get-gateway", "--mac", kMac1},
       std::string("unknow option:") + '\0' + "\n" + getting + "Camera Gateway: 192.168.7.254 \n",
       0,
       {request("13000004;" + kMac1)}},
      {{"--get-ip", "--mac", "99:99:99:99:99:99"},
       getting + "INFO [default] get network setting error\n",
       0,
       {request("13000002;99:99:99:99:99:99")}},
  };

  std::vector<std::string> expectedRequests;
  for (const Case& c : cases) {
    std::vector<std::string> argv{ipwright::testing::ipwrightCmdProgram()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const auto result = lab.run(host, dir.path(), argv);
    std::string joined;
    for (const std::string& arg : c.args) joined += arg + " ";
    EXPECT_EQ(withoutTimestamps(result.output), c.output) << joined;
    EXPECT_EQ(result.status, c.status) << joined;
    expectedRequests.insert(expectedRequests.end(), c.requests.begin(), c.requests.end());
  }
  EXPECT_EQ(lab.stopEmulator(emulator), expectedRequests);

  const std::string log = withoutTimestamps(dir.read("ipwright.log"));
  EXPECT_NE(log.find("INFO [default] get new setting succeed:192.168.7.20\n"), std::string::npos);
}

TEST(IpwrightCmdNetns, NoArgumentsPrintTheExamples) {
  const std::string reason = ipwright::testing::netnsUnavailableReason();
  if (!reason.empty()) GTEST_SKIP() << reason;
  NetnsLab lab;
  TempDir dir;
  const std::string host = lab.addNamespace("host");
  const auto result = lab.run(host, dir.path(), {ipwright::testing::ipwrightCmdProgram()});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output.rfind("Examples:\n\n1.Get camera list:\nipwright.exe --get-list \n\n", 0),
            0u);
}

}  // namespace
