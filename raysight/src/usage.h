#pragma once

#include <string>

namespace raysight {

// The help text, as UTF-8.
std::string usageText();

// Writes the help text to standard output in the user's encoding.
void printUsage();

}  // namespace raysight
