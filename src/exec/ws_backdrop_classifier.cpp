// Recognises, in guest code, the computation of a 2D backdrop strip's edges:
// the camera halfword the game keeps at 0x1F800176 divided by 80 with the
// compiler's multiply-by-reciprocal (MULT by 0x66666667, MFHI, SRA 5), then
// offset by two different constants into the left and right edge. Pure
// analysis of instruction words; nothing is changed. Also the memoised
// screen-cull question of the interpreter's automatic cull rules.
#include "exec/ws_backdrop_classifier.h"

#include <algorithm>
#include <cstdlib>

#include "core/dirty_ram.h"
#include "core/memory.h"
#include "widescreen/ws_evidence.h"

namespace {

// The window being classified.
const uint32_t* s_words = nullptr;
// Both this count and the word pointer are set at the start of psx_ws_backdrop_kind_at; the
// helpers below take indices into that window and read nothing sensible before it is set.
int s_count = 0;

uint32_t opc(uint32_t w) { return w >> 26; }
uint32_t rs_f(uint32_t w) { return (w >> 21) & 31; }
uint32_t rt_f(uint32_t w) { return (w >> 16) & 31; }
uint32_t rd_f(uint32_t w) { return (w >> 11) & 31; }
uint32_t fn_f(uint32_t w) { return w & 63; }
int32_t simm(uint32_t w) { return static_cast<int16_t>(w & 0xFFFF); }

// The register an instruction writes (0 none); *call set for JAL/JALR.
uint32_t writes(uint32_t w, bool* call) {
  *call = false;
  const uint32_t op = opc(w);
  if (op == 3) {
    *call = true;
    return 31;
  }
  if (op == 0) {
    const uint32_t fn = fn_f(w);
    if (fn == 9) {
      *call = true;
      return rd_f(w);
    }
    // Shifts, MFHI, MFLO and the ALU group write rd. MULT and DIV fall through to 0, since they
    // write only HI and LO.
    if (fn <= 7 || fn == 0x10 || fn == 0x12 || (fn >= 0x20 && fn <= 0x2B)) return rd_f(w);
    return 0;
  }
  if ((op >= 8 && op <= 15) || (op >= 0x20 && op <= 0x26)) return rt_f(w);
  if ((op == 0x10 || op == 0x12) && rs_f(w) < 3) return rt_f(w);
  return 0;
}

// Index of the nearest writer of reg before `index` (down to `lowest`), or -1.
int find_writer(int index, int lowest, uint32_t reg, int* depth) {
  int k = index - 1;
  while (k >= lowest) {
    // Example: with a J at 10 and k at its slot 11, a branch at 5 with offset 6 targets 5 + 1 + 6
    // = 12, the instruction after the slot. The search then resumes at 6, that branch's delay
    // slot.
    if (k > lowest && opc(s_words[k - 1]) == 2) {
      // k is a J's delay slot: the instruction after it (k + 1) is reached by
      // exactly one branch, whose delay slot the search continues from.
      int found = -1, n = 0;
      for (int b = k - 2; b >= lowest; --b) {
        const uint32_t op = opc(s_words[b]);
        if ((op >= 4 && op <= 7) || op == 1) {
          if (b + 1 + simm(s_words[b]) == k + 1) {
            found = b;
            ++n;
          }
        }
      }
      // The J's slot runs on the jump's path only: the path to k + 1 comes
      // through the branch and its delay slot.
      if (n != 1 || *depth <= 0) return -1;
      --*depth;
      k = found + 1;
    }
    bool call = false;
    const uint32_t w = writes(s_words[k], &call);
    // By the calling convention only s0 to s7 (16 to 23) survive a call, so the search passes a
    // JAL or JALR for those alone.
    if (call && !(reg >= 16 && reg <= 23)) return -1;
    if (w == reg && !call) return k;
    if (call && w == reg) return -1;
    --k;
  }
  return -1;
}

}  // namespace

// Walks back from writer to writer until a LUI, or an ADDIU/ORI on $zero, ends the chain: LUI
// 0x6666 then ORI 0x6667 yields 0x66660000 | 0x6667 = 0x66666667. Callers must filter out register
// 0, because writes() also reports 0 for an instruction without a destination.
int psx_ws_bd_constant(int index, int lowest, int reg, int depth, uint32_t* value) {
  if (depth <= 0) return 0;
  int d = depth;
  const int k = find_writer(index, lowest, static_cast<uint32_t>(reg), &d);
  if (k < 0) return 0;
  const uint32_t w = s_words[k];
  const uint32_t op = opc(w);
  if (op == 15) {
    *value = (w & 0xFFFF) << 16;
    return 1;
  }
  if (op == 9 || op == 13) {
    uint32_t base = 0;
    if (rs_f(w) != 0 && !psx_ws_bd_constant(k, lowest, static_cast<int>(rs_f(w)), depth - 1, &base)) return 0;
    *value = op == 9 ? base + static_cast<uint32_t>(simm(w)) : base | (w & 0xFFFF);
    return 1;
  }
  // ADDU or OR with $zero is a register move, so the search follows the other operand. A sum of
  // two real registers is not evaluated.
  if (op == 0 && (fn_f(w) == 0x21 || fn_f(w) == 0x25)) {
    const uint32_t a = rs_f(w), b = rt_f(w);
    if (a == 0 && b == 0) {
      *value = 0;
      return 1;
    }
    if (a != 0 && b != 0) return 0;
    return psx_ws_bd_constant(k, lowest, static_cast<int>(a ? a : b), depth - 1, value);
  }
  return 0;
}

// Follows the value back through additions and moves until it meets a halfword load, then checks
// the load's address. Added amounts are ignored: the question is only whether the camera
// contributes.
int psx_ws_bd_camera(int index, int lowest, int reg, int depth) {
  if (reg == 0 || depth <= 0) return 0;
  int d = depth;
  const int k = find_writer(index, lowest, static_cast<uint32_t>(reg), &d);
  if (k < 0) return 0;
  const uint32_t w = s_words[k];
  const uint32_t op = opc(w);
  if (op == 0x21 || op == 0x25) {
    if (rs_f(w) == 0) return 0;
    uint32_t base = 0;
    // The address base gets its own depth of 4, independent of how much the value chain has used.
    // LUI 0x1F80 with a load offset of 0x176 gives the wanted address.
    if (!psx_ws_bd_constant(k, lowest, static_cast<int>(rs_f(w)), 4, &base)) return 0;
    return base + static_cast<uint32_t>(simm(w)) == 0x1F800176u;
  }
  if (op == 8 || op == 9) return psx_ws_bd_camera(k, lowest, static_cast<int>(rs_f(w)), depth - 1);
  if (op == 0 && (fn_f(w) == 0x21 || fn_f(w) == 0x25)) {
    // OR counts only as a move with $zero, while ADDU may add a second register and passes if
    // either operand leads to the camera. A $zero operand fails at the register test on entry.
    if (fn_f(w) == 0x25 && rs_f(w) != 0 && rt_f(w) != 0) return 0;
    return psx_ws_bd_camera(k, lowest, static_cast<int>(rs_f(w)), depth - 1) ||
           psx_ws_bd_camera(k, lowest, static_cast<int>(rt_f(w)), depth - 1);
  }
  // Only the minuend is followed, so the camera minus something qualifies but something minus the
  // camera does not.
  if (op == 0 && fn_f(w) == 0x23) return psx_ws_bd_camera(k, lowest, static_cast<int>(rs_f(w)), depth - 1);
  return 0;
}

namespace {

// One edge instruction: its physical address, its kind (1 left, 2 right) and the distance between
// the pair's offsets. Kind and magnitude stay 0 until both edges are known.
struct Candidate {
  uint32_t address, kind, magnitude;
};

bool is_copy_of(uint32_t w, uint32_t tracked) {
  if (opc(w) != 0 || (fn_f(w) != 0x21 && fn_f(w) != 0x25)) return false;
  return (rs_f(w) == tracked && rt_f(w) == 0) || (rs_f(w) == 0 && rt_f(w) == tracked);
}

// The edges after the division result in `tracked` at index `from`; true
// with both sites recorded.
bool track_edges(int from, uint32_t base, uint32_t tracked, Candidate out[2]) {
  int n = 0;
  uint32_t recorded = 0;
  int32_t offsets[2] = {0, 0};
  int end = std::min(from + 8, s_count);
  for (int i = from; i < end && n < 2; ++i) {
    const uint32_t w = s_words[i];
    const uint32_t op = opc(w);
    const uint32_t address = base + 4u * static_cast<uint32_t>(i);
    if (op == 2) {
      // A J still executes its delay slot, so the scan covers i + 1 and stops there.
      end = std::min(end, i + 2);
      continue;
    }
    if (op == 1 || (op >= 3 && op <= 7) || (op == 0 && (fn_f(w) == 8 || fn_f(w) == 9))) return false;
    if (is_copy_of(w, tracked)) {
      const uint32_t rd = rd_f(w);
      if (rd == tracked) return false;
      // A plain copy of the quotient is an edge with offset 0, unless it opens the clamp sequence
      // below.
      if (n == 0) {
        // The game's clamp to zero after the copy (SLL by 16, BGEZ +3, ADDIU
        // from the copy, ADDU copy, zero, ADDIU again) is stepped over.
        bool skip = i + 6 < s_count;
        if (skip) {
          const uint32_t addiu = s_words[i + 3];
          skip = s_words[i + 1] == ((tracked << 16) | (tracked << 11) | (16u << 6)) &&
                 s_words[i + 2] == ((tracked << 21) | 0x04010003u) &&
                 (addiu & 0xFFFF0000u) == (0x24000000u | (rd << 21) | (tracked << 16)) &&
                 s_words[i + 4] == ((rd << 11) | 0x21u) && s_words[i + 5] == addiu;
        }
        if (skip) {
          // Both paths of the clamp leave the copy (or zero) plus the same immediate in tracked
          // and meet at i + 6. The loop's own increment completes the step to there, and the new
          // end allows eight instructions from that point.
          end = std::min(i + 14, s_count);
          i += 5;
          continue;
        }
        out[0] = {address, 0, 0};
        recorded = rd;
        offsets[0] = 0;
        n = 1;
      } else if (rd != recorded) {
        out[1] = {address, 0, 0};
        offsets[1] = 0;
        n = 2;
      }
      continue;
    }
    if ((op == 8 || op == 9) && rs_f(w) == tracked) {
      const uint32_t rt = rt_f(w);
      if (n == 0) {
        if (rt == tracked) return false;
        out[0] = {address, 0, 0};
        recorded = rt;
        offsets[0] = simm(w);
        n = 1;
      } else {
        if (rt == recorded) return false;
        out[1] = {address, 0, 0};
        offsets[1] = simm(w);
        n = 2;
      }
      continue;
    }
    // A further register term may be folded in before the first edge, and tracking moves to the
    // result. After an edge is recorded it would give the two edges different bases, so the match
    // fails.
    if (op == 0 && ((fn_f(w) == 0x21 && rs_f(w) != 0 && rt_f(w) != 0) || fn_f(w) == 0x23) &&
        (rs_f(w) == tracked || rt_f(w) == tracked)) {
      if (n != 0) return false;
      tracked = rd_f(w);
      continue;
    }
    // Overwriting the quotient or the first edge ends the match. Testing n first keeps the initial
    // recorded value of 0 from matching a NOP, whose rd is 0.
    if (op == 0 && (rd_f(w) == tracked || (n && rd_f(w) == recorded))) return false;
    if (((op == 8 || op == 9) || (op >= 10 && op <= 15)) && (rt_f(w) == tracked || (n && rt_f(w) == recorded)))
      return false;
  }
  // Offsets of -8 then 312 give magnitude 320, with the second instruction as the right edge.
  // Equal offsets have no left and right.
  if (n < 2 || offsets[0] == offsets[1]) return false;
  const uint32_t magnitude = static_cast<uint32_t>(std::abs(offsets[1] - offsets[0]));
  const int right = offsets[1] > offsets[0] ? 1 : 0;
  out[right].kind = 2;
  out[1 - right].kind = 1;
  out[0].magnitude = out[1].magnitude = magnitude;
  return true;
}

}  // namespace

// Collects the edges of every matching division in the window, then looks the site up among them.
// The site must therefore be an exact instruction address, counted from the same base as the
// window.
int psx_ws_backdrop_kind_at(uint32_t count, uint32_t base, uint32_t site, uint32_t* magnitude,
                            const uint32_t* words) {
  if (magnitude) *magnitude = 0;
  if (count == 0 || !words) return 0;
  s_words = words;
  s_count = static_cast<int>(count);
  Candidate table[32];
  int n = 0;
  for (int m = 0; m < s_count; ++m) {
    const uint32_t w = s_words[m];
    if (opc(w) != 0 || fn_f(w) != 0x18 || rs_f(w) == rt_f(w)) continue;
    const int lowest = std::max(m - 48, 0), scan_end = std::min(m + 17, s_count);
    // MULT takes its operands in either order, so each is tried as the reciprocal with the other
    // as the camera value.
    for (int attempt = 0; attempt < 2; ++attempt) {
      const uint32_t mul = attempt == 0 ? rs_f(w) : rt_f(w);
      const uint32_t other = attempt == 0 ? rt_f(w) : rs_f(w);
      uint32_t c = 0;
      if (mul == 0 || !psx_ws_bd_constant(m, lowest, static_cast<int>(mul), 3, &c) || c != 0x66666667u) continue;
      if (other == 0 || !psx_ws_bd_camera(m, lowest, static_cast<int>(other), 8)) continue;
      uint32_t hi = 0;
      int sra = -1;
      for (int i = m + 1; i < scan_end; ++i) {
        const uint32_t x = s_words[i];
        if (opc(x) >= 1 && opc(x) <= 7) break;
        if (opc(x) == 0 && (fn_f(x) == 8 || fn_f(x) == 9)) break;
        if (opc(x) == 0 && fn_f(x) == 0x10) hi = rd_f(x);
        // The shift must read the register of the latest MFHI. For a camera value of 800 the high
        // word is 320, and 320 >> 5 = 10 = 800 / 80.
        if (opc(x) == 0 && fn_f(x) == 3 && ((x >> 6) & 31) == 5 && hi != 0 && rt_f(x) == hi) {
          sra = i;
          break;
        }
      }
      if (sra < 0) continue;
      Candidate sites[2];
      if (!track_edges(sra + 1, base, rd_f(s_words[sra]), sites)) continue;
      for (const Candidate& cand : sites) {
        bool known = false;
        // Overlapping searches can reach the same instruction; the first classification is kept.
        for (int k = 0; k < n; ++k) known = known || table[k].address == cand.address;
        if (!known && n < 32) table[n++] = cand;
      }
      break;
    }
  }
  for (int k = 0; k < n; ++k)
    if (table[k].address == site) {
      if (magnitude) *magnitude = table[k].magnitude;
      return static_cast<int>(table[k].kind);
    }
  return 0;
}

namespace {
struct CullEntry {
  uint32_t pc, gen, word;
  int verdict;
};
// Direct-mapped by instruction address: PCs 32 KiB apart share a slot and replace each other,
// which is why the full PC is stored and compared.
CullEntry s_cull_cache[8192];
uint32_t s_cull_window[257];
}  // namespace

int ws_cull_site(uint32_t pc) {
  const uint32_t phys = pc & 0x1FFFFFFFu;
  if (phys >= g_psx_ram_size) return 0;
  const uint32_t word = psx_read_word(0x80000000u | (phys & ~3u));
  CullEntry& e = s_cull_cache[(pc >> 2) & 0x1FFF];
  // Entries start out zeroed, so generation 0 never counts as a hit; while the generation is 0 the
  // verdict is recomputed on each call.
  if (e.pc == pc && e.gen == g_dirty_ram_code_gen && e.word == word && e.gen != 0) return e.verdict;
  // The clamp keeps the subtraction from wrapping near the start of RAM. For 0x1000 the window
  // runs from 0xE00 up to 0x1200, 256 words.
  const uint32_t from = phys <= 512 ? 0 : (phys & ~3u) - 512;
  const uint32_t to = std::min<uint32_t>((phys & ~3u) + 512, g_psx_ram_size);
  uint32_t n = 0;
  for (uint32_t a = from; a < to && n < 257; a += 4) s_cull_window[n++] = psx_read_word(0x80000000u | a);
  e = {pc, g_dirty_ram_code_gen, word, psx_ws_func_has_screen_cull(s_cull_window, static_cast<int>(n))};
  return e.verdict;
}
