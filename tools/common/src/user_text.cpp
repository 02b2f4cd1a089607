#include "pavex/tools/user_text.h"

#include <iconv.h>
#include <langinfo.h>

#include <cerrno>
#include <clocale>
#include <vector>

namespace pavex::tools {
namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Bytes of the (possibly broken) UTF-8 character at `text`: its lead byte and the
// continuation bytes that follow it, at most as many as the lead byte announces.
std::size_t utf8CharacterLength(const char* text, std::size_t available) {
  const auto lead = static_cast<unsigned char>(text[0]);
  const std::size_t announced = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  std::size_t length = 1;
  while (length < announced && length < available &&
         (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) {
    ++length;
  }
  return length;
}

std::string utf8ToGbk(std::string_view utf8) {
  iconv_t converter = iconv_open("GBK", "UTF-8");
  if (converter == reinterpret_cast<iconv_t>(-1)) return std::string(utf8);
  std::string result;
  std::vector<char> input(utf8.begin(), utf8.end());
  char* in = input.data();
  std::size_t inLeft = input.size();
  char chunk[256];
  while (inLeft > 0) {
    char* out = chunk;
    std::size_t outLeft = sizeof chunk;
    const std::size_t converted = iconv(converter, &in, &inLeft, &out, &outLeft);
    result.append(chunk, sizeof chunk - outLeft);
    if (converted != static_cast<std::size_t>(-1)) break;
    if (errno == E2BIG) continue;
    // A character GBK lacks, or broken UTF-8: mark it and go on after it.
    result.push_back('?');
    const std::size_t skip = utf8CharacterLength(in, inLeft);
    in += skip;
    inLeft -= skip;
  }
  iconv_close(converter);
  return result;
}

}  // namespace

void useUserLocale() { std::setlocale(LC_CTYPE, ""); }

bool codesetWantsGbk(std::string_view codeset) {
  return equalsIgnoringCase(codeset, "GBK") || equalsIgnoringCase(codeset, "GB18030");
}

std::string toEncoding(std::string_view utf8, std::string_view codeset) {
  return codesetWantsGbk(codeset) ? utf8ToGbk(utf8) : std::string(utf8);
}

std::string toUserEncoding(std::string_view utf8) {
  const char* codeset = nl_langinfo(CODESET);
  return toEncoding(utf8, codeset == nullptr ? "" : codeset);
}

void printUser(std::ostream& out, std::string_view utf8) { out << toUserEncoding(utf8); }

}  // namespace pavex::tools
