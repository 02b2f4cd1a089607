// Dispatch, help and the one place where failures become messages and exit statuses.
#include <iostream>

#include "commands.h"
#include "pavex/camera.hpp"

namespace pavex::cli {
namespace {

// Picks the command named by the first argument, parses the remaining arguments against that
// command's syntax and runs it, turning the outcome into an exit status. One list, built at the
// start of each run, serves both the lookup and the help text, so a command added here appears in
// both. The record command is in it only when PAVEX_CLI_WITH_RECORD is defined.
std::vector<Command> allCommands() {
  std::vector<Command> commands = {discoverCommand(), infoCommand(), captureCommand(),
                                   getCommand(),      setCommand(),  handeyeCommand()};
#ifdef PAVEX_CLI_WITH_RECORD
  commands.push_back(recordCommand());
#endif
  return commands;
}

std::string overview(const std::vector<Command>& commands) {
  std::string text =
      "usage: pavex COMMAND [ARGUMENTS] [--help]\n\n"
      "Finds, describes, configures and captures from cameras.\n\ncommands:\n";
  for (const Command& command : commands) {
    std::string name = "  " + command.syntax.name;
    // Pads or cuts to 12 characters, indent included, so a name of ten or more letters would touch
    // its summary.
    name.resize(12, ' ');
    text += name + command.syntax.summary + "\n";
  }
  return text + "\n'pavex COMMAND --help' describes a command.\n";
}

int runCommand(const Command& command, const std::vector<std::string>& args) {
  const std::string prefix = "pavex " + command.syntax.name + ": ";
  try {
    const Arguments arguments = parseArguments(command.syntax, args);
    if (arguments.help) {
      std::cout << helpText(command.syntax);
      return kSuccess;
    }
    return command.run(arguments);
  } catch (const UsageError& error) {
    // Also reached from command.run: parseModes, for one, throws UsageError after parseArguments
    // has succeeded.
    std::cerr << prefix << error.what() << "\n" << usageLine(command.syntax) << "\n";
    return kUsage;
  } catch (const std::exception& error) {
    // What std::cout still holds goes out before the error, which keeps their order on a shared
    // terminal.
    std::cout.flush();
    std::cerr << prefix << error.what() << "\n";
    return kFailure;
  }
}

}  // namespace

int runPavex(const std::vector<std::string>& args) {
  const std::vector<Command> commands = allCommands();
  if (args.empty()) {
    std::cerr << overview(commands);
    return kUsage;
  }
  if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    std::cout << overview(commands);
    return kSuccess;
  }
  for (const Command& command : commands) {
    if (command.syntax.name == args[0]) {
      return runCommand(command, std::vector<std::string>(args.begin() + 1, args.end()));
    }
  }
  std::cerr << "pavex: unknown command \"" << args[0] << "\"\n" << overview(commands);
  return kUsage;
}

}  // namespace pavex::cli
