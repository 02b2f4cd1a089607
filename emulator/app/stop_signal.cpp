/*
 * Takes the stop signals with sigwait instead of a handler; both functions use the same set,
 * because sigwait needs its signals blocked beforehand.
 */
#include "stop_signal.h"

#include <pthread.h>
#include <signal.h>

namespace pavex::emulator::app {
namespace {

sigset_t stopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  return signals;
}

}  // namespace

void blockStopSignals() {
  const sigset_t signals = stopSignals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

void waitForStopSignal() {
  const sigset_t signals = stopSignals();
  int signalNumber = 0;
  // A nonzero result is an error, not a signal, so it waits again.
  while (sigwait(&signals, &signalNumber) != 0) {
  }
}

}  // namespace pavex::emulator::app
