// The command line every pavex_emulator subcommand reads: sizes, ports and sides are checked
// alike, a bad value is refused by name and leaves what was set before.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "options.h"

namespace pavex::emulator::app {
namespace {

// The defaults double as markers: all five differ from one another, so a value written to the
// wrong field shows up in the comparison.
struct Parsed {
  OptionParser::Outcome outcome;
  std::int32_t grayWidth = 64, grayHeight = 48, rgbWidth = 128, rgbHeight = 96;
  std::uint16_t port = 8080;
};

// The line-laser subcommand's options: the richest set (sizes, sides, 0x0 for no camera).
Parsed parse(std::vector<std::string> arguments) {
  // Only outcome is given; the other members keep their defaults. Invalid is a placeholder until
  // parse() has run.
  Parsed parsed{OptionParser::Outcome::Invalid};
  OptionParser parser("pavex_emulator test", "usage: test\n");
  // The readers write into parsed, so what a test sees is the state after parsing, including what
  // a refused value left behind. The 2 is the smallest side accepted, and the trailing true also
  // admits 0.
  parser.add("port", "port", readPort(parsed.port));
  parser.add("gray", "resolution", readSize(parsed.grayWidth, parsed.grayHeight, 2));
  parser.add("rgb", "resolution", readSize(parsed.rgbWidth, parsed.rgbHeight, 2, true));
  parser.add("width", "width", readSide(parsed.grayWidth, 2));
  parser.add("rgb-height", "height", readSide(parsed.rgbHeight, 2, true));
  // Fills the program name's slot, as in a real argv. It must happen before the pointers are
  // collected below, since inserting moves the strings.
  arguments.insert(arguments.begin(), "test");
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  // argv ends with a null pointer as it does for main(), and the count passed to parse() leaves it
  // out.
  argv.push_back(nullptr);
  parsed.outcome = parser.parse(static_cast<int>(arguments.size()), argv.data());
  return parsed;
}

TEST(EmulatorOptions, ReadsEveryValueAndRefusesBadOnesWithoutChangingAnything) {
  using Outcome = OptionParser::Outcome;
  struct Case {
    std::vector<std::string> arguments;
    Outcome outcome;
    std::int32_t grayWidth, grayHeight, rgbWidth, rgbHeight;
    std::uint16_t port;
  };
  // Each row gets a fresh Parsed, so a refused row must show all the defaults. The rows sit on the
  // limits: 16384 passes and 16385 fails, 65535 passes and 65536 fails. For rgb, 0x0 is accepted
  // but 0x96 is not, although rgb-height alone may be 0.
  const Case cases[] = {
      {{}, Outcome::Run, 64, 48, 128, 96, 8080},
      {{"--gray", "640x480", "--rgb=0x0", "--port", "9000"}, Outcome::Run, 640, 480, 0, 0, 9000},
      {{"--gray", "16384x2", "--port=65535"}, Outcome::Run, 16384, 2, 128, 96, 65535},
      {{"--width", "100", "--rgb-height", "0"}, Outcome::Run, 100, 48, 128, 0, 8080},
      {{"--gray", "1x48"}, Outcome::Invalid, 64, 48, 128, 96, 8080},
      {{"--gray", "16385x48"}, Outcome::Invalid, 64, 48, 128, 96, 8080},
      {{"--gray", "64x48x"}, Outcome::Invalid, 64, 48, 128, 96, 8080},
      {{"--gray", "64"}, Outcome::Invalid, 64, 48, 128, 96, 8080},
      {{"--gray", "0x0"}, Outcome::Invalid, 64, 48, 128, 96, 8080},
      {{"--rgb", "0x96"}, Outcome::Invalid, 64, 48, 128, 96, 8080},
      {{"--width", "1"}, Outcome::Invalid, 64, 48, 128, 96, 8080},
      {{"--port", "0"}, Outcome::Invalid, 64, 48, 128, 96, 8080},
      {{"--port", "65536"}, Outcome::Invalid, 64, 48, 128, 96, 8080},
      {{"--port", "80a"}, Outcome::Invalid, 64, 48, 128, 96, 8080},
      {{"--port", ""}, Outcome::Invalid, 64, 48, 128, 96, 8080},
      {{"--bogus", "1"}, Outcome::Invalid, 64, 48, 128, 96, 8080},
      {{"stray"}, Outcome::Invalid, 64, 48, 128, 96, 8080},
      {{"--port"}, Outcome::Invalid, 64, 48, 128, 96, 8080},
      {{"--help"}, Outcome::Help, 64, 48, 128, 96, 8080},
  };
  for (const Case& testCase : cases) {
    // Names the row's arguments in a failure message, since all rows share the same checks.
    std::string description;
    for (const std::string& argument : testCase.arguments) description += argument + " ";
    const Parsed parsed = parse(testCase.arguments);
    EXPECT_EQ(parsed.outcome, testCase.outcome) << description;
    EXPECT_EQ(parsed.grayWidth, testCase.grayWidth) << description;
    EXPECT_EQ(parsed.grayHeight, testCase.grayHeight) << description;
    EXPECT_EQ(parsed.rgbWidth, testCase.rgbWidth) << description;
    EXPECT_EQ(parsed.rgbHeight, testCase.rgbHeight) << description;
    EXPECT_EQ(parsed.port, testCase.port) << description;
  }
}

}  // namespace
}  // namespace pavex::emulator::app
