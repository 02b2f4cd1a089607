// The command line of ipwright_cmd: which operation, on which camera, with which values.
#pragma once

#include <optional>
#include <ostream>
#include <string>

namespace ipwright_cmd {

// The operation values the options select; the last operation option wins, except that a
// --set-ip takes the --set-netmask and --set-gateway of the same invocation along.
enum Operation : int {
  kSetAuto = 0,
  kSetIp = 1,
  kSetNetmask = 2,
  kSetGateway = 3,
  kGetAddress = 5,
  kGetIp = 6,
  kGetNetmask = 7,
  kGetGateway = 8,
  kGetList = 9,
  kMacOption = 10,
  kHelp = 11,
  kGetFirmwareVersion = 12,
  kGetType = 13,
  kSetType = 14,
  kDiagnose = 15,
};

struct CommandLine {
  int operation = kHelp;
  std::optional<std::string> mac;
  std::optional<std::string> setIp;
  std::optional<std::string> setNetmask;
  std::optional<std::string> setGateway;
  std::optional<std::string> setType;
};

// Parses with getopt_long; an unknown option or a missing argument prints "unknow option:"
// with the character the parser reports, and parsing goes on.
CommandLine parseCommandLine(int argc, char** argv);

// Runs the selected operation once and returns the exit status.
int runCommandLine(const CommandLine& commandLine);

// The usage text of --help.
void printUsage();

// The camera type keywords --set-type accepts.
bool isAcceptedCameraType(const std::string& keyword);

}  // namespace ipwright_cmd
