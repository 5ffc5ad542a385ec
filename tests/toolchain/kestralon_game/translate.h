#pragma once
// The MIPS R3000 to C translator of captured overlay code.
//
// One library per captured window and address segment: one C function
// `func_%08X` per entry (the window's dispatch entries of that segment and the
// call targets found in their code), written against the overlay interface
// (PsxOverlayCallbacks). Each function does what the run-time's interpreter
// does, instruction by instruction and in the same order: the load-delay
// slot, the issue cycle and load-stall bookkeeping, the instruction-cache
// fetch, the operation, the branch delay slot. Cycles are counted in a local
// and charged before anything that reads the clock; backward branches check
// interrupts where one may have become pending; calls, SYSCALL, BREAK, GTE
// operations and RFE go through their slots. Loads and stores of guest RAM
// are made in place while the run-time says nothing else watches them
// (PsxOverlayInline), and the multiply/divide unit is timed in place. An
// instruction it cannot translate ends the function there, with pc at its
// address, so the interpreter takes over. An entry inside another entry's
// code whose code is all that entry's shares its body.
//
// Beside the C text comes the `.ranges` manifest ("hosted-v1"): each entry
// with the ranges of words its code was translated from (every delay slot
// included) and their CRC-32.

#include <cstdint>
#include <string>
#include <vector>

#include "capture_store.h"

// Code-generation inputs of the game configuration.
struct TranslateConfig {
  struct Patch {
    uint32_t phys;
    uint32_t expected;
    uint32_t replacement;
  };
  std::vector<Patch> patches;
  // Each block (every label of a function's code) first asks the run-time's
  // precise-slice gate whether it may run natively; a block the gate ran
  // precisely leaves the function with pc where execution goes on. Warm
  // loops, which run whole iterations past the labels, are not made.
  bool precise_slices = false;
  // After each load, store, ALU, shift, HI/LO move, multiply/divide and
  // COP2 transfer, the matching PGXP hook of `pgxp_hooks_table` with the
  // operands the interpreter gives it.
  bool pgxp = false;
};

struct TranslatedUnit {
  uint32_t segment = 0;       // 0, 0x80000000 or 0xA0000000
  uint32_t region = 0;        // physical start of the window
  uint32_t key = 0;           // identity of the translated content
  std::string name;           // "%08X_%08X" (region, key)
  std::string c_source;
  std::string manifest;
  std::vector<uint32_t> functions;  // entry addresses (segment bits included)
  std::vector<std::string> dropped; // entries left to the interpreter, with why
};

// The units of one window: one per segment with at least one translatable
// entry.
std::vector<TranslatedUnit> translate_window(const CaptureWindow& window, const TranslateConfig& config);
