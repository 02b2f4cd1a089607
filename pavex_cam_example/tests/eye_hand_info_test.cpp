// The reader of eye_hand_info.txt: file contents against the parsed result or the message.
#include "eye_hand_info.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pavex/test_support/temporary_folder.h"

namespace pavex::example {
namespace {

constexpr const char* kRows = "1 0 0 10\n0 1 0 20\n0 0 1 30\n0 0 0 1\n";

// The case's name as a test name: letters and digits, the rest as underscores.
template <typename Case>
std::string caseName(const ::testing::TestParamInfo<Case>& param) {
  // GoogleTest takes only letters, digits and underscores here and needs unique names, so two
  // cases of one table must not differ in punctuation alone. "ip is not trimmed" becomes
  // "ip_is_not_trimmed".
  std::string name = param.param.name;
  for (char& ch : name) {
    // isalnum is undefined for negative values, which a plain char can hold, hence the cast.
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  return name;
}

struct Accepted {
  const char* name;
  std::string contents;
  std::string ip;
  bool grayToRgb;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// Accepted; otherwise a failure prints the struct's raw bytes.
void PrintTo(const Accepted& c, std::ostream* os) { *os << c.name; }

class AcceptedFile : public ::testing::TestWithParam<Accepted> {};

TEST_P(AcceptedFile, GivesIpPoseAndDirection) {
  const Accepted& c = GetParam();
  std::istringstream in(c.contents);
  std::ostringstream out, err;
  EyeHandInfo info;
  // Starts at the opposite of the expected flag, so a reader that succeeds without setting it
  // fails the test.
  info.grayToRgb = !c.grayToRgb;

  ASSERT_TRUE(readEyeHandInfo(in, info, out, err)) << err.str();
  EXPECT_EQ(err.str(), "");
  EXPECT_EQ(info.ip, c.ip);
  EXPECT_EQ(info.grayToRgb, c.grayToRgb);
  // These checks are fatal because at<float> below would read wrong or out-of-range memory if the
  // type or size were different.
  ASSERT_EQ(info.pose.type(), CV_32F);
  ASSERT_EQ(info.pose.rows, 4);
  // A fifth column may be kept in the pose; only the first four are compared.
  ASSERT_GE(info.pose.cols, 4);
  const float expected[4][4] = {{1, 0, 0, 10}, {0, 1, 0, 20}, {0, 0, 1, 30}, {0, 0, 0, 1}};
  for (int r = 0; r < 4; ++r) {
    for (int col = 0; col < 4; ++col) {
      EXPECT_EQ(info.pose.at<float>(r, col), expected[r][col]) << r << "," << col;
    }
  }
}

// Each text must give the same pose despite its form: "1 0 0 10 mm" counts as four numbers, and -0
// and +30 compare equal to 0 and 30. Blanks and capitals are tolerated in the direction value,
// while the ip keeps its blanks.
INSTANTIATE_TEST_SUITE_P(
    Table, AcceptedFile,
    ::testing::Values(
        Accepted{"plain", std::string("127.0.0.5\n") + kRows + "gray_to_rgb: true\n", "127.0.0.5",
                 true},
        Accepted{"capital value with blanks around it",
                 std::string("10.0.0.1\n") + kRows + "gray_to_rgb:  TRUE  \n", "10.0.0.1", true},
        Accepted{"tab before the value, no final line feed",
                 std::string("10.0.0.1\n") + kRows + "gray_to_rgb:\tfalse", "10.0.0.1", false},
        Accepted{"blanks around the whole line",
                 std::string("10.0.0.1\n") + kRows + " \t gray_to_rgb:False \t\n", "10.0.0.1",
                 false},
        Accepted{"empty ip line is kept empty", std::string("\n") + kRows + "gray_to_rgb:true\n",
                 "", true},
        Accepted{"ip is not trimmed", std::string(" 10.0.0.1 \n") + kRows + "gray_to_rgb:true\n",
                 " 10.0.0.1 ", true},
        Accepted{"lines written with CR LF",
                 "10.0.0.1\r\n1 0 0 10\r\n0 1 0 20\r\n0 0 1 30\r\n0 0 0 1\r\ngray_to_rgb: "
                 "true\r\n",
                 "10.0.0.1", true},
        Accepted{"numbers end at the first text, lines after 6 ignored",
                 "10.0.0.1\n1 0 0 10 mm\n0 1 0 20 # y\n0 0 1 30\n0 0 0 1\ngray_to_rgb: "
                 "false\nanything\nGRAY_TO_RGB: nonsense\n",
                 "10.0.0.1", false},
        Accepted{"decimal and exponent forms, five columns",
                 "10.0.0.1\n1.0 0 -0 1e1 7\n0 1 0 2.0e+01 7\n0 0 1 +30 7\n0 0 0 1 7\n"
                 "gray_to_rgb: true\n",
                 "10.0.0.1", true}),
    caseName<Accepted>);

struct Rejected {
  const char* name;
  std::string contents;
  std::string message;  // the whole of standard error
};

void PrintTo(const Rejected& c, std::ostream* os) { *os << c.name; }

class RejectedFile : public ::testing::TestWithParam<Rejected> {};

TEST_P(RejectedFile, WritesItsMessageToStandardError) {
  const Rejected& c = GetParam();
  std::istringstream in(c.contents);
  std::ostringstream out, err;
  EyeHandInfo info;
  EXPECT_FALSE(readEyeHandInfo(in, info, out, err));
  // Compares the whole stream, so a second message or a missing line feed also fails.
  EXPECT_EQ(err.str(), c.message + "\n");
  EXPECT_EQ(out.str().find(c.message), std::string::npos) << "message leaked to stdout";
}

// A std::string, so that kIp + "..." concatenates; two string literals cannot be added.
const std::string kIp = "127.0.0.5\n";

INSTANTIATE_TEST_SUITE_P(
    Table, RejectedFile,
    ::testing::Values(
        Rejected{"empty file", "", "文件为空或缺少IP行"},
        Rejected{"ip line only", kIp, "文件中矩阵行数不足4行"},
        Rejected{"three matrix rows", kIp + "1 0 0 0\n0 1 0 0\n0 0 1 0\n", "文件中矩阵行数不足4行"},
        Rejected{"comma separated row", kIp + "1 0 0 0\n1, 0, 0, 0\n0 0 1 0\n0 0 0 1\n",
                 "矩阵各行列数不一致"},
        Rejected{"row with an extra number", kIp + "1 0 0 0\n0 1 0 0\n0 0 1 0 9\n0 0 0 1\n",
                 "矩阵各行列数不一致"},
        Rejected{"text only second row", kIp + "1 0 0 0\nrow two\n0 0 1 0\n0 0 0 1\n",
                 "第 3 行为空"},
        Rejected{"empty first row", kIp + "\n0 1 0 0\n0 0 1 0\n0 0 0 1\n", "第 2 行为空"},
        Rejected{"blank fourth row", kIp + "1 0 0 0\n0 1 0 0\n0 0 1 0\n  \t\n", "第 5 行为空"},
        Rejected{"three columns", kIp + "1 0 0\n0 1 0\n0 0 1\n0 0 0\ngray_to_rgb: true\n",
                 "矩阵列数不足4列"},
        Rejected{"missing direction line", kIp + kRows, "缺少 gray_to_rgb 行"},
        Rejected{"capital key", kIp + kRows + "GRAY_TO_RGB: true\n",
                 "gray_to_rgb 行格式错误: GRAY_TO_RGB: true"},
        Rejected{"key without colon", kIp + kRows + "  gray_to_rgb  \n",
                 "gray_to_rgb 行格式错误: gray_to_rgb"},
        Rejected{"empty direction line", kIp + kRows + "\n", "gray_to_rgb 行格式错误: "},
        Rejected{"other value", kIp + kRows + "gray_to_rgb: Yes\n", "gray_to_rgb 值错误: yes"},
        Rejected{"value with trailing text", kIp + kRows + "gray_to_rgb: TRUE 1\n",
                 "gray_to_rgb 值错误: true 1"},
        Rejected{"no value", kIp + kRows + "gray_to_rgb:   \n", "gray_to_rgb 值错误: "}),
    caseName<Rejected>);

// The direction line is echoed with its outer blanks, as it stood before trimming.
TEST(EyeHandInfoReader, EchoesTheIpAndEveryLineItReads) {
  std::istringstream in("10.0.0.1\n1 0 0 10\n0 1 0 20\n0 0 1 30\n0 0 0 1\n gray_to_rgb: true \n");
  std::ostringstream out, err;
  EyeHandInfo info;
  ASSERT_TRUE(readEyeHandInfo(in, info, out, err));
  EXPECT_EQ(out.str(),
            "ip: 10.0.0.1\nline: 1 0 0 10\nline: 0 1 0 20\nline: 0 0 1 30\nline: 0 0 0 1\n"
            "line:  gray_to_rgb: true \n");
}

// The row "x" holds no number, yet it is echoed before the failure; the three lines after it are
// not.
TEST(EyeHandInfoReader, EchoStopsAtTheRejectedLine) {
  std::istringstream in("10.0.0.1\n1 0 0 10\nx\n0 0 1 30\n0 0 0 1\ngray_to_rgb: true\n");
  std::ostringstream out, err;
  EyeHandInfo info;
  ASSERT_FALSE(readEyeHandInfo(in, info, out, err));
  EXPECT_EQ(out.str(), "ip: 10.0.0.1\nline: 1 0 0 10\nline: x\n");
}

TEST(EyeHandInfoReader, NarrowsValuesToSinglePrecision) {
  std::istringstream in("ip\n0.1 1e300 -1e300 3.4e38\n0 1 0 0\n0 0 1 0\n0 0 0 1\ngray_to_rgb:true");
  std::ostringstream out, err;
  EyeHandInfo info;
  ASSERT_TRUE(readEyeHandInfo(in, info, out, err)) << err.str();
  EXPECT_EQ(info.pose.at<float>(0, 0), 0.1f);
  EXPECT_EQ(info.pose.at<float>(0, 1), INFINITY);
  EXPECT_EQ(info.pose.at<float>(0, 2), -INFINITY);
  EXPECT_EQ(info.pose.at<float>(0, 3), 3.4e38f);
}

// GoogleTest builds a new fixture object for each test, so each gets its own folder_.
class EyeHandInfoFile : public ::testing::Test {
 protected:
  test_support::TemporaryFolder folder_;
};

TEST_F(EyeHandInfoFile, ReadsAFileByPath) {
  const auto path = folder_.path() / "eye_hand_info.txt";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before it is read.
  std::ofstream(path) << "127.0.0.9\n" << kRows << "gray_to_rgb: false\n";
  std::ostringstream out, err;
  EyeHandInfo info;
  ASSERT_TRUE(readEyeHandInfo(path.string(), info, out, err)) << err.str();
  EXPECT_EQ(info.ip, "127.0.0.9");
  EXPECT_FALSE(info.grayToRgb);
  EXPECT_EQ(info.pose.at<float>(2, 3), 30.0f);
}

TEST_F(EyeHandInfoFile, MissingFileNamesThePath) {
  // Nothing creates this file, so opening it must fail before anything is echoed.
  const std::string path = (folder_.path() / "absent.txt").string();
  std::ostringstream out, err;
  EyeHandInfo info;
  EXPECT_FALSE(readEyeHandInfo(path, info, out, err));
  EXPECT_EQ(err.str(), "无法打开文件: " + path + "\n");
  EXPECT_EQ(out.str(), "");
}

}  // namespace
}  // namespace pavex::example
