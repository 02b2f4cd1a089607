// The one way every pavex_emulator subcommand stops: SIGINT or SIGTERM, taken synchronously
// by the main thread while the servers run on their own threads.
#pragma once

namespace pavex::emulator::app {

// Blocks SIGINT and SIGTERM in the calling thread and so in every thread it starts later;
// called first in main, so that no serving thread is interrupted by them.
void blockStopSignals();
// Waits until SIGINT or SIGTERM arrives.
void waitForStopSignal();

}  // namespace pavex::emulator::app
