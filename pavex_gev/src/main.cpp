// pavex_gev: one camera served as a GigE Vision device.
#include <atomic>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "bridge.h"
#include "feature_table.h"
#include "genicam_xml.h"

namespace {

// Printed to standard output for --help and to standard error after a usage error. Limits stated
// here are enforced in main, so the two need to change together.
constexpr char kUsage[] =
    "usage: pavex_gev CAMERA_ADDRESS --listen ADDRESS|INTERFACE [--listen ...]\n"
    "       pavex_gev --write-xml FILE\n"
    "\n"
    "Serves the camera at CAMERA_ADDRESS (a real, emulated or replaying one) as a GigE Vision\n"
    "device: GVCP on UDP port 3956 of each listening address (an IPv4 address, or an\n"
    "interface, whose first IPv4 address is taken; \"lo\" is 127.0.0.1), the GenICam\n"
    "description in device memory, and the frames on stream channel 0 while a client\n"
    "acquires: the Range component (Coord3D_C32f, millimetres, 0 where there is no depth),\n"
    "Intensity (Mono8, capture mode 0) and Colour (RGB8, modes 1 and 2) as the client enables\n"
    "them, in multi-part blocks when it asks for them.\n"
    "\n"
    "  --listen ADDRESS|INTERFACE  where GigE Vision clients find the device (repeatable)\n"
    "  --write-xml FILE            writes the GenICam description to FILE (a new file) and ends\n"
    "  --capture-mode 0|1|2        the camera's capture mode for the session (0 gray view, 1\n"
    "                              half colour view, 2 full colour view; default: as it is)\n"
    "  --drop-every N              leaves out every N-th stream packet when first sent, to test\n"
    "                              a client's packet resends\n"
    "  -h, --help                  this text\n"
    "\n"
    "Not served: action commands, events, PTP.\n";

// Set by the signal handler and watched by the bridge's run loop, which main hands it to.
std::atomic<bool> stopRequested{false};

// Does nothing but store the flag, because very little is allowed inside a signal handler;
// printing or freeing memory there could deadlock.
extern "C" void onSignal(int) { stopRequested = true; }

// Returns 2 for a wrong command line, which lets scripts tell it from the 1 that failures at run
// time give.
int usageError(const std::string& message) {
  std::cerr << "pavex_gev: " << message << "\n" << kUsage;
  return 2;
}

// Written whole under a temporary name, then renamed; an existing file is left alone.
int writeXml(const std::string& path) {
  namespace fs = std::filesystem;
  // With an error code passed in, the filesystem calls report failure instead of throwing. If the
  // existence check itself fails it yields false, and the problem then shows up when writing.
  std::error_code status;
  if (fs::exists(path, status)) {
    std::cerr << "pavex_gev: " << path << " exists already; not overwritten\n";
    return 1;
  }
  // Empty facts are enough, so no camera is needed: they only end up in the constants of features,
  // and the XML does not contain those.
  const std::string xml = pavex::gev::genicamXml(
      pavex::gev::buildFeatures({}, pavex::gev::cameraSettings()), {"Pavex", "Pavex 3D camera"});
  // Lies in the same directory as the target, so the rename stays within one file system. A
  // partial file left by an earlier run is truncated.
  const std::string temporary = path + ".partial";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << xml;
    // Closed before the test, since buffered data may only reach the disk here and a full disk
    // would otherwise go unnoticed.
    out.close();
    if (!out) {
      fs::remove(temporary, status);
      std::cerr << "pavex_gev: cannot write " << path << "\n";
      return 1;
    }
  }
  fs::rename(temporary, path, status);
  if (status) {
    fs::remove(temporary, status);
    std::cerr << "pavex_gev: cannot write " << path << ": " << status.message() << "\n";
    return 1;
  }
  std::cout << "wrote " << path << "\n";
  return 0;
}

}  // namespace

// Checks the whole command line before touching the network or the camera. The result is 0 after a
// normal end, 1 for a failure and 2 for wrong usage.
int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string camera;
  std::vector<std::string> listen;
  std::string xmlFile;
  unsigned dropEvery = 0;
  int captureMode = -1;  // as the camera is
  for (std::size_t i = 0; i < args.size(); ++i) {
    // The reference keeps naming the option even after the index moves on to its value, which the
    // messages and the --listen test below rely on.
    const std::string& arg = args[i];
    if (arg == "-h" || arg == "--help") {
      std::cout << kUsage;
      return 0;
    }
    if (arg == "--drop-every") {
      if (i + 1 >= args.size()) return usageError(arg + " needs a value");
      const std::string& value = args[++i];
      const auto [end, error] =
          std::from_chars(value.data(), value.data() + value.size(), dropEvery);
      // Parsing stops at the first character that is not a digit, so "3x" is caught by comparing
      // the end pointer. A number too large sets the error code, and 0 and 1 fail the lower limit.
      if (error != std::errc() || end != value.data() + value.size() || dropEvery < 2) {
        return usageError("--drop-every needs a whole number of at least 2, not \"" + value + "\"");
      }
    } else if (arg == "--capture-mode") {
      if (i + 1 >= args.size()) return usageError(arg + " needs a value");
      const std::string& value = args[++i];
      if (value != "0" && value != "1" && value != "2") {
        return usageError("--capture-mode is 0, 1 or 2, not \"" + value + "\"");
      }
      captureMode = value[0] - '0';
    } else if (arg == "--listen" || arg == "--write-xml") {
      // Each --listen adds an entry to the list, while a repeated --write-xml replaces the earlier
      // file name.
      if (i + 1 >= args.size()) return usageError(arg + " needs a value");
      (arg == "--listen" ? listen.emplace_back() : xmlFile) = args[++i];
    } else if (!arg.empty() && arg[0] == '-') {
      return usageError("unknown option " + arg);
    } else if (camera.empty()) {
      camera = arg;
    } else {
      return usageError("one camera address only");
    }
  }
  // Comes before the checks for camera and listening address, because writing the XML needs
  // neither.
  if (!xmlFile.empty()) {
    if (!camera.empty() || !listen.empty()) return usageError("--write-xml stands alone");
    return writeXml(xmlFile);
  }
  if (camera.empty()) return usageError("give the camera's address");
  if (listen.empty()) return usageError("give at least one --listen address or interface");

  std::string error;
  // Resolved before the camera is opened, so a mistyped interface ends the program without
  // connecting to the device.
  const auto addresses = pavex::gev::resolveListenAddresses(listen, error);
  if (!addresses) {
    std::cerr << "pavex_gev: " << error << "\n";
    return 1;
  }
  try {
    // The camera is declared before the bridge that uses it, so it is destroyed after it, also
    // when an exception leaves the block.
    pavex::Camera device(camera);
    // The value -1 means the option was not given and the camera keeps its mode. The mode is set
    // before the bridge is built on the device.
    if (captureMode >= 0) device.setCaptureMode(static_cast<pavex::CaptureMode>(captureMode));
    pavex::gev::Bridge bridge(device);
    if (!bridge.start(*addresses, error)) {
      std::cerr << "pavex_gev: " << error << "\n";
      return 1;
    }
    bridge.dropEveryStreamPacket(dropEvery);
    // Installed before "ready" is printed, so a script that waits for that line can stop the
    // program with a signal and still get an orderly end.
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    for (const auto& address : *addresses) {
      std::cout << "pavex_gev: serving " << camera << " as a GigE Vision device on "
                << pavex::gev::dottedIpv4(address.ip) << ":3956\n";
    }
    // Uses endl for its flush: a parent process reading through a pipe would otherwise wait for a
    // line stuck in the buffer.
    std::cout << "ready" << std::endl;
    bridge.run(stopRequested);
  } catch (const pavex::Error& failure) {
    std::cerr << "pavex_gev: cannot open the camera at " << camera << ": " << failure.what()
              << "\n";
    return 1;
  }
  return 0;
}
