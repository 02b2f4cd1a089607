// Test networks inside network namespaces that the test creates and deletes: nothing a test
// sends leaves them. Needs root and iproute2; tests skip with the reason otherwise.
#pragma once

#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "pavex/test_support/child_process.h"

namespace pavex::test_support {

// Empty when namespaces can be made here, else why not.
std::string netnsUnavailableReason();

// A running emulated camera program and what it printed so far.
struct EmulatorProcess {
  std::unique_ptr<RunningProgram> program;
};

class NetnsLab {
 public:
  NetnsLab();
  ~NetnsLab();
  NetnsLab(const NetnsLab&) = delete;
  NetnsLab& operator=(const NetnsLab&) = delete;

  // Creates a namespace with loopback up and reverse-path filtering off (cameras in another
  // subnet answer from addresses the host has no route to). Returns its name.
  std::string addNamespace(const std::string& role);
  // Joins two namespaces by a veth pair; each end gets its address ("a.b.c.d/len"; none when
  // empty) and is up.
  void link(const std::string& nsA, const std::string& ifA, const std::string& cidrA,
            const std::string& nsB, const std::string& ifB, const std::string& cidrB);

  // Runs a command inside `ns` (e.g. a sysctl); throws when it fails.
  void configure(const std::string& ns, const std::vector<std::string>& argv);
  // Sets net.ipv4.conf.{all,default}.rp_filter in `ns` (interfaces made later inherit it).
  void setReversePathFilter(const std::string& ns, int mode);

  // Starts `pavex_emulator netconfig <args>` in `ns` and waits until it listens.
  EmulatorProcess& startEmulator(const std::string& ns, const std::vector<std::string>& args);
  // Waits until the emulator has printed `text` (e.g. "answer [..]" of a late answer); throws
  // when it ends or stays silent for long.
  void waitForOutput(EmulatorProcess& emulator, const std::string& text);
  // Stops it and returns the lines "request [...]" it logged, in order.
  std::vector<std::string> stopEmulator(EmulatorProcess& emulator);

  // Runs a program inside `ns` with `folder` as working directory and collects its output.
  ProgramRun run(const std::string& ns, const std::filesystem::path& folder,
                 const std::vector<std::string>& argv);

  // Moves this thread into `ns` (for library calls in-process) until leave() or destruction.
  void enter(const std::string& ns);
  void leave();

 private:
  std::string prefix_;
  std::vector<std::string> namespaces_;
  std::deque<EmulatorProcess> emulators_;
  int originalNamespaceFd_ = -1;
};

}  // namespace pavex::test_support
