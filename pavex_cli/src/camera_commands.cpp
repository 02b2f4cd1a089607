// pavex info, get and set: device facts and settings by name.
#include <iostream>
#include <sstream>

#include "camera_access.h"
#include "commands.h"
#include "pavex/settings.hpp"

namespace pavex::cli {
namespace {

// A setting with no unit comes back as the bare value, so no trailing blank is printed; a value
// "20" with the unit "ms" becomes "20 ms".
std::string withUnit(const SettingInfo& info, const std::string& value) {
  return info.unit.empty() ? value : value + " " + info.unit;
}

// Nine significant digits are enough for a float to read back as the same float. `values` must
// hold at least `count` numbers, since nothing here checks it; runInfo passes 9, 16 and 12 for the
// three calibration arrays.
std::string numbers(const float* values, int count) {
  std::ostringstream text;
  text.precision(9);
  for (int i = 0; i < count; ++i) text << (i ? " " : "") << values[i];
  return text.str();
}

// Reads and prints one setting at a time, so an error from getSetting, which is not caught here,
// leaves the lines before it already printed.
void printSettings(Camera& camera) {
  for (const SettingInfo& info : settings()) {
    std::string name = "  " + info.name;
    // Pads to a fixed column, but resize also cuts: with the two leading blanks, a name needs to
    // stay within 25 characters to keep a blank before its value.
    name.resize(28, ' ');
    std::cout << name << withUnit(info, getSetting(camera, info.name)) << "\n";
  }
}

// Resolutions and calibration are fetched before the first line goes out, so a failure there
// prints nothing. The firmware, product, MAC, temperature and mode calls run inside the output
// chain.
int runInfo(const Arguments& arguments) {
  const std::string& ip = arguments.positional[0];
  Camera camera;
  openCamera(camera, ip);
  const cv::Size gray = camera.grayResolution(), rgb = camera.rgbResolution();
  const PAVEX::CalibrationParam calibration = camera.calibration();
  std::cout << "camera:             " << ip << "\n"
            << "firmware:           " << camera.firmwareVersion() << "\n"
            << "product:            " << camera.productInfo() << "\n"
            << "MAC address:        " << camera.macAddress() << "\n"
            << "temperature:        " << camera.temperature() << " C\n"
            << "gray resolution:    " << gray.width << " x " << gray.height << "\n"
            << "colour resolution:  " << rgb.width << " x " << rgb.height << "\n"
            << "capture mode:       " << static_cast<int>(camera.captureMode()) << "\n"
            << "calibration:\n"
            << "  intrinsic (3 x 3):   " << numbers(calibration.intrinsic, 9) << "\n"
            << "  extrinsic (4 x 4):   " << numbers(calibration.extrinsic, 16) << "\n"
            << "  distortion:          " << numbers(calibration.distortion, 12) << "\n"
            << "settings:\n";
  printSettings(camera);
  return kSuccess;
}

// Turns an unknown name into a UsageError that lists the accepted ones. runGet and runSet call it
// before they open the camera, so a mistyped name needs no connection.
const SettingInfo& knownSetting(const std::string& name) {
  const SettingInfo* info = findSetting(name);
  if (info != nullptr) return *info;
  std::string names;
  for (const SettingInfo& each : settings()) names += (names.empty() ? "" : ", ") + each.name;
  throw UsageError("unknown setting \"" + name + "\" (settings: " + names + ")");
}

// With IP alone every setting is listed with its unit; with a NAME the bare value is printed,
// without name or unit.
int runGet(const Arguments& arguments) {
  const std::string& ip = arguments.positional[0];
  if (arguments.positional.size() == 1) {
    Camera camera;
    openCamera(camera, ip);
    printSettings(camera);
    return kSuccess;
  }
  const SettingInfo& info = knownSetting(arguments.positional[1]);
  Camera camera;
  openCamera(camera, ip);
  std::cout << getSetting(camera, info.name) << "\n";
  return kSuccess;
}

int runSet(const Arguments& arguments) {
  const std::string& ip = arguments.positional[0];
  const SettingInfo& info = knownSetting(arguments.positional[1]);
  const std::string& value = arguments.positional[2];
  Camera camera;
  openCamera(camera, ip);
  try {
    setSetting(camera, info.name, value);
  } catch (const Error& error) {
    // An out-of-range value is a mistake on the command line and ends as a usage error; any other
    // code is reported as the camera's refusal, with its address.
    if (error.code() == kOutOfRange) throw UsageError(error.what());
    throw CommandFailure("the camera at " + ip + " refused " + info.name + " = " + value + ": " +
                         error.what());
  }
  // The value as given: reading it back at once could overtake the camera taking it.
  std::cout << info.name << " = " << withUnit(info, value) << "\n";
  return kSuccess;
}

// Built from the same table that get and set look names up in, so the help follows it. A numeric
// setting from 0 to 10 in "ms" ends in "(0 to 10 ms)", a switch in "(on | off)", and a list shows
// no range.
std::string settingsHelp() {
  std::string text = "settings:\n";
  for (const SettingInfo& info : settings()) {
    std::string name = "  " + info.name;
    name.resize(28, ' ');
    std::string range;
    if (info.type == SettingType::kBool) {
      range = "on | off";
    } else if (info.type != SettingType::kList) {
      std::ostringstream bounds;
      bounds << info.minimum << " to " << info.maximum << (info.unit.empty() ? "" : " ")
             << info.unit;
      range = bounds.str();
    }
    text += name + info.description + (range.empty() ? "" : " (" + range + ")") + "\n";
  }
  return text;
}

}  // namespace

// The inner braces fill CommandSyntax by position: name, summary, required, optional, options,
// details. Reordering that struct's fields means reordering these too.
Command infoCommand() {
  return {{"info",
           "firmware, product, MAC, temperature, resolutions, calibration and settings",
           {"IP"},
           {},
           {},
           ""},
          runInfo};
}

Command getCommand() {
  return {{"get", "print one setting, or all of them", {"IP"}, {"NAME"}, {}, settingsHelp()},
          runGet};
}

Command setCommand() {
  return {{"set",
           "change one setting",
           {"IP", "NAME", "VALUE"},
           {},
           {},
           settingsHelp() +
               "Numbers are checked against the range before anything is sent; on/off also take\n"
               "1/0, true/false and yes/no; hdr takes \"exposure:led-current,...\" or none.\n"},
          runSet};
}

}  // namespace pavex::cli
