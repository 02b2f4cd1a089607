/*
 * Yields the lower of two values: the CPU's best instruction set, probed once, and an adjustable
 * process-wide cap. The cap can be set before or after the probe. Changing it affects later
 * queries, not results already returned.
 */
#include "pavex/imaging/kernels/instruction_sets.h"

#include <atomic>

namespace pavex::imaging::kernels {
namespace {

InstructionSet detect() {
#if defined(__x86_64__) && defined(__GNUC__)
  __builtin_cpu_init();
  // Widest first, since AVX-512 CPUs also report AVX2.
  if (__builtin_cpu_supports("avx512f")) return InstructionSet::kAvx512;
  if (__builtin_cpu_supports("avx2")) return InstructionSet::kAvx2;
#endif
  return InstructionSet::kSse2;
}

std::atomic<int> limit{static_cast<int>(InstructionSet::kAvx512)};

}  // namespace

InstructionSet supportedInstructionSet() {
  static const InstructionSet supported = detect();
  return supported;
}

InstructionSet activeInstructionSet() {
  const int supported = static_cast<int>(supportedInstructionSet());
  const int highest = limit.load(std::memory_order_relaxed);
  // Relies on enumerators ascending with capability: capping at kAvx2 lowers an AVX-512 CPU to
  // kAvx2, but capping at kAvx512 never raises an SSE2 one.
  return static_cast<InstructionSet>(supported < highest ? supported : highest);
}

void limitInstructionSet(InstructionSet highest) {
  // Relaxed order suffices because the cap publishes no other data.
  limit.store(static_cast<int>(highest), std::memory_order_relaxed);
}

const char* instructionSetName(InstructionSet set) {
  switch (set) {
    case InstructionSet::kAvx512:
      return "AVX-512";
    case InstructionSet::kAvx2:
      return "AVX2";
    default:
      return "SSE2";
  }
}

}  // namespace pavex::imaging::kernels
