// The enumeration library as an application sees it: loaded at run time, its two functions
// found under their decorated names.
#include "enumerate/enumerate.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <memory>

#include "pavex/test_support/netns_test.h"

namespace {

using UpdateDeviceList = int (*)(int, int&);
using GetAllDeviceBaseInfo = int (*)(DeviceBaseInfo*, int*);

// Opens the library for the lifetime of the object. RTLD_NOW makes the load fail at once if a
// function it needs cannot be resolved, and RTLD_LOCAL keeps its symbols out of lookups by other
// libraries.
struct LoadedLibrary {
  LoadedLibrary() {
    handle = ::dlopen(ENUMERATE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    // Looking up names with a null handle would not simply fail on glibc, where null stands for
    // the default search scope.
    if (handle == nullptr) return;
    // The decorated name encodes the signature: 18 is the length of the function's name, i an int
    // and Ri an int reference. Changing a parameter type changes the name, and this lookup then
    // yields null.
    update = reinterpret_cast<UpdateDeviceList>(::dlsym(handle, "_Z18KsUpdateDeviceListiRi"));
    getAll = reinterpret_cast<GetAllDeviceBaseInfo>(
        ::dlsym(handle, "_Z22KsGetAllDeviceBaseInfoP14DeviceBaseInfoPi"));
  }
  ~LoadedLibrary() {
    if (handle != nullptr) ::dlclose(handle);
  }
  void* handle = nullptr;
  UpdateDeviceList update = nullptr;
  GetAllDeviceBaseInfo getAll = nullptr;
};

// Applications rely on the offsets and the decorated names in binary form, so a change to either
// breaks them without a compile error.
TEST(DeviceBaseInfo, IsThreeFieldsOf64BytesAndExportedUnderDecoratedNames) {
  EXPECT_EQ(sizeof(DeviceBaseInfo), 192u);
  EXPECT_EQ(offsetof(DeviceBaseInfo, mac), 0u);
  EXPECT_EQ(offsetof(DeviceBaseInfo, ip), 64u);
  EXPECT_EQ(offsetof(DeviceBaseInfo, type), 128u);

  LoadedLibrary library;
  ASSERT_NE(library.handle, nullptr) << ::dlerror();
  EXPECT_NE(library.update, nullptr);
  EXPECT_NE(library.getAll, nullptr);
  // Nothing of the network library or its logger leaks out of it.
  EXPECT_EQ(::dlsym(library.handle, "_ZN5ipcfg11CLIENT_PORTE"), nullptr);
  EXPECT_EQ(::dlsym(library.handle, "_ZN2el4base9elStorageE"), nullptr);
}

class EnumerateNetnsTest : public pavex::test_support::NetnsTest {
 protected:
  void SetUp() override {
    NetnsTest::SetUp();
    // A skip in the base SetUp returns only from that function, so it has to be checked here
    // before the lab is used.
    if (IsSkipped()) return;
    ASSERT_NE(library_.handle, nullptr) << ::dlerror();
    cameras_ = lab_->addNamespace("cams");
    lab_->link(host_, "h0", "192.168.7.1/24", cameras_, "c0", "192.168.7.2/24");
  }

  // Records filled with a marker, so that untouched ones can be told apart.
  static std::vector<DeviceBaseInfo> markedRecords(std::size_t count) {
    std::vector<DeviceBaseInfo> records(count);
    std::memset(records.data(), 0xAB, count * sizeof(DeviceBaseInfo));
    return records;
  }
  static bool untouched(const DeviceBaseInfo& record) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(&record);
    for (std::size_t i = 0; i < sizeof record; ++i) {
      if (bytes[i] != 0xAB) return false;
    }
    return true;
  }

  // Opened when the fixture is constructed, before SetUp checks the handle.
  LoadedLibrary library_;
  std::string cameras_;
};

TEST_F(EnumerateNetnsTest, RecordsAsManyCamerasAsTheBufferHolds) {
  auto& emulator =
      lab_->startEmulator(cameras_, {"--camera", "mac=00:1a:2b:3c:4d:01,ip=192.168.7.10,type=Pavex",
                                     "--camera", "mac=00:1a:2b:3c:4d:02,ip=192.168.7.11"});
  becomeHost();

  int count = 0;
  ASSERT_EQ(library_.update(-1, count), 0);
  EXPECT_EQ(count, 2);

  const struct {
    int size;
    std::size_t written;
  } buffers[] = {{384, 2}, {200, 1}, {191, 0}, {0, 0}};
  // Only whole 192-byte records count: 384 holds two, 200 holds one and 191 none. The third record
  // lies beyond all the sizes and shows any write past the end.
  for (const auto& b : buffers) {
    std::vector<DeviceBaseInfo> records = markedRecords(3);
    int size = b.size;
    EXPECT_EQ(library_.getAll(records.data(), &size), 0);
    EXPECT_EQ(size, b.size);
    for (std::size_t i = 0; i < records.size(); ++i) {
      EXPECT_EQ(untouched(records[i]), i >= b.written) << b.size << " record " << i;
    }
    if (b.written >= 2) {
      EXPECT_STREQ(records[0].mac, "00:1a:2b:3c:4d:01");
      EXPECT_STREQ(records[0].ip, "192.168.7.10");
      EXPECT_STREQ(records[0].type, "Pavex");
      EXPECT_STREQ(records[1].mac, "00:1a:2b:3c:4d:02");
      EXPECT_STREQ(records[1].ip, "192.168.7.11");
      // The second camera was started without a type, so its record carries the configured device
      // name instead.
      EXPECT_STREQ(records[1].type, "DEVICE_NAME");
    }
  }

  // Nobody answers any more: -1, the caller's count stays, nothing is copied.
  lab_->stopEmulator(emulator);
  // A value the search could not have produced, so that an overwritten count shows.
  count = 7;
  EXPECT_EQ(library_.update(-1, count), -1);
  EXPECT_EQ(count, 7);
  std::vector<DeviceBaseInfo> records = markedRecords(2);
  int size = 384;
  // Still 0 with nothing kept, so a caller learns of the empty result only from the update call.
  EXPECT_EQ(library_.getAll(records.data(), &size), 0);
  EXPECT_TRUE(untouched(records[0]) && untouched(records[1]));
}

TEST_F(EnumerateNetnsTest, AnIndexBeyondTheConfiguredEntriesFindsNothing) {
  lab_->startEmulator(cameras_, {"--camera", "mac=00:1a:2b:3c:4d:01,ip=192.168.7.10"});
  // A single entry, so index 0 is the only valid one. Its name Zuno becomes the type below because
  // the camera reports none.
  dir_.write("ipwright_info.cfg", "1 0 Zuno Z1 8081 8082\n");
  becomeHost();
  int count = 3;
  EXPECT_EQ(library_.update(1, count), -1);
  EXPECT_EQ(count, 3);
  // The same camera is found through entry 0, which shows that the failure above came from the
  // index and not from the network.
  EXPECT_EQ(library_.update(0, count), 0);
  EXPECT_EQ(count, 1);
  DeviceBaseInfo record{};
  int size = sizeof record;
  library_.getAll(&record, &size);
  EXPECT_STREQ(record.type, "Zuno");
}

TEST_F(EnumerateNetnsTest, LongTextsAreCutAndStayTerminated) {
  // Only a MAC counts as a camera, so the long texts are the address and the type.
  const std::string longIp(70, '9');
  const std::string longType(100, 't');
  // The discovery key replaces the whole reply, which lets the address and type be longer than a
  // record field.
  lab_->startEmulator(cameras_,
                      {"--camera", "discovery=00:1a:2b:3c:4d:70;" + longIp + ";" + longType});
  becomeHost();
  int count = 0;
  ASSERT_EQ(library_.update(-1, count), 0);
  std::vector<DeviceBaseInfo> records = markedRecords(1);
  int size = sizeof(DeviceBaseInfo);
  library_.getAll(records.data(), &size);
  EXPECT_STREQ(records[0].mac, "00:1a:2b:3c:4d:70");
  // 63 characters and the NUL fill the 64-byte field. Without that NUL, this string would run on
  // into the type field and the comparison would fail.
  EXPECT_EQ(std::string(records[0].ip), longIp.substr(0, 63));
  EXPECT_EQ(std::string(records[0].type), longType.substr(0, 63));
}

}  // namespace
