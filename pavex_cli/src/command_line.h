// The command line of one subcommand: positional arguments and --options, checked against
// the subcommand's description, with its help text made from the same description.
#pragma once

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace pavex::cli {

// A command line that does not fit its subcommand; main prints it with the usage, exit 2.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct OptionSyntax {
  std::string name;   // "--count"
  std::string value;  // shown in the help ("N"); empty for a flag
  std::string help;
};

struct CommandSyntax {
  std::string name;                   // "capture"
  std::string summary;                // one line for the command list
  std::vector<std::string> required;  // positional arguments, in order ("IP")
  std::vector<std::string> optional;  // positional arguments that may follow
  std::vector<OptionSyntax> options;
  std::string details;  // more help text, may be empty
};

struct Arguments {
  std::vector<std::string> positional;
  std::map<std::string, std::string> options;  // flags hold ""
  bool help = false;

  bool has(const std::string& option) const { return options.count(option) != 0; }
  std::optional<std::string> value(const std::string& option) const;
};

// Throws UsageError for an unknown option, a missing value or a wrong number of positional
// arguments; "--help" or "-h" anywhere only sets `help`. A negative number ("-1", "-0.5") is
// an argument, not an option; after "--" everything is an argument.
Arguments parseArguments(const CommandSyntax& syntax, const std::vector<std::string>& args);

std::string usageLine(const CommandSyntax& syntax);
std::string helpText(const CommandSyntax& syntax);

// A whole decimal number within [minimum, maximum]; UsageError naming the option otherwise.
int parseCount(const std::string& option, const std::string& text, int minimum, int maximum);

}  // namespace pavex::cli
