// Times of frames above the camera interface: nanoseconds since the Unix epoch (UTC) on the
// host's system clock, and the same as ISO 8601 text.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace pavex {

// Nanoseconds since the Unix epoch of a point of the system clock.
std::int64_t nanosecondsSinceEpoch(std::chrono::system_clock::time_point when);

// "2026-12-16T01:44:02.068Z": UTC, milliseconds always with three digits (truncated, so the
// text never reaches a second the time has not reached).
std::string isoUtcText(std::int64_t nanosecondsSinceEpoch);

}  // namespace pavex
