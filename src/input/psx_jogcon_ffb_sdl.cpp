/*
 * Plays a constant force and a spring on a host wheel through the SDL haptic operations. Opening a
 * device creates the effects at zero force and keeps their ids in a record; ffb_play then refills
 * and restarts them for one duration at a time, so a force ends by itself once the calls stop. The
 * backend only borrows that record, which must outlive it.
 */
#include "input/psx_jogcon_ffb_sdl.h"

#include <cstdio>

#include "input/host_seats.h"
#include "sdl/psx_sdl_input.h"

bool g_jogcon_ffb = false;

namespace {

// The direction is fixed and the sign of level picks the side, so -5000 pushes against 5000.
PsxSdlHapticEffect constant_effect(int16_t level, uint32_t length) {
  PsxSdlHapticEffect e;
  e.type = kPsxSdlHapticConstant;
  e.direction_type = kPsxSdlHapticCartesian;
  e.dir[0] = 1;
  e.length = length;
  e.level = level;
  return e;
}

PsxSdlHapticEffect spring_effect(int16_t coefficient, uint32_t length) {
  PsxSdlHapticEffect e;
  e.type = kPsxSdlHapticSpring;
  e.direction_type = kPsxSdlHapticCartesian;
  e.length = length;
  e.right_sat = e.left_sat = 0xFFFF;
  e.right_coeff = e.left_coeff = coefficient;
  return e;
}

}  // namespace

void psx_jogcon_ffb_set_player_enabled(int on) {
  const bool now = on != 0;
  if (now == g_jogcon_ffb) return;
  const bool was = g_jogcon_ffb;
  g_jogcon_ffb = now;
  // An effect already started would run on for its duration whatever the flag says, so playing
  // seats are stopped here. Idle seats are zeroed too, leaving no old force for when the setting
  // returns.
  if (was && !now) {
    for (PlayerInput& seat : g_players) {
      if (seat.ffb_playing) {
        PsxJogconFfbBackend backend;
        psx_jogcon_haptic_backend(&backend, &seat.haptic);
        backend.stop(backend.context);
      }
      seat.ffb_constant = 0;
      seat.ffb_spring = 0;
      seat.ffb_playing = 0;
    }
  }
  std::printf("kestralon: EXPERIMENTAL JogCon wheel force feedback %s (player setting)\n", now ? "on" : "off");
  std::fflush(stdout);
}

int psx_jogcon_ffb_player_enabled() { return g_jogcon_ffb ? 1 : 0; }

int psx_jogcon_haptic_open(PsxJogconHaptic* rec, PsxSdlJoystick* joystick) {
  // The record is overwritten without closing what it held, so close an open one first.
  if (!rec) return 0;
  *rec = PsxJogconHaptic{};
  if (!joystick) return 0;
  const PsxSdlHapticOps& ops = psx_sdl_haptic_ops();
  if (!ops.subsystem_ready()) return 0;
  PsxSdlHaptic* device = ops.open_from_joystick(joystick);
  if (!device) return 0;
  const uint32_t features = ops.features(device);
  if (features & kPsxSdlHapticConstant) {
    const PsxSdlHapticEffect e = constant_effect(0, 120);
    rec->constant_effect = ops.create_effect(device, &e);
  }
  if (features & kPsxSdlHapticSpring) {
    const PsxSdlHapticEffect e = spring_effect(0, 120);
    rec->spring_effect = ops.create_effect(device, &e);
  }
  // One effect is enough. An unsupported one keeps the default id -1; with both negative the
  // device is closed and rec->device is still null.
  if (rec->constant_effect < 0 && rec->spring_effect < 0) {
    ops.close(device);
    return 0;
  }
  rec->device = device;
  return 1;
}

void psx_jogcon_haptic_close(PsxJogconHaptic* rec) {
  if (!rec) return;
  if (rec->device) {
    const PsxSdlHapticOps& ops = psx_sdl_haptic_ops();
    ops.stop_all(rec->device);
    ops.close(rec->device);
  }
  *rec = PsxJogconHaptic{};
}

void ffb_play(void* ctx, const PsxJogconFfb* ffb, uint32_t duration_ms) {
  auto* rec = static_cast<PsxJogconHaptic*>(ctx);
  if (!rec || !ffb || !rec->device) return;
  const PsxSdlHapticOps& ops = psx_sdl_haptic_ops();
  if (rec->constant_effect >= 0) {
    const PsxSdlHapticEffect e = constant_effect(ffb->constant_level, duration_ms);
    // The new level and length must be uploaded before the run, which plays them once.
    if (ffb->constant_level != 0) {
      ops.update_effect(rec->device, rec->constant_effect, &e);
      ops.run_effect(rec->device, rec->constant_effect, 1);
    } else {
      ops.stop_effect(rec->device, rec->constant_effect);
    }
  }
  if (rec->spring_effect >= 0) {
    const PsxSdlHapticEffect e = spring_effect(ffb->spring_coefficient, duration_ms);
    if (ffb->spring_coefficient != 0) {
      ops.update_effect(rec->device, rec->spring_effect, &e);
      ops.run_effect(rec->device, rec->spring_effect, 1);
    } else {
      ops.stop_effect(rec->device, rec->spring_effect);
    }
  }
}

// The effects stay created, so a later ffb_play can reuse their ids.
void ffb_stop(void* ctx) {
  auto* rec = static_cast<PsxJogconHaptic*>(ctx);
  if (rec && rec->device) psx_sdl_haptic_ops().stop_all(rec->device);
}

PsxJogconFfbBackend* psx_jogcon_haptic_backend(PsxJogconFfbBackend* out, PsxJogconHaptic* ctx) {
  if (!out) return nullptr;
  *out = PsxJogconFfbBackend{ctx, ffb_play, ffb_stop};
  return out;
}
