// The interpreter at widescreen sites: on a page that holds a configured
// site, each instruction asks the widescreen site lists whether its address
// is one, and takes the widened result there, as compiled code does through
// the overlay callbacks. Everywhere else the instruction steps as usual.
#include <algorithm>
#include <cstdint>

#include "core/memory.h"
#include "exec/dirty_ram_step.h"
#include "exec/pgxp.h"
#include "exec/slice_handoff.h"
#include "exec/ws_backdrop_classifier.h"
#include "core/dirty_ram.h"
#include "widescreen/ws_evidence.h"
#include "widescreen/ws_compiled_hooks.h"
#include "widescreen/ws_cone.h"
#include "widescreen/ws_cull_hooks.h"
#include "widescreen/ws_state.h"

uint32_t g_ws_backdrop_lo = 0;
uint32_t g_ws_backdrop_hi = 0;

uint32_t sxy_fold_word(uint32_t address) {
  if ((address & 0x1FFFFFFFu) > 0x7FFFFFu) return 0xFFFFFFFFu;
  return psx_read_word(0x80000000u | ((address & 0x1FFFFFFFu) & g_psx_ram_mask & ~3u));
}

namespace {

int32_t simm16(uint32_t insn) { return static_cast<int16_t>(insn & 0xFFFFu); }

// The branch filters shared by the branches: a taken branch at a branch-keep
// site is not taken while widening applies.
bool keep_rule(uint32_t pc, bool taken) {
  return taken && psx_ws_is_cull_branch_keep_site(pc) && psx_ws_x_margin() > 0 ? false : taken;
}

// The instruction's own step, with precise geometry's hooks when those are
// on: a site page steps every instruction here, and the value shadow must
// follow them as it does everywhere else.
int plain_step(CPUState* cpu, uint32_t pc, uint32_t insn, uint32_t* next, bool exact, uint32_t cop0_value) {
  if (g_pgxp_active) [[unlikely]]
    return exec_step_operation_pgxp(cpu, pc, insn, next, exact, cop0_value);
  return exec_step_operation(cpu, pc, insn, next, exact, cop0_value);
}

// A register a site gave a widened value: its shadow (made for the game's
// own value) no longer describes it.
void widened_register(uint32_t reg) {
  if (g_pgxp_active && reg != 0) pgxp_invalidate_reg(reg);
}

int take_branch(CPUState* cpu, uint32_t pc, uint32_t insn, uint32_t* next, bool exact, bool taken) {
  *next = pc + 4;
  exec_issue_step(cpu, insn >> 26, (insn >> 21) & 31u, (insn >> 16) & 31u, (insn >> 11) & 31u, insn & 0x3Fu, exact);
  return exec_branch_in_mode(cpu, pc, insn, taken, exact);
}

// Per-PC caches of the automatic rules, valid while the PC, the code
// generation and the instruction word there are unchanged.
struct BltzEntry {
  uint32_t pc, gen, word;
  int32_t verdict;
};
struct BackdropEntry {
  uint32_t pc, gen, word;
  int8_t kind;
  int16_t value;
};
BltzEntry s_bltz_cache[8192];
BackdropEntry s_backdrop_cache[8192];
uint32_t s_window[258];

uint32_t ram_word(uint32_t phys) { return psx_read_word(0x80000000u | (phys & g_psx_ram_mask & ~3u)); }

// Copies words [from, to) of RAM (at most `cap`) into the window.
uint32_t copy_window(uint32_t from, uint32_t to, uint32_t cap) {
  uint32_t n = 0;
  for (uint32_t a = from; a < to && n < cap; a += 4) s_window[n++] = ram_word(a);
  return n;
}

bool auto_bltz(uint32_t pc) {
  const uint32_t phys = pc & 0x1FFFFFFFu;
  if (phys >= g_psx_ram_size) return false;
  const uint32_t word = ram_word(phys);
  BltzEntry& e = s_bltz_cache[(pc >> 2) & 0x1FFF];
  if (!(e.pc == pc && e.gen == g_dirty_ram_code_gen && e.word == word && e.gen != 0)) {
    // 128 words before the BLTZ and 128 from it, so that the BLTZ is at
    // index 128 (its own address >> 2 near the start of RAM).
    const uint32_t from = phys <= 512 ? 0 : (phys & ~3u) - 512;
    const uint32_t n = copy_window(from, std::min<uint32_t>((phys & ~3u) + 512, g_psx_ram_size), 257);
    const int index = phys <= 512 ? static_cast<int>(phys >> 2) : 128;
    int verdict = 0;
    if (psx_ws_func_has_screen_cull(s_window, static_cast<int>(n)))
      verdict = psx_ws_cull_bltz_at(s_window, static_cast<int>(n), index) ? 1 : 0;
    e = {pc, g_dirty_ram_code_gen, word, verdict};
  }
  return e.verdict != 0;
}

// The widened BLTZ outcome.
bool bltz_taken(uint32_t pc, uint32_t rs_value) {
  if (psx_ws_is_cull_bltz_site(pc)) return psx_ws_cull_bltz(static_cast<int32_t>(rs_value)) != 0;
  if (psx_ws_is_cull_screen_x_site(pc)) return psx_ws_cull_bltz_hi(static_cast<int32_t>(rs_value)) != 0;
  if (psx_ws_auto_cull_on() && auto_bltz(pc)) return psx_ws_cull_bltz(static_cast<int32_t>(rs_value)) != 0;
  return static_cast<int32_t>(rs_value) < 0;
}

// A screen-width compare inside a function with screen-cull code.
bool auto_width_compare(uint32_t pc, uint32_t imm) {
  return psx_ws_auto_cull_on() && psx_ws_is_cull_w_imm(static_cast<int>(imm)) && ws_cull_site(pc);
}

// The backdrop class of the instruction at pc (0 none).
int backdrop_kind(uint32_t pc, int* magnitude) {
  const uint32_t phys = pc & 0x1FFFFFFFu;
  *magnitude = 0;
  if (phys >= g_psx_ram_size) return 0;
  const uint32_t word = ram_word(phys);
  BackdropEntry& e = s_backdrop_cache[(pc >> 2) & 0x1FFF];
  if (!(e.pc == pc && e.gen == g_dirty_ram_code_gen && e.word == word && e.gen != 0)) {
    const uint32_t from = phys <= 0x200 ? 0 : (phys & ~3u) - 0x200;
    const uint32_t n = copy_window(from, std::min<uint32_t>((phys & ~3u) + 0x204, g_psx_ram_size), 258);
    uint32_t value = 0;
    const int kind = psx_ws_backdrop_kind_at(n, from, phys & ~3u, &value, s_window);
    e = {pc, g_dirty_ram_code_gen, word, static_cast<int8_t>(kind), static_cast<int16_t>(value)};
  }
  *magnitude = e.value;
  return e.kind;
}

}  // namespace

int dirty_ram_bltz_taken(uint32_t pc, uint32_t insn, uint32_t rs_value) {
  bool taken = bltz_taken(pc, rs_value);
  taken = keep_rule(pc, taken);
  taken = psx_ws_masked_reject_site(pc, insn, rs_value, taken) != 0;
  return psx_ws_nclip_branch(pc, insn, static_cast<int32_t>(rs_value), taken) != 0;
}

int exec_ws_site_step(CPUState* cpu, uint32_t pc, uint32_t insn, uint32_t* next, bool exact, uint32_t cop0_value) {
  uint32_t* const r = cpu->gpr;
  const uint32_t op = insn >> 26;
  const uint32_t rs = (insn >> 21) & 31u, rt = (insn >> 16) & 31u, rd = (insn >> 11) & 31u;
  const uint32_t s = r[rs], t = r[rt];
  const uint32_t imm = insn & 0xFFFFu;

  // Branches decide before they transfer.
  switch (op) {
    case 0x01: {  // REGIMM
      const uint32_t kind = rt;
      if (kind != 0 && kind != 1 && kind != 16 && kind != 17) break;
      bool taken;
      if (kind == 0) {
        taken = dirty_ram_bltz_taken(pc, insn, s) != 0;
      } else {
        taken = (kind & 1u) ? static_cast<int32_t>(s) >= 0 : static_cast<int32_t>(s) < 0;
        if (kind == 1 && psx_ws_is_cull_bgez_site(pc)) taken = psx_ws_cull_bgez(static_cast<int32_t>(s)) != 0;
        taken = keep_rule(pc, taken);
        taken = psx_ws_masked_reject_site(pc, insn, s, taken) != 0;
        taken = psx_ws_nclip_branch(pc, insn, static_cast<int32_t>(s), taken) != 0;
      }
      *next = pc + 4;
      exec_issue_step(cpu, op, rs, rt, rd, insn & 0x3Fu, exact);
      if (kind & 16u) {
        r[31] = pc + 8;
        if (cpu->pending_load_reg == 31) {
          cpu->pending_load_reg = 0;
          cpu->pending_load_armed = 0;
        }
      }
      return exec_branch_in_mode(cpu, pc, insn, taken, exact);
    }
    case 0x04:  // BEQ
      return take_branch(cpu, pc, insn, next, exact, keep_rule(pc, s == t));
    case 0x05:  // BNE
      return take_branch(cpu, pc, insn, next, exact,
                         psx_ws_masked_reject_site(pc, insn, s, keep_rule(pc, s != t)) != 0);
    case 0x06:  // BLEZ
    case 0x07: {  // BGTZ
      bool taken = op == 0x06 ? static_cast<int32_t>(s) <= 0 : static_cast<int32_t>(s) > 0;
      taken = psx_ws_nclip_branch(pc, insn, static_cast<int32_t>(s), keep_rule(pc, taken)) != 0;
      return take_branch(cpu, pc, insn, next, exact, taken);
    }
    default:
      break;
  }

  // A backdrop store stores the widened x (not when the stored register is
  // $zero or the base register, whose value forms the address).
  if (op == 0x29 && rt != 0 && rt != rs && psx_ws_is_backdrop_site(pc)) {
    r[rt] = static_cast<uint32_t>(psx_ws_backdrop_x(static_cast<int16_t>(t)));
    const int result = plain_step(cpu, pc, insn, next, exact, cop0_value);
    r[rt] = t;  // a store writes no register
    return result;
  }

  // The backdrop step: an edge of a 2D backdrop strip the classifier
  // recognised is widened.
  const bool add_imm = op == 0x08 || op == 0x09;
  const bool add_reg = op == 0 && ((insn & 0x3Fu) & 0x3Bu) == 0x21u;  // ADDU, OR
  if ((add_imm || add_reg) && psx_ws_backdrop_preload()) {
    int magnitude = 0;
    const int kind = backdrop_kind(pc, &magnitude);
    if (kind != 0) {
      const uint32_t source = add_imm ? s + static_cast<uint32_t>(simm16(insn)) : (rt != 0 ? t : s);
      const uint32_t target = add_imm ? rt : rd;
      const int result = plain_step(cpu, pc, insn, next, exact, cop0_value);
      g_ws_bd_from_interp = 1;
      const int32_t widened = psx_ws_backdrop_value_at(static_cast<int32_t>(source), kind == 2 ? 1 : 0, magnitude);
      if (target != 0 && r[target] != static_cast<uint32_t>(widened)) {
        r[target] = static_cast<uint32_t>(widened);
        widened_register(target);
      }
      const int16_t count = static_cast<int16_t>(r[23]);
      psx_ws_backdrop_ring_note(pc, kind, magnitude, static_cast<int16_t>(source), static_cast<int16_t>(widened), count,
                                static_cast<int32_t>(psx_read_word(0x1F800174u)) >> 16,
                                static_cast<int>(psx_read_byte(r[16] + 3)), r[20], r[16]);
      if (count - 1 >= 0 && count - 1 <= 255) {
        g_ws_backdrop_lo = r[20];
        g_ws_backdrop_hi = r[20] + 0x400 + psx_read_word(r[20] + 4 + 4 * static_cast<uint32_t>(count - 1));
      }
      return result;
    }
  }

  // Everything else steps as usual; a site's result then replaces the
  // destination, from the operands as they were before the step.
  bool replace = false;
  uint32_t dest = 0, value = 0;
  switch (op) {
    case 0x00: {
      const uint32_t fn = insn & 0x3Fu;
      dest = rd;
      if ((fn == 0x22 || fn == 0x23) && rs == 0 && psx_ws_is_cull_negsub_site(pc)) {
        value = static_cast<uint32_t>(-(psx_ws_x_margin() + static_cast<int32_t>(t)));
        replace = true;
      } else if (fn == 0x24 && g_psx_ws_sxy_cull_n > 0) {
        const int reg = psx_ws_sxy_cull_vertex_reg(pc, insn, sxy_fold_word);
        if (reg != 0) {
          const uint32_t other = static_cast<uint32_t>(reg) == rs ? t : s;
          value = psx_ws_cull_sxy_and(other, r[reg]);
          replace = true;
        }
      } else if (fn == 0x2A || fn == 0x2B) {
        const bool sgn = fn == 0x2A;
        uint32_t v = sgn ? (static_cast<int32_t>(s) < static_cast<int32_t>(t)) : (s < t);
        uint32_t out = 0;
        if (!sgn && psx_ws_cull_packed_x_site(pc, insn, s, t, &out)) {
          v = out;
        } else if (psx_ws_cull_scale_site(pc, insn, s, t, &out)) {
          v = out;
        } else if (sgn && psx_ws_aspect_cone_site(cpu, pc, insn, static_cast<int32_t>(v), &out)) {
          v = out;
        } else if (psx_ws_cull_keep_site(pc, insn, v, &out)) {
          v = out;
        } else if (!sgn && psx_ws_is_cull_screen_x_site(pc)) {
          v = static_cast<uint32_t>(psx_ws_cull_sltu_band(s, t));
        }
        value = v;
        replace = true;
      }
      break;
    }
    case 0x08:
    case 0x09: {  // ADDI, ADDIU
      dest = rt;
      uint32_t out = 0;
      if (psx_ws_angle_site(pc, insn, &out)) {
        value = out;
        replace = true;
      } else if (op == 0x09 && rs == 0 && rt != 0 && psx_ws_is_signed_x_bound_site(pc, insn)) {
        value = static_cast<uint32_t>(psx_ws_screen_x_bound(simm16(insn), insn));
        replace = true;
      } else if (psx_ws_is_cull_bias_lower_site(pc)) {
        value = s + static_cast<uint32_t>(simm16(insn)) - static_cast<uint32_t>(psx_ws_activation_margin());
        replace = true;
      } else if (psx_ws_is_cull_bias_site(pc)) {
        value = s + static_cast<uint32_t>(simm16(insn)) + static_cast<uint32_t>(psx_ws_activation_margin());
        replace = true;
      }
      break;
    }
    case 0x0A: {  // SLTI
      dest = rt;
      const uint32_t v = static_cast<int32_t>(s) < simm16(insn);
      uint32_t out = 0;
      replace = true;
      if (psx_ws_aspect_cone_site(cpu, pc, insn, static_cast<int32_t>(v), &out) ||
          psx_ws_cull_keep_site(pc, insn, v, &out))
        value = out;
      else if (psx_ws_is_cull_depth_site(pc))
        value = static_cast<int32_t>(s) < psx_ws_depth_bound(simm16(insn));
      else if (imm == 0 && psx_ws_is_cull_screen_x_site(pc))
        value = static_cast<uint32_t>(psx_ws_cull_bltz_hi(static_cast<int32_t>(s)));
      else if (psx_ws_is_cull_slti_lower_site(pc))
        value = static_cast<uint32_t>(psx_ws_cull_slti_lower(static_cast<int32_t>(s), imm));
      else if (psx_ws_is_cull_slti_site(pc) || auto_width_compare(pc, imm))
        value = static_cast<uint32_t>(psx_ws_cull_slti(static_cast<int32_t>(s), imm));
      else
        replace = false;
      break;
    }
    case 0x0B: {  // SLTIU
      dest = rt;
      const uint32_t v = s < static_cast<uint32_t>(simm16(insn));
      uint32_t out = 0;
      replace = true;
      if (psx_ws_cull_keep_site(pc, insn, v, &out))
        value = out;
      else if (psx_ws_is_cull_depth_site(pc))
        value = s < static_cast<uint32_t>(psx_ws_depth_bound(simm16(insn)));
      else if (psx_ws_is_cull_vxrange_site(pc))
        value = static_cast<uint32_t>(psx_ws_cull_vxrange(static_cast<int32_t>(s), imm));
      else if (psx_ws_is_cull_range_site(pc))
        value = s < static_cast<uint32_t>(simm16(insn)) + 2u * static_cast<uint32_t>(psx_ws_activation_margin());
      else if (psx_ws_is_cull_screen_x_site(pc) || auto_width_compare(pc, imm))
        value = static_cast<uint32_t>(psx_ws_cull_sltiu(static_cast<int32_t>(s), imm));
      else
        replace = false;
      break;
    }
    case 0x0D:  // ORI
      dest = rt;
      if (rs == 0 && rt != 0 && psx_ws_is_signed_x_bound_site(pc, insn)) {
        value = static_cast<uint32_t>(psx_ws_screen_x_bound(static_cast<int32_t>(imm), insn));
        replace = true;
      }
      break;
    case 0x0F:  // LUI
      dest = rt;
      if (psx_ws_is_signed_x_bound_site(pc, insn)) {
        value = static_cast<uint32_t>(psx_ws_player_x_bound(static_cast<int32_t>(imm << 16), insn));
        replace = true;
      } else if (psx_ws_is_cull_screen_x_site(pc)) {
        value = psx_ws_cull_lui_hi(imm);
        replace = true;
      }
      break;
    default:
      break;
  }

  const int result = plain_step(cpu, pc, insn, next, exact, cop0_value);
  if (replace && dest != 0 && r[dest] != value) {
    r[dest] = value;
    widened_register(dest);
  }

  // Loads: the loaded value is widened where it lands (the pending load of
  // the delay, or the register when nothing is pending).
  if ((op == 0x23 || op == 0x21 || op == 0x25) && rt != 0 && result == 0) {
    uint32_t& loaded = cpu->pending_load_reg == rt ? cpu->pending_load_value : r[rt];
    const uint32_t as_loaded = loaded;
    if (op == 0x23 && psx_ws_is_cull_plane_nx_site(pc))
      loaded = static_cast<uint32_t>(psx_ws_plane_nx(static_cast<int32_t>(loaded)));
    else if (op == 0x23 && psx_ws_is_cull_xclip_load_site(pc))
      loaded = static_cast<uint32_t>(psx_ws_xclip_bound(static_cast<int32_t>(loaded)));
    else if (psx_ws_is_cull_clip_edge_x_load_site(pc))
      loaded = static_cast<uint32_t>(psx_ws_clip_edge_x(static_cast<int32_t>(loaded), psx_ws_clip_edge_width()));
    if (loaded != as_loaded) widened_register(rt);
  }
  return result;
}
