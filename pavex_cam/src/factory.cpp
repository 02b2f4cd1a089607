#include "guarded_camera.h"

extern "C" PAVEX_API PAVEX::PCamera* createPCamera() {
  try {
    return new PAVEX::GuardedCamera();
  } catch (...) {
    return nullptr;  // out of memory: no camera object, and no exception across the interface
  }
}

extern "C" PAVEX_API void destroyPCamera(PAVEX::PCamera* camera) { delete camera; }
