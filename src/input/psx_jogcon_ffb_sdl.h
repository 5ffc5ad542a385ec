#pragma once
// JogCon force feedback on a host steering wheel: the game's JogCon motor
// command and strength become a constant-force and a spring effect of SDL's
// haptic interface, each played for one host frame's duration and renewed
// every frame. Experimental: off unless the title's default or the player's
// setting turns it on.

#include <cstdint>

struct PsxSdlHaptic;
struct PsxSdlJoystick;

// The force to play: constant force along the wheel axis (-32767..32767) and
// spring strength (0..32767); 0 each means none.
struct PsxJogconFfb {
  int16_t constant_level;
  int16_t spring_coefficient;
};

// A seat's force-feedback device and its two effects (-1: none).
struct PsxJogconHaptic {
  PsxSdlHaptic* device = nullptr;
  int constant_effect = -1;
  int spring_effect = -1;
};

// What the host frame plays through.
struct PsxJogconFfbBackend {
  void* context;  // the seat's PsxJogconHaptic
  void (*play)(void* context, const PsxJogconFfb* ffb, uint32_t duration_ms);
  void (*stop)(void* context);
};

// Force feedback is on (the constant force's inversion is g_jogcon_ffb_invert,
// host_input.h).
extern bool g_jogcon_ffb;

void psx_jogcon_ffb_set_player_enabled(int on);
int psx_jogcon_ffb_player_enabled();

// Opens the wheel's haptic device and creates the effects it supports; 1 when
// at least one effect exists.
int psx_jogcon_haptic_open(PsxJogconHaptic* rec, PsxSdlJoystick* joystick);
void psx_jogcon_haptic_close(PsxJogconHaptic* rec);
PsxJogconFfbBackend* psx_jogcon_haptic_backend(PsxJogconFfbBackend* out, PsxJogconHaptic* ctx);
void ffb_play(void* ctx, const PsxJogconFfb* ffb, uint32_t duration_ms);
void ffb_stop(void* ctx);
