// The example program run as a user runs it: a folder with eye_hand_info.txt, an emulated
// camera on its own loopback address, and the program's output and exit status.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <opencv2/core.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "pavex/emulator/camera_device.h"
#include "pavex/emulator/command_server.h"
#include "pavex/protocol/command_codes.h"
#include "pavex/test_support/child_process.h"
#include "pavex/test_support/locale_builder.h"
#include "pavex/test_support/temporary_folder.h"

namespace pavex::example {
namespace {

using emulator::CameraDevice;
using emulator::CommandServer;
using protocol::CommandCode;
using test_support::ProgramRun;
using test_support::TemporaryFolder;

// Each test writes an input file into a temporary folder, runs the compiled example there as a
// separate process and checks its exit status, its two output streams and the requests the
// emulated camera recorded. The camera lives in the test process, so its calibration is at hand to
// work out the expected pose in double precision, independently of the library. Faults have to be
// injected and the file written before run(), which returns only when the program has ended. The
// rejection cases share one parameterised test, and the last test repeats the main outputs under
// Chinese character sets.
const std::string kProgram = PAVEX_CAM_EXAMPLE_PATH;
// These texts must match the program's own byte for byte; they are compared as UTF-8, which is why
// the default environment selects a UTF-8 locale.
const std::string kUsage = "请按照以下格式运行：程序名 eye_hand_info.txt";
const std::string kConnectFailed = "相机连接失败，请确认相机未被占用，或请确认ip是否正确：";
// The line break belongs to the heading, so the text after a match starts directly with the first
// result row.
const std::string kResultHeading = "转换结果\n";
const std::map<std::string, std::string> kUtf8Locale{{"LC_ALL", "C.UTF-8"}};
constexpr int kFailureStatus = 255;  // -1 as the shell sees it

// A hand-eye pose that turns about every axis, so a transposed rotation or a wrong sign
// shows in every entry.
cv::Matx44f handEyePose() {
  const double a = 30 * CV_PI / 180, b = -20 * CV_PI / 180;
  const cv::Matx33d rz(std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a), 0, 0, 0, 1);
  const cv::Matx33d rx(1, 0, 0, 0, std::cos(b), -std::sin(b), 0, std::sin(b), std::cos(b));
  // The product has 0.5 at (1, 0) but about -0.47 at (0, 1), so swapping rows and columns changes
  // the sign as well as the size.
  const cv::Matx33d r = rz * rx;
  const double t[3] = {100.5, -50.25, 400};
  cv::Matx44f pose = cv::Matx44f::eye();
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) pose(i, j) = static_cast<float>(r(i, j));
    pose(i, 3) = static_cast<float>(t[i]);
  }
  return pose;
}

// Nine significant digits give every float back exactly.
std::string infoFile(const std::string& ip, const cv::Matx44f& pose, bool grayToRgb) {
  std::ostringstream text;
  text << ip << "\n";
  // The longest "%.9g" text of a finite float has 15 characters, such as -1.23456789e-38, so 32
  // bytes leave ample room.
  char number[32];
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      std::snprintf(number, sizeof number, "%.9g", static_cast<double>(pose(r, c)));
      text << (c ? " " : "") << number;
    }
    text << "\n";
  }
  text << "gray_to_rgb: " << (grayToRgb ? "true" : "false") << "\n";
  return text.str();
}

// The four result rows after the result heading.
std::optional<cv::Matx44d> printedResult(const std::string& output) {
  // Gives no value when the heading is missing, a row is missing, or a row does not hold exactly
  // four numbers. Text after the fourth row is not looked at.
  const auto heading = output.find(kResultHeading);
  if (heading == std::string::npos) return std::nullopt;
  std::istringstream rows(output.substr(heading + kResultHeading.size()));
  cv::Matx44d result;
  for (int r = 0; r < 4; ++r) {
    std::string line;
    if (!std::getline(rows, line)) return std::nullopt;
    std::istringstream values(line);
    for (int c = 0; c < 4; ++c) {
      if (!(values >> result(r, c))) return std::nullopt;
    }
    // Extraction succeeds only if something other than blanks follows the fourth number, so a
    // fifth column is refused.
    std::string rest;
    if (values >> rest) return std::nullopt;
  }
  return result;
}

// Gray to RGB camera frame, X_rgb = R X_gray + T, as a homogeneous matrix in double.
cv::Matx44d grayToRgbMotion(const CameraCalibParam& calibration) {
  cv::Matx44d motion = cv::Matx44d::eye();
  for (int i = 0; i < 3; ++i) {
    // The calibration stores its rotation row by row: entry (1, 2) is element 5.
    for (int j = 0; j < 3; ++j) motion(i, j) = calibration.rotation_matrix[i * 3 + j];
    motion(i, 3) = calibration.translation_matrix[i];
  }
  return motion;
}

// Six significant digits in the print, single precision in the library.
void expectPoseNear(const cv::Matx44d& printed, const cv::Matx44d& expected) {
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      // The relative part covers the rounding of large values and the absolute part covers zeros.
      // An expected 400 allows a difference of 0.00401, while printing it with six digits rounds
      // by at most 0.0005; an expected 0 allows 0.00001.
      EXPECT_NEAR(printed(r, c), expected(r, c), 1e-5 + 1e-5 * std::abs(expected(r, c)))
          << "row " << r << ", column " << c;
    }
  }
}

// Converts UTF-8 text to `charset`. An unknown character set or a character it lacks gives an
// empty string, so callers should check for that before they search with the result.
std::string toCharset(const std::string& utf8, const char* charset) {
  iconv_t converter = iconv_open(charset, "UTF-8");
  if (converter == reinterpret_cast<iconv_t>(-1)) return {};
  std::string input = utf8;
  // Twice the input size is enough for the character sets used here: a Chinese character takes
  // three bytes in UTF-8 and two in GBK or GB2312.
  std::string output(input.size() * 2, '\0');
  char* in = input.data();
  char* out = output.data();
  std::size_t inLeft = input.size(), outLeft = output.size();
  const std::size_t converted = iconv(converter, &in, &inLeft, &out, &outLeft);
  iconv_close(converter);
  if (converted == static_cast<std::size_t>(-1)) return {};
  // iconv() lowers outLeft by what it writes. The result heading has 13 bytes in UTF-8, so the
  // buffer has 26; 17 are left over and 9 remain as the text.
  output.resize(output.size() - outLeft);
  return output;
}

// Gives every test its own folder and camera. server_ is started on device_ and declared after it,
// so the server is destroyed first.
class ExampleProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = CommandServer::startOnFreeLoopback(device_);
    ASSERT_NE(server_, nullptr) << "no free loopback address for the emulated camera";
  }

  void writeInfo(const std::string& contents) {
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the program starts. A second call replaces the earlier contents.
    std::ofstream(folder_.path() / "eye_hand_info.txt", std::ios::binary) << contents;
  }

  // Passes the program path as the first argument, followed by `arguments`. The file name is
  // relative and is found because the program runs in folder_.
  ProgramRun run(const std::vector<std::string>& arguments = {"eye_hand_info.txt"},
                 const std::map<std::string, std::string>& environment = kUtf8Locale) {
    std::vector<std::string> argv{kProgram};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return test_support::runProgram(argv, folder_.path(), environment);
  }

  TemporaryFolder folder_;
  CameraDevice device_;
  std::unique_ptr<CommandServer> server_;
};

TEST_F(ExampleProgram, ConvertsFromTheGrayToTheColourCamera) {
  const cv::Matx44f pose = handEyePose();
  writeInfo(infoFile(server_->ip(), pose, true));

  const ProgramRun result = run();

  ASSERT_TRUE(result.finished);
  EXPECT_EQ(result.exitStatus, 0) << result.errors;
  EXPECT_EQ(result.output.find(kConnectFailed), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("输入的T为：["), std::string::npos);
  EXPECT_NE(result.output.find("将黑白相机坐标系转换到彩色相机坐标系\n"), std::string::npos);
  const auto printed = printedResult(result.output);
  ASSERT_TRUE(printed) << result.output;
  // The pose maps gray camera coordinates outside; the new one must do so from the colour
  // camera's, through X_gray = E^-1 X_rgb.
  const cv::Matx44d expected =
      cv::Matx44d(pose) * grayToRgbMotion(device_.calibration()).inv(cv::DECOMP_LU);
  expectPoseNear(*printed, expected);
  // The program calls disconnect() itself before it destroys the camera object; a second request
  // on destruction would break this count.
  EXPECT_EQ(server_->requestsFor(CommandCode::kDisconnect).size(), 1u);
}

TEST_F(ExampleProgram, ConvertsFromTheColourToTheGrayCamera) {
  const cv::Matx44f pose = handEyePose();
  writeInfo(infoFile(server_->ip(), pose, false));

  const ProgramRun result = run();

  ASSERT_TRUE(result.finished);
  EXPECT_EQ(result.exitStatus, 0) << result.errors;
  EXPECT_EQ(result.output.find(kConnectFailed), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("将彩色相机坐标系转换到黑白相机坐标系\n"), std::string::npos);
  const auto printed = printedResult(result.output);
  ASSERT_TRUE(printed) << result.output;
  // Here the pose takes colour camera coordinates. With X_rgb = E X_gray the new pose is the old
  // one times E, without the inverse of the opposite direction.
  const cv::Matx44d expected = cv::Matx44d(pose) * grayToRgbMotion(device_.calibration());
  expectPoseNear(*printed, expected);
  EXPECT_EQ(server_->requestsFor(CommandCode::kDisconnect).size(), 1u);
}

TEST_F(ExampleProgram, ReportsAFailedConnectionAndConvertsWithoutCalibration) {
  emulator::Fault refuse;
  refuse.replyCode = protocol::toWire(protocol::ReplyCode::kRejected);
  // The camera stays reachable but answers the connect request with a rejection, so connect()
  // fails on the reply and not on a missing host.
  server_->injectFault(CommandCode::kConnect, refuse);
  const cv::Matx44f pose = handEyePose();
  writeInfo(infoFile(server_->ip(), pose, true));

  const ProgramRun result = run();

  ASSERT_TRUE(result.finished);
  // A failed connection is only reported: the program goes on, converts and still ends with 0.
  EXPECT_EQ(result.exitStatus, 0) << result.errors;
  EXPECT_NE(result.output.find(kConnectFailed + server_->ip() + "\n"), std::string::npos)
      << result.output;
  // With no calibration the rotation comes out zero and the translation unchanged.
  cv::Matx44d expected = cv::Matx44d::zeros();
  for (int i = 0; i < 3; ++i) expected(i, 3) = pose(i, 3);
  // The program prints the bottom row as the constants 0 0 0 1, whatever the calibration.
  expected(3, 3) = 1;
  const auto printed = printedResult(result.output);
  ASSERT_TRUE(printed) << result.output;
  expectPoseNear(*printed, expected);
}

TEST_F(ExampleProgram, PrintsTheInputAndTheResultInTheirLayout) {
  emulator::Fault refuse;
  refuse.replyCode = protocol::toWire(protocol::ReplyCode::kRejected);
  server_->injectFault(CommandCode::kConnect, refuse);
  // The refused connection makes the result independent of the calibration. 3e3 must be echoed as
  // written but parsed as 3000, and the odd bottom row 7 8 9 1 must show in the input matrix yet
  // leave no trace in the result.
  writeInfo(server_->ip() + "\n1 0 0 10.5\n0 1 0 -20\n0 0 1 3e3\n7 8 9 1\ngray_to_rgb: false\n");

  const ProgramRun result = run();

  ASSERT_TRUE(result.finished);
  EXPECT_EQ(result.exitStatus, 0);
  const std::string ip = server_->ip();
  // The library logs to its file only: the output is the program's own, line for line.
  EXPECT_EQ(result.output,
            "ip: " + ip + "\nline: 1 0 0 10.5\nline: 0 1 0 -20\nline: 0 0 1 3e3\n" +
                "line: 7 8 9 1\nline: gray_to_rgb: false\n" + kConnectFailed + ip + "\n" +
                "输入的T为：[1, 0, 0, 10.5;\n 0, 1, 0, -20;\n 0, 0, 1, 3000;\n 7, 8, 9, 1]\n" +
                "将彩色相机坐标系转换到黑白相机坐标系\n" + kResultHeading +
                "0 0 0 10.5\n0 0 0 -20\n0 0 0 3000\n0 0 0 1\n");
  // The connection message goes to standard output, so standard error stays empty even though
  // connecting failed.
  EXPECT_EQ(result.errors, "");
}

// One row of the rejection table. `contents` is optional because an absent file and an empty one
// fail differently: the first cannot be opened, the second lacks its IP line.
struct Rejection {
  const char* name;
  std::vector<std::string> arguments;
  std::optional<std::string> contents;  // of eye_hand_info.txt; none: no file
  std::string message;                  // on standard error; empty: nothing there
};

// GoogleTest finds this function through the argument's namespace and uses it to show a case by
// name instead of as raw bytes.
void PrintTo(const Rejection& c, std::ostream* os) { *os << c.name; }

class ExampleProgramRejects : public ExampleProgram,
                              public ::testing::WithParamInterface<Rejection> {};

TEST_P(ExampleProgramRejects, WithItsMessageTheUsageAndStatusMinusOne) {
  const Rejection& c = GetParam();
  if (c.contents) {
    std::string contents = *c.contents;
    const std::string placeholder = "{ip}";
    // The server's address is known only at run time, so the table holds a placeholder. Contents
    // without one, such as the empty file, are written as they are.
    if (const auto at = contents.find(placeholder); at != std::string::npos) {
      contents.replace(at, placeholder.size(), server_->ip());
    }
    writeInfo(contents);
  }

  const ProgramRun result = run(c.arguments);

  ASSERT_TRUE(result.finished);
  EXPECT_EQ(result.exitStatus, kFailureStatus);
  // Cases with a wrong argument count never reach the reader, so they must leave standard error
  // completely empty.
  EXPECT_EQ(result.errors, c.message.empty() ? "" : c.message + "\n");
  const std::string usageLine = kUsage + "\n";
  // Without this check a shorter output would make the unsigned subtraction below wrap around and
  // substr() throw.
  ASSERT_GE(result.output.size(), usageLine.size()) << result.output;
  // Only the end is compared, since the reader has already echoed the lines it accepted before the
  // faulty one.
  EXPECT_EQ(result.output.substr(result.output.size() - usageLine.size()), usageLine);
  EXPECT_TRUE(server_->requests().empty()) << "a rejected file must not reach the camera";
}

// Four valid matrix rows, for cases whose error lies elsewhere.
const std::string kRows = "1 0 0 10\n0 1 0 20\n0 0 1 30\n0 0 0 1\n";
const std::vector<std::string> kInfoArgument{"eye_hand_info.txt"};

INSTANTIATE_TEST_SUITE_P(
    Table, ExampleProgramRejects,
    ::testing::Values(
        Rejection{"NoArgument", {}, std::nullopt, ""},
        Rejection{"TwoArguments",
                  {"eye_hand_info.txt", "more"},
                  "{ip}\n" + kRows + "gray_to_rgb: true\n",
                  ""},
        Rejection{"MissingFile", kInfoArgument, std::nullopt, "无法打开文件: eye_hand_info.txt"},
        Rejection{"CapitalKey", kInfoArgument, "{ip}\n" + kRows + "GRAY_TO_RGB: true\n",
                  "gray_to_rgb 行格式错误: GRAY_TO_RGB: true"},
        Rejection{"CommaSeparatedRow", kInfoArgument,
                  "{ip}\n1 0 0 10\n1, 0, 0, 0\n0 0 1 30\n0 0 0 1\ngray_to_rgb: true\n",
                  "矩阵各行列数不一致"},
        Rejection{"TextOnlySecondRow", kInfoArgument,
                  "{ip}\n1 0 0 10\nnone\n0 0 1 30\n0 0 0 1\ngray_to_rgb: true\n", "第 3 行为空"},
        Rejection{"EmptyFile", kInfoArgument, "", "文件为空或缺少IP行"},
        Rejection{"ThreeMatrixRows", kInfoArgument, "{ip}\n1 0 0 10\n0 1 0 20\n0 0 1 30\n",
                  "文件中矩阵行数不足4行"},
        Rejection{"NoDirectionLine", kInfoArgument, "{ip}\n" + kRows, "缺少 gray_to_rgb 行"},
        Rejection{"WrongValue", kInfoArgument, "{ip}\n" + kRows + "gray_to_rgb: yes\n",
                  "gray_to_rgb 值错误: yes"}),
    [](const ::testing::TestParamInfo<Rejection>& param) { return std::string(param.param.name); });

// Chinese Windows terminals, and Linux ones under a GBK locale, expect GBK bytes; plain
// zh_CN terminals on Linux expect GB2312 (EUC-CN).
TEST_F(ExampleProgram, WritesTheLocalesChineseCharacterSet) {
  for (const char* charset : {"GBK", "GB2312"}) {
    SCOPED_TRACE(charset);
    std::optional<test_support::Environment> chineseLocale =
        test_support::compiledLocale(folder_.path(), "zh_CN", charset);
    // Skipping leaves the whole test, so a locale that cannot be built also ends the passes after
    // it.
    if (!chineseLocale) {
      GTEST_SKIP() << "cannot compile the zh_CN." << charset
                   << " locale (localedef and the locales package)";
    }
    // The C library's setlocale keeps its copy of LOCPATH to the end; in a sanitizer build
    // that would count as the program's leak.
    const auto suppressions = folder_.path() / "leak_suppressions.txt";
    std::ofstream(suppressions) << "leak:__argz_add_sep\n";
    (*chineseLocale)["LSAN_OPTIONS"] = "print_suppressions=0:suppressions=" + suppressions.string();
    emulator::Fault refuse;
    refuse.replyCode = protocol::toWire(protocol::ReplyCode::kRejected);
    // The refusal brings the connection message into the output, so that its encoding is checked
    // too.
    server_->injectFault(CommandCode::kConnect, refuse);
    writeInfo(infoFile(server_->ip(), handEyePose(), true));

    const ProgramRun converted = run(kInfoArgument, *chineseLocale);

    ASSERT_TRUE(converted.finished);
    EXPECT_EQ(converted.exitStatus, 0);
    const std::string shownTexts[] = {kConnectFailed, "输入的T为：",
                                      "将黑白相机坐标系转换到彩色相机坐标系", kResultHeading};
    for (const std::string& text : shownTexts) {
      const std::string encoded = toCharset(text, charset);
      // An empty string would be found in any output, so a failed conversion here would make the
      // next check pass without testing anything.
      ASSERT_FALSE(encoded.empty());
      EXPECT_NE(converted.output.find(encoded), std::string::npos) << text;
      // Looks for the original bytes as well, so a text written in both encodings fails.
      EXPECT_EQ(converted.output.find(text), std::string::npos) << text << " left in UTF-8";
    }

    // Replaces the accepted file with one whose third line has a single readable number, to check
    // the encoding of the error message and the usage text.
    writeInfo(server_->ip() + "\n1 0 0 10\n1, 0, 0, 0\n0 0 1 30\n0 0 0 1\ngray_to_rgb: true\n");
    const ProgramRun rejected = run(kInfoArgument, *chineseLocale);

    ASSERT_TRUE(rejected.finished);
    EXPECT_EQ(rejected.exitStatus, kFailureStatus);
    EXPECT_EQ(rejected.errors, toCharset("矩阵各行列数不一致", charset) + "\n");
    EXPECT_NE(rejected.output.find(toCharset(kUsage, charset) + "\n"), std::string::npos);

    // A message with a number in it is one text in one character set.
    writeInfo(server_->ip() + "\n1 0 0 10\nnone\n0 0 1 30\n0 0 0 1\ngray_to_rgb: true\n");
    // The digit is put into the message at run time; comparing all of standard error shows that
    // the parts around it are converted too.
    EXPECT_EQ(run(kInfoArgument, *chineseLocale).errors, toCharset("第 3 行为空", charset) + "\n");
  }
}

}  // namespace
}  // namespace pavex::example
