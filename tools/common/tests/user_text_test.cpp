#include "pavex/tools/user_text.h"

#include <gtest/gtest.h>

namespace {

TEST(UserText, CodesetsThatWantGbk) {
  struct Case {
    const char* codeset;
    bool gbk;
  };
  const Case cases[] = {{"GBK", true},     {"gbk", true},    {"GB18030", true},
                        {"gb18030", true}, {"UTF-8", false}, {"ANSI_X3.4-1968", false},
                        {"GB2312", false}, {"", false},      {"GBKX", false}};
  for (const Case& c : cases)
    EXPECT_EQ(pavex::tools::codesetWantsGbk(c.codeset), c.gbk) << c.codeset;
}

TEST(UserText, ChineseBecomesGbkBytesUnderGbkOnly) {
  // 采集 in GBK is B2 C9 BC AF; ASCII passes through, and the full-width brackets too.
  EXPECT_EQ(pavex::tools::toEncoding("a采集（b）", "GBK"),
            "a\xB2\xC9\xBC\xAF\xA3\xA8"
            "b\xA3\xA9");
  EXPECT_EQ(pavex::tools::toEncoding("a采集", "GB18030"), "a\xB2\xC9\xBC\xAF");
  EXPECT_EQ(pavex::tools::toEncoding("a采集", "UTF-8"), "a采集");
}

TEST(UserText, WhatGbkCannotHoldBecomesAQuestionMark) {
  // An emoji and a broken UTF-8 lead byte; the text around them survives.
  EXPECT_EQ(pavex::tools::toEncoding("x\xF0\x9F\x98\x80y", "GBK"), "x?y");
  EXPECT_EQ(pavex::tools::toEncoding("x\xE9y采", "GBK"), "x?y\xB2\xC9");
}

}  // namespace
