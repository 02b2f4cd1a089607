// The command line of every pavex_emulator subcommand: long options, each with one value
// (--name VALUE or --name=VALUE), read by small readers, so that --ip, --port and WxH sizes
// are spelled and checked alike everywhere.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace pavex::emulator::app {

// Stores one option's value; false when the text is no valid value, with `problem` set when
// there is more to say than what was expected.
using OptionReader = std::function<bool(const char* text, std::string& problem)>;

OptionReader readText(std::string& value);
OptionReader readPort(std::uint16_t& value);
// WxH, each side from minimumSide to 16384; "0x0" too where `noneAllowed` (a camera that
// is not there).
OptionReader readSize(std::int32_t& width, std::int32_t& height, int minimumSide = 1,
                      bool noneAllowed = false);
// One side of a size alone.
OptionReader readSide(std::int32_t& value, int minimumSide, bool noneAllowed = false);

class OptionParser {
 public:
  // `program` opens every error message ("pavex_emulator camera"); `usage` is printed for
  // --help and after an unknown option.
  OptionParser(std::string program, std::string usage);

  // --name VALUE; an invalid value is reported as "invalid <what> 'VALUE' (expected
  // <expected>)", or with the reader's problem in the parentheses.
  void add(std::string name, std::string what, OptionReader read, std::string expected = "");

  enum class Outcome { Run, Help, Invalid };
  // Reads argv[1] onwards (argv[0] is the subcommand), printing what is wrong.
  Outcome parse(int argc, char** argv);
  // Reports a problem the readers cannot see (a combination of options); always Invalid.
  Outcome reject(const std::string& problem) const;

  const std::string& usage() const { return usage_; }

 private:
  struct Option {
    std::string name;
    std::string what;
    OptionReader read;
    std::string expected;
  };
  std::string program_;
  std::string usage_;
  std::vector<Option> options_;
};

// The exit status of a subcommand that stops at parsing: 0 after --help, 2 otherwise.
int exitStatusOf(OptionParser::Outcome outcome);

}  // namespace pavex::emulator::app
