// ipwright_cmd end to end: the program runs in a host namespace made by the test, the
// emulated cameras in a namespace of their own behind a veth pair.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "pavex/test_support/netns_test.h"

namespace {

using IpwrightCmdNetns = pavex::test_support::NetnsTest;

// The MACs tell the emulated cameras apart in requests and replies; both cameras sit behind the
// same link.
const std::string kMac1 = "00:1a:2b:3c:4d:01";
const std::string kMac2 = "00:1a:2b:3c:4d:02";

// Log lines without their time stamp ("2026-01-31 12:00:00,123 "), so the rest can be
// compared exactly.
std::string withoutTimestamps(const std::string& output) {
  // A 'd' stands for any digit and the other characters for themselves. The stamp is 24 characters
  // long, including the blank that follows it.
  const std::string shape = "dddd-dd-dd dd:dd:dd,ddd ";
  std::string result;
  std::size_t start = 0;
  while (start < output.size()) {
    // Each piece keeps its newline, and a last line without one runs to the end of the output. The
    // end therefore lies beyond start every time, and the loop finishes.
    std::size_t end = output.find('\n', start);
    end = end == std::string::npos ? output.size() : end + 1;
    std::string line = output.substr(start, end - start);
    // Only a line longer than the stamp is compared, which keeps line[i] within bounds. The first
    // mismatch ends the comparison, and the line is then kept whole.
    bool stamped = line.size() > shape.size();
    for (std::size_t i = 0; stamped && i < shape.size(); ++i) {
      // The cast is needed because isdigit is undefined for negative char values, which bytes
      // above 127 can become.
      stamped = shape[i] == 'd' ? std::isdigit(static_cast<unsigned char>(line[i])) != 0
                                : line[i] == shape[i];
    }
    result += stamped ? line.substr(shape.size()) : line;
    start = end;
  }
  return result;
}

// The form in which the emulator reports what it received, for example "request
// [13000002;00:1a:2b:3c:4d:02]": command number, MAC and, for a set command, the value.
std::string request(const std::string& text) { return "request [" + text + "]"; }

// One start of the program: its arguments, what it must print and return, and the requests it must
// cause. An empty request list states that nothing may reach the cameras.
struct Case {
  std::vector<std::string> args;
  std::string output;  // without time stamps
  int status;
  std::vector<std::string> requests;  // what the camera receives
};

TEST_F(IpwrightCmdNetns, EveryOperationAgainstEmulatedCameras) {
  const std::string cameras = lab_->addNamespace("cams");
  lab_->link(host_, "h0", "192.168.7.1/24", cameras, "c0", "192.168.7.2/24");
  // The second camera is given no type, which is why the listings expect DEVICE_NAME for it, and
  // it answers by broadcast, so that way of replying is covered too.
  auto& emulator = lab_->startEmulator(
      cameras,
      {"--camera", "mac=" + kMac1 + ",ip=192.168.7.10,gw=192.168.7.1,type=Pavex,fw=4.2.0,device=c0",
       "--camera", "mac=" + kMac2 + ",ip=192.168.7.11,reply=broadcast,device=c0"});

  // Pieces shared by many rows. Those starting with "INFO [default]" are library log lines, which
  // appear in the output because main sends the log to standard output.
  const std::string getting = "Get Camera Network Setting......\n";
  const std::string setting = "INFO [default] Set Camera Network Setting\n";
  const std::string refused = "INFO [default] IP address invalid: :192.168.x.[2,254]\n";
  const std::string needsMac = "this operation needs the camera's MAC: --mac xx:xx:xx:xx:xx:xx\n";
  const std::string ports = "ipcfg::CLIENT_PORT: 8081\nipcfg::SERVER_PORT: 8082\n";
  // A returned -1 shows as status 255, since a process exit status keeps the low eight bits.
  // Addresses the library refuses end with 0 and differ from a success in the log text and in the
  // missing requests.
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
  // Each row starts a new process, so nothing but the emulated cameras carries state from one row
  // to the next. The requests are gathered here and compared after the loop.
  for (const Case& c : cases) {
    std::vector<std::string> argv{IPWRIGHT_CMD_PROGRAM};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const auto result = lab_->run(host_, dir_.path(), argv);
    std::string joined;
    for (const std::string& arg : c.args) joined += arg + " ";
    EXPECT_EQ(withoutTimestamps(result.output), c.output) << joined;
    EXPECT_EQ(result.exitStatus, c.status) << joined;
    expectedRequests.insert(expectedRequests.end(), c.requests.begin(), c.requests.end());
  }
  // Compared as one sequence over all rows. A request sent by a row that should send none would
  // appear as an extra entry, so the refusals are checked here as well.
  EXPECT_EQ(lab_->stopEmulator(emulator), expectedRequests);

  // The same log lines also have to be in the ipwright.log file of the working directory, not just
  // on the console.
  const std::string log = withoutTimestamps(dir_.read("ipwright.log"));
  EXPECT_NE(log.find("INFO [default] get new setting succeed:192.168.7.20\n"), std::string::npos);
}

TEST_F(IpwrightCmdNetns, NoArgumentsPrintTheExamples) {
  const auto result = lab_->run(host_, dir_.path(), {IPWRIGHT_CMD_PROGRAM});
  EXPECT_EQ(result.exitStatus, 0);
  // rfind with position 0 can match at the very start only, so this is a prefix test; the full
  // text is compared in the unit test.
  EXPECT_EQ(result.output.rfind("Examples:\n\n1.Get camera list:\nipwright.exe --get-list \n\n", 0),
            0u);
}

}  // namespace

namespace {

const std::string kMacForeign = "00:1a:2b:3c:4d:11";  // 10.99.0.10 behind h0 (10.77.1.1/24)
const std::string kMacBare = "00:1a:2b:3c:4d:12";     // 192.168.3.20 behind h1 (no address)
const std::string kMacNear = "00:1a:2b:3c:4d:13";     // 192.168.7.10 behind h2 (192.168.7.1/24)
const std::string kMacOther = "00:1a:2b:3c:4d:14";    // 192.168.5.7 behind h3 (192.168.9.1/24)

// A hardened host: strict reverse-path filtering, no default route, a card without an address.
// Each camera namespace's own address is the camera's, so its answers come from it.
class FieldHostCmdNetns : public pavex::test_support::NetnsTest {
 protected:
  // Builds one namespace per camera, each joined to its own host interface, so that every
  // interface shows a different case: foreign subnet, no address, same subnet, and a second
  // foreign subnet.
  void SetUp() override {
    NetnsTest::SetUp();
    // The base class may have skipped the test in its own SetUp; going on would then work on a lab
    // that was not set up.
    if (IsSkipped()) return;
    lab_->setReversePathFilter(host_, 1);
    // An empty hostCidr leaves the host side without an address, as for h1. The three cameras
    // outside their interface's subnet are told to answer by broadcast; the one behind h2 shares
    // the host's subnet and keeps the emulator's default.
    const struct {
      const char* role;
      const char* hostInterface;
      const char* hostCidr;
      const char* cameraCidr;
      std::string camera;
    } networks[] = {
        {"foreign", "h0", "10.77.1.1/24", "10.99.0.10/24",
         "mac=" + kMacForeign + ",ip=10.99.0.10,type=Pavex,reply=broadcast"},
        {"bare", "h1", "", "192.168.3.20/24",
         "mac=" + kMacBare + ",ip=192.168.3.20,type=Pavex,reply=broadcast"},
        {"near", "h2", "192.168.7.1/24", "192.168.7.10/24",
         "mac=" + kMacNear + ",ip=192.168.7.10,type=Pavex"},
        {"other", "h3", "192.168.9.1/24", "192.168.5.7/24",
         "mac=" + kMacOther + ",ip=192.168.5.7,type=Zuno,reply=broadcast"},
    };
    for (const auto& network : networks) {
      const std::string ns = lab_->addNamespace(network.role);
      // Every camera side can be called c0 because each lies in a namespace of its own.
      lab_->link(host_, network.hostInterface, network.hostCidr, ns, "c0", network.cameraCidr);
      lab_->startEmulator(ns, {"--camera", network.camera + ",device=c0"});
    }
  }

  // Runs ipwright_cmd in the host namespace, as root or without CAP_NET_RAW.
  std::string run(const std::vector<std::string>& args, bool packetSockets = true) {
    std::vector<std::string> argv;
    // Root regains the capabilities of the bounding set when it executes a program, so dropping
    // net_raw from the inheritable set alone would not be enough.
    if (!packetSockets) argv = {"setpriv", "--inh-caps=-net_raw", "--bounding-set=-net_raw"};
    argv.push_back(IPWRIGHT_CMD_PROGRAM);
    argv.insert(argv.end(), args.begin(), args.end());
    const auto result = lab_->run(host_, dir_.path(), argv);
    // Checked for every run in these tests: filtered or unreachable cameras are reported in the
    // output and do not change the status.
    EXPECT_EQ(result.exitStatus, 0);
    return withoutTimestamps(result.output);
  }
};

std::string listed(const std::string& mac, const std::string& ip, const std::string& type) {
  return "mac: " + mac + "  ip: " + ip + "  type: " + type + "\n";
}

const std::string kPorts = "ipcfg::CLIENT_PORT: 8081\nipcfg::SERVER_PORT: 8082\n";

// The part of the --diagnose text that is alike for all interfaces of this host: link up, no
// default route, strict filtering. The address argument is either "none" or "a.b.c.d netmask m".
std::string interfaceLines(const std::string& name, const std::string& address) {
  return "interface " + name + "\n  address: " + address +
         "\n  link: up\n  default route: no\n  reverse-path filtering: 1 (strict)\n";
}

TEST_F(FieldHostCmdNetns, AsRootEveryCameraIsFoundAndDiagnosed) {
  // All four cameras are expected, in the order h0 to h3, although strict filtering is on: as root
  // the tool can read replies below the kernel's filter.
  EXPECT_EQ(run({"--get-list"}), kPorts + listed(kMacForeign, "10.99.0.10", "Pavex") +
                                     listed(kMacBare, "192.168.3.20", "Pavex") +
                                     listed(kMacNear, "192.168.7.10", "Pavex") +
                                     listed(kMacOther, "192.168.5.7", "Zuno"));
  EXPECT_EQ(run({"--diagnose"}),
            "link-layer receive (root or CAP_NET_RAW): yes\n" +
                interfaceLines("h0", "10.77.1.1 netmask 255.255.255.0") +
                "  cameras answering: 1\n  outside the subnet: " + kMacForeign +
                " at 10.99.0.10; to reach it: ip addr add 10.99.0.254/24 dev h0\n" +
                interfaceLines("h1", "none") + "  cameras answering: 1\n  outside the subnet: " +
                kMacBare + " at 192.168.3.20; to reach it: ip addr add 192.168.3.254/24 dev h1\n" +
                interfaceLines("h2", "192.168.7.1 netmask 255.255.255.0") +
                "  cameras answering: 1\n" +
                interfaceLines("h3", "192.168.9.1 netmask 255.255.255.0") +
                "  cameras answering: 1\n  outside the subnet: " + kMacOther +
                " at 192.168.5.7; to reach it: ipwright_cmd --set-ip 192.168.9.7 --mac " +
                kMacOther + "\n");
}

// Without packet sockets the filtered answers are lost: the tool names each interface once with
// the command that lets its answers through, and that command works.
TEST_F(FieldHostCmdNetns, WithoutPacketSocketsTheFilteringInterfaceAndItsSysctlAreNamed) {
  // The command is expected in both the --get-list warnings and the --diagnose output, so one
  // helper keeps the two expectations alike.
  const auto sysctl = [](const std::string& name) {
    return "sysctl -w net.ipv4.conf.all.rp_filter=0 net.ipv4.conf." + name + ".rp_filter=0";
  };
  const auto filtering = [&](const std::string& name) {
    return "INFO [default] interface " + name +
           " drops replies from cameras in other subnets (strict reverse-path filtering, no "
           "default route through it); run as root or with CAP_NET_RAW, or: " +
           sysctl(name) + "\n";
  };
  // The false starts the program without CAP_NET_RAW, which leaves it with what ordinary sockets
  // receive.
  const std::string printed = run({"--get-list"}, false);
  const std::string warnings[] = {
      filtering("h0"),
      "INFO [default] interface h1 has no IPv4 address: cameras cabled to it may stay hidden "
      "without root or CAP_NET_RAW\n",
      filtering("h2"), filtering("h3")};
  // Only the camera in its interface's subnet is found; the warnings are the only other lines.
  std::string listing = printed;
  // Each warning is looked for anywhere and cut out once, so their order does not matter. A
  // warning printed twice would leave its second copy behind and fail the comparison below.
  for (const std::string& warning : warnings) {
    const std::size_t at = listing.find(warning);
    // Must be an ASSERT: erase with npos as its position would throw.
    ASSERT_NE(at, std::string::npos) << warning << printed;
    listing.erase(at, warning.size());
  }
  EXPECT_EQ(listing, kPorts + listed(kMacNear, "192.168.7.10", "Pavex"));

  const std::string diagnosis = run({"--diagnose"}, false);
  const std::string dropped =
      "  replies from other subnets are dropped here; to let them through: ";
  // h1 has to show both notes, the filtering one and the one about the missing address, while h3
  // has an address and shows the first alone. Both count 0 cameras, since their replies are lost.
  const std::string expected[] = {
      "link-layer receive (root or CAP_NET_RAW): no\n",
      interfaceLines("h1", "none") + dropped + sysctl("h1") +
          "\n  replies on an interface without an address need root or CAP_NET_RAW\n"
          "  cameras answering: 0\n",
      interfaceLines("h3", "192.168.9.1 netmask 255.255.255.0") + dropped + sysctl("h3") +
          "\n  cameras answering: 0\n"};
  for (const std::string& part : expected) {
    EXPECT_NE(diagnosis.find(part), std::string::npos) << part << diagnosis;
  }

  // Both keys are lowered because the higher one counts. h0 and h2 keep their own strict value of
  // 1, so the next listing gains the camera behind h3 while the one behind h0 is not expected.
  lab_->configure(host_, {"sysctl", "-q", "-w", "net.ipv4.conf.all.rp_filter=0",
                          "net.ipv4.conf.h3.rp_filter=0"});
  // The two lines are searched for as one text, so they have to follow each other directly; the
  // warnings that remain for other interfaces may stand around them.
  EXPECT_NE(run({"--get-list"}, false)
                .find(listed(kMacNear, "192.168.7.10", "Pavex") +
                      listed(kMacOther, "192.168.5.7", "Zuno")),
            std::string::npos);
}

// The most common field task: a camera found in a foreign subnet is moved into the host's by
// the very command --diagnose prints, though its gateway lies outside the new subnet.
TEST_F(IpwrightCmdNetns, TheCommandDiagnosePrintsMovesTheCameraIntoTheHostsSubnet) {
  const std::string cameras = lab_->addNamespace("cams");
  lab_->link(host_, "h0", "192.168.5.1/24", cameras, "c0", "10.9.9.9/24");
  auto& emulator = lab_->startEmulator(
      cameras, {"--camera", "mac=" + kMac1 +
                                ",ip=10.9.9.9,mask=255.255.255.0,gw=10.9.9.1,reply=broadcast,"
                                "device=c0"});
  const auto run = [&](std::vector<std::string> args) {
    args.insert(args.begin(), IPWRIGHT_CMD_PROGRAM);
    const auto result = lab_->run(host_, dir_.path(), args);
    EXPECT_EQ(result.exitStatus, 0);
    return withoutTimestamps(result.output);
  };

  const std::string diagnosis = run({"--diagnose"});
  const std::string marker = "to reach it: ";
  const std::size_t at = diagnosis.find(marker);
  ASSERT_NE(at, std::string::npos) << diagnosis;
  // Takes the text from behind the marker to the end of its line. The marker has 13 characters, so
  // the copy starts at at + 13, and the length is the distance from there to the next newline.
  const std::string command =
      diagnosis.substr(at + marker.size(), diagnosis.find('\n', at) - at - marker.size());
  std::vector<std::string> words;
  for (std::size_t start = 0; start < command.size();) {
    // For the last word find returns npos, which min cuts down to the length of the command. start
    // then becomes length + 1 and ends the loop.
    const std::size_t end = std::min(command.find(' ', start), command.size());
    words.push_back(command.substr(start, end - start));
    start = end + 1;
  }
  // These are ASSERTs because the steps below use words[0] to words[2] and would read past the end
  // of a shorter command.
  ASSERT_GE(words.size(), 3u) << command;
  ASSERT_EQ(words[0], "ipwright_cmd") << command;
  ASSERT_EQ(words[1], "--set-ip") << command;
  // The new address is read from the printed command and not fixed here, so the test follows
  // whichever free address the tool proposes.
  const std::string newIp = words[2];

  // The first word is left out because run puts the path of the program there itself.
  const std::string moved = run({words.begin() + 1, words.end()});
  EXPECT_NE(moved.find("INFO [default] gateway 10.9.9.1 is outside " + newIp +
                       "/255.255.255.0: it is cleared (0.0.0.0)\n"),
            std::string::npos)
      << moved;
  EXPECT_NE(moved.find("INFO [default] camera " + kMac1 + " answers at its new address " + newIp),
            std::string::npos)
      << moved;
  EXPECT_EQ(run({"--get-list"}), "ipcfg::CLIENT_PORT: 8081\nipcfg::SERVER_PORT: 8082\nmac: " +
                                     kMac1 + "  ip: " + newIp + "  type: DEVICE_NAME\n");
  // Asks the camera itself, so the move and the cleared gateway are confirmed by its settings and
  // not just by the log.
  EXPECT_EQ(
      run({"--get-address", "--mac", kMac1}),
      "Get Camera Network Setting......\nCamera Address: " + newIp + ";255.255.255.0;0.0.0.0 \n");

  // Netmask and gateway go along with the address in one invocation, wherever they stand.
  const std::string together = run({"--set-netmask", "255.255.0.0", "--set-gateway", "192.168.5.1",
                                    "--set-ip", "192.168.5.70", "--mac", kMac1});
  EXPECT_NE(together.find("answers at its new address 192.168.5.70"), std::string::npos)
      << together;
  EXPECT_EQ(run({"--get-address", "--mac", kMac1}),
            "Get Camera Network Setting......\nCamera Address: "
            "192.168.5.70;255.255.0.0;192.168.5.1 \n");
  // Without --set-ip the last operation still wins.
  EXPECT_NE(run({"--set-gateway", "192.168.5.2", "--set-netmask", "255.255.255.0", "--mac", kMac1})
                .find("get new setting succeed:255.255.255.0"),
            std::string::npos);

  std::vector<std::string> sets;
  // Keeps the set requests. "request [1300000" has 16 characters, so line[16] is the last digit of
  // the command number: 6, 7 and 8 pass, while the reads 1 to 4 are dropped. The discovery
  // 13000010 already differs in the prefix, and the size test keeps the index within the line.
  for (const std::string& line : lab_->stopEmulator(emulator)) {
    if (line.rfind("request [1300000", 0) == 0 && line.size() > 16 && line[16] >= '6') {
      sets.push_back(line);
    }
  }
  EXPECT_EQ(sets, (std::vector<std::string>{
                      request("13000008;" + kMac1 + ";0.0.0.0"),
                      request("13000006;" + kMac1 + ";" + newIp),
                      request("13000006;" + kMac1 + ";192.168.5.70"),
                      request("13000007;" + kMac1 + ";255.255.0.0"),
                      request("13000008;" + kMac1 + ";192.168.5.1"),
                      request("13000007;" + kMac1 + ";255.255.255.0"),
                  }));
}

}  // namespace
