// pavex: the command line for cameras (see `pavex --help`).
#include <string>
#include <vector>

#include "commands.h"

int main(int argc, char** argv) {
  return pavex::cli::runPavex(std::vector<std::string>(argv + 1, argv + argc));
}
