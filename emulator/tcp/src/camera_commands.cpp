// The command table of an emulated camera: what it answers to each command code.
#include "camera_commands.h"

#include <cstring>
#include <string>

#include "pavex/protocol/parameter_commands.h"
#include "pavex/protocol/payload_sizes.h"
#include "pavex/protocol/raw_images.h"

namespace pavex::emulator {
namespace {

using protocol::CommandCode;
using protocol::ReplyCode;

// A text reply: the text, NUL-padded to the block size (cut to fit).
Block textBlock(const std::string& text, std::size_t size) {
  // The block starts out all zeros, so a text shorter than size is followed by NULs, while one of
  // size characters or more fills it and leaves no terminator. With size 8, "1.2" becomes three
  // characters and five zeros.
  Block block(size, 0);
  std::memcpy(block.data(), text.data(), std::min(text.size(), size));
  return block;
}

// The payload goes out only if the reply code did. The client sees the reply code as block 0 and
// this payload as block 1, the index that the content faults in chaos_plan.cpp aim at.
void answerWith(RequestSession& session, const void* bytes, std::size_t size) {
  if (session.sendReply(ReplyCode::kAccepted)) session.sendBlock(bytes, size);
}

// Sends the object's bytes as they lie in memory, so T must be a plain record laid out as the
// client expects; a type holding pointers would send addresses.
template <typename T>
void answerValue(RequestSession& session, const T& value) {
  answerWith(session, &value, sizeof value);
}

// Width and height travel as two separate blocks, 1 and 2, not as one record. oddResolution in
// chaos_plan.cpp relies on this split when it replaces them.
void answerResolution(RequestSession& session, Resolution resolution) {
  if (session.sendReply(ReplyCode::kAccepted) && session.sendValue(resolution.width)) {
    session.sendValue(resolution.height);
  }
}

// A set from its acceptance until its value is stored or lost: getters wait for it.
class ParameterWrite {
 public:
  // Construction and destruction pair the begin and end calls, so a handler that returns early
  // still ends its write.
  explicit ParameterWrite(CameraDevice& device) : device_(device) { device_.beginParameterWrite(); }
  ~ParameterWrite() { device_.endParameterWrite(); }
  // A copy would end the same write a second time, so copying is ruled out.
  ParameterWrite(const ParameterWrite&) = delete;
  ParameterWrite& operator=(const ParameterWrite&) = delete;

 private:
  CameraDevice& device_;
};

}  // namespace

// Runs in the CommandServer constructor. By the time serve calls a handler it has read the command
// code and checked any token, so a handler deals only with the reply and its payload.
void installCameraCommands(CommandServer& server) {
  server.setHandler(CommandCode::kConnect, [](RequestSession& session) {
    const Token token = session.device().issueToken();
    answerWith(session, token.data(), token.size());
  });
  // The token is revoked before the reply, so a client that has read the acceptance finds it
  // already done.
  server.setHandler(CommandCode::kDisconnect, [](RequestSession& session) {
    session.device().revokeToken(session.request().token);
    session.sendReply(ReplyCode::kAccepted);
  });
  server.setHandler(CommandCode::kHeartBeat,
                    [](RequestSession& session) { session.sendReply(ReplyCode::kAccepted); });

  server.setHandler(CommandCode::kGetGrayCameraResolution, [](RequestSession& session) {
    answerResolution(session, session.device().config().gray);
  });
  server.setHandler(CommandCode::kGetRGBCameraResolution, [](RequestSession& session) {
    answerResolution(session, session.device().config().rgb);
  });
  server.setHandler(CommandCode::kGetCalibrationParam, [](RequestSession& session) {
    answerValue(session, session.device().calibration());
  });
  server.setHandler(CommandCode::kGetSystemConfigParam, [](RequestSession& session) {
    answerValue(session, session.device().systemConfig());
  });
  server.setHandler(CommandCode::kGetOriCalibParam, [](RequestSession& session) {
    answerValue(session, session.device().oriCalibration());
  });
  // The acceptance goes out before the record is read. receiveBlock also succeeds for a block
  // shorter than its limit, so the size is compared before the memcpy, which always reads sizeof
  // value bytes. A record of another size leaves the calibration alone, and the client gets no
  // second reply about it.
  server.setHandler(CommandCode::kSetOriCalibParam, [](RequestSession& session) {
    if (!session.sendReply(ReplyCode::kAccepted)) return;
    Block record;
    if (session.receiveBlock(record, sizeof(CameraCalibParamOri)) &&
        record.size() == sizeof(CameraCalibParamOri)) {
      CameraCalibParamOri value;
      std::memcpy(&value, record.data(), sizeof value);
      session.device().setOriCalibration(value);
    }
  });
  server.setHandler(CommandCode::kGetFirmwareVersion, [](RequestSession& session) {
    const Block text =
        textBlock(session.device().config().firmwareVersion, protocol::kFirmwareTextSize);
    answerWith(session, text.data(), text.size());
  });
  server.setHandler(CommandCode::kGetProductInfo, [](RequestSession& session) {
    const Block text =
        textBlock(session.device().config().productInfo, protocol::kProductInfoTextSize);
    answerWith(session, text.data(), text.size());
  });
  server.setHandler(CommandCode::kGetDeviceMacAddr, [](RequestSession& session) {
    const Block text = textBlock(session.device().config().macAddress, protocol::kMacTextSize);
    answerWith(session, text.data(), text.size());
  });
  server.setHandler(CommandCode::kGetDeviceTemperature, [](RequestSession& session) {
    answerValue(session, session.device().config().temperature);
  });
  server.setHandler(CommandCode::kTestNetworkSpeed, [](RequestSession& session) {
    // Built once: the block is large and its content does not matter.
    static const Block speedBlock(protocol::kSpeedTestBlockSize, 0x5A);
    answerWith(session, speedBlock.data(), speedBlock.size());
  });

  // Frames: depth and brightness of the gray camera, then the raw colour image. Each frame
  // exchange is one capture, which moves a robot's board sequence on.
  auto grayFrame = [](RequestSession& session) {
    // One local frame feeds both blocks, so depth and brightness belong to the same capture. It is
    // taken before the reply, so the capture has happened even if sending then fails.
    const auto frame = session.device().captureFrame();
    if (!session.sendReply(ReplyCode::kAccepted)) return;
    if (!session.sendBlock(frame->depth.data(), frame->depth.size() * sizeof(float))) return;
    session.sendBlock(frame->brightness.data(), frame->brightness.size());
  };
  auto colourFrame = [](RequestSession& session) {
    const auto frame = session.device().captureFrame();
    if (!session.sendReply(ReplyCode::kAccepted)) return;
    if (!session.sendBlock(frame->depth.data(), frame->depth.size() * sizeof(float))) return;
    if (!session.sendBlock(frame->brightness.data(), frame->brightness.size())) return;
    session.sendBlock(frame->colour.data(), frame->colour.size());
  };
  // The HDR variants share the handlers of the plain ones, so the emulated answer is the same for
  // both.
  server.setHandler(CommandCode::kGetFrame01, grayFrame);
  server.setHandler(CommandCode::kGetFrame01HDR, grayFrame);
  server.setHandler(CommandCode::kGetFrame04, colourFrame);
  server.setHandler(CommandCode::kGetFrame04HDR, colourFrame);
  server.setHandler(CommandCode::kGetBrightness, [](RequestSession& session) {
    const auto frame = session.device().frame();
    answerWith(session, frame->halfColour.data(), frame->halfColour.size());
  });
  server.setHandler(CommandCode::kGetFrameStatus, [](RequestSession& session) {
    answerValue(session, session.device().frameStatus());
  });
  server.setHandler(CommandCode::kGetStandardPlaneParam, [](RequestSession& session) {
    // A single local copy of the configuration supplies both parts. The rotation fills elements 0
    // to 8 and the translation 9 to 11, so the offset 9 and the length 12 must change along with
    // the record's arrays.
    const SystemConfigParam system = session.device().systemConfig();
    float plane[12];
    std::memcpy(plane, system.plane_rotation, sizeof system.plane_rotation);
    std::memcpy(plane + 9, system.plane_translation, sizeof system.plane_translation);
    answerWith(session, plane, sizeof plane);
  });
  server.setHandler(CommandCode::kGetCameraRawDataOptional, [](RequestSession& session) {
    if (!session.sendReply(ReplyCode::kAccepted)) return;
    Block option;
    // The option must arrive before the answer goes on, but its value has no influence on what is
    // sent.
    if (!session.receiveBlock(option, sizeof(std::int32_t))) return;
    const RawImagesParam layout = session.device().rawImageLayout();
    if (!session.sendValue(layout)) return;
    // A layout announcing more than this (or negative sizes) is a test of the client's
    // limits: the record goes out, the images never do.
    constexpr std::uint64_t kMaxServedBytes = 512ull << 20;
    // The limit is 536870912 bytes. Past it the handler simply ends, and serve then closes the
    // sending side with no image block sent.
    if (!protocol::rawImagesTotalBytes(layout, kMaxServedBytes)) return;
    const Block images = session.device().rawImages();
    session.sendBlock(images.data(), images.size());
  });

  for (const auto& setting : protocol::kParameterSettings) {
    server.setHandler(setting.set, [setting](RequestSession& session) {
      // Opened before the acceptance goes out: a client that reads the acceptance and at once
      // sends the getter on another connection finds the write already pending. In the other order
      // the getter could slip in and read the old value.
      const ParameterWrite write(session.device());
      if (!session.sendReply(ReplyCode::kAccepted)) return;
      std::vector<Block> blocks;
      for (std::size_t i = 0; i < setting.blockCount; ++i) {
        Block block;
        if (!session.receiveBlock(block, setting.blockSizes[i]) ||
            block.size() != setting.blockSizes[i]) {
          return;  // a short or oversized block changes nothing
        }
        // Blocks are only collected here and stored together after the loop, so a setting of two
        // blocks whose second one fails keeps its old value as a whole.
        blocks.push_back(std::move(block));
      }
      session.device().storeParameter(setting.set, std::move(blocks));
    });
    // A setting without a read command gets its setter only.
    if (!setting.get) continue;
    server.setHandler(*setting.get, [getter = *setting.get](RequestSession& session) {
      if (!session.sendReply(ReplyCode::kAccepted)) return;
      for (const Block& block : session.device().parameter(getter)) {
        if (!session.sendBlock(block.data(), block.size())) return;
      }
    });
  }
}

}  // namespace pavex::emulator
