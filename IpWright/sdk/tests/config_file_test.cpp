/*
 * Checks how the device tables in ipcfg are filled from a configuration file, and how the default
 * logger is set up. Reading a file either replaces the tables and the ports in force, or leaves
 * all of them as they were and logs that. The tables and the logger are shared by the whole
 * process, so the fixture resets the tables around each of its tests, and console output is
 * switched off again after use.
 */
#include <easylogging++.h>
#include <gtest/gtest.h>

#include "ipwright/network.h"
#include "pavex/test_support/temporary_folder.h"

namespace ipwright {
namespace {

using pavex::test_support::ScopedWorkingDirectory;
using pavex::test_support::TemporaryFolder;
using Names = std::vector<std::string>;
using Ports = std::vector<int>;

class ConfigFileTest : public ::testing::Test {
 protected:
  // Resetting before as well as after keeps a test independent of whatever ran earlier in the same
  // process, including tests without this fixture.
  void SetUp() override { reset_device_tables(); }
  void TearDown() override { reset_device_tables(); }

  bool readFile(const std::string& content) {
    dir_.write("ipwright_info.cfg", content);
    return read_config_file((dir_ / "ipwright_info.cfg").string());
  }

  TemporaryFolder dir_;
};

// False is the answer for an absent file; a file that exists but is faulty still gives true, as
// the test of faulty files shows.
TEST_F(ConfigFileTest, AbsentFileKeepsTheBuiltInEntry) {
  EXPECT_FALSE(read_config_file((dir_ / "ipwright_info.cfg").string()));
  EXPECT_EQ(ipcfg::DEVICE_COUNT, 1);
  EXPECT_EQ(ipcfg::DEVICE_INDEX, 0);
  EXPECT_EQ(ipcfg::DEVICE_NAMES, Names{"DEVICE_NAME"});
  EXPECT_EQ(ipcfg::DEVICE_MODELS, Names{"DEVICE_MODEL"});
  EXPECT_EQ(ipcfg::CLIENT_PORT, 8081);
  EXPECT_EQ(ipcfg::SERVER_PORT, 8082);
}

// The tokens are the entry count, the selected index, then name, model, client port and server
// port for each entry. Line ends carry no meaning.
TEST_F(ConfigFileTest, SixTokensInAnyWhiteSpaceMakeOneEntry) {
  EXPECT_TRUE(readFile("1\t0\n\n  A   B\r\n9001\n9002"));
  EXPECT_EQ(ipcfg::DEVICE_COUNT, 1);
  EXPECT_EQ(ipcfg::DEVICE_NAMES, Names{"A"});
  EXPECT_EQ(ipcfg::DEVICE_MODELS, Names{"B"});
  EXPECT_EQ(ipcfg::CLIENT_PORTS, Ports{9001});
  EXPECT_EQ(ipcfg::SERVER_PORTS, Ports{9002});
  EXPECT_EQ(ipcfg::CLIENT_PORT, 9001);
  EXPECT_EQ(ipcfg::SERVER_PORT, 9002);
}

TEST_F(ConfigFileTest, IndexSelectsTheEntryWhosePortsAreInForce) {
  EXPECT_TRUE(readFile("2 1\nE0 M0 8081 8082\nE1 M1 9001abc 9002\n"));
  EXPECT_EQ(ipcfg::DEVICE_COUNT, 2);
  EXPECT_EQ(ipcfg::DEVICE_INDEX, 1);
  EXPECT_EQ(ipcfg::DEVICE_NAMES, (Names{"E0", "E1"}));
  EXPECT_EQ(ipcfg::CLIENT_PORTS, (Ports{8081, 9001}));  // digits up to the first other character
  EXPECT_EQ(ipcfg::CLIENT_PORT, 9001);
  EXPECT_EQ(ipcfg::SERVER_PORT, 9002);

  select_device_ports(0);
  EXPECT_EQ(ipcfg::CLIENT_PORT, 8081);
  // With two entries only 0 and 1 are valid, so both calls must leave the ports of entry 0 in
  // force.
  select_device_ports(2);  // names no entry: nothing changes
  select_device_ports(-1);
  EXPECT_EQ(ipcfg::CLIENT_PORT, 8081);
  EXPECT_EQ(ipcfg::SERVER_PORT, 8082);
}

TEST_F(ConfigFileTest, AFaultyFileKeepsThePreviousValuesAndSaysSo) {
  // With a count of 2 the index may be 0 or 1, so 5 and -1 both fail. 70000 is above 65535, the
  // highest port. The last row announces 2000000000 entries but holds only one.
  const char* const faulty[] = {
      "",
      "1",
      "0 0",
      "-1 0 A B 1 2",
      "2 5\nE0 M0 1 2\nE1 M1 3 4\n",  // index names no entry
      "2 -1\nE0 M0 1 2\nE1 M1 3 4\n",
      "2 0\nE0 M0 1 2\n",  // fewer entries than counted
      "1 0 A B 9001",
      "1 0 A B 70000 9002",  // not a port
      "1 0 A B -1 9002",
      "2000000000 0 A B 1 2",
  };
  // Log files with a relative name land in the temporary folder. The fixture owns that folder, so
  // it outlives this object.
  ScopedWorkingDirectory inDir(dir_.path());
  logToStandardOutput(true);  // to read the log lines here
  for (const char* content : faulty) {
    // Loaded again for every row, so one row cannot hide the damage of another. Index 1 and ports
    // other than the built-in 8081 and 8082 show that the values were kept, not reset.
    ASSERT_TRUE(readFile("2 1 E0 M0 7001 7002 E1 M1 7101 7102"));
    ::testing::internal::CaptureStdout();
    // True only says that the file was there. The refusal shows in the log line and in the
    // unchanged tables.
    EXPECT_TRUE(readFile(content)) << content;
    const std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("keeping previous settings"), std::string::npos) << content << ": " << log;
    EXPECT_EQ(ipcfg::DEVICE_COUNT, 2) << content;
    EXPECT_EQ(ipcfg::DEVICE_INDEX, 1) << content;
    EXPECT_EQ(ipcfg::DEVICE_NAMES, (Names{"E0", "E1"})) << content;
    EXPECT_EQ(ipcfg::SERVER_PORTS, (Ports{7002, 7102})) << content;
    EXPECT_EQ(ipcfg::CLIENT_PORT, 7101) << content;
    EXPECT_EQ(ipcfg::SERVER_PORT, 7102) << content;
  }
  logToStandardOutput(false);
}

TEST(Logging, DefaultLoggerWritesIpwrightLogAndNeverTheConsoleUnlessAToolAsks) {
  TemporaryFolder dir;
  // Declared after the folder, so it is destroyed first, while the folder still exists.
  ScopedWorkingDirectory inDir(dir.path());
  configureLogging();
  // With false the logger is not created when it is missing, so the null check below can really
  // fail.
  el::Logger* logger = el::Loggers::getLogger("default", false);
  ASSERT_NE(logger, nullptr);
  el::base::TypedConfigurations* typed = logger->typedConfigurations();
  for (const el::Level level : {el::Level::Info, el::Level::Error, el::Level::Fatal}) {
    EXPECT_EQ(typed->logFormat(level).userFormat(), "%datetime %level [%logger] %msg");
    EXPECT_TRUE(typed->toFile(level));
    EXPECT_FALSE(typed->toStandardOutput(level));
    // 10485760 bytes are 10 * 1024 * 1024, that is 10 MiB.
    EXPECT_EQ(typed->maxLogFileSize(level), 10485760u);
    EXPECT_EQ(typed->logFlushThreshold(level), 0u);
  }
  EXPECT_EQ(typed->logFormat(el::Level::Debug).userFormat(),
            "%datetime %level [%logger] [%user@%host] [%func] [%loc] %msg");
  EXPECT_EQ(typed->logFormat(el::Level::Verbose).userFormat(),
            "%datetime %level-%vlevel [%logger] %msg");
  EXPECT_EQ(typed->logFormat(el::Level::Trace).userFormat(),
            "%datetime %level [%logger] [%func] [%loc] %msg");
  EXPECT_EQ(typed->filename(el::Level::Info), "ipwright.log");
  EXPECT_TRUE(typed->performanceTracking(el::Level::Info));

  logToStandardOutput(true);
  // The configurations are fetched again here, because Easylogging++ builds a new object when a
  // logger is reconfigured; the typed pointer from above must not be used after the switch.
  EXPECT_TRUE(logger->typedConfigurations()->toStandardOutput(el::Level::Info));
  logToStandardOutput(false);
  EXPECT_FALSE(logger->typedConfigurations()->toStandardOutput(el::Level::Info));
}

}  // namespace
}  // namespace ipwright
