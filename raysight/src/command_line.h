// The tool's command line: value options, stored as text, and command options, of which
// the last one given wins.
#pragma once

#include <array>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace raysight {

enum class Command {
  kHelp,
  kNothing,  // -i and -h: accepted, and do nothing
  kGetCalibParam,
  kSetCalibParam,
  kGetRaw01,
  kGetRaw02,
  kGetRaw03,
  kGetRawOptional,
  kGetRawOptionalInfo,
  kGetFrame01,
  kGetFrame01Hdr,
  kGetRepetitionFrame01,
  kGetRepetitionFrame04,
  kGetFrame03,
  kGetFrame04,
  kGetFrame04Hdr,
  kGetFrameTest,
  kSetBrightnessParam,
  kGetBrightnessParam,
  kSetCameraExposureParam,
  kGetCameraExposureParam,
  kSetCameraGain,
  kGetCameraGain,
  kSetHdrParam,
  kSetCameraGamma,
  kGetCameraGamma,
};

enum class ValueOption {
  kIp,
  kPath,
  kModel,
  kExposure,
  kGain,
  kGamma,
  kCount,
  kOffset,
  kLineIndex
};
inline constexpr std::size_t kValueOptionCount = 9;

struct CommandInfo {
  Command command;
  const char* name;                // the long option, without "--"
  std::vector<ValueOption> needs;  // value options the command reads
};

// Every command option, in the order of the option table.
const std::vector<CommandInfo>& commandTable();
const CommandInfo* commandInfo(Command command);
const char* valueOptionName(ValueOption option);

struct CommandLine {
  Command command = Command::kHelp;
  std::array<std::optional<std::string>, kValueOptionCount> values;

  const std::optional<std::string>& value(ValueOption option) const {
    return values[static_cast<std::size_t>(option)];
  }
};

// Parses with getopt_long; a rejected option is reported on `out` ("unknow option:") and
// parsing goes on.
CommandLine parseCommandLine(int argc, char** argv, std::ostream& out);

}  // namespace raysight
