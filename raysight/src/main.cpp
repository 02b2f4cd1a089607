// raysight: one-shot console tool for the line-laser camera. Always exits with 0.
#include <iostream>

#include "command_line.h"
#include "flows.h"
#include "pavex/tools/user_text.h"

int main(int argc, char** argv) {
  pavex::tools::useUserLocale();
  const raysight::CommandLine line = raysight::parseCommandLine(argc, argv, std::cout);
  raysight::runCommand(line);
  std::cout << std::flush;
  return 0;
}
