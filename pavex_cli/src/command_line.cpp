/*
 * Turns the words after a subcommand into positional arguments and options, guided by that
 * subcommand's CommandSyntax, and makes the usage and help texts from the same description.
 * parseArguments looks for a help request first, then sorts each word, and checks the number of
 * positional arguments last. Values stay text here; a subcommand converts whole numbers itself
 * through parseCount. Input that does not fit ends in a UsageError.
 */
#include "command_line.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace pavex::cli {

// An absent option gives nullopt, while a flag that was given yields an empty string, so the two
// can be told apart.
std::optional<std::string> Arguments::value(const std::string& option) const {
  const auto found = options.find(option);
  if (found == options.end()) return std::nullopt;
  return found->second;
}

namespace {

// Names must match in full; abbreviations are not accepted. The pointer refers into `syntax` and
// is valid as long as that object is.
const OptionSyntax* findOption(const CommandSyntax& syntax, const std::string& name) {
  for (const OptionSyntax& option : syntax.options) {
    if (option.name == name) return &option;
  }
  return nullptr;
}

// "-1", "-0.5" and "-.5" are values (a negative gain is refused by its range, not taken for an
// option); "--" alone ends the options.
bool isOption(const std::string& arg) {
  // A lone "-" is an argument too.
  if (arg.size() < 2 || arg[0] != '-') return false;
  const auto digit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
  if (digit(arg[1])) return false;
  return !(arg[1] == '.' && arg.size() > 2 && digit(arg[2]));
}

}  // namespace

Arguments parseArguments(const CommandSyntax& syntax, const std::vector<std::string>& args) {
  Arguments parsed;
  // Help is looked for before anything is checked, so "--help" works even with IP missing or an
  // unknown option beside it. The scan stops at "--", after which "--help" is plain text.
  for (const std::string& arg : args) {
    if (arg == "--") break;
    if (arg == "--help" || arg == "-h") parsed.help = true;
  }
  if (parsed.help) return parsed;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (optionsEnded || !isOption(arg)) {
      parsed.positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    std::string name = arg, value;
    // Split at the first '=', so "--out=a=b" gives the value "a=b".
    const auto equals = arg.find('=');
    const bool inlineValue = equals != std::string::npos;
    if (inlineValue) {
      name = arg.substr(0, equals);
      value = arg.substr(equals + 1);
    }
    const OptionSyntax* option = findOption(syntax, name);
    if (option == nullptr) throw UsageError("unknown option " + name);
    if (option->value.empty()) {
      if (inlineValue) throw UsageError(name + " takes no value");
    } else if (!inlineValue) {
      if (i + 1 == args.size()) throw UsageError(name + " needs a value (" + option->value + ")");
      // The next word is taken as it stands, even if it begins with a dash, and ++i keeps the loop
      // from reading it again.
      value = args[++i];
    }
    if (parsed.options.count(name) != 0) throw UsageError(name + " is given twice");
    parsed.options[name] = value;
  }
  // The count so far is the index of the first one missing: with IP, NAME and VALUE required and
  // one given, the message names NAME.
  if (parsed.positional.size() < syntax.required.size()) {
    throw UsageError("missing " + syntax.required[parsed.positional.size()]);
  }
  if (parsed.positional.size() > syntax.required.size() + syntax.optional.size()) {
    throw UsageError("unexpected argument \"" +
                     parsed.positional[syntax.required.size() + syntax.optional.size()] + "\"");
  }
  return parsed;
}

std::string usageLine(const CommandSyntax& syntax) {
  std::string line = "usage: pavex " + syntax.name;
  for (const std::string& name : syntax.required) line += " " + name;
  for (const std::string& name : syntax.optional) line += " [" + name + "]";
  for (const OptionSyntax& option : syntax.options) {
    line += " [" + option.name + (option.value.empty() ? "" : " " + option.value) + "]";
  }
  return line;
}

std::string helpText(const CommandSyntax& syntax) {
  std::string text = usageLine(syntax) + "\n\n" + syntax.summary + "\n";
  if (!syntax.details.empty()) text += "\n" + syntax.details;
  if (!syntax.options.empty()) {
    text += "\noptions:\n";
    for (const OptionSyntax& option : syntax.options) {
      std::string left = "  " + option.name + (option.value.empty() ? "" : " " + option.value);
      // Pads short entries only; a longer one keeps its full text and pushes its help to the
      // right.
      if (left.size() < 24) left.resize(24, ' ');
      text += left + " " + option.help + "\n";
    }
  }
  text += "  --help                 this text\n";
  return text;
}

// strtol alone would accept leading blanks and signs, so the first character must be a digit; that
// refuses "+5" and negative numbers whatever `minimum` is. `*end` catches trailing text as in
// "5x", errno a number too large for long.
int parseCount(const std::string& option, const std::string& text, int minimum, int maximum) {
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0])) || *end != '\0' ||
      errno != 0 || value < minimum || value > maximum) {
    throw UsageError(option + " takes a whole number from " + std::to_string(minimum) + " to " +
                     std::to_string(maximum) + ", not \"" + text + "\"");
  }
  return static_cast<int>(value);
}

}  // namespace pavex::cli
