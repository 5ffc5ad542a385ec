#pragma once
// The verdict of one wire reconciliation case: a remote seat's predicted
// history frame H against the real input W that arrived for the same tick.
// Pure (no driver state) so the rules can be checked case by case.

#include <cstdint>

#include "net/znet/znet_input_history.h"

enum class RbWireAct : uint8_t { kPromote, kRewind };
enum class RbWireCount : uint8_t { kNone, kHcSilent, kPromoteNoResim, kContractPromote, kSoftPromote };

struct RbWireCase {
  bool past;               // t is before the current tick
  const char* promote_only;  // reason ("sweep", "cooldown", "fmv-lockstep") or null
  bool hc_covered;         // the hash confirmation already covers t
  bool hc_silent;          // button corrections at covered ticks stay silent
  bool fmv_defer;          // FMV rewind deferral in force
  bool unlock_grace;       // the FMV unlock grace is active
  int decide;              // the contract's stick-replacement answer (0..9)
};

struct RbWireVerdict {
  RbWireAct act;
  bool scrub;       // fix later predictions after this release-only promote
  bool defer;       // keep t as the deferred rewind
  bool mispredict;  // counts as a misprediction of age sim - t
  RbWireCount count;
  const char* reason;
};

// Active-low buttons: W presses a button H had released.
inline bool rb_wire_missed_press(uint16_t h, uint16_t w) { return (h & ~w & 0xFFFFu) != 0; }

RbWireVerdict rb_wire_judge(const ZNetInputFrame& h, const ZNetInputFrame& w, const RbWireCase& c);
