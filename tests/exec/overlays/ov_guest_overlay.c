/* The test overlay library of the overlay test program
   (tests/guest/overlay): its functions compiled by hand against the overlay
   interface, the way the code generator's output would run them. Built with
   gcc and with tcc into the two folders of the test cache.

   Each entry leaves what the guest's callers rely on (v0, the saved
   registers, sp and ra) and returns with pc 0; it counts its cycles locally
   and hands them over in overlay_flush_cycles. For the tests to see which
   library ran an entry, each writes its library's tier (OV_TIER_TAG) into
   the scratchpad word of the entry, which the guest program never uses. */
#include "core/psx_abi.h"
#include "ov_symbols.h"
#include "overlay_codegen_hash.h"

#define EXPORT __attribute__((visibility("default")))
#define OV_MARKS 0x1F800100u

static PsxOverlayCallbacks *cb;
static uint32_t pending;

static void mark(CPUState *c, uint32_t slot) { c->write_word(OV_MARKS + 4u * slot, OV_TIER_TAG); }

EXPORT uint32_t overlay_abi(void) { return PSX_OVERLAY_ABI_TAG; }

EXPORT void overlay_init(PsxOverlayCallbacks *callbacks) { cb = callbacks; }

EXPORT void overlay_flush_cycles(void) {
  if (pending) {
    uint32_t n = pending;
    pending = 0;
    cb->overlay_cpu_charge(n);
  }
}

EXPORT void OV_FUNC_ov_checksum(CPUState *c) {
  uint32_t p = c->gpr[4];
  uint32_t n = c->gpr[5];
  uint32_t h = 0x811C9DC5u;
  for (uint32_t i = 0; i < n; ++i) {
    h = (h ^ c->read_byte(p + i)) * 16777619u;
    pending += 8;
  }
  pending += 4;
  mark(c, 0);
  c->gpr[2] = h;
  c->pc = 0;
}

EXPORT void OV_FUNC_ov_helper(CPUState *c) {
  uint32_t x = c->gpr[4];
  x ^= x >> 13;
  x *= 0x5BD1E995u;
  x ^= x >> 15;
  pending += 9;
  mark(c, 1);
  c->gpr[2] = x;
  c->pc = 0;
}

/* Two calls of ov_helper through the active back end (slot 0), with a0 and
   ra set as the guest's JAL would; a callee that left execution elsewhere
   (pc set or the call bailed) ends this entry there. */
EXPORT void OV_FUNC_ov_caller(CPUState *c) {
  const uint32_t ra = c->gpr[31];
  const uint32_t x = c->gpr[4];
  const uint32_t site = OV_ADDR_ov_caller + 8u;
  uint32_t sum = 0;
  for (int i = 0; i < 2; ++i) {
    c->gpr[4] = i == 0 ? x : (x ^ 0x55u);
    c->gpr[31] = site;
    pending += 4;
    overlay_flush_cycles();
    cb->overlay_dispatch_call_probed(c, OV_ADDR_ov_helper, site);
    if (c->pc != 0 || *cb->g_psx_call_bail) return;
    sum += c->gpr[2];
  }
  pending += 4;
  mark(c, 2);
  c->gpr[31] = ra;
  c->gpr[2] = sum;
  c->pc = 0;
}

/* The loop checks interrupts at its back edge (slot 2) with the loop head as
   the resume address; an interrupt that moved execution elsewhere ends the
   entry there. */
EXPORT void OV_FUNC_ov_spin(CPUState *c) {
  const uint32_t head = OV_ADDR_ov_spin;
  uint32_t n = c->gpr[4];
  uint32_t x = c->gpr[5];
  for (uint32_t i = 0; i < n; ++i) {
    x = x * 1664525u + 1013904223u + i;
    pending += 6;
    overlay_flush_cycles();
    c->pc = head;
    cb->overlay_ci_at_wrapper(c, head);
    if (c->pc != 0 && (c->pc & 0x1FFFFFFFu) != (head & 0x1FFFFFFFu)) return;
  }
  pending += 3;
  mark(c, 3);
  c->gpr[2] = x;
  c->pc = 0;
}

/* The exact instructions of ov_kernel.S: each SYSCALL runs with pc at its
   own address; 0 afterwards means continue after it. */
EXPORT void OV_FUNC_ov_critical(CPUState *c) {
  uint32_t t0 = c->gpr[4];
  c->gpr[4] = 1;
  pending += 3;
  overlay_flush_cycles();
  c->pc = OV_ADDR_ov_critical + 8u;
  cb->psx_syscall(c, 0);
  if (c->pc != 0) return;
  t0 = (t0 << 1) + c->gpr[2];
  c->gpr[4] = 2;
  pending += 4;
  overlay_flush_cycles();
  c->pc = OV_ADDR_ov_critical + 24u;
  cb->psx_syscall(c, 0);
  if (c->pc != 0) return;
  c->gpr[8] = t0;
  c->gpr[2] = t0;
  pending += 2;
  mark(c, 4);
  c->pc = 0;
}
