/*
 * Turns argv into a CommandLine and holds the table that ties each command to its long name and
 * the value options it needs. parseCommandLine builds the getopt_long option list from that table
 * and from the value option names, giving each entry a code from which its index can be recovered.
 * Values are stored as text and are not checked here.
 */
#include "command_line.h"

#include <getopt.h>

namespace raysight {
namespace {

using V = ValueOption;

// Indexed by ValueOption, so the names must keep the order of that enum.
constexpr const char* kValueOptionNames[kValueOptionCount] = {
    "ip", "path", "model", "exposure", "gain", "gamma", "count", "offset", "line-index"};

// getopt_long codes: value options from kValueCodeBase, commands from kCommandCodeBase.
constexpr int kValueCodeBase = 0x100;
// Both bases lie above every character code, so 'i', 'h' and '?' cannot be mistaken for a long
// option.
constexpr int kCommandCodeBase = 0x200;

}  // namespace

const std::vector<CommandInfo>& commandTable() {
  // Built on the first call and kept until the program ends, so pointers returned by commandInfo
  // stay valid.
  static const std::vector<CommandInfo> table = {
      {Command::kGetCalibParam, "get-calib-param", {V::kIp, V::kPath}},
      {Command::kSetCalibParam, "set-calib-param", {V::kIp, V::kPath}},
      {Command::kGetRaw01, "get-raw-01", {V::kIp, V::kPath}},
      {Command::kGetRaw02, "get-raw-02", {V::kIp, V::kPath}},
      {Command::kGetRaw03, "get-raw-03", {V::kIp, V::kPath}},
      {Command::kGetRawOptional, "get-raw-optional", {V::kIp, V::kPath, V::kModel}},
      {Command::kGetRawOptionalInfo, "get-raw-optional-info", {V::kIp}},
      {Command::kGetFrame01, "get-frame-01", {V::kIp, V::kPath}},
      {Command::kGetFrame01Hdr, "get-frame-01-hdr", {V::kIp, V::kPath}},
      {Command::kGetRepetitionFrame01, "get-repetition-frame-01", {V::kIp, V::kPath, V::kCount}},
      {Command::kGetRepetitionFrame04, "get-repetition-frame-04", {V::kIp, V::kPath, V::kCount}},
      {Command::kGetFrame03, "get-frame-03", {V::kIp, V::kPath}},
      {Command::kGetFrame04, "get-frame-04", {V::kIp, V::kPath}},
      {Command::kGetFrame04Hdr, "get-frame-04-hdr", {V::kIp, V::kPath}},
      {Command::kGetFrameTest, "get-frame-test", {V::kIp, V::kPath}},
      {Command::kHelp, "help", {}},
      {Command::kSetBrightnessParam, "set-brightness-param", {V::kIp, V::kModel, V::kExposure}},
      {Command::kGetBrightnessParam, "get-brightness-param", {V::kIp}},
      {Command::kSetCameraExposureParam, "set-camera-exposure-param", {V::kIp, V::kExposure}},
      {Command::kGetCameraExposureParam, "get-camera-exposure-param", {V::kIp}},
      {Command::kSetCameraGain, "set-camera-gain", {V::kIp, V::kGain}},
      {Command::kGetCameraGain, "get-camera-gain", {V::kIp}},
      {Command::kSetHdrParam, "set-hdr-param", {V::kIp, V::kPath}},
      {Command::kSetCameraGamma, "set-camera-gamma", {V::kIp, V::kGamma}},
      {Command::kGetCameraGamma, "get-camera-gamma", {V::kIp}},
  };
  return table;
}

const CommandInfo* commandInfo(Command command) {
  for (const CommandInfo& info : commandTable())
    if (info.command == command) return &info;
  // Reached for kNothing, which has no long option and so no table entry.
  return nullptr;
}

const char* valueOptionName(ValueOption option) {
  return kValueOptionNames[static_cast<std::size_t>(option)];
}

CommandLine parseCommandLine(int argc, char** argv, std::ostream& out) {
  std::vector<option> options;
  for (std::size_t i = 0; i < kValueOptionCount; ++i) {
    options.push_back(
        {kValueOptionNames[i], required_argument, nullptr, kValueCodeBase + static_cast<int>(i)});
  }
  const std::vector<CommandInfo>& commands = commandTable();
  for (std::size_t i = 0; i < commands.size(); ++i) {
    options.push_back(
        {commands[i].name, no_argument, nullptr, kCommandCodeBase + static_cast<int>(i)});
  }
  // getopt_long finds the end of the list by this all-zero entry.
  options.push_back({nullptr, 0, nullptr, 0});

  CommandLine line;
  // Restarts the scan at the first argument, since getopt keeps its position in a global between
  // calls.
  optind = 1;
  int code;
  // The colon makes -i take an argument, which is then ignored.
  while ((code = getopt_long(argc, argv, "i:h", options.data(), nullptr)) != -1) {
    if (code == 'i' || code == 'h') {
      line.command = Command::kNothing;
    } else if (code == '?') {
      // For a long option getopt_long reports no character (or its code, which is not
      // one); print the character only when it is one.
      out << "unknow option:";
      if (optopt >= 0x20 && optopt < 0x7F) out << static_cast<char>(optopt);
      out << "\n";
    } else if (code >= kCommandCodeBase) {
      // Tested before the value options because command codes also exceed kValueCodeBase. Code
      // 0x203 gives index 3, get-raw-02.
      line.command = commands[static_cast<std::size_t>(code - kCommandCodeBase)].command;
    } else if (code >= kValueCodeBase) {
      // These options are declared with required_argument, so optarg is set here. A repeated
      // option replaces the earlier value.
      line.values[static_cast<std::size_t>(code - kValueCodeBase)] = std::string(optarg);
    }
  }
  return line;
}

}  // namespace raysight
