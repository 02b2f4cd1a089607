// Console text in the user's encoding. Our programs keep their texts as UTF-8 in the
// source; a terminal under a GBK or GB18030 locale gets GBK bytes, any other gets UTF-8.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

namespace pavex::tools {

// Takes the character encoding from the environment (LC_ALL, LC_CTYPE, LANG). Only the
// character type category is set, so number parsing and printing stay in the "C" form.
void useUserLocale();

// True for the codesets whose terminals expect GBK bytes ("GBK", "GB18030", any case).
bool codesetWantsGbk(std::string_view codeset);

// UTF-8 text converted for a terminal of `codeset`. Characters GBK cannot hold become '?'.
std::string toEncoding(std::string_view utf8, std::string_view codeset);

// UTF-8 text converted for the current locale's codeset (after useUserLocale()).
std::string toUserEncoding(std::string_view utf8);

// Writes UTF-8 text to `out` in the user's encoding.
void printUser(std::ostream& out, std::string_view utf8);

}  // namespace pavex::tools
