#include "pavex_camera.h"

extern "C" PAVEX_API PAVEX::PCamera* createPCamera() { return new PAVEX::PavexCamera(); }

extern "C" PAVEX_API void destroyPCamera(PAVEX::PCamera* camera) { delete camera; }
