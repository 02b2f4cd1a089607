/*
 * Builds the option readers and runs them over getopt_long. Each reader captures references to the
 * caller's variables and writes them only once the text has passed its checks, so a refused value
 * leaves the earlier one in place. parse maps each code from getopt_long back to an entry of
 * options_, calls its reader and stops at the first failure or at --help.
 */
#include "options.h"

#include <getopt.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <utility>

#include "pavex/emulator/camera_device.h"

namespace pavex::emulator::app {
namespace {

// Upper limit for a side given alone, the same as parseResolution sets for WxH.
constexpr int kMaxSide = 16384;
// getopt_long's values for our options, above every character it returns itself ('?' for an
// unknown option or a missing value): --help, then each option's index in the table plus
// kFirstOption.
constexpr int kHelpOption = 256;
constexpr int kFirstOption = 257;

}  // namespace

OptionReader readText(std::string& value) {
  return [&value](const char* text, std::string&) {
    value = text;
    return true;
  };
}

OptionReader readPort(std::uint16_t& value) {
  return [&value](const char* text, std::string&) {
    char* end = nullptr;
    const long port = std::strtol(text, &end, 10);
    // end == text catches text without digits and *end catches a tail as in "80a". The range test
    // comes before the cast, which would turn 65536 into 0.
    if (end == text || *end != '\0' || port < 1 || port > 65535) return false;
    value = static_cast<std::uint16_t>(port);
    return true;
  };
}

OptionReader readSize(std::int32_t& width, std::int32_t& height, int minimumSide,
                      bool noneAllowed) {
  return [&width, &height, minimumSide, noneAllowed](const char* text, std::string&) {
    Resolution read{};
    if (noneAllowed && std::strcmp(text, "0x0") == 0) {
      read = {0, 0};
    } else if (!parseResolution(text, read) || read.width < minimumSide ||
               read.height < minimumSide) {
      return false;
    }
    // Both sides are stored together, after both have passed.
    width = read.width;
    height = read.height;
    return true;
  };
}

OptionReader readSide(std::int32_t& value, int minimumSide, bool noneAllowed) {
  return [&value, minimumSide, noneAllowed](const char* text, std::string&) {
    char* end = nullptr;
    const long side = std::strtol(text, &end, 10);
    if (end == text || *end != '\0') return false;
    // With minimumSide 2 and noneAllowed, 0 passes, 1 fails and 2 to 16384 pass. Text too large
    // for a long is clamped by strtol and fails here too.
    if (!(noneAllowed && side == 0) && (side < minimumSide || side > kMaxSide)) return false;
    value = static_cast<std::int32_t>(side);
    return true;
  };
}

OptionParser::OptionParser(std::string program, std::string usage)
    : program_(std::move(program)), usage_(std::move(usage)) {}

void OptionParser::add(std::string name, std::string what, OptionReader read,
                       std::string expected) {
  options_.push_back({std::move(name), std::move(what), std::move(read), std::move(expected)});
}

OptionParser::Outcome OptionParser::parse(int argc, char** argv) {
  std::vector<option> table;
  for (std::size_t i = 0; i < options_.size(); ++i) {
    // The table borrows the names' characters, so options_ must not change while getopt_long runs.
    // The second option added has index 1 and gets 258.
    table.push_back(
        {options_[i].name.c_str(), required_argument, nullptr, kFirstOption + static_cast<int>(i)});
  }
  table.push_back({"help", no_argument, nullptr, kHelpOption});
  // getopt_long finds the end of the table by this all-zero entry.
  table.push_back({nullptr, 0, nullptr, 0});
  // optind is global to the process; 1 starts the scan just after the subcommand's name.
  optind = 1;
  int choice;
  while ((choice = getopt_long(argc, argv, "", table.data(), nullptr)) != -1) {
    if (choice == kHelpOption) {
      std::cout << usage_;
      return Outcome::Help;
    }
    const std::size_t index = static_cast<std::size_t>(choice - kFirstOption);
    // '?' is below kFirstOption, so its index, wrapped round to a huge number, is never used.
    if (choice < kFirstOption || index >= options_.size()) {
      std::cerr << usage_;
      return Outcome::Invalid;
    }
    const Option& read = options_[index];
    std::string problem;
    if (!read.read(optarg, problem)) {
      std::cerr << program_ << ": invalid " << read.what << " '" << optarg << "'";
      if (!problem.empty()) {
        std::cerr << " (" << problem << ")";
      } else if (!read.expected.empty()) {
        std::cerr << " (expected " << read.expected << ")";
      }
      std::cerr << "\n";
      return Outcome::Invalid;
    }
  }
  // Once getopt_long is done, optind stands at the first argument that belongs to no option.
  if (optind < argc) return reject(std::string("unexpected argument '") + argv[optind] + "'");
  return Outcome::Run;
}

OptionParser::Outcome OptionParser::reject(const std::string& problem) const {
  std::cerr << program_ << ": " << problem << "\n";
  return Outcome::Invalid;
}

int exitStatusOf(OptionParser::Outcome outcome) {
  return outcome == OptionParser::Outcome::Help ? 0 : 2;
}

}  // namespace pavex::emulator::app
