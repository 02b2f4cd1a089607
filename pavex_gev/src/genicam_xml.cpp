/*
 * Turns the feature list into the GenICam XML that tells a client which registers to read and
 * write. genicamXml writes the header, the category tree and then the features; writeFeature
 * writes the node a user sees and passes on to writeRegister for the node that holds address and
 * access. Nodes refer to each other by name: a feature points to its own name with "Reg" added,
 * and registers point to the port "Device". Feature, entry and category names go out unescaped, so
 * they must be plain identifiers, and feature names must be unique. The values of constants are
 * not written, only where to read them.
 */
#include "genicam_xml.h"

#include <cstdio>
#include <map>
#include <sstream>

namespace pavex::gev {

namespace {

// Works through the input once, character by character, so an ampersand it has just added is not
// escaped again. Double quotes are covered because some results land inside quoted attributes.
std::string escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The longest result, 0xFFFFFFFF, takes 10 characters and the terminator, which fits the buffer.
std::string hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", value);
  return text;
}

// Enough digits to read the same double back.
std::string number(double value) {
  // The longest output has 24 characters, such as a negative number with 17 digits and a
  // three-digit exponent, so 32 bytes are enough.
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

// The name serves for both the opening and the closing tag in writeFeature. Strings differ from
// the rest: StringReg is itself a register node, so no separate one follows.
const char* featureElement(FeatureKind kind) {
  switch (kind) {
    case FeatureKind::kInteger:
      return "Integer";
    case FeatureKind::kFloat:
      return "Float";
    case FeatureKind::kBoolean:
      return "Boolean";
    case FeatureKind::kEnumeration:
      return "Enumeration";
    case FeatureKind::kCommand:
      return "Command";
    case FeatureKind::kString:
      return "StringReg";
  }
  return "Integer";
}

void writeRegister(std::ostringstream& xml, const Feature& feature) {
  const std::string access = feature.writable ? "RW" : "RO";
  // Settings and the bridge's own registers change behind the client's back (the camera, the
  // stream): never cached.
  const bool cachable = feature.source == FeatureSource::kConstant;
  // A high bit of 0 is a valid mask of the lowest bit alone; only the default of -1 means the
  // whole register.
  const bool masked = feature.highBit >= 0;
  const char* element = feature.kind == FeatureKind::kFloat ? "FloatReg"
                        : masked                            ? "MaskedIntReg"
                                                            : "IntReg";
  xml << "  <" << element << " Name=\"" << feature.name << "Reg\">\n"
      << "    <Address>" << hex(feature.address) << "</Address>\n"
      << "    <Length>" << feature.length << "</Length>\n"
      << "    <AccessMode>" << access << "</AccessMode>\n"
      << "    <pPort>Device</pPort>\n"
      << "    <Cachable>" << (cachable ? "WriteThrough" : "NoCache") << "</Cachable>\n";
  // The subtraction from 31 assumes a 4-byte register. Bits 15 to 0 come out as LSB 31 and MSB 16,
  // so MSB is the smaller number here.
  if (masked) {
    // Big-endian registers number their bits from the most significant one.
    xml << "    <LSB>" << 31 - feature.lowBit << "</LSB>\n"
        << "    <MSB>" << 31 - feature.highBit << "</MSB>\n";
  }
  // The same four bytes FF FF FF FF read as -1 in a setting and as 4294967295 in other integer
  // registers. Float registers have no sign entry.
  if (feature.kind != FeatureKind::kFloat) {
    const bool isSigned = feature.source == FeatureSource::kSetting;
    xml << "    <Sign>" << (isSigned ? "Signed" : "Unsigned") << "</Sign>\n";
  }
  // The GenApi schema itself spells the element this way, so correcting the spelling would make
  // the description invalid.
  xml << "    <Endianess>BigEndian</Endianess>\n"
      << "  </" << element << ">\n";
}

void writeFeature(std::ostringstream& xml, const Feature& feature) {
  const char* element = featureElement(feature.kind);
  xml << "  <" << element << " Name=\"" << feature.name << "\" NameSpace=\""
      << (feature.standard ? "Standard" : "Custom") << "\">\n"
      << "    <ToolTip>" << escaped(feature.toolTip) << "</ToolTip>\n";
  // Address, length and access go straight into the string's own node. The early return keeps out
  // the reference to a "Reg" node, which is never written for strings.
  if (feature.kind == FeatureKind::kString) {
    xml << "    <Address>" << hex(feature.address) << "</Address>\n"
        << "    <Length>" << feature.length << "</Length>\n"
        << "    <AccessMode>" << (feature.writable ? "RW" : "RO") << "</AccessMode>\n"
        << "    <pPort>Device</pPort>\n"
        << "  </StringReg>\n";
    return;
  }
  for (const std::string& name : feature.selected) {
    xml << "    <pSelected>" << name << "</pSelected>\n";
  }
  if (feature.kind == FeatureKind::kEnumeration) {
    for (const auto& [name, value] : feature.entries) {
      xml << "    <EnumEntry Name=\"" << name << "\">\n"
          << "      <Value>" << value << "</Value>\n"
          << "    </EnumEntry>\n";
    }
  }
  xml << "    <pValue>" << feature.name << "Reg</pValue>\n";
  // Both limits at 0 stand for no range given, while 0 to 5 counts as a range because one of them
  // differs. Without this test a feature lacking limits would be declared to allow only the value
  // 0.
  const bool ranged = feature.minimum != 0 || feature.maximum != 0;
  if ((feature.kind == FeatureKind::kInteger || feature.kind == FeatureKind::kFloat) && ranged) {
    xml << "    <Min>" << number(feature.minimum) << "</Min>\n"
        << "    <Max>" << number(feature.maximum) << "</Max>\n";
  }
  if (feature.kind == FeatureKind::kFloat && !feature.unit.empty()) {
    xml << "    <Unit>" << escaped(feature.unit) << "</Unit>\n";
  }
  // Writing this value to the command's register is how the client runs it.
  if (feature.kind == FeatureKind::kCommand) xml << "    <CommandValue>1</CommandValue>\n";
  if (feature.kind == FeatureKind::kBoolean) {
    xml << "    <OnValue>1</OnValue>\n"
        << "    <OffValue>0</OffValue>\n";
  }
  xml << "  </" << element << ">\n";
  writeRegister(xml, feature);
}

}  // namespace

std::string genicamXml(const std::vector<Feature>& features, const XmlIdentity& identity) {
  std::ostringstream xml;
  xml << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      << "<RegisterDescription ModelName=\"" << escaped(identity.model) << "\" VendorName=\""
      << escaped(identity.vendor) << "\" ToolTip=\"3D camera served over GigE Vision\""
      << " StandardNameSpace=\"GEV\" SchemaMajorVersion=\"1\" SchemaMinorVersion=\"1\""
      << " SchemaSubMinorVersion=\"0\" MajorVersion=\"1\" MinorVersion=\"0\""
      << " SubMinorVersion=\"0\" ProductGuid=\"3d5c6a10-57e1-4f4e-9a51-6d0c2b7e1a01\""
      << " VersionGuid=\"3d5c6a10-57e1-4f4e-9a51-6d0c2b7e1a02\""
      << " xmlns=\"http://www.genicam.org/GenApi/Version_1_1\""
      << " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""
      << " xsi:schemaLocation=\"http://www.genicam.org/GenApi/Version_1_1"
      << " http://www.genicam.org/GenApi/GenApiSchema_Version_1_1.xsd\">\n";

  // Categories in the order their first feature appears.
  std::vector<std::string> categories;
  // The map is sorted by name, so it cannot tell the order of first appearance; the separate list
  // of categories keeps that.
  std::map<std::string, std::vector<std::string>> members;
  for (const Feature& feature : features) {
    // The lookup must come before the line below, whose index operator creates the missing
    // category. The other way round, no category would ever count as new.
    if (members.find(feature.category) == members.end()) categories.push_back(feature.category);
    members[feature.category].push_back(feature.name);
  }
  xml << "  <Category Name=\"Root\" NameSpace=\"Standard\">\n";
  // Root is where a client starts browsing, so a category missing from this list would not show up
  // in its feature tree.
  for (const std::string& category : categories) {
    xml << "    <pFeature>" << category << "</pFeature>\n";
  }
  xml << "  </Category>\n";
  for (const std::string& category : categories) {
    xml << "  <Category Name=\"" << category << "\" NameSpace=\"Standard\">\n";
    for (const std::string& name : members[category]) {
      xml << "    <pFeature>" << name << "</pFeature>\n";
    }
    xml << "  </Category>\n";
  }
  for (const Feature& feature : features) writeFeature(xml, feature);
  // The registers above name this port as the way to device memory. References are resolved by
  // name, so it may stand after them.
  xml << "  <Port Name=\"Device\" NameSpace=\"Standard\">\n"
      << "  </Port>\n"
      << "</RegisterDescription>\n";
  return xml.str();
}

}  // namespace pavex::gev
