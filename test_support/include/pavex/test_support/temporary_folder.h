// A fresh folder per test, removed with everything in it at the end.
#pragma once

#include <filesystem>
#include <string>

namespace pavex::test_support {

class TemporaryFolder {
 public:
  TemporaryFolder();  // throws when no folder can be made
  ~TemporaryFolder();
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  void write(const std::string& name, const std::string& content) const;
  // The whole file; empty when it is missing.
  std::string read(const std::string& name) const;

 private:
  std::filesystem::path path_;
};

// The whole file's bytes; empty when it cannot be read.
std::string readWholeFile(const std::filesystem::path& path);

// Makes `folder` the working directory (where a library reads its configuration file and
// writes its log) until destruction.
class ScopedWorkingDirectory {
 public:
  explicit ScopedWorkingDirectory(const std::filesystem::path& folder);
  ~ScopedWorkingDirectory();
  ScopedWorkingDirectory(const ScopedWorkingDirectory&) = delete;
  ScopedWorkingDirectory& operator=(const ScopedWorkingDirectory&) = delete;

 private:
  std::filesystem::path previous_;
};

}  // namespace pavex::test_support
