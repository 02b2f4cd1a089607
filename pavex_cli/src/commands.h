// The subcommands of pavex. Each takes its parsed arguments, prints its results on standard
// output and its errors on standard error, and returns the exit status.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "command_line.h"

namespace pavex::cli {

enum ExitStatus : int { kSuccess = 0, kFailure = 1, kUsage = 2 };

// A failure that ends the subcommand with kFailure; the text says what failed.
class CommandFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Command {
  CommandSyntax syntax;
  std::function<int(const Arguments&)> run;
};

Command discoverCommand();
Command infoCommand();
Command captureCommand();
Command getCommand();
Command setCommand();
Command handeyeCommand();
#ifdef PAVEX_CLI_WITH_RECORD
Command recordCommand();
#endif

// The whole program: dispatches argv to a subcommand.
int runPavex(const std::vector<std::string>& args);

}  // namespace pavex::cli
