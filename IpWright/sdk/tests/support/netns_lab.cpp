/*
 * Builds short-lived network namespaces with the ip tool, joins them with veth pairs and runs
 * emulated cameras or other programs inside them. Child processes come from spawn, which puts
 * their standard output on a pipe; readSome drains the pipe and waitStatus then collects the
 * child. A lab remembers its namespaces and emulators, and its destructor stops the emulators,
 * returns the thread to its first namespace and deletes the rest, in that order. A namespace has
 * to be added before it can be linked, entered or used to run something. Set-up steps throw on
 * failure, while clean-up carries on.
 */
#include "netns_lab.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace ipwright::testing {
namespace {

constexpr int kEmulatorStartTimeoutMs = 5000;
constexpr int kProgramTimeoutMs = 120000;

// Tells apart several labs of one process; the process id in the prefix tells apart processes
// running at the same time.
std::atomic<int> labCounter{0};

// The pointers lead into the strings of argv, which must stay alive and unchanged while they are
// used. The closing null is how execvp finds the end.
std::vector<char*> toArgv(std::vector<std::string>& argv) {
  std::vector<char*> pointers;
  for (std::string& arg : argv) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Forks and execs argv with standard output on a pipe; returns the child and the pipe.
pid_t spawn(std::vector<std::string> argv, const std::string& dir, int& outputFd) {
  int pipeFds[2];
  // Close-on-exec keeps these descriptors out of other children. One that inherited the write end
  // would hold the pipe open, and the reader would not see end of file. The copy made by dup2 does
  // not carry the flag, so the child's output survives the exec.
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::dup2(pipeFds[1], STDOUT_FILENO);
    // A child that cannot enter the directory exits with 126, and one that cannot start the
    // program with 127. _exit leaves the parent's buffered output and exit handlers alone.
    if (!dir.empty() && ::chdir(dir.c_str()) != 0) ::_exit(126);
    std::vector<char*> pointers = toArgv(argv);
    ::execvp(pointers[0], pointers.data());
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  // The caller owns this end and must close it. The parent's write end is closed already, so end
  // of file comes once the child and whatever shares its output are done.
  outputFd = pipeFds[0];
  return pid;
}

// Reads what is available within timeoutMs; false at end of file.
bool readSome(int fd, std::string& output, int timeoutMs) {
  pollfd entry{fd, POLLIN, 0};
  // A timeout counts as true, "not finished yet", so a caller that must not wait for ever needs
  // its own deadline.
  if (::poll(&entry, 1, timeoutMs) <= 0) return true;
  char buffer[4096];
  const ssize_t got = ::read(fd, buffer, sizeof buffer);
  if (got <= 0) return false;
  output.append(buffer, static_cast<std::size_t>(got));
  return true;
}

int waitStatus(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by a signal has no exit status and is reported as -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void runOrThrow(std::vector<std::string> argv) {
  int fd = -1;
  const pid_t pid = spawn(argv, "", fd);
  std::string output;
  // The output is drained before the child is waited for: a child blocked on a full pipe would
  // never exit. The 1000 ms is one polling step, not a limit for the command.
  while (readSome(fd, output, 1000)) {
  }
  ::close(fd);
  if (waitStatus(pid) != 0) {
    std::string command;
    for (const std::string& arg : argv) command += arg + " ";
    throw std::runtime_error("command failed: " + command);
  }
}

}  // namespace

// An empty result means that the tests can run; otherwise it is the reason why they cannot.
std::string netnsUnavailableReason() {
  if (::geteuid() != 0) return "network namespace tests need root";
  if (std::system("ip netns list > /dev/null 2>&1") != 0) return "'ip netns' is not available";
  return std::string();
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "ipwright_test_XXXXXX").string();
  // mkdtemp replaces the six X in place, so afterwards the pattern holds the real path.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // The overload with an error code does not throw for a file that cannot be removed, which
  // matters in a destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void TempDir::write(const std::string& name, const std::string& content) const {
  std::ofstream(path_ + "/" + name, std::ios::binary) << content;
}

std::string TempDir::read(const std::string& name) const {
  std::ifstream in(path_ + "/" + name, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// The old directory is read before the change. The working directory belongs to the whole process,
// so other threads see the change too.
ScopedWorkingDirectory::ScopedWorkingDirectory(const std::string& dir)
    : previous_(std::filesystem::current_path().string()) {
  std::filesystem::current_path(dir);
}

ScopedWorkingDirectory::~ScopedWorkingDirectory() {
  std::error_code ignored;
  std::filesystem::current_path(previous_, ignored);
}

// In process 4321 the first lab gets the prefix ipw4321_0 and the next one ipw4321_1.
NetnsLab::NetnsLab()
    : prefix_("ipw" + std::to_string(::getpid()) + "_" + std::to_string(labCounter++)) {}

NetnsLab::~NetnsLab() {
  for (EmulatorProcess& emulator : emulators_) {
    if (emulator.pid > 0) stopEmulator(emulator);
  }
  leave();
  for (const std::string& ns : namespaces_) {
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
  // Recorded as soon as it exists, so that the destructor deletes it even if one of the steps
  // below throws.
  namespaces_.push_back(ns);
  runOrThrow({"ip", "-n", ns, "link", "set", "lo", "up"});
  // Reverse path filtering would drop packets from a camera outside the host's subnet. The default
  // is cleared before link creates the interfaces, which take their setting from it.
  runOrThrow({"ip", "netns", "exec", ns, "sh", "-c",
              "echo 0 > /proc/sys/net/ipv4/conf/all/rp_filter && "
              "echo 0 > /proc/sys/net/ipv4/conf/default/rp_filter"});
  return ns;
}

void NetnsLab::link(const std::string& nsA, const std::string& ifA, const std::string& cidrA,
                    const std::string& nsB, const std::string& ifB, const std::string& cidrB) {
  // Both ends are created directly in their namespaces, so the interface names cannot clash with
  // those of the machine.
  runOrThrow(
      {"ip", "link", "add", ifA, "netns", nsA, "type", "veth", "peer", "name", ifB, "netns", nsB});
  if (!cidrA.empty()) runOrThrow({"ip", "-n", nsA, "addr", "add", cidrA, "dev", ifA});
  if (!cidrB.empty()) runOrThrow({"ip", "-n", nsB, "addr", "add", cidrB, "dev", ifB});
  runOrThrow({"ip", "-n", nsA, "link", "set", ifA, "up"});
  runOrThrow({"ip", "-n", nsB, "link", "set", ifB, "up"});
}

void NetnsLab::configure(const std::string& ns, const std::vector<std::string>& argv) {
  std::vector<std::string> full{"ip", "netns", "exec", ns};
  full.insert(full.end(), argv.begin(), argv.end());
  runOrThrow(full);
}

void NetnsLab::setReversePathFilter(const std::string& ns, int mode) {
  const std::string value = std::to_string(mode);
  // The kernel applies the stricter of the "all" value and the interface's own. The default
  // reaches only interfaces created later.
  configure(ns, {"sysctl", "-q", "-w", "net.ipv4.conf.all.rp_filter=" + value,
                 "net.ipv4.conf.default.rp_filter=" + value});
}

void NetnsLab::waitForOutput(EmulatorProcess& emulator, const std::string& text) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kProgramTimeoutMs);
  while (emulator.output.find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline ||
        !readSome(emulator.outputFd, emulator.output, 100)) {
      throw std::runtime_error("emulated camera never printed '" + text + "': " + emulator.output);
    }
  }
}

EmulatorProcess& NetnsLab::startEmulator(const std::string& ns,
                                         const std::vector<std::string>& args) {
  std::vector<std::string> argv{"ip", "netns", "exec", ns, emulatorProgram(), "netconfig"};
  argv.insert(argv.end(), args.begin(), args.end());
  // The caller gets a reference into emulators_, so the container has to keep its elements in
  // place when more emulators are added.
  EmulatorProcess& emulator = emulators_.emplace_back();
  emulator.pid = spawn(argv, "", emulator.outputFd);
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kEmulatorStartTimeoutMs);
  // Requests sent before this line is printed could be lost, so the emulator is handed out only
  // once it is ready.
  while (emulator.output.find("netconfig: ready\n") == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline ||
        !readSome(emulator.outputFd, emulator.output, 100)) {
      stopEmulator(emulator);
      throw std::runtime_error("emulated camera did not start: " + emulator.output);
    }
  }
  return emulator;
}

std::vector<std::string> NetnsLab::stopEmulator(EmulatorProcess& emulator) {
  if (emulator.pid > 0) {
    ::kill(emulator.pid, SIGTERM);
    // Reads on to end of file after the signal, so that requests printed just before the exit are
    // still counted.
    while (readSome(emulator.outputFd, emulator.output, 1000)) {
    }
    ::close(emulator.outputFd);
    waitStatus(emulator.pid);
    // Marks the emulator as stopped. A second call, or the destructor, then skips the process,
    // while the collected output can still be searched for requests.
    emulator.pid = -1;
  }
  std::vector<std::string> requests;
  std::istringstream lines(emulator.output);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("request [", 0) == 0) requests.push_back(line);
  }
  return requests;
}

RunResult NetnsLab::run(const std::string& ns, const std::string& dir,
                        const std::vector<std::string>& argv) {
  std::vector<std::string> full{"ip", "netns", "exec", ns};
  full.insert(full.end(), argv.begin(), argv.end());
  RunResult result;
  int fd = -1;
  const pid_t pid = spawn(full, dir, fd);
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kProgramTimeoutMs);
  while (readSome(fd, result.output, 1000)) {
    // Killing the program closes its end of the pipe, which ends the loop, and the status then
    // becomes -1.
    if (std::chrono::steady_clock::now() > deadline) ::kill(pid, SIGKILL);
  }
  ::close(fd);
  result.status = waitStatus(pid);
  return result;
}

void NetnsLab::enter(const std::string& ns) {
  // Saved on the first entry only, so that after entering several namespaces leave still returns
  // to the one the thread started in. setns moves just the calling thread, hence thread-self in
  // the path.
  if (originalNamespaceFd_ < 0) {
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

std::string emulatorProgram() { return IPWRIGHT_TEST_EMULATOR; }
std::string ipwrightCmdProgram() { return IPWRIGHT_TEST_CMD; }

}  // namespace ipwright::testing
