/*
 * Checks the byte layout of an encoded block and how the bounded reader behaves at the end of its
 * data.
 */
#include "pavex/protocol/framing.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "pavex/camera_records.h"
#include "pavex/protocol/command_codes.h"

namespace pavex::protocol {
namespace {

TEST(Framing, BlockIsLittleEndianLengthThenPayload) {
  ASSERT_TRUE(hostIsLittleEndian());
  const std::vector<unsigned char> block =
      encodeValueBlock(toWire(CommandCode::kGetParamCameraGain));
  // 13100003 = 0x00C7E3E3
  const std::vector<unsigned char> expected = {4, 0, 0, 0, 0xE3, 0xE3, 0xC7, 0x00};
  EXPECT_EQ(block, expected);
}

TEST(Framing, ByteReaderStopsAtTheEndAndFlagsOverrun) {
  const unsigned char payload[6] = {1, 0, 0, 0, 0xAA, 0xBB};
  ByteReader reader(payload, sizeof payload);
  EXPECT_EQ(reader.read<std::int32_t>(), 1);
  EXPECT_TRUE(reader.ok());
  EXPECT_EQ(reader.remaining(), 2u);
  // Four bytes are asked for with two left, so neither of them is consumed or returned.
  EXPECT_EQ(reader.read<std::int32_t>(), 0) << "an overrun yields zero, not the bytes past the end";
  EXPECT_FALSE(reader.ok());
  // One byte would still fit in the two unread ones; the flag set by the earlier overrun refuses
  // it.
  EXPECT_EQ(reader.read<std::uint8_t>(), 0) << "the overrun flag is sticky";
  EXPECT_FALSE(reader.ok());
}

}  // namespace
}  // namespace pavex::protocol
