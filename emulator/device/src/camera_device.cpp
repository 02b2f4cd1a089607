#include "pavex/emulator/camera_device.h"

#include <cstring>

namespace pavex::emulator {

CameraDevice::CameraDevice(std::uint64_t seed) : random_(seed) {}

Token CameraDevice::issueToken() {
  std::lock_guard<std::mutex> hold(mutex_);
  Token token{};
  do {
    const std::uint64_t value = random_();
    std::memcpy(token.data(), &value, token.size());
  } while (token == Token{} || tokens_.count(token) != 0);
  tokens_.insert(token);
  return token;
}

bool CameraDevice::knowsToken(const Token& token) const {
  std::lock_guard<std::mutex> hold(mutex_);
  return tokens_.count(token) != 0;
}

void CameraDevice::revokeToken(const Token& token) {
  std::lock_guard<std::mutex> hold(mutex_);
  tokens_.erase(token);
}

void CameraDevice::restart() {
  std::lock_guard<std::mutex> hold(mutex_);
  tokens_.clear();
}

}  // namespace pavex::emulator
