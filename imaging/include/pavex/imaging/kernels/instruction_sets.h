// Which vector instructions the kernels use: the widest the processor offers, chosen at run
// time, with SSE2 (part of every x86-64) as the floor. Every path gives the same bytes.
#pragma once

namespace pavex::imaging::kernels {

enum class InstructionSet { kSse2 = 0, kAvx2 = 1, kAvx512 = 2 };

// The widest set this processor and build support.
InstructionSet supportedInstructionSet();

// What the kernels use now: the supported set, or less after limitInstructionSet().
InstructionSet activeInstructionSet();

// Makes the kernels use at most `highest` from now on, in every thread; tests and benchmarks
// use it to run the narrower paths on a processor that has the wider ones.
void limitInstructionSet(InstructionSet highest);

const char* instructionSetName(InstructionSet set);

}  // namespace pavex::imaging::kernels
