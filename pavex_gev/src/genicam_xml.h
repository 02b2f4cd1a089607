// The GenICam description (schema 1.1) of the features, as the device serves it from memory.
#pragma once

#include <string>
#include <vector>

#include "feature_table.h"

namespace pavex::gev {

struct XmlIdentity {
  std::string vendor = "Pavex";
  std::string model;
  std::string version = "1.0.0";
};

std::string genicamXml(const std::vector<Feature>& features, const XmlIdentity& identity);

// The name of the XML in the device's first URL.
inline constexpr char kXmlFileName[] = "pavex_gev.xml";

}  // namespace pavex::gev
