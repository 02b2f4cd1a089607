/*
 * Builds throwaway network topologies from Linux network namespaces joined by veth pairs, and runs
 * programs inside them. The setup goes through command line tools, and a command that fails
 * becomes an exception with its error output. A lab records the namespaces and emulators it
 * creates; its destructor stops the emulators, then deletes the namespaces. enter() and leave()
 * move the calling thread itself, not a child program.
 */
#include "pavex/test_support/netns_lab.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <stdexcept>

namespace pavex::test_support {
namespace {

constexpr std::chrono::milliseconds kEmulatorStartLimit{5000};
constexpr std::chrono::milliseconds kOutputLimit{120000};

// Tells apart the labs of one process, as the pid tells apart processes: the third lab of process
// 4242 gets the prefix ptl4242_2.
std::atomic<int> labCounter{0};

void runOrThrow(const std::vector<std::string>& argv) {
  const ProgramRun run = runProgram(argv, {});
  if (!run.finished || run.exitStatus != 0) {
    std::string command;
    for (const std::string& arg : argv) command += arg + " ";
    throw std::runtime_error("command failed: " + command + run.errors);
  }
}

std::vector<std::string> inNamespace(const std::string& ns, const std::vector<std::string>& argv) {
  std::vector<std::string> full{"ip", "netns", "exec", ns};
  full.insert(full.end(), argv.begin(), argv.end());
  return full;
}

}  // namespace

// An empty string means that namespaces can be used.
std::string netnsUnavailableReason() {
  if (::geteuid() != 0) return "network namespace tests need root";
  const ProgramRun listed = runProgram({"ip", "netns", "list"}, {});
  if (!listed.finished || listed.exitStatus != 0) return "'ip netns' is not available";
  return std::string();
}

NetnsLab::NetnsLab()
    : prefix_("ptl" + std::to_string(::getpid()) + "_" + std::to_string(labCounter++)) {}

NetnsLab::~NetnsLab() {
  // Emulators go first: a process still running in a namespace would keep it alive after its name
  // is deleted.
  for (EmulatorProcess& emulator : emulators_) stopEmulator(emulator);
  leave();
  for (const std::string& ns : namespaces_) {
    // The try sits inside the loop so that one failure does not keep the other namespaces from
    // being deleted, and nothing is thrown out of the destructor.
    try {
      runOrThrow({"ip", "netns", "delete", ns});
    } catch (const std::exception&) {
      // Best effort: a namespace that is gone already needs nothing.
    }
  }
}

std::string NetnsLab::addNamespace(const std::string& role) {
  const std::string ns = prefix_ + "_" + role;
  runOrThrow({"ip", "netns", "add", ns});
  // Recorded before the steps below, so that the destructor deletes the namespace even if one of
  // them throws.
  namespaces_.push_back(ns);
  runOrThrow({"ip", "-n", ns, "link", "set", "lo", "up"});
  runOrThrow(inNamespace(ns, {"sh", "-c",
                              "echo 0 > /proc/sys/net/ipv4/conf/all/rp_filter && "
                              "echo 0 > /proc/sys/net/ipv4/conf/default/rp_filter"}));
  return ns;
}

void NetnsLab::link(const std::string& nsA, const std::string& ifA, const std::string& cidrA,
                    const std::string& nsB, const std::string& ifB, const std::string& cidrB) {
  // Both ends are created directly in their namespaces, so the interface names cannot clash with
  // those of the host. An empty CIDR leaves its end without an address.
  runOrThrow(
      {"ip", "link", "add", ifA, "netns", nsA, "type", "veth", "peer", "name", ifB, "netns", nsB});
  if (!cidrA.empty()) runOrThrow({"ip", "-n", nsA, "addr", "add", cidrA, "dev", ifA});
  if (!cidrB.empty()) runOrThrow({"ip", "-n", nsB, "addr", "add", cidrB, "dev", ifB});
  runOrThrow({"ip", "-n", nsA, "link", "set", ifA, "up"});
  runOrThrow({"ip", "-n", nsB, "link", "set", ifB, "up"});
}

void NetnsLab::configure(const std::string& ns, const std::vector<std::string>& argv) {
  runOrThrow(inNamespace(ns, argv));
}

void NetnsLab::setReversePathFilter(const std::string& ns, int mode) {
  const std::string value = std::to_string(mode);
  // The kernel applies the larger of the value under all and the interface's own, which comes from
  // default; hence both are set.
  configure(ns, {"sysctl", "-q", "-w", "net.ipv4.conf.all.rp_filter=" + value,
                 "net.ipv4.conf.default.rp_filter=" + value});
}

void NetnsLab::waitForOutput(EmulatorProcess& emulator, const std::string& text) {
  if (!emulator.program->waitForOutput(text, kOutputLimit)) {
    throw std::runtime_error("emulated camera never printed '" + text +
                             "': " + emulator.program->output());
  }
}

EmulatorProcess& NetnsLab::startEmulator(const std::string& ns,
                                         const std::vector<std::string>& args) {
  std::vector<std::string> argv{PAVEX_TEST_EMULATOR, "netconfig"};
  argv.insert(argv.end(), args.begin(), args.end());
  // Listed before the program starts, so the destructor finds it whatever happens next. If the
  // start throws, program stays null, which stopEmulator() accepts.
  EmulatorProcess& emulator = emulators_.emplace_back();
  emulator.program = std::make_unique<RunningProgram>(inNamespace(ns, argv));
  if (!emulator.program->waitForOutput("netconfig: ready\n", kEmulatorStartLimit)) {
    emulator.program->stop();
    throw std::runtime_error("emulated camera did not start: " + emulator.program->output());
  }
  return emulator;
}

// Also runs from the destructor for emulators a test has stopped already, so stopping twice must
// work. The output is read after the stop, when no more lines can follow.
std::vector<std::string> NetnsLab::stopEmulator(EmulatorProcess& emulator) {
  std::vector<std::string> requests;
  if (!emulator.program) return requests;
  emulator.program->stop();
  std::istringstream lines(emulator.program->output());
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("request [", 0) == 0) requests.push_back(line);
  }
  return requests;
}

ProgramRun NetnsLab::run(const std::string& ns, const std::filesystem::path& folder,
                         const std::vector<std::string>& argv) {
  return runProgram(inNamespace(ns, argv), folder);
}

void NetnsLab::enter(const std::string& ns) {
  // Only the first enter() saves the starting namespace: after entering a and then b, leave()
  // returns to the start, not to a.
  if (originalNamespaceFd_ < 0) {
    // A network namespace belongs to a thread, so thread-self is needed; /proc/self would name the
    // main thread. leave() must therefore run on the thread that entered.
    originalNamespaceFd_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  }
  const int fd = ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("cannot enter namespace " + ns);
  }
  ::close(fd);
}

void NetnsLab::leave() {
  if (originalNamespaceFd_ < 0) return;
  ::setns(originalNamespaceFd_, CLONE_NEWNET);
  ::close(originalNamespaceFd_);
  originalNamespaceFd_ = -1;
}

}  // namespace pavex::test_support
