/* Fixture overlay libraries for the loader's tests: small compiled entries at
   fixed guest addresses whose guest code the tests put into RAM themselves,
   with manifests the tests write. Variants (-D) break one rule of the overlay
   interface each, or change what an entry does:

     OV_ABI=n        overlay_abi answers n (default the interface tag)
     OV_NO_ABI       no overlay_abi export
     OV_PAIR_ID=id   exports overlay_pair_id
     OV_NO_INIT      no overlay_init export
     OV_NO_FLUSH     no overlay_flush_cycles export
     OV_LOWERCASE    the entry at 0x8010004C is exported as func_8010004c
     OV_WRONG_V0     the three-operand sum leaves v0 one too high
     OV_WRONG_STORE  the store entry stores one more than a0
     OV_CTOR_MARKER  a constructor creates the file OV_FIXTURE_CTOR_MARKER names
     OV_TIER_TAG=n   what the tier entry (and the text entries) answer

   overlay_init creates the file OV_FIXTURE_INIT_MARKER names, so a test can
   tell whether it ran. */
#include <stdio.h>
#include <stdlib.h>

#include "core/psx_abi.h"
#include "overlay_codegen_hash.h"

#define EXPORT __attribute__((visibility("default")))

#ifndef OV_ABI
#define OV_ABI PSX_OVERLAY_ABI_TAG
#endif
#ifndef OV_TIER_TAG
#define OV_TIER_TAG 0
#endif

static PsxOverlayCallbacks *cb;
static uint32_t pending;

__attribute__((unused)) static void touch(const char *variable) {
  const char *path = getenv(variable);
  if (path && *path) {
    FILE *f = fopen(path, "w");
    if (f) fclose(f);
  }
}

#ifdef OV_CTOR_MARKER
__attribute__((constructor)) static void fixture_constructor(void) { touch("OV_FIXTURE_CTOR_MARKER"); }
#endif

#ifndef OV_NO_ABI
EXPORT uint32_t overlay_abi(void) { return OV_ABI; }
#endif

#ifdef OV_PAIR_ID
EXPORT uint64_t overlay_pair_id(void) { return OV_PAIR_ID; }
#endif

#ifndef OV_NO_INIT
EXPORT void overlay_init(PsxOverlayCallbacks *callbacks) {
  cb = callbacks;
  touch("OV_FIXTURE_INIT_MARKER");
}
#endif

__attribute__((unused)) static void flush(void) {
  if (pending) {
    uint32_t n = pending;
    pending = 0;
    cb->overlay_cpu_charge(n);
  }
}

#ifndef OV_NO_FLUSH
EXPORT void overlay_flush_cycles(void) { flush(); }
#endif

/* ---- 0x80100000: addu v0, a0, a1; addu v0, v0, a2; jr ra; nop ----------------
   Cycle-exact: each instruction is fetched through the cache model and
   issued the way the interpreter issues it (a load shadow is consumed, or one
   cycle charged; the registers it reads end their overlap), so the shadow
   diff finds nothing to tell the two apart. */

static void step_begin(CPUState *c, uint32_t pc) {
  if (c->pending_load_reg != 0) {
    if (c->pending_load_armed == 0) {
      c->pending_load_armed = 1;
    } else {
      if (c->pending_load_reg < 32) c->gpr[c->pending_load_reg] = c->pending_load_value;
      c->gpr[0] = 0;
      c->pending_load_reg = 0;
      c->pending_load_armed = 0;
    }
  }
  cb->psx_icache_fetch_fn(c, pc);
}

/* role: bit 0 rs, bit 1 rt, bit 2 rd are read or written. */
static void issue(CPUState *c, uint32_t role, uint32_t rs, uint32_t rt, uint32_t rd) {
  uint8_t *shadow = &c->load_stall[c->stall_check_reg <= 32 ? c->stall_check_reg : 32];
  if (*shadow)
    --*shadow;
  else
    cb->overlay_cpu_charge(1);
  if ((role & 1) && rs) c->load_stall[rs] = 0;
  if ((role & 2) && rt) c->load_stall[rt] = 0;
  if ((role & 4) && rd) c->load_stall[rd] = 0;
  uint32_t t = c->load_reg <= 32 ? c->load_reg : 32;
  c->load_stall[t] = (uint8_t)c->load_latency;
  c->last_load_reg = (uint8_t)t;
  c->load_reg = 32;
  c->stall_check_reg = (uint8_t)((t & 31) | c->stall_check_reg);
}

static void write_direct(CPUState *c, uint32_t rd, uint32_t value) {
  c->gpr[rd] = value;
  c->gpr[0] = 0;
  if (rd != 0 && rd == c->pending_load_reg) {
    c->pending_load_reg = 0;
    c->pending_load_armed = 0;
  }
}

EXPORT void func_80100000(CPUState *c) {
  step_begin(c, 0x80100000u);
  issue(c, 7, 4, 5, 2);
  write_direct(c, 2, c->gpr[4] + c->gpr[5]);
  step_begin(c, 0x80100004u);
  issue(c, 7, 2, 6, 2);
#ifdef OV_WRONG_V0
  write_direct(c, 2, c->gpr[2] + c->gpr[6] + 1u);
#else
  write_direct(c, 2, c->gpr[2] + c->gpr[6]);
#endif
  step_begin(c, 0x80100008u);
  issue(c, 5, 31, 0, 0);
  step_begin(c, 0x8010000Cu);
  issue(c, 6, 0, 0, 0);
  c->pc = 0;
}

/* ---- 0x80100010: reports that it was entered where it has no code ------------ */
EXPORT void func_80100010(CPUState *c) { cb->psx_native_bad_entry(c, 0, 0x80100010u); }

/* ---- 0x80100020: overwrites its own second word while it runs ---------------- */
EXPORT void func_80100020(CPUState *c) {
  pending += 2;
  c->write_word(0x80100024u, 0);
  c->gpr[2] = 1;
  c->pc = 0;
}

/* ---- 0x8010004C: an entry whose name has hexadecimal letters ----------------- */
#ifdef OV_LOWERCASE
EXPORT void func_8010004c(CPUState *c) {
#else
EXPORT void func_8010004C(CPUState *c) {
#endif
  c->gpr[2] = 0x4C;
  c->pc = 0;
}

/* ---- 0x80100060: answers which build ran it ----------------------------------- */
EXPORT void func_80100060(CPUState *c) {
  pending += 2;
  c->gpr[2] = OV_TIER_TAG;
  c->pc = 0;
}

/* The same code as a KUSEG entry (a library in the cache's seg-kuseg folder). */
EXPORT void func_00100060(CPUState *c) { func_80100060(c); }

/* ---- 0x80101000 + 16 i, i < 20: twenty small entries -------------------------- */
#define OV_MANY(i, name)                  \
  EXPORT void name(CPUState *c) {         \
    c->gpr[2] = (i);                      \
    c->pc = 0;                            \
  }
OV_MANY(0, func_80101000)
OV_MANY(1, func_80101010)
OV_MANY(2, func_80101020)
OV_MANY(3, func_80101030)
OV_MANY(4, func_80101040)
OV_MANY(5, func_80101050)
OV_MANY(6, func_80101060)
OV_MANY(7, func_80101070)
OV_MANY(8, func_80101080)
OV_MANY(9, func_80101090)
OV_MANY(10, func_801010A0)
OV_MANY(11, func_801010B0)
OV_MANY(12, func_801010C0)
OV_MANY(13, func_801010D0)
OV_MANY(14, func_801010E0)
OV_MANY(15, func_801010F0)
OV_MANY(16, func_80101100)
OV_MANY(17, func_80101110)
OV_MANY(18, func_80101120)
OV_MANY(19, func_80101130)

/* ---- 0x801000A0: sw a0, 0(a1); jr ra; nop ------------------------------------ */
EXPORT void func_801000A0(CPUState *c) {
#ifdef OV_WRONG_STORE
  c->write_word(c->gpr[5], c->gpr[4] + 1u);
#else
  c->write_word(c->gpr[5], c->gpr[4]);
#endif
  c->pc = 0;
}

/* ---- 0x80100070: returns with ra changed (a broken call contract) ----------- */
EXPORT void func_80100070(CPUState *c) {
  c->gpr[31] = 0x80100900u;
  c->pc = 0;
}

/* ---- 0x80020000 + 16 i, i < 10: entries in the game's text image --------------
   Each answers 0x100 * tier + i. */
#define OV_TEXT(i, name)                            \
  EXPORT void name(CPUState *c) {                   \
    c->gpr[2] = 0x100u * OV_TIER_TAG + (i);         \
    c->pc = 0;                                      \
  }
OV_TEXT(0, func_80020000)
OV_TEXT(1, func_80020010)
OV_TEXT(2, func_80020020)
OV_TEXT(3, func_80020030)
OV_TEXT(4, func_80020040)
OV_TEXT(5, func_80020050)
OV_TEXT(6, func_80020060)
OV_TEXT(7, func_80020070)
OV_TEXT(8, func_80020080)
OV_TEXT(9, func_80020090)
