// Shared by the tool's tests: running the real binary in a fresh working folder, and reading
// back PLY files.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "pavex/test_support/child_process.h"
#include "pavex/test_support/temporary_folder.h"

namespace raysight::test {

using pavex::test_support::TemporaryFolder;
using RunResult = pavex::test_support::ProgramRun;

// Runs `program` with `arguments` in `workingFolder`, in the C locale unless `environment`
// says otherwise.
inline RunResult runProgram(const std::string& program, const std::vector<std::string>& arguments,
                            const std::filesystem::path& workingFolder,
                            const pavex::test_support::Environment& environment = {
                                {"LC_ALL", "C"}}) {
  // The helper takes one list with the program itself as its first entry, so the arguments are
  // appended behind it.
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return pavex::test_support::runProgram(argv, workingFolder, environment);
}

// One vertex as read back; the three colour bytes stay 0 when the file declares no colour.
struct PlyVertex {
  float x, y, z;
  std::uint8_t red, green, blue;
};

// The result of readPly. After a successful read, vertices holds declaredVertices entries, and
// headerLines includes the closing end_header line, without line ends.
struct PlyFile {
  std::vector<std::string> headerLines;
  std::size_t declaredVertices = 0;
  bool hasColour = false;
  std::size_t bodyBytes = 0;
  std::vector<PlyVertex> vertices;
};

// Parses a binary little-endian PLY as our writer produces it; throws on anything else.
inline PlyFile readPly(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot open " + path.string());
  std::ostringstream contents;
  contents << file.rdbuf();
  const std::string bytes = contents.str();
  const std::string endHeader = "end_header\n";
  // The first match ends the header. Everything behind it is raw binary, so it is cut off before
  // any line parsing.
  const std::size_t headerEnd = bytes.find(endHeader);
  if (headerEnd == std::string::npos) throw std::runtime_error("no end_header");
  PlyFile ply;
  std::istringstream header(bytes.substr(0, headerEnd + endHeader.size()));
  std::string line;
  while (std::getline(header, line)) {
    ply.headerLines.push_back(line);
    // The prefix is 15 characters long, so "element vertex 12" leaves "12" for stoul, which throws
    // if no number follows.
    if (line.rfind("element vertex ", 0) == 0) ply.declaredVertices = std::stoul(line.substr(15));
    if (line == "property uchar red") ply.hasColour = true;
  }
  // Three 4-byte floats make 12 bytes, and three colour bytes bring that to 15.
  const std::size_t stride = ply.hasColour ? 15 : 12;
  ply.bodyBytes = bytes.size() - headerEnd - endHeader.size();
  // The loop below does no bounds check of its own and relies on this exact match: two coloured
  // vertices need 30 bytes, no more and no less.
  if (ply.bodyBytes != ply.declaredVertices * stride) throw std::runtime_error("body size");
  const char* at = bytes.data() + headerEnd + endHeader.size();
  for (std::size_t v = 0; v < ply.declaredVertices; ++v, at += stride) {
    PlyVertex vertex{};
    // With a stride of 15 the floats are not aligned in general, hence memcpy instead of a pointer
    // cast. The bytes are taken in host order, so this needs a little-endian machine.
    std::memcpy(&vertex.x, at, 4);
    std::memcpy(&vertex.y, at + 4, 4);
    std::memcpy(&vertex.z, at + 8, 4);
    if (ply.hasColour) {
      vertex.red = static_cast<std::uint8_t>(at[12]);
      vertex.green = static_cast<std::uint8_t>(at[13]);
      vertex.blue = static_cast<std::uint8_t>(at[14]);
    }
    ply.vertices.push_back(vertex);
  }
  return ply;
}

using pavex::test_support::readWholeFile;

}  // namespace raysight::test
