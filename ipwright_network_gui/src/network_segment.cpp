/*
 * Compares dotted addresses number by number and strips white space, working on strings alone.
 */
#include "network_segment.h"

#include <array>

#include "ipwright/netconfig_codec.h"

namespace {

constexpr int kAddressParts = 4;

// The four numbers of a dotted address; a missing or non-numeric part reads as 0.
std::array<long, kAddressParts> addressNumbers(const QString& address) {
  std::array<long, kAddressParts> numbers{};
  const std::vector<std::string> parts = ipwright::split_string(address.toStdString(), ".");
  // Both bounds are needed: "192.168.1" leaves the fourth number 0, and a fifth part is ignored.
  for (std::size_t i = 0; i < numbers.size() && i < parts.size(); ++i) {
    numbers[i] = ipwright::parseLeadingInteger(parts[i]);
  }
  return numbers;
}

}  // namespace

bool isSameSegment(const QString& localAddress, const QString& cameraIp) {
  const auto local = addressNumbers(localAddress);
  const auto camera = addressNumbers(cameraIp);
  const bool linkLocal = local[0] == 169 && local[1] == 254;
  return local[0] == camera[0] && local[1] == camera[1] && (local[2] == camera[2] || linkLocal);
}

QString removeWhiteSpace(const QString& text) {
  QString result;
  result.reserve(text.size());
  for (const QChar c : text) {
    const char16_t code = c.unicode();
    const bool white = code == u' ' || code == u'\t' || code == u'\n' || code == u'\r' ||
                       code == u'\v' || code == u'\f';
    if (!white) result.append(c);
  }
  return result;
}
