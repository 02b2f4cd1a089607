/*
 * Builds the list of features a GigE Vision client sees, giving each one a name, register address,
 * kind, access and range. buildFeatures makes entries through small helpers that preset the fields
 * for one source of value (bootstrap, constant or control), then adjusts what differs before
 * copying the entry into the list. Camera settings take consecutive registers after the fixed
 * ones. The component table sits behind describe, which the component selector and payloadSize
 * both use, so names, pixel formats and sizes come from one place. No state changes here: results
 * depend on the arguments and the constants alone.
 */
#include "feature_table.h"

#include <array>
#include <cctype>
#include <cstring>

#include "pavex/protocol/gige/bootstrap.h"
#include "pavex/protocol/gige/gvsp.h"

namespace pavex::gev {

namespace bs = protocol::gige::bootstrap;

namespace {

// Gives the register image of a float, since Feature::constant holds 32 raw bits: 1.0f becomes
// 0x3F800000. The copy through memcpy is the defined way to do this; reading through a cast
// pointer would break the aliasing rules.
std::uint32_t floatBits(float value) {
  std::uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// String features live in bootstrap memory and span several registers, so the length is given in
// bytes instead of the default 4. The result is read-only until the caller sets writable.
Feature text(std::string name, std::uint32_t address, std::uint32_t length, std::string tip) {
  Feature feature;
  feature.name = std::move(name);
  feature.kind = FeatureKind::kString;
  feature.source = FeatureSource::kBootstrap;
  feature.address = address;
  feature.length = length;
  feature.category = "DeviceControl";
  feature.toolTip = std::move(tip);
  return feature;
}

// Leaves kind, source, length and writable at the defaults of Feature: a read-only 4-byte integer
// of source kConstant. Callers that need an enumeration or a Boolean change the kind afterwards
// and keep the same 32 bits.
Feature constantInteger(std::string name, std::uint32_t address, std::uint32_t value,
                        std::string category, std::string tip) {
  Feature feature;
  feature.name = std::move(name);
  feature.address = address;
  feature.constant = value;
  feature.category = std::move(category);
  feature.toolTip = std::move(tip);
  return feature;
}

// Reuses constantInteger with the bit pattern of the value and then changes the kind. Without that
// change the XML would declare an integer register, and a client would read 1.0 as 1065353216.
Feature constantFloat(std::string name, std::uint32_t address, float value, std::string unit,
                      std::string tip) {
  Feature feature =
      constantInteger(std::move(name), address, floatBits(value), "Scan3dControl", std::move(tip));
  feature.kind = FeatureKind::kFloat;
  feature.unit = std::move(unit);
  return feature;
}

// The two bit arguments narrow the feature to part of a 32-bit register, counted from 0 at the
// least significant bit and both included. With 15 and 0 it covers the low half; left at -1 it
// covers the whole register.
Feature bootstrapInteger(std::string name, std::uint32_t address, bool writable, std::string tip,
                         int highBit = -1, int lowBit = -1) {
  Feature feature;
  feature.name = std::move(name);
  feature.source = FeatureSource::kBootstrap;
  feature.address = address;
  feature.writable = writable;
  feature.category = "TransportLayerControl";
  feature.toolTip = std::move(tip);
  feature.highBit = highBit;
  feature.lowBit = lowBit;
  return feature;
}

// Entries start as writable and in AcquisitionControl. A feature that only reports a value, or
// belongs to another category, has to be changed before it is pushed, because push_back stores a
// copy.
Feature control(std::string name, FeatureKind kind, std::uint32_t address, std::string tip) {
  Feature feature;
  feature.name = std::move(name);
  feature.kind = kind;
  feature.source = FeatureSource::kControl;
  feature.address = address;
  feature.writable = true;
  feature.category = "AcquisitionControl";
  feature.toolTip = std::move(tip);
  return feature;
}

// The rows must stand in the order of the Component enumerators, because describe uses the
// enumerator's value as the index: kColour is 2 and picks the third row. The columns are name,
// component id, pixel format, bytes per pixel and the 3D flag.
constexpr std::array<ComponentDescription, kComponentCount> kComponents = {{
    {"Range", 4, protocol::gige::kPixelCoord3DC32f, 4, true},
    {"Intensity", 1, protocol::gige::kPixelMono8, 1, false},
    // No standard component id says "colour image": one of the device-specific range.
    {"Colour", 0x8001, protocol::gige::kPixelRgb8, 3, false},
}};

}  // namespace

// The reference points into the constant table and stays valid for the whole run. The argument
// must be one of the enumerators, as its value is used directly as an index.
const ComponentDescription& describe(Component component) {
  return kComponents[static_cast<std::size_t>(component)];
}

// The colour flag decides between Intensity and Colour, so exactly two components are available in
// either mode: Range and one image. The return after the switch covers values that are not
// enumerators.
bool available(Component component, const DeviceFacts& facts) {
  switch (component) {
    case Component::kRange:
      return true;
    case Component::kIntensity:
      return !facts.colour;
    case Component::kColour:
      return facts.colour;
  }
  return false;
}

// Sums the parts in component order, skipping those that are disabled or that the capture mode
// cannot give. For 640 x 480 in gray mode with Range and Intensity enabled, multi-part gives
// 307200 * 4 + 307200 * 1 = 1536000 bytes; without it only Range counts, 1228800. If nothing is
// left to send the result is 0.
std::uint32_t payloadSize(const DeviceFacts& facts, const ComponentSet& enabled, bool multiPart) {
  const auto pixels =
      static_cast<std::uint32_t>(facts.width) * static_cast<std::uint32_t>(facts.height);
  std::uint32_t size = 0;
  for (std::size_t index = 0; index < kComponentCount; ++index) {
    const auto component = static_cast<Component>(index);
    // The skip comes before the break below, so without multi-part the search goes on to the first
    // component that can really be sent. An enabled Colour in gray mode adds nothing.
    if (!enabled[index] || !available(component, facts)) continue;
    size += pixels * describe(component).bytesPerPixel;
    if (!multiPart) break;
  }
  return size;
}

// The three names handled first do not all follow from the general rule, which would turn
// "exposure" into "Exposure". buildFeatures compares the result with the same three names to mark
// a feature as standard, so both places must change together.
std::string featureNameOfSetting(const std::string& setting) {
  if (setting == "exposure") return "ExposureTime";
  if (setting == "gain") return "Gain";
  if (setting == "gamma") return "Gamma";
  std::string name;
  bool upper = true;
  // A hyphen is dropped and makes the next character upper case: "led-current" becomes
  // "LedCurrent". The flag starts as true so that the first letter is raised too.
  for (char c : setting) {
    if (c == '-') {
      upper = true;
      continue;
    }
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // a plain char may hold.
    name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    upper = false;
  }
  return name;
}

// The order of the pushes is the order of the features in the XML, and the first feature of a
// category also fixes that category's place. Registers written here as plain numbers, such as
// 0x10024, share the address range with the named constants in the header, so a new one must avoid
// both.
std::vector<Feature> buildFeatures(const DeviceFacts& facts,
                                   const std::vector<SettingDescription>& settings) {
  std::vector<Feature> features;
  features.push_back(text("DeviceVendorName", bs::kManufacturerName, 32, "Maker of the camera"));
  features.push_back(text("DeviceModelName", bs::kModelName, 32, "Model of the camera"));
  features.push_back(text("DeviceVersion", bs::kDeviceVersion, 32, "Firmware of the camera"));
  features.push_back(text("DeviceSerialNumber", bs::kSerialNumber, 16, "Serial number"));
  features.push_back(text("DeviceUserID", bs::kUserDefinedName, 16, "Name given by the user"));
  // Changes the entry pushed last, so it has to stay directly after the DeviceUserID push.
  features.back().writable = true;
  Feature scanType =
      constantInteger("DeviceScanType", 0x10024, 0, "DeviceControl", "Kind of sensor");
  scanType.kind = FeatureKind::kEnumeration;
  // The value of the only entry must equal the constant in the register, here 0, or a client could
  // not match the register to a name.
  scanType.entries = {{"Areascan3D", 0}};
  features.push_back(scanType);

  const auto width = static_cast<std::uint32_t>(facts.width);
  const auto height = static_cast<std::uint32_t>(facts.height);
  features.push_back(constantInteger("Width", 0x10000, width, "ImageFormatControl",
                                     "Width of the view of the capture mode"));
  features.push_back(constantInteger("Height", 0x10004, height, "ImageFormatControl",
                                     "Height of the view of the capture mode"));
  // The entry values are the component indices, so writing 1 to the selector register means
  // Intensity. The features listed as selected have one register each whatever the selection, and
  // what it holds depends on the selector.
  Feature componentSelector =
      control("ComponentSelector", FeatureKind::kEnumeration, kComponentSelectorRegister,
              "The component ComponentEnable, ComponentIDValue and PixelFormat tell of");
  componentSelector.category = "ImageFormatControl";
  for (std::size_t index = 0; index < kComponentCount; ++index) {
    componentSelector.entries.emplace_back(describe(static_cast<Component>(index)).name,
                                           static_cast<std::uint32_t>(index));
  }
  componentSelector.selected = {"ComponentEnable", "ComponentIDValue", "PixelFormat"};
  features.push_back(componentSelector);
  Feature componentEnable =
      control("ComponentEnable", FeatureKind::kBoolean, kComponentEnableRegister,
              "The selected component is sent: Range always can, Intensity in the gray capture "
              "mode, Colour in the colour modes; one at least stays enabled");
  componentEnable.category = "ImageFormatControl";
  features.push_back(componentEnable);
  Feature componentId =
      control("ComponentIDValue", FeatureKind::kInteger, kComponentIdValueRegister,
              "Component id of the selected component's part");
  componentId.category = "ImageFormatControl";
  // Clears the flag control() sets: the id follows from the selected component and is not the
  // client's to choose. PixelFormat and PayloadSize below are made read-only in the same way.
  componentId.writable = false;
  features.push_back(componentId);
  Feature pixelFormat = control("PixelFormat", FeatureKind::kEnumeration, kPixelFormatRegister,
                                "Pixel format of the selected component: Range in millimetres as "
                                "32-bit float, Intensity 8-bit gray, Colour 8-bit R, G, B");
  pixelFormat.category = "ImageFormatControl";
  pixelFormat.writable = false;
  // These are the format values of the component table. A format added there needs an entry here
  // as well, or the register would hold a number without a name.
  pixelFormat.entries = {{"Coord3D_C32f", protocol::gige::kPixelCoord3DC32f},
                         {"Mono8", protocol::gige::kPixelMono8},
                         {"RGB8", protocol::gige::kPixelRgb8}};
  features.push_back(pixelFormat);
  Feature payload = control("PayloadSize", FeatureKind::kInteger, kPayloadSizeRegister,
                            "Bytes of one frame: every enabled component with multi-part on, "
                            "else the first enabled one");
  payload.category = "ImageFormatControl";
  payload.writable = false;
  features.push_back(payload);

  Feature mode = control("AcquisitionMode", FeatureKind::kEnumeration, kAcquisitionModeRegister,
                         "Continuous: frames until AcquisitionStop");
  mode.entries = {{"Continuous", 0}};
  features.push_back(mode);
  // Commands get a register like other features; the XML tells the client to write 1 to it to run
  // the command.
  features.push_back(control("AcquisitionStart", FeatureKind::kCommand, kAcquisitionStartRegister,
                             "Starts streaming frames"));
  features.push_back(control("AcquisitionStop", FeatureKind::kCommand, kAcquisitionStopRegister,
                             "Stops streaming frames"));
  Feature trigger = control("TriggerMode", FeatureKind::kEnumeration, kTriggerModeRegister,
                            "On: one frame per TriggerSoftware");
  trigger.entries = {{"Off", 0}, {"On", 1}};
  features.push_back(trigger);
  Feature rateEnable = control("AcquisitionFrameRateEnable", FeatureKind::kBoolean,
                               kFrameRateEnableRegister, "Frames at AcquisitionFrameRate at most");
  features.push_back(rateEnable);
  Feature rate = control("AcquisitionFrameRate", FeatureKind::kFloat, kFrameRateRegister,
                         "Most frames per second while AcquisitionFrameRateEnable is on");
  // The limits are floats widened to double, so the lower one appears in the XML as
  // 0.10000000149011612 and not as 0.1.
  rate.minimum = kMinFrameRate;
  rate.maximum = kMaxFrameRate;
  rate.unit = "Hz";
  features.push_back(rate);
  features.push_back(control("TriggerSoftware", FeatureKind::kCommand, kTriggerSoftwareRegister,
                             "Takes one frame when TriggerMode is On"));

  // Each setting takes the next 4 bytes, so its address depends on its place in the table: the
  // third one lies at 0x10808. Reordering the table moves the registers, and the XML and the
  // register map must therefore come from the same list. The range up to kFeatureEnd has room for
  // 512 settings.
  std::uint32_t address = kSettingBase;
  for (const SettingDescription& info : settings) {
    Feature feature;
    feature.name = featureNameOfSetting(info.name);
    feature.kind = info.kind;
    feature.source = FeatureSource::kSetting;
    feature.address = address;
    address += 4;
    feature.writable = true;
    // Only these names are declared in the Standard name space; the other settings become Custom.
    feature.standard =
        feature.name == "ExposureTime" || feature.name == "Gain" || feature.name == "Gamma";
    feature.category = "CameraSettings";
    feature.toolTip = info.description;
    feature.unit = info.unit;
    feature.minimum = info.minimum;
    feature.maximum = info.maximum;
    // The table's own key is kept because the feature name cannot be turned back into it by rule,
    // as with "ExposureTime" and "exposure".
    feature.setting = info.name;
    features.push_back(feature);
  }

  // The HDR list of the settings table, as a count and a selector over its steps.
  const auto rangeOf = [&](const char* setting, Feature& feature) {
    for (const SettingDescription& info : settings) {
      // A name that is not in the table leaves both limits at 0, which the XML writer takes as no
      // range given.
      if (info.name == setting) {
        feature.minimum = info.minimum;
        feature.maximum = info.maximum;
      }
    }
  };
  Feature hdrCount = control("HdrStepCount", FeatureKind::kInteger, kHdrStepCountRegister,
                             "Exposures one HDR frame takes; 0: no HDR");
  Feature hdrSelector =
      control("HdrStepSelector", FeatureKind::kInteger, kHdrStepSelectorRegister,
              "The HDR step HdrStepExposureTime and HdrStepLedCurrent tell of, from 0");
  hdrSelector.selected = {"HdrStepExposureTime", "HdrStepLedCurrent"};
  Feature hdrExposure =
      control("HdrStepExposureTime", FeatureKind::kInteger, kHdrStepExposureRegister,
              "Exposure of the selected HDR step, in microseconds");
  Feature hdrLed = control("HdrStepLedCurrent", FeatureKind::kInteger, kHdrStepLedCurrentRegister,
                           "Projector LED current of the selected HDR step");
  // The count runs from 0 to 5 and the selector from 0 to 4, since steps are numbered from 0. The
  // minimum of both stays at its default of 0.
  hdrCount.maximum = kMaxHdrSteps;
  hdrSelector.maximum = kMaxHdrSteps - 1;
  rangeOf("exposure", hdrExposure);
  rangeOf("led-current", hdrLed);
  // Goes through pointers so that the shared changes reach the four local features before each is
  // copied into the list.
  for (Feature* hdr : {&hdrCount, &hdrSelector, &hdrExposure, &hdrLed}) {
    hdr->standard = false;
    hdr->category = "CameraSettings";
    features.push_back(*hdr);
  }

  // Read-only, as the constant 2 fixes the selection to CoordinateC, its single entry.
  Feature selector = constantInteger("Scan3dCoordinateSelector", 0x10040, 2, "Scan3dControl",
                                     "The coordinate the Range component holds");
  selector.kind = FeatureKind::kEnumeration;
  selector.entries = {{"CoordinateC", 2}};
  features.push_back(selector);
  // Scale 1 and offset 0 mean that a Range value is already the distance in millimetres.
  features.push_back(
      constantFloat("Scan3dCoordinateScale", 0x10044, 1.0f, "", "Range value per millimetre"));
  features.push_back(
      constantFloat("Scan3dCoordinateOffset", 0x10048, 0.0f, "mm", "Range of value 0"));
  // The constant 1 is what the XML declares as the on value of a Boolean, so the flag reads as
  // true. It goes with Scan3dInvalidDataValue, which names 0.0 as the mark of missing depth.
  Feature invalidFlag = constantInteger("Scan3dInvalidDataFlag", 0x1004C, 1, "Scan3dControl",
                                        "Missing depth has a value of its own");
  invalidFlag.kind = FeatureKind::kBoolean;
  features.push_back(invalidFlag);
  features.push_back(constantFloat("Scan3dInvalidDataValue", 0x10050, 0.0f, "mm",
                                   "Range value of a pixel without depth"));
  features.push_back(constantFloat("Scan3dFocalLength", 0x10054, facts.focalLength, "pixel",
                                   "Focal length of the view"));
  features.push_back(constantFloat("Scan3dPrincipalPointU", 0x10058, facts.principalPointU, "pixel",
                                   "Principal point, column"));
  features.push_back(constantFloat("Scan3dPrincipalPointV", 0x1005C, facts.principalPointV, "pixel",
                                   "Principal point, row"));

  // Only the low 16 bits belong to the packet size; the mask keeps the upper half of the register
  // out of the feature's value.
  features.push_back(bootstrapInteger("GevSCPSPacketSize", bs::kStreamChannelPacketSize, true,
                                      "Stream packet size in bytes, IP and UDP headers included",
                                      15, 0));
  // The same bit as upper and lower limit makes a one-bit field, so the Boolean's 1 and 0 stand
  // for that bit alone and not for the whole configuration register.
  Feature multiPart =
      bootstrapInteger("GevSCCFGMultiPartEnabled", bs::kStreamChannelConfiguration, true,
                       "Frames as multi-part blocks, one part per enabled "
                       "component",
                       bs::kMultiPartBit, bs::kMultiPartBit);
  multiPart.kind = FeatureKind::kBoolean;
  features.push_back(multiPart);
  features.push_back(bootstrapInteger("GevSCPD", bs::kStreamChannelPacketDelay, true,
                                      "Delay between stream packets, in timestamp ticks"));
  features.push_back(bootstrapInteger("GevSCPHostPort", bs::kStreamChannelPort, true,
                                      "Port of the stream's destination", 15, 0));
  features.push_back(bootstrapInteger("GevSCDA", bs::kStreamChannelDestination, true,
                                      "Address of the stream's destination"));
  features.push_back(bootstrapInteger("GevHeartbeatTimeout", bs::kHeartbeatTimeout, true,
                                      "Milliseconds without a command before control is lost"));
  Feature frequency = bootstrapInteger("GevTimestampTickFrequency", bs::kTimestampFrequencyHigh,
                                       false, "Timestamp ticks per second");
  // Eight bytes from the high register on cover both halves of the 64-bit frequency, which the
  // client then reads as one big-endian integer.
  frequency.length = 8;
  features.push_back(frequency);
  return features;
}

}  // namespace pavex::gev
