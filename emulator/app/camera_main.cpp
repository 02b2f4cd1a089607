/*
 * Runs the emulated camera from the command line until a stop signal arrives. The options are
 * parsed and contradictory combinations refused; then the device is made, either a synthetic one
 * or one replayed from a recording, and given the board it shows, if any. Only after that do the
 * server and its optional chaos start, so the first client already meets the finished set-up. The
 * exit status is 0 after a normal stop, 1 when the recording or the address cannot be served and 2
 * when the hand-eye input is unusable; refused options get theirs from exitStatusOf.
 */
#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "options.h"
#include "pavex/emulator/camera_device.h"
#include "pavex/emulator/command_server.h"
#include "pavex/emulator/hand_eye_rig.h"
#include "pavex/emulator/replay_camera.h"
#include "pavex/handeye/robot_pose_file.h"
#include "stop_signal.h"
#include "subcommands.h"

namespace pavex::emulator::app {
namespace {

const char kCameraUsage[] =
    "usage: pavex_emulator camera --ip ADDRESS [--port PORT] [--gray WxH] [--rgb WxH]\n"
    "                              [--chaos SEED] [--replay DIR]\n"
    "                              [--board N [--hand-eye FILE --robot-poses FILE]]\n"
    "  --ip ADDRESS  IPv4 address to serve on (use a loopback address, 127.0.0.x)\n"
    "  --port PORT   TCP port (default 8080)\n"
    "  --gray WxH    gray (depth) camera resolution (default 1920x1200)\n"
    "  --rgb WxH     colour camera resolution (default 1920x1200)\n"
    "  --chaos SEED  misbehave on some requests, as drawn from SEED (an unsigned\n"
    "                integer): wrong reply codes and lengths, cut blocks, closed\n"
    "                connections, short delays, poisoned records; each is printed\n"
    "  --replay DIR  serve a recorded camera: its resolutions, calibration, texts,\n"
    "                settings and frames (in order, looping); not with --gray/--rgb\n"
    "  --board N     show calibration board N (4, 12, 20, 40, 80: circle grids; 45,\n"
    "                90, 130, 180: ring markers) facing the camera\n"
    "  --hand-eye FILE     with --board: a robot holds the camera or the board;\n"
    "                {\"setup\": \"eye-in-hand\"|\"eye-to-hand\", \"camera\": 4x4,\n"
    "                \"board\": 4x4} in millimetres (eye-in-hand: the gray camera in the\n"
    "                flange, the board in the robot base; eye-to-hand: the camera in the\n"
    "                base, the board in the flange)\n"
    "  --robot-poses FILE  with --hand-eye: the flange poses in the base, as a robot\n"
    "                pose file (.json, .csv or .txt, stating units and rotation); each\n"
    "                capture shows the board as seen from the next pose\n";

// The returned reader keeps a reference to the seed and fills it during parsing, so the seed has
// to outlive the parser's run.
OptionReader readSeed(std::optional<std::uint64_t>& seed) {
  return [&seed](const char* text, std::string&) {
    char* end = nullptr;
    // strtoull reports overflow through errno and does not clear it on success, so an older ERANGE
    // would make a good number look too large.
    errno = 0;
    const unsigned long long value = std::strtoull(text, &end, 10);
    // A leading minus needs its own check, because strtoull accepts it and wraps: "-1" would
    // become 18446744073709551615. Text after the number, as in "12x", shows in where the parsing
    // stopped.
    if (*text == '\0' || *text == '-' || *end != '\0' || errno == ERANGE) return false;
    seed = value;
    return true;
  };
}

}  // namespace

int runCameraEmulator(int argc, char** argv) {
  CommandServer::Options options;
  CameraConfig config;
  std::optional<std::uint64_t> chaosSeed;
  OptionParser parser("pavex_emulator camera", kCameraUsage);
  // The readers are handed the fields of options and config themselves, so an option that is left
  // out keeps the default already stored there.
  parser.add("ip", "address", readText(options.ip));
  parser.add("port", "port", readPort(options.port));
  parser.add("gray", "resolution", readSize(config.gray.width, config.gray.height),
             "WxH, e.g. 1920x1200");
  parser.add("rgb", "resolution", readSize(config.rgb.width, config.rgb.height),
             "WxH, e.g. 1920x1200");
  parser.add("chaos", "chaos seed", readSeed(chaosSeed), "an unsigned integer");
  std::optional<std::string> replayFolder;
  // An empty folder name is a mistake, not a wish for the synthetic scene.
  parser.add(
      "replay", "recording folder",
      [&replayFolder](const char* text, std::string&) {
        if (*text == '\0') return false;
        replayFolder = text;
        return true;
      },
      "a folder holding a recording");
  // Zero means that no board was asked for, and the checks below rely on it.
  std::int32_t boardType = 0;
  std::optional<std::string> handEyeFile, robotPosesFile;
  parser.add("board", "board type", readSide(boardType, 1), "a board type, e.g. 20 or 90");
  // Makes a reader for either file option. The inner function keeps a reference to the optional it
  // was given, so a file left out stays without a value, which differs from an empty name, refused
  // here.
  const auto readFile = [](std::optional<std::string>& file) -> OptionReader {
    return [&file](const char* text, std::string&) {
      if (*text == '\0') return false;
      file = text;
      return true;
    };
  };
  parser.add("hand-eye", "hand-eye file", readFile(handEyeFile), "a JSON file");
  parser.add("robot-poses", "robot pose file", readFile(robotPosesFile), "a robot pose file");
  // An untouched configuration to compare with after parsing, since the readers write the sizes
  // straight into config.
  const CameraConfig defaults;
  const OptionParser::Outcome outcome = parser.parse(argc, argv);
  if (outcome != OptionParser::Outcome::Run) return exitStatusOf(outcome);
  const bool sized =
      config.gray.width != defaults.gray.width || config.gray.height != defaults.gray.height ||
      config.rgb.width != defaults.rgb.width || config.rgb.height != defaults.rgb.height;
  if (replayFolder && sized) {
    return exitStatusOf(
        parser.reject("--replay serves the recorded resolutions; leave out --gray and --rgb"));
  }

  // True when exactly one of the two files was given. From here on, a hand-eye file implies a
  // robot pose file, so the later checks and the reading below test only the first.
  if (handEyeFile.has_value() != robotPosesFile.has_value()) {
    return exitStatusOf(parser.reject("--hand-eye and --robot-poses go together"));
  }
  if ((handEyeFile || boardType != 0) && replayFolder) {
    return exitStatusOf(parser.reject("--replay serves the recorded frames; leave out --board"));
  }
  if (handEyeFile && boardType == 0) {
    return exitStatusOf(parser.reject("--hand-eye needs the --board it shows"));
  }
  std::optional<PrintedBoard> printedBoard;
  if (boardType != 0) {
    // Looked up before any file is read, so an unknown board number is refused together with the
    // other option mistakes.
    printedBoard = printedBoardOfType(boardType);
    if (!printedBoard) {
      return exitStatusOf(parser.reject("there is no board " + std::to_string(boardType) +
                                        " (4, 12, 20, 40, 80, 45, 90, 130, 180)"));
    }
  }
  // Holds one board placement for each robot pose, in the order of the pose file, and stays empty
  // without a hand-eye file.
  std::vector<BoardPlacement> boardSequence;
  if (handEyeFile) {
    try {
      const HandEyeRig rig = readHandEyeRig(*handEyeFile);
      for (const auto& flange : handeye::readPoseFile(*robotPosesFile).poses) {
        RigidMatrix matrix{};
        // The sixteen elements of the 4x4 pose are copied in the order in which they are stored.
        std::copy(flange.val, flange.val + 16, matrix.begin());
        boardSequence.push_back(boardSeenFrom(rig, matrix, *printedBoard));
      }
    } catch (const std::exception& error) {
      std::cerr << "pavex_emulator camera: " << error.what() << "\n";
      return 2;
    }
    // An empty sequence must not go further: below, it means that no robot was asked for, and the
    // board would simply be shown facing the camera.
    if (boardSequence.empty()) {
      std::cerr << "pavex_emulator camera: " << *robotPosesFile << " holds no pose\n";
      return 2;
    }
  }

  // A recording is checked whole before anything is served.
  std::unique_ptr<ReplayCamera> replay;
  if (replayFolder) {
    try {
      replay = std::make_unique<ReplayCamera>(*replayFolder);
    } catch (const std::exception& error) {
      std::cerr << "pavex_emulator camera: cannot replay " << *replayFolder << ": " << error.what()
                << "\n";
      return 1;
    }
    // The recorded configuration replaces the one from the options, so the line printed at the
    // start names the resolutions really served.
    config = replay->device().config();
  }
  CameraDevice ownDevice(config);
  // A reference, so that the board and the server act on the replayed device itself and not on a
  // copy. The device is declared before the server and therefore outlives it.
  CameraDevice& device = replay ? replay->device() : ownDevice;
  // With a hand-eye file both conditions hold, so the sequence has to be tested first; the fixed
  // placement is for a board without robot poses.
  if (!boardSequence.empty()) {
    device.setBoardSequence(boardSequence);
  } else if (printedBoard) {
    device.setBoard(boardFacingCamera(*printedBoard, device.calibration(), config.gray.width));
  }
  CommandServer server(device, options);
  if (replay) replay->serveOn(server);
  if (chaosSeed) {
    // Switched on before the server starts, so that the first request can already be affected.
    // Each event is flushed at once, which lets a program reading the output through a pipe follow
    // along.
    server.enableChaos(*chaosSeed, [](const ChaosEvent& event) {
      std::cout << "chaos: command " << event.code << ": " << event.mutation
                << (event.replyBroken ? " (the reply cannot succeed)" : "") << std::endl;
    });
  }
  std::string error;
  if (!server.start(&error)) {
    std::cerr << "pavex_emulator camera: cannot serve on " << options.ip << ":" << options.port
              << ": " << error << "\n";
    return 1;
  }
  std::cout << "pavex_emulator camera: serving on " << options.ip << ":" << options.port
            << " (gray " << config.gray.width << "x" << config.gray.height << ", colour "
            << config.rgb.width << "x" << config.rgb.height << ")";
  if (replay) {
    // A recording counts as cut short only from format version 2 on, when its final frame count is
    // missing; for an older one the missing count says nothing.
    const recording::Manifest& manifest = replay->manifest();
    std::cout << ", replaying " << manifest.frames.size() << " frames of " << *replayFolder;
    // A recording cut by a kill or a power failure holds the frames written before the cut.
    if (manifest.formatVersion >= 2 && !manifest.finalFrameCount) std::cout << " (cut short)";
    if (!manifest.gaps.empty()) std::cout << " (" << manifest.gaps.size() << " gaps)";
  }
  if (printedBoard) std::cout << ", board " << boardType;
  if (!boardSequence.empty()) std::cout << " from " << boardSequence.size() << " robot poses";
  if (chaosSeed) std::cout << ", chaos seed " << *chaosSeed;
  // Ends the line and flushes it before the wait below. Otherwise a program that waits for this
  // line through a pipe might not see it until the emulator stops.
  std::cout << std::endl;
  waitForStopSignal();
  // The server is stopped before the last line is printed, so "stopped" is not announced while it
  // is still running.
  server.stop();
  std::cout << "pavex_emulator camera: stopped" << std::endl;
  return 0;
}

}  // namespace pavex::emulator::app
