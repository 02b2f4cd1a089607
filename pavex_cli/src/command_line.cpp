#include "command_line.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace pavex::cli {

std::optional<std::string> Arguments::value(const std::string& option) const {
  const auto found = options.find(option);
  if (found == options.end()) return std::nullopt;
  return found->second;
}

namespace {

const OptionSpec* findOption(const CommandSpec& spec, const std::string& name) {
  for (const OptionSpec& option : spec.options) {
    if (option.name == name) return &option;
  }
  return nullptr;
}

}  // namespace

Arguments parseArguments(const CommandSpec& spec, const std::vector<std::string>& args) {
  Arguments parsed;
  for (const std::string& arg : args) {
    if (arg == "--help" || arg == "-h") parsed.help = true;
  }
  if (parsed.help) return parsed;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.size() < 2 || arg[0] != '-' || arg == "--") {
      parsed.positional.push_back(arg);
      continue;
    }
    std::string name = arg, value;
    const auto equals = arg.find('=');
    const bool inlineValue = equals != std::string::npos;
    if (inlineValue) {
      name = arg.substr(0, equals);
      value = arg.substr(equals + 1);
    }
    const OptionSpec* option = findOption(spec, name);
    if (option == nullptr) throw UsageError("unknown option " + name);
    if (option->value.empty()) {
      if (inlineValue) throw UsageError(name + " takes no value");
    } else if (!inlineValue) {
      if (i + 1 == args.size()) throw UsageError(name + " needs a value (" + option->value + ")");
      value = args[++i];
    }
    if (parsed.options.count(name) != 0) throw UsageError(name + " is given twice");
    parsed.options[name] = value;
  }
  if (parsed.positional.size() < spec.required.size()) {
    throw UsageError("missing " + spec.required[parsed.positional.size()]);
  }
  if (parsed.positional.size() > spec.required.size() + spec.optional.size()) {
    throw UsageError("unexpected argument \"" +
                     parsed.positional[spec.required.size() + spec.optional.size()] + "\"");
  }
  return parsed;
}

std::string usageLine(const CommandSpec& spec) {
  std::string line = "usage: pavex " + spec.name;
  for (const std::string& name : spec.required) line += " " + name;
  for (const std::string& name : spec.optional) line += " [" + name + "]";
  for (const OptionSpec& option : spec.options) {
    line += " [" + option.name + (option.value.empty() ? "" : " " + option.value) + "]";
  }
  return line;
}

std::string helpText(const CommandSpec& spec) {
  std::string text = usageLine(spec) + "\n\n" + spec.summary + "\n";
  if (!spec.details.empty()) text += "\n" + spec.details;
  if (!spec.options.empty()) {
    text += "\noptions:\n";
    for (const OptionSpec& option : spec.options) {
      std::string left = "  " + option.name + (option.value.empty() ? "" : " " + option.value);
      if (left.size() < 24) left.resize(24, ' ');
      text += left + " " + option.help + "\n";
    }
  }
  text += "  --help                 this text\n";
  return text;
}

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
