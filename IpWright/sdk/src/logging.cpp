/*
 * Sets up the "default" logger once per process and lets a console tool switch its standard output
 * on or off later. Settings are built in a local object and applied in one call.
 */
#include <easylogging++.h>

#include <mutex>

#include "ipwright/network.h"

// Defines the storage of easylogging++, so it may stand in only one source file of a program.
INITIALIZE_EASYLOGGINGPP

namespace ipwright {

void configureLogging() {
  static std::once_flag once;
  std::call_once(once, [] {
    el::Configurations settings;
    settings.setToDefault();
    settings.setGlobally(el::ConfigurationType::Enabled, "true");
    settings.setGlobally(el::ConfigurationType::Filename, "ipwright.log");
    settings.setGlobally(el::ConfigurationType::ToFile, "true");
    settings.setGlobally(el::ConfigurationType::ToStandardOutput, "false");
    settings.setGlobally(el::ConfigurationType::SubsecondPrecision, "3");
    settings.setGlobally(el::ConfigurationType::PerformanceTracking, "true");
    settings.setGlobally(el::ConfigurationType::MaxLogFileSize, "10485760");
    settings.setGlobally(el::ConfigurationType::LogFlushThreshold, "0");
    settings.setGlobally(el::ConfigurationType::Format, "%datetime %level [%logger] %msg");
    // The formats for single levels come after the global one, which would otherwise overwrite
    // them.
    settings.set(el::Level::Debug, el::ConfigurationType::Format,
                 "%datetime %level [%logger] [%user@%host] [%func] [%loc] %msg");
    settings.set(el::Level::Verbose, el::ConfigurationType::Format,
                 "%datetime %level-%vlevel [%logger] %msg");
    settings.set(el::Level::Trace, el::ConfigurationType::Format,
                 "%datetime %level [%logger] [%func] [%loc] %msg");
    el::Loggers::reconfigureLogger("default", settings);
  });
}

void logToStandardOutput(bool show) {
  // Runs first so that the one-time setup cannot come later and turn the output off again.
  configureLogging();
  el::Loggers::reconfigureLogger("default", el::ConfigurationType::ToStandardOutput,
                                 show ? "true" : "false");
}

}  // namespace ipwright
