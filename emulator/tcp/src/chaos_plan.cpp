/*
 * Turns a seed into a repeatable schedule of misbehaviour for the emulated camera's replies.
 * choose seeds a fresh generator from the seed, the command code and that code's occurrence
 * number, so a decision does not depend on the order in which different commands arrive. It first
 * decides whether to misbehave at all, then either damages the content of the reply with a builder
 * suited to the command or damages its framing. The result pairs a Fault, which the command server
 * carries out, with a text describing it. Draws are consumed in sequence, so adding, removing or
 * reordering one changes what existing seeds produce.
 */
#include "pavex/emulator/chaos_plan.h"

#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "pavex/camera_records.h"

namespace pavex::emulator {

namespace {

using protocol::CommandCode;
using protocol::ReplyCode;
using protocol::toWire;

constexpr std::int32_t kIntMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kIntMin = std::numeric_limits<std::int32_t>::min();

// splitmix64: a well-mixed 64-bit value from any input. Plain integer arithmetic, so draws
// are the same on every platform (the standard library's distributions are not).
std::uint64_t mix(std::uint64_t value) {
  // Without this addition zero would stay zero, since the shifts, xors and multiplications below
  // all map 0 to 0. The arithmetic is unsigned, so overflow wraps in a defined way.
  value += 0x9e3779b97f4a7c15ULL;
  value = (value ^ (value >> 30)) * 0xbf58476d1ce4e5b9ULL;
  value = (value ^ (value >> 27)) * 0x94d049bb133111ebULL;
  return value ^ (value >> 31);
}

// A generator whose whole state is one 64-bit number: the same seed and the same sequence of calls
// give the same values. It has no locking; its users here each create their own.
class Draw {
 public:
  explicit Draw(std::uint64_t seed) : state_(seed) {}
  // The mixed value is both the result and the next state. below reduces it with a remainder, so
  // its count must not be 0.
  std::uint64_t next() { return state_ = mix(state_); }
  // A value in [0, count).
  std::size_t below(std::size_t count) { return static_cast<std::size_t>(next() % count); }
  // Dropping 11 of 64 bits leaves 53, which a double holds exactly. Dividing by 2 to the power 53
  // gives a value from 0 up to, but not including, 1.
  double unit() { return static_cast<double>(next() >> 11) / 9007199254740992.0; }
  template <typename T, std::size_t N>
  T pick(const T (&values)[N]) {
    return values[below(N)];
  }

 private:
  std::uint64_t state_;
};

bool isOneOf(std::int32_t code, std::initializer_list<CommandCode> codes) {
  for (const CommandCode candidate : codes) {
    if (code == toWire(candidate)) return true;
  }
  return false;
}

bool isResolutionQuery(std::int32_t code) {
  return isOneOf(code,
                 {CommandCode::kGetGrayCameraResolution, CommandCode::kGetRGBCameraResolution});
}

bool isTextQuery(std::int32_t code) {
  return isOneOf(code, {CommandCode::kGetFirmwareVersion, CommandCode::kGetProductInfo,
                        CommandCode::kGetDeviceMacAddr});
}

bool isFrame(std::int32_t code) {
  return isOneOf(code, {CommandCode::kGetFrame01, CommandCode::kGetFrame01HDR,
                        CommandCode::kGetFrame04, CommandCode::kGetFrame04HDR});
}

// Parameter reads: the 131 family, and the gamma and colour-camera reads of the 132 family.
bool isParameterRead(std::int32_t code) {
  return (code >= 13100000 && code < 13200000) ||
         isOneOf(code, {CommandCode::kGetParamCameraGamma, CommandCode::kGetParamRGBCameraExposure,
                        CommandCode::kGetParamRGBCameraUseAutoExposure,
                        CommandCode::kGetParamRGBCameraGain});
}

// Replies whose payload is a record of 4-byte numbers.
bool carriesNumbers(std::int32_t code) {
  return isParameterRead(code) || isFrame(code) ||
         isOneOf(code, {CommandCode::kGetCalibrationParam, CommandCode::kGetSystemConfigParam,
                        CommandCode::kGetStandardPlaneParam, CommandCode::kGetOriCalibParam,
                        CommandCode::kGetDeviceTemperature, CommandCode::kGetFrameStatus});
}

// Commands for which a kDeclined reply counts as a failure, as replyCodeFailsCommand asks. The
// range 13100000 to 13299999 covers the whole 131 and 132 families, so it is wider than the one in
// isParameterRead.
bool testsDeclined(std::int32_t code) {
  return (code >= 13100000 && code < 13300000) ||
         isOneOf(code, {CommandCode::kGetGrayCameraResolution, CommandCode::kGetRGBCameraResolution,
                        CommandCode::kGetFrameStatus});
}

// Copies the bit pattern; a cast would convert the number instead, and reading through a uint32_t
// pointer would break the aliasing rules.
std::uint32_t bitsOf(float value) {
  std::uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// Values that numbers in a record must survive.
std::uint32_t poisonWord(Draw& draw) {
  // Kept as raw bits because the field hit may be a float or an integer. The bits of infinity,
  // 0x7F800000, read as the integer 2139095040.
  const std::uint32_t words[] = {bitsOf(std::numeric_limits<float>::quiet_NaN()),
                                 bitsOf(std::numeric_limits<float>::infinity()),
                                 bitsOf(-std::numeric_limits<float>::infinity()),
                                 bitsOf(std::numeric_limits<float>::max()),
                                 bitsOf(-std::numeric_limits<float>::max()),
                                 bitsOf(std::numeric_limits<float>::denorm_min()),
                                 static_cast<std::uint32_t>(kIntMax),
                                 static_cast<std::uint32_t>(kIntMin),
                                 0xFFFFFFFFu,  // -1 as an integer, a NaN as a float
                                 0u};
  return draw.pick(words);
}

ChaosChoice poisonNumbers(Draw& draw) {
  ChaosChoice choice;
  // Block 1 is the record (for frames: the depth map); a few words, or every one.
  const bool everyWord = draw.below(4) == 0;
  // One to eight words are hit. Positions are drawn independently, so one word can be hit twice
  // and fewer end up changed. The number is drawn even when everyWord, a one in four chance, makes
  // it irrelevant.
  const std::size_t hits = 1 + draw.below(8);
  // The rewrite happens later, when the payload and its size are known and this Draw is gone. The
  // salt seeds a new one there, so the same choice on a payload of the same size does the same
  // damage.
  const std::uint64_t salt = draw.next();
  choice.fault.blockIndex = 1;
  choice.fault.rewritePayload = [everyWord, hits, salt](int blockIndex,
                                                        std::vector<unsigned char>& payload) {
    // The rewriter is called for every block of the reply, so it picks its own. The size test also
    // keeps words above 0, as below needs.
    if (blockIndex != 1 || payload.size() < 4) return;
    Draw local(salt);
    // Only whole words are touched: a payload of 10 bytes has 2 words, and its last 2 bytes stay
    // as they were. The length never changes, so sendBlock does not mark the reply broken for
    // this.
    const std::size_t words = payload.size() / 4;
    for (std::size_t i = 0; i < (everyWord ? words : hits); ++i) {
      const std::size_t at = everyWord ? i : local.below(words);
      const std::uint32_t word = poisonWord(local);
      std::memcpy(payload.data() + at * 4, &word, 4);
    }
  };
  choice.mutation = everyWord ? "every number NaN, infinite or huge"
                              : "numbers set to NaN, infinities or huge values";
  return choice;
}

ChaosChoice oddResolution(Draw& draw) {
  struct Pair {
    std::int32_t width, height;
    const char* what;
  };
  // Each pair tries a different limit. 100000 x 100000 is 10000000000 pixels, more than 32 bits
  // hold; 2147483647 x 2 is 4294967294, which fits an unsigned 32-bit number but not a signed one.
  const Pair pairs[] = {{0, 0, "resolution 0 x 0"},
                        {-1, -1, "resolution -1 x -1"},
                        {-640, 480, "resolution -640 x 480"},
                        {640, -480, "resolution 640 x -480"},
                        {17, 13, "odd resolution 17 x 13"},
                        {65, 49, "odd resolution 65 x 49"},
                        {1, 1, "resolution 1 x 1"},
                        {100000, 100000, "absurd resolution 100000 x 100000"},
                        {kIntMax, kIntMax, "absurd resolution 2147483647 x 2147483647"},
                        {kIntMax, 2, "absurd resolution 2147483647 x 2"},
                        {kIntMin, kIntMin, "resolution -2147483648 x -2147483648"}};
  const Pair pair = draw.pick(pairs);
  ChaosChoice choice;
  choice.fault.blockIndex = 1;
  choice.fault.rewritePayload = [pair](int blockIndex, std::vector<unsigned char>& payload) {
    // The two dimensions are separate 4-byte blocks, so the pair is handed out by index: for 640 x
    // -480, block 1 becomes 640 and block 2 becomes -480.
    if (payload.size() != 4 || (blockIndex != 1 && blockIndex != 2)) return;
    const std::int32_t value = blockIndex == 1 ? pair.width : pair.height;
    std::memcpy(payload.data(), &value, 4);
  };
  choice.mutation = pair.what;
  return choice;
}

ChaosChoice textWithoutNul(Draw& draw) {
  const unsigned char fill = static_cast<unsigned char>('A' + draw.below(26));
  ChaosChoice choice;
  choice.fault.blockIndex = 1;
  choice.fault.rewritePayload = [fill](int blockIndex, std::vector<unsigned char>& payload) {
    // The length stays as it was, so a reader that searches for a terminator finds none within the
    // block.
    if (blockIndex == 1) std::fill(payload.begin(), payload.end(), fill);
  };
  choice.mutation = "text filling its block, without a NUL";
  return choice;
}

ChaosChoice absurdRawLayout(Draw& draw) {
  // Groups beyond those drawn below stay zero.
  RawImagesParam layout{};
  const std::int32_t counts[] = {kIntMax, 1000, 1, -1, 0, 4, 65536};
  const std::int32_t sizes[] = {kIntMax, 100000, 65536, 1, 0, -1, kIntMin, 3};
  const std::int32_t types[] = {0, 1, 2, 3, 4, -1, 7, kIntMax};
  // From 1 to 10 groups, so the arrays of the record need at least ten entries.
  const std::size_t groups = 1 + draw.below(10);
  for (std::size_t g = 0; g < groups; ++g) {
    layout.count[g] = draw.pick(counts);
    layout.size[g][0] = draw.pick(sizes);
    layout.size[g][1] = draw.pick(sizes);
    layout.type[g] = draw.pick(types);
  }
  ChaosChoice choice;
  choice.fault.blockIndex = 1;
  choice.fault.rewritePayload = [layout](int blockIndex, std::vector<unsigned char>& payload) {
    // Only the record is replaced. The handler still works from the device's own layout, so the
    // images that follow need not match what the record announces.
    if (blockIndex == 1 && payload.size() == sizeof layout) {
      std::memcpy(payload.data(), &layout, sizeof layout);
    }
  };
  choice.mutation = "raw image record with absurd counts, sizes and types";
  return choice;
}

// A misbehaviour every command can suffer.
ChaosChoice framingMutation(std::int32_t code, Draw& draw) {
  ChaosChoice choice;
  // The reply code block most often, then the first payload blocks.
  const int blockIndexes[] = {0, 0, 0, 1, 1, 2, 3};
  // Ten equally weighted cases, the last under default. breaksReply is settled here for reply
  // codes and dropped connections. For wrong lengths and cut blocks it stays false, because that
  // depends on the real block, and sendBlock reports it when it gets there. A delay, trailing
  // bytes or a split length field leave the reply usable.
  switch (draw.below(10)) {
    case 0: {
      const std::int32_t reply = toWire(ReplyCode::kRejected);
      choice.fault.replyCode = reply;
      choice.mutation = "reply code 20000002";
      choice.breaksReply = replyCodeFailsCommand(code, reply);
      break;
    }
    case 1: {
      const std::int32_t reply = toWire(ReplyCode::kDeclined);
      choice.fault.replyCode = reply;
      choice.mutation = "reply code 20000003";
      choice.breaksReply = replyCodeFailsCommand(code, reply);
      break;
    }
    case 2: {
      const std::int32_t codes[] = {0, -1, 20000000, 20000004, 10000001, kIntMax, kIntMin};
      const std::int32_t reply = draw.pick(codes);
      choice.fault.replyCode = reply;
      choice.mutation = "reply code " + std::to_string(reply);
      choice.breaksReply = replyCodeFailsCommand(code, reply);
      break;
    }
    case 3: {
      const std::int32_t lengths[] = {0, 1, 3, 5, -1, -1000, kIntMin, kIntMax, 1 << 20, 1 << 30};
      // An index beyond the last block has no effect: with index 3 and an answer of two blocks,
      // sendBlock never reaches the target, and the reply goes out whole.
      choice.fault.blockIndex = draw.pick(blockIndexes);
      choice.fault.announcedLength = draw.pick(lengths);
      choice.mutation = "block " + std::to_string(choice.fault.blockIndex) + " announced as " +
                        std::to_string(*choice.fault.announcedLength) + " bytes";
      break;
    }
    case 4: {
      const std::size_t cuts[] = {0, 1, 3};
      choice.fault.blockIndex = draw.pick(blockIndexes);
      choice.fault.closeMidBlock = true;
      // Half the time the cut is left unset, and sendBlock then stops halfway through the block. A
      // cut of 0 sends the length field and no payload.
      if (draw.below(2) == 0) choice.fault.bytesBeforeClose = draw.pick(cuts);
      choice.mutation = "block " + std::to_string(choice.fault.blockIndex) +
                        " cut short and the connection closed";
      break;
    }
    case 5: {
      // A block shorter than expected but announced as it is (a short token, a short
      // record), then the end of the connection.
      const std::int32_t lengths[] = {0, 1, 3, 5};
      const std::int32_t length = draw.pick(lengths);
      choice.fault.blockIndex = draw.pick(blockIndexes);
      choice.fault.announcedLength = length;
      choice.fault.closeMidBlock = true;
      // Announced and sent sizes agree here: a 4-byte reply code with length 3 is announced as 3
      // bytes, and 3 bytes arrive before the close.
      choice.fault.bytesBeforeClose = static_cast<std::size_t>(length);
      choice.mutation = "block " + std::to_string(choice.fault.blockIndex) + " only " +
                        std::to_string(length) + " bytes long";
      break;
    }
    case 6:
      choice.fault.dropConnection = true;
      choice.breaksReply = true;
      choice.mutation = "connection closed without an answer";
      break;
    case 7:
      // below starts at 0, so adding 1 gives a delay from 1 up to and including kMaxDelay.
      choice.fault.delay = std::chrono::milliseconds(
          1 + static_cast<std::int64_t>(draw.below(ChaosPlan::kMaxDelay.count())));
      choice.mutation = "answer delayed " + std::to_string(choice.fault.delay.count()) + " ms";
      break;
    case 8:
      choice.fault.trailingBytes = 1 + draw.below(64);
      choice.mutation =
          std::to_string(choice.fault.trailingBytes) + " extra bytes after the answer";
      break;
    default:
      choice.fault.blockIndex = draw.pick(blockIndexes);
      choice.fault.splitLengthField = true;
      choice.mutation =
          "length of block " + std::to_string(choice.fault.blockIndex) + " sent in two pieces";
      break;
  }
  return choice;
}

}  // namespace

// Tells whether a client should treat the command as failed on this reply code; the order of the
// tests matters. kConnect fails on anything but acceptance, kDisconnect never fails, and
// kHeartBeat fails only on kRejected. For the rest kRejected is a failure, and kDeclined only
// where testsDeclined says so. Thus kDeclined fails kGetFrameStatus, while an unknown code such as
// 20000004 does not.
bool replyCodeFailsCommand(std::int32_t command, std::int32_t replyCode) {
  if (replyCode == toWire(ReplyCode::kAccepted)) return false;
  if (command == toWire(CommandCode::kConnect)) return true;
  if (command == toWire(CommandCode::kDisconnect)) return false;
  if (command == toWire(CommandCode::kHeartBeat)) return replyCode == toWire(ReplyCode::kRejected);
  if (replyCode == toWire(ReplyCode::kRejected)) return true;
  return replyCode == toWire(ReplyCode::kDeclined) && testsDeclined(command);
}

ChaosPlan::ChaosPlan(std::uint64_t seed) : seed_(seed) {
  // The constant keeps this stream apart from the one choose derives from the plain seed.
  Draw draw(mix(seed ^ 0x636861'6f73ULL));
  // The share of requests that misbehave lies between 0.15 and 0.45; a unit of 0.5 gives 0.30.
  mutationRate_ = 0.15 + 0.30 * draw.unit();
}

std::optional<ChaosChoice> ChaosPlan::choose(std::int32_t code, std::uint64_t occurrence) const {
  // The code takes the low 32 bits and the occurrence the high ones: code 13100000 at occurrence 2
  // gives 8603034592. Going through uint32_t first stops a negative code from spreading its sign
  // into the occurrence half. Nothing in the plan is modified, so one plan can serve several
  // connections at once.
  Draw draw(mix(seed_) ^
            mix(static_cast<std::uint64_t>(static_cast<std::uint32_t>(code)) + (occurrence << 32)));
  if (draw.unit() >= mutationRate_) return std::nullopt;

  // Half of the misbehaviours on replies with content go to the content.
  const bool content = draw.below(2) == 0;
  // A command that matches none of these tests falls through to framingMutation even when content
  // was drawn, so a heartbeat only ever gets framing faults.
  if (content && isResolutionQuery(code)) return oddResolution(draw);
  if (content && isTextQuery(code)) return textWithoutNul(draw);
  if (content && code == toWire(CommandCode::kGetCameraRawDataOptional)) {
    return absurdRawLayout(draw);
  }
  if (content && carriesNumbers(code)) return poisonNumbers(draw);
  return framingMutation(code, draw);
}

}  // namespace pavex::emulator
