// Process-wide logging configuration of the library (logger "default").
#pragma once

#include <cstddef>

#include "pavex/pcamera.h"

namespace PAVEX {

// Every connect: log to the chosen file, or "pavex_log.log" in the working directory, nothing
// on standard output.
void configureLoggingForConnect();
// Before the first heartbeat thread starts: the log file rolls over at 100 MiB.
void limitLogFileSize();
// A successful connect: the roll-over moves the full file into pavexLog/.
void enableLogRollOver();
// A successful disconnect: the logging library's default roll-over again.
void disableLogRollOver();
// setPCameraLog: the destination of the log and the application's callback.
int setLogOutput(const char* logPath, PCameraLogCallback callback, void* context);
// The roll-over handler: called with the full log file's name after it was closed; the archive
// pavexLog is made beside that file.
void rotateLogFiles(const char* fileName, std::size_t size);

}  // namespace PAVEX
