// Console text in the user's character set. Our programs keep their texts as UTF-8 in the
// source; each text is written in the locale's codeset (GB2312, GBK, GB18030, BIG5, ...)
// when that set can hold all of it, and as UTF-8 otherwise.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

namespace pavex::tools {

// Takes the character encoding from the environment (LC_ALL, LC_CTYPE, LANG). Only the
// character type category is set, so number parsing and printing stay in the "C" form.
void useUserLocale();

// UTF-8 text converted to `codeset` (a name iconv knows, as nl_langinfo(CODESET) gives it).
// The text stays UTF-8 when the codeset is UTF-8 or unknown to iconv, when the codeset
// cannot hold every character of it, or when it is not valid UTF-8.
std::string toEncoding(std::string_view utf8, std::string_view codeset);

// UTF-8 text converted for the current locale's codeset (after useUserLocale()).
std::string toUserEncoding(std::string_view utf8);

// Writes UTF-8 text to `out` in the user's character set.
void printUser(std::ostream& out, std::string_view utf8);

}  // namespace pavex::tools
