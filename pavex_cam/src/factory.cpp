#include "guarded_camera.h"
#include "logging_setup.h"

extern "C" PAVEX_API PAVEX::PCamera* createPCamera() {
  try {
    return new PAVEX::GuardedCamera();
  } catch (...) {
    return nullptr;  // out of memory: no camera object, and no exception across the interface
  }
}

extern "C" PAVEX_API void destroyPCamera(PAVEX::PCamera* camera) { delete camera; }

extern "C" PAVEX_API int observePCameraReplies(PAVEX::PCamera* camera,
                                               PCameraReplyObserver observer, void* context) {
  // Only our own objects have an exchange to observe.
  auto* ours = dynamic_cast<PAVEX::GuardedCamera*>(camera);
  if (ours == nullptr) return PAVEX::kOutOfRange;
  return PAVEX::runGuarded("observePCameraReplies", [&] {
    return ours->implementation().observeReplies(observer, context);
  });
}

extern "C" PAVEX_API int setPCameraLog(const char* logPath, PCameraLogCallback callback,
                                       void* context) {
  return PAVEX::runGuarded("setPCameraLog",
                           [&] { return PAVEX::setLogOutput(logPath, callback, context); });
}
