/*
 * Converts UTF-8 text to another codeset through iconv and falls back to the unchanged text unless
 * all of it converts. printUser() goes through toUserEncoding(), which asks the current locale for
 * its codeset, to toEncoding(), which calls iconv only when needed. The environment's codeset
 * counts only after useUserLocale(), as a program starts in the "C" locale.
 */
#include "pavex/tools/user_text.h"

#include <iconv.h>
#include <langinfo.h>

#include <cerrno>
#include <clocale>
#include <optional>
#include <vector>

namespace pavex::tools {
namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Folds ASCII letters by hand, so the result does not depend on the locale in force.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool isUtf8(std::string_view codeset) {
  return equalsIgnoringCase(codeset, "UTF-8") || equalsIgnoringCase(codeset, "UTF8");
}

bool isAscii(std::string_view text) {
  for (char c : text) {
    // Where char is signed, a byte such as 0xE9 is negative and would pass for ASCII without the
    // cast.
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

class Converter {
 public:
  explicit Converter(const std::string& codeset) : handle_(iconv_open(codeset.c_str(), "UTF-8")) {}
  ~Converter() {
    if (valid()) iconv_close(handle_);
  }
  // A copy would close the same iconv handle twice.
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  // iconv_open reports failure as -1, not as null.
  bool valid() const { return handle_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t handle() const { return handle_; }

 private:
  iconv_t handle_;
};

// The whole text in `codeset`, or nothing when any character of it cannot be converted.
std::optional<std::string> convertAll(std::string_view utf8, const std::string& codeset) {
  Converter converter(codeset);
  if (!converter.valid()) return std::nullopt;
  // iconv wants a pointer to non-const input, hence the copy.
  std::vector<char> input(utf8.begin(), utf8.end());
  char* in = input.data();
  std::size_t inLeft = input.size();
  std::string result;
  char chunk[256];
  // iconv advances in and inLeft past what it converted, so after a full chunk (E2BIG) the next
  // round goes on from there.
  while (inLeft > 0) {
    char* out = chunk;
    std::size_t outLeft = sizeof chunk;
    const std::size_t converted = iconv(converter.handle(), &in, &inLeft, &out, &outLeft);
    // Saved at once, because the append may allocate and change errno.
    const int error = errno;
    result.append(chunk, sizeof chunk - outLeft);
    if (converted != static_cast<std::size_t>(-1)) continue;
    if (error != E2BIG) return std::nullopt;  // EILSEQ or EINVAL: not all of it fits
  }
  // Shift sequences end here for stateful codesets.
  char* out = chunk;
  std::size_t outLeft = sizeof chunk;
  if (iconv(converter.handle(), nullptr, nullptr, &out, &outLeft) == static_cast<std::size_t>(-1)) {
    return std::nullopt;
  }
  result.append(chunk, sizeof chunk - outLeft);
  return result;
}

}  // namespace

void useUserLocale() { std::setlocale(LC_CTYPE, ""); }

std::string toEncoding(std::string_view utf8, std::string_view codeset) {
  if (codeset.empty() || isUtf8(codeset) || isAscii(utf8)) return std::string(utf8);
  std::optional<std::string> converted = convertAll(utf8, std::string(codeset));
  return converted ? std::move(*converted) : std::string(utf8);
}

std::string toUserEncoding(std::string_view utf8) {
  const char* codeset = nl_langinfo(CODESET);
  return toEncoding(utf8, codeset == nullptr ? "" : codeset);
}

void printUser(std::ostream& out, std::string_view utf8) { out << toUserEncoding(utf8); }

}  // namespace pavex::tools
