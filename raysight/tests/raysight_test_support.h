// Shared by the tool's tests: a fresh working folder per test, running the real binary,
// and reading back PLY files.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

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

namespace raysight::test {

class TemporaryFolder {
 public:
  TemporaryFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "raysight-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TemporaryFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

struct RunResult {
  int exitStatus = -1;
  std::string output;  // standard output
  std::string errors;  // standard error
};

using Environment = std::vector<std::pair<std::string, std::string>>;

// Runs `program` with `arguments` in `workingFolder`, with the variables of `environment`
// set, and collects its standard output and standard error (the latter through a file
// outside the working folder, so that the folder holds only what the program wrote).
inline RunResult runProgram(const std::string& program, const std::vector<std::string>& arguments,
                            const std::filesystem::path& workingFolder,
                            const Environment& environment = {{"LC_ALL", "C"}}) {
  std::string errorsName =
      (std::filesystem::temp_directory_path() / "raysight-stderr-XXXXXX").string();
  const int errorsFile = mkstemp(errorsName.data());
  if (errorsFile < 0) throw std::runtime_error("mkstemp failed");
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) throw std::runtime_error("pipe failed");
  const pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    dup2(pipeEnds[1], STDOUT_FILENO);
    dup2(errorsFile, STDERR_FILENO);
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    if (chdir(workingFolder.c_str()) != 0) _exit(126);
    for (const auto& [name, value] : environment) setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments)
      argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(pipeEnds[1]);
  RunResult result;
  char chunk[4096];
  ssize_t got;
  while ((got = read(pipeEnds[0], chunk, sizeof chunk)) > 0) result.output.append(chunk, got);
  close(pipeEnds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  close(errorsFile);
  std::ifstream errors(errorsName, std::ios::binary);
  std::ostringstream errorText;
  errorText << errors.rdbuf();
  result.errors = errorText.str();
  std::remove(errorsName.c_str());
  return result;
}

struct PlyVertex {
  float x, y, z;
  std::uint8_t red, green, blue;
};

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
  const std::size_t headerEnd = bytes.find(endHeader);
  if (headerEnd == std::string::npos) throw std::runtime_error("no end_header");
  PlyFile ply;
  std::istringstream header(bytes.substr(0, headerEnd + endHeader.size()));
  std::string line;
  while (std::getline(header, line)) {
    ply.headerLines.push_back(line);
    if (line.rfind("element vertex ", 0) == 0) ply.declaredVertices = std::stoul(line.substr(15));
    if (line == "property uchar red") ply.hasColour = true;
  }
  const std::size_t stride = ply.hasColour ? 15 : 12;
  ply.bodyBytes = bytes.size() - headerEnd - endHeader.size();
  if (ply.bodyBytes != ply.declaredVertices * stride) throw std::runtime_error("body size");
  const char* at = bytes.data() + headerEnd + endHeader.size();
  for (std::size_t v = 0; v < ply.declaredVertices; ++v, at += stride) {
    PlyVertex vertex{};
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

inline std::string readText(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream contents;
  contents << file.rdbuf();
  return contents.str();
}

}  // namespace raysight::test
