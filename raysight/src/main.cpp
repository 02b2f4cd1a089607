// raysight: one-shot console tool for the line-laser camera. Always exits with 0.
#include <iostream>
#include <new>

#include "command_line.h"
#include "flows.h"
#include "pavex/tools/user_text.h"

int main(int argc, char** argv) {
  pavex::tools::useUserLocale();
  const raysight::CommandLine line = raysight::parseCommandLine(argc, argv, std::cout);
  try {
    raysight::runCommand(line);
  } catch (const std::bad_alloc&) {
    std::cout << "not enough memory for the camera's images, no files written" << std::endl;
  }
  std::cout << std::flush;
  return 0;
}
