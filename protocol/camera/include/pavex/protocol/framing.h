// Framing of the camera protocol: every transfer is an int32 length followed by that many
// bytes, all values little-endian. Shared by the client and the emulated camera.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

namespace pavex::protocol {

static_assert(sizeof(float) == 4 && sizeof(std::int32_t) == 4);

inline constexpr std::size_t kLengthFieldSize = 4;

// Host order is the wire order on every platform we build for; the check keeps it honest.
inline bool hostIsLittleEndian() {
  const std::uint16_t probe = 1;
  unsigned char first;
  std::memcpy(&first, &probe, 1);
  return first == 1;
}

template <typename T>
void appendValue(std::vector<unsigned char>& out, const T& value) {
  static_assert(std::is_trivially_copyable_v<T>);
  const auto* bytes = reinterpret_cast<const unsigned char*>(&value);
  out.insert(out.end(), bytes, bytes + sizeof(T));
}

// One framed block: the length field, then the payload.
inline std::vector<unsigned char> encodeBlock(const void* payload, std::size_t length) {
  std::vector<unsigned char> block;
  block.reserve(kLengthFieldSize + length);
  appendValue(block, static_cast<std::int32_t>(length));
  const auto* bytes = static_cast<const unsigned char*>(payload);
  block.insert(block.end(), bytes, bytes + length);
  return block;
}

template <typename T>
std::vector<unsigned char> encodeValueBlock(const T& value) {
  static_assert(std::is_trivially_copyable_v<T>);
  return encodeBlock(&value, sizeof(T));
}

// Reads values from a received payload without running past it; an overrun sets a sticky
// flag and yields zeros, so a decoder checks ok() once at the end.
class ByteReader {
 public:
  ByteReader(const void* data, std::size_t size)
      : data_(static_cast<const unsigned char*>(data)), size_(size) {}

  template <typename T>
  T read() {
    static_assert(std::is_trivially_copyable_v<T>);
    T value{};
    readBytes(&value, sizeof(T));
    return value;
  }

  void readBytes(void* out, std::size_t count) {
    if (overrun_ || count > size_ - offset_) {
      overrun_ = true;
      std::memset(out, 0, count);
      return;
    }
    std::memcpy(out, data_ + offset_, count);
    offset_ += count;
  }

  bool ok() const { return !overrun_; }
  std::size_t remaining() const { return overrun_ ? 0 : size_ - offset_; }

 private:
  const unsigned char* data_;
  std::size_t size_;
  std::size_t offset_ = 0;
  bool overrun_ = false;
};

}  // namespace pavex::protocol
