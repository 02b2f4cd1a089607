#include "pavex/tools/user_text.h"

#include <gtest/gtest.h>

namespace {

using pavex::tools::toEncoding;

TEST(UserText, ChineseIsWrittenInEveryCodesetThatHoldsIt) {
  struct Case {
    const char* text;
    const char* codeset;
    std::string expected;
  };
  // 采集 is B2 C9 BC AF in the GB family; （ ） are A3 A8 and A3 A9. 相機 (traditional) is
  // AC DB BE F7 in BIG5, which lacks the simplified 图.
  const Case cases[] = {
      {"a采集（b）", "GBK",
       "a\xB2\xC9\xBC\xAF\xA3\xA8"
       "b\xA3\xA9"},
      {"a采集（b）", "GB2312",
       "a\xB2\xC9\xBC\xAF\xA3\xA8"
       "b\xA3\xA9"},
      {"a采集", "gb18030", "a\xB2\xC9\xBC\xAF"},
      {"相機", "BIG5", "\xAC\xDB\xBE\xF7"},
      {"a采集", "UTF-8", "a采集"},
      {"a采集", "utf8", "a采集"},
      {"plain", "ANSI_X3.4-1968", "plain"},
  };
  for (const Case& c : cases) EXPECT_EQ(toEncoding(c.text, c.codeset), c.expected) << c.codeset;
}

TEST(UserText, ATextTheCodesetCannotHoldWhollyStaysUtf8) {
  const char* const texts[] = {
      "图片",                  // simplified: not in BIG5
      "采集\xF0\x9F\x98\x80",  // an emoji after text GBK holds: no half-converted mix
      "x\xE9y采",              // broken UTF-8
  };
  for (const char* text : texts) {
    EXPECT_EQ(toEncoding(text, "BIG5"), text);
    EXPECT_EQ(toEncoding(text, "ANSI_X3.4-1968"), text);  // the C locale
  }
  EXPECT_EQ(toEncoding("采集\xF0\x9F\x98\x80", "GBK"), "采集\xF0\x9F\x98\x80");
  EXPECT_EQ(toEncoding("x\xE9y采", "GB2312"), "x\xE9y采");
  EXPECT_EQ(toEncoding("采集", "NO-SUCH-CODESET"), "采集");
  EXPECT_EQ(toEncoding("", "GB2312"), "");
}

}  // namespace
