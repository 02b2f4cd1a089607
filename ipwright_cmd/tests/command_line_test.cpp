/*
 * Checks the parser and the parts of runCommandLine that finish without calling the network
 * library. The parse helper builds an argument vector like the one main receives, and the tests
 * compare the resulting CommandLine, the exit status and the captured standard output. The printed
 * texts are compared in full, so a change of wording in the program shows up here.
 */
#include "command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ipwright_cmd {
namespace {

// Takes the arguments by value because getopt_long wants writable strings that stay in place
// during the call. The program name goes in front, since parsing starts at index 1, and the
// closing nullptr follows the argv convention without being counted in argc. The result outlives
// args because CommandLine holds copies of the strings.
CommandLine parse(std::vector<std::string> args) {
  args.insert(args.begin(), "ipwright_cmd");
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  return parseCommandLine(static_cast<int>(args.size()), argv.data());
}

TEST(ParseCommandLine, LastOperationWinsAndEachArgumentKeepsItsSlot) {
  const struct {
    std::vector<std::string> args;
    int operation;
  } cases[] = {
      {{}, kHelp},
      {{"--get-list"}, kGetList},
      {{"--get-ip", "--set-ip", "192.168.1.5", "--mac", "m"}, kSetIp},
      {{"--set-ip", "192.168.1.5", "--get-list"}, kGetList},
      {{"--mac", "m"}, kHelp},  // --mac selects nothing
      {{"--set-auto", "--mac", "m"}, kSetAuto},
      {{"--get-address"}, kGetAddress},
      {{"--get-netmask"}, kGetNetmask},
      {{"--get-gateway"}, kGetGateway},
      {{"--get-firmware-version"}, kGetFirmwareVersion},
      {{"--get-type"}, kGetType},
      {{"--set-type", "ZUNO"}, kSetType},
      {{"--set-netmask", "255.0.0.0"}, kSetNetmask},
      {{"--set-gateway", "192.168.1.1"}, kSetGateway},
      {{"--get-list", "--help"}, kHelp},
      {{"-h"}, 'h'},
      {{"-i", "x"}, 'i'},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const std::string& arg : c.args) joined += arg + " ";
    EXPECT_EQ(parse(c.args).operation, c.operation) << joined;
  }

  // Here --get-ip comes last and wins, yet the five values given before it must all be kept in
  // their own fields.
  const CommandLine all =
      parse({"--set-ip", "192.168.1.5", "--set-netmask", "255.0.0.0", "--set-gateway",
             "192.168.1.1", "--set-type", "pavex", "--mac", "aa:bb", "--get-ip"});
  EXPECT_EQ(all.operation, kGetIp);
  EXPECT_EQ(all.setIp, std::optional<std::string>("192.168.1.5"));
  EXPECT_EQ(all.setNetmask, std::optional<std::string>("255.0.0.0"));
  EXPECT_EQ(all.setGateway, std::optional<std::string>("192.168.1.1"));
  EXPECT_EQ(all.setType, std::optional<std::string>("pavex"));
  EXPECT_EQ(all.mac, std::optional<std::string>("aa:bb"));
}

TEST(ParseCommandLine, UnknownOptionIsReportedAndParsingGoesOn) {
  ::testing::internal::CaptureStdout();
  // -x is unknown, and the final --mac lacks its argument. The second report therefore carries
  // kMacOption, which is 10 and prints as a line feed, and mac stays unset while --get-ip between
  // the two still counts.
  const CommandLine commandLine = parse({"-x", "--get-ip", "--mac"});
  const std::string printed = ::testing::internal::GetCapturedStdout();
  // For a long option the parser reports the option's own value as the character.
  EXPECT_EQ(printed, std::string("unknow option:x\nunknow option:") + char(kMacOption) + "\n");
  EXPECT_EQ(commandLine.operation, kGetIp);
  EXPECT_FALSE(commandLine.mac);
}

TEST(RunCommandLine, RefusalsSendNothingAndEndWithMinusOne) {
  // Each row ends before a camera operation starts: at the type check, at the MAC check, or in the
  // default branch for -h and -i, which print nothing and return 0.
  const struct {
    std::vector<std::string> args;
    int status;
    const char* printed;
  } cases[] = {
      {{"--set-type", "zUNO", "--mac", "m"}, -1, "wrong type!\n"},
      {{"--set-type", "", "--mac", "m"}, -1, "wrong type!\n"},
      {{"--get-ip"}, -1, "this operation needs the camera's MAC: --mac xx:xx:xx:xx:xx:xx\n"},
      {{"--set-auto", "--mac", ""},
       -1,
       "this operation needs the camera's MAC: --mac xx:xx:xx:xx:xx:xx\n"},
      {{"-h"}, 0, ""},
      {{"-i", "x"}, 0, ""},
  };
  for (const auto& c : cases) {
    // Parsing happens before the capture starts, so the captured text comes from runCommandLine
    // alone.
    const CommandLine commandLine = parse(c.args);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(runCommandLine(commandLine), c.status) << c.args[0];
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.printed) << c.args[0];
  }
}

TEST(RunCommandLine, HelpPrintsTheExamples) {
  ::testing::internal::CaptureStdout();
  // An empty argument list leaves the default operation kHelp, so this covers a start without
  // options.
  EXPECT_EQ(runCommandLine(parse({})), 0);
  const std::string printed = ::testing::internal::GetCapturedStdout();
  const std::string expected =
      "Examples:\n\n"
      "1.Get camera list:\nipwright.exe --get-list \n\n"
      "2.Get address:\nipwright.exe --get-address --mac xx:xx:xx:xx:xx:xx \n\n"
      "3.Get ip:\nipwright.exe --get-ip --mac xx:xx:xx:xx:xx:xx \n\n"
      "4.Get netmask:\nipwright.exe --get-netmask --mac xx:xx:xx:xx:xx:xx \n\n"
      "5.Get gateway:\nipwright.exe --get-gateway --mac xx:xx:xx:xx:xx:xx \n\n"
      "6.Set ip:\nipwright.exe --set-ip 192.168.1.100 --mac xx:xx:xx:xx:xx:xx \n\n"
      "7.Set netmask:\nipwright.exe --set-netmask 255.255.255.0 --mac xx:xx:xx:xx:xx:xx \n\n"
      "8.Set gateway:\nipwright.exe --set-gateway 192.168.1.1 --mac xx:xx:xx:xx:xx:xx \n\n"
      "9.Set auto:\nipwright.exe --set-auto --mac xx:xx:xx:xx:xx:xx \n\n"
      "10.Get firmware version:\nipwright.exe --get-firmware-version --mac xx:xx:xx:xx:xx:xx \n\n"
      "11.Get Camera Type:\nipwright.exe --get-type --mac xx:xx:xx:xx:xx:xx \n\n"
      "12.Set Camera Type:\nipwright.exe --set-type ZUNO --mac xx:xx:xx:xx:xx:xx \n\n";
  EXPECT_EQ(printed, expected);
}

TEST(CameraTypeKeywords, ExactlyTheSixAccepted) {
  for (const char* accepted : {"zuno", "Zuno", "ZUNO", "pavex", "Pavex", "PAVEX"}) {
    EXPECT_TRUE(isAcceptedCameraType(accepted)) << accepted;
  }
  // Near misses: mixed case not in the list, a trailing blank, an extra character and the empty
  // string.
  for (const char* refused : {"zUNO", "ZUNo", "PaVeX", "zuno ", "", "Zuno2"}) {
    EXPECT_FALSE(isAcceptedCameraType(refused)) << refused;
  }
}

}  // namespace
}  // namespace ipwright_cmd
