// The misbehaviours tests inject into an emulated camera, one per command. A fault applies to
// its command's next `remainingUses` requests (every request while that is negative).
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <utility>

namespace pavex::emulator::server {

template <typename Command, typename Fault>
class FaultTable {
 public:
  void inject(const Command& command, Fault fault) {
    std::lock_guard<std::mutex> hold(mutex_);
    faults_[command] = std::move(fault);
  }

  void clear() {
    std::lock_guard<std::mutex> hold(mutex_);
    faults_.clear();
  }

  // The fault for this request of `command`, counting it as used.
  std::optional<Fault> take(const Command& command) {
    std::lock_guard<std::mutex> hold(mutex_);
    const auto found = faults_.find(command);
    if (found == faults_.end()) return std::nullopt;
    Fault fault = found->second;
    if (found->second.remainingUses > 0 && --found->second.remainingUses == 0) {
      faults_.erase(found);
    }
    return fault;
  }

 private:
  std::mutex mutex_;
  std::map<Command, Fault> faults_;
};

}  // namespace pavex::emulator::server
