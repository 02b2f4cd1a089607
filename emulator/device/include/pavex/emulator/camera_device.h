// The emulated camera's device model: what a camera knows and remembers, with no
// networking. The network front end (CommandServer) asks it questions; tests inspect it.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "pavex/camera_records.h"
#include "pavex/emulator/board_scene.h"
#include "pavex/emulator/synthetic_scene.h"
#include "pavex/protocol/command_codes.h"

namespace pavex::emulator {

using Token = std::array<unsigned char, protocol::kTokenSize>;
using Block = std::vector<unsigned char>;

struct Resolution {
  std::int32_t width;
  std::int32_t height;
};

// Reads "WxH" with both parts from 1 to 16384, as the emulator's options spell sizes.
bool parseResolution(const char* text, Resolution& resolution);

struct CameraConfig {
  Resolution gray{1920, 1200};
  Resolution rgb{1920, 1200};
  std::string firmwareVersion = "PVX-FW 2.7.1";
  std::string productInfo = "Pavex structured-light 3D camera (emulated)";
  std::string macAddress = "02:50:56:45:58:01";
  float temperature = 47.5f;
};

class CameraDevice {
 public:
  // Tokens come from `seed`; by default a fresh one per camera, so a client of another camera
  // that once stood on the same address cannot present a token this one handed out.
  explicit CameraDevice(CameraConfig config = {}, std::uint64_t seed = freshTokenSeed());
  static std::uint64_t freshTokenSeed();

  // A fresh token for a connection request; never all zero.
  Token issueToken();
  bool knowsToken(const Token& token) const;
  // Whether this camera ever handed out the token, forgotten since or not.
  bool issuedToken(const Token& token) const;
  // The disconnection request ends the token's life.
  void revokeToken(const Token& token);
  // A restart forgets every token, so requests with an old one are rejected.
  void restart();

  CameraConfig config() const;
  void setResolutions(Resolution gray, Resolution rgb);

  // The calibration of the two synthetic cameras at the current resolutions: a gray camera
  // and a colour camera beside it, slightly turned, with lens distortion.
  CameraCalibParam calibration() const;
  // Replaces the synthetic calibration (for tests of particular extrinsics).
  void setCalibration(const CameraCalibParam& calibration);
  // System configuration with the camera's standard plane.
  SystemConfigParam systemConfig() const;
  CameraCalibParamOri oriCalibration() const;
  void setOriCalibration(const CameraCalibParamOri& record);

  // The frame the cameras see, rendered once per resolution and calibration.
  std::shared_ptr<const RenderedFrame> frame() const;
  // Adds uniform depth noise of this amplitude to later frames.
  void setDepthNoise(float amplitude);
  // Shows a calibration board in later frames and raw image sets (nothing: the default
  // scene again). With a board the four gray images of the raw set show it under uniform
  // light instead of fringes, as a calibration capture does.
  void setBoard(std::optional<BoardPlacement> board);
  // Boards a robot moves through, one per capture: each frame exchange shows the next one, the
  // first after the last. Empty: back to the single board of setBoard (nothing at first).
  void setBoardSequence(std::vector<BoardPlacement> boards);
  // The frame a capture's frame exchange sends: the next board of the sequence when there is
  // one, else frame().
  std::shared_ptr<const RenderedFrame> captureFrame();
  // How many captures the sequence has served.
  std::size_t boardSequenceCaptures() const;
  std::int32_t frameStatus() const;
  void setFrameStatus(std::int32_t status);

  // The raw image set: its layout, and the images it describes, back to back. The default
  // layout is four gray fringe images and one colour image at the current resolutions.
  RawImagesParam rawImageLayout() const;
  void setRawImageLayout(const RawImagesParam& layout);
  Block rawImages() const;

  // The parameter store: a setter's blocks are what the matching getter answers.
  void storeParameter(protocol::CommandCode setter, std::vector<Block> blocks);
  std::vector<Block> parameter(protocol::CommandCode getter) const;
  // A set's value arrives after the camera accepted the command, and the client does not wait
  // for it to be stored. Like a camera that serves one command at a time, a getter waits (a
  // moment at most) for the sets accepted before it: the server calls beginParameterWrite()
  // before accepting a set and endParameterWrite() once its value is stored or lost.
  void beginParameterWrite();
  void endParameterWrite();

 private:
  mutable std::mutex mutex_;
  CameraConfig config_;
  std::mt19937_64 random_;
  std::set<Token> tokens_;
  std::set<Token> issued_;
  CameraCalibParamOri oriCalibration_{};
  std::optional<CameraCalibParam> calibrationOverride_;
  mutable std::shared_ptr<const RenderedFrame> frame_;  // cleared when what it shows changes
  float depthNoise_ = 0.0f;
  std::optional<BoardPlacement> board_;
  std::vector<BoardPlacement> boardSequence_;
  std::size_t boardSequenceCaptures_ = 0;
  std::int32_t frameStatus_ = 0;
  std::optional<RawImagesParam> rawLayoutOverride_;
  std::map<std::int32_t, std::vector<Block>> parameters_;  // by setter code
  int parameterWritesInFlight_ = 0;
  mutable std::condition_variable parameterWritten_;
};

}  // namespace pavex::emulator
