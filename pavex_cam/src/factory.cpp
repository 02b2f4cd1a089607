/*
 * Gives callers a C interface for creating and destroying cameras and frame jobs, for observing
 * replies and setting the log, and for receiving a frame and post-processing it as two calls.
 * Creation reports failure as null, while the int functions do their work inside runGuarded, so an
 * exception becomes a result code. receivePCameraFrame fills a job through the camera, and
 * finishPCameraFrame then works on the job alone, so it must follow a successful receive on that
 * job.
 */
#include "frame_job.h"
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
  // A null camera ends here too, since dynamic_cast of null gives null.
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

extern "C" PAVEX_API PCameraFrameJob* createPCameraFrameJob(void) {
  try {
    return new PCameraFrameJob();
  } catch (...) {
    return nullptr;
  }
}

extern "C" PAVEX_API void destroyPCameraFrameJob(PCameraFrameJob* job) { delete job; }

extern "C" PAVEX_API int receivePCameraFrame(PAVEX::PCamera* camera, PCameraFrameJob* job,
                                             int exposureCount, const PCameraFrameOutput* output,
                                             int* frameStatus) {
  auto* ours = dynamic_cast<PAVEX::GuardedCamera*>(camera);
  // All four must be non-null before the lambda runs, because it binds *job, *output and
  // *frameStatus to references.
  if (ours == nullptr || job == nullptr || output == nullptr || frameStatus == nullptr) {
    return PAVEX::kOutOfRange;
  }
  return PAVEX::runGuarded("receivePCameraFrame", [&] {
    return ours->implementation().receiveFrameJob(*job, exposureCount, *output, *frameStatus);
  });
}

extern "C" PAVEX_API int finishPCameraFrame(PCameraFrameJob* job) {
  if (job == nullptr) return PAVEX::kOutOfRange;
  return PAVEX::runGuarded("finishPCameraFrame", [&] { return PAVEX::finishFrameJob(*job); });
}
