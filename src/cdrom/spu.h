#pragma once
// The sound processor (SPU): 24 voices playing 4-bit ADPCM from 512 KiB of
// sound RAM, with ADSR envelopes, sweeping volumes, noise, pitch modulation,
// reverb and the CD audio input, mixed at 44,100 Hz.
//
// The SPU is lazy: nothing in it moves on its own. `spu_catch_up` renders
// every 44.1 kHz frame due at the current guest cycle (one per 768 cycles),
// and every port access, DMA word, CD audio push and audio pump calls it
// first, so a register change takes effect at the next frame boundary.
// Everything here runs on the emulation thread.

#include <cstdint>

#include "cdrom/audio_trace.h"

// ---- Ports (0x1F801C00-0x1F801FFF, 16-bit) ----
// Catches up, then answers the register at the address.
uint32_t spu_read(uint32_t address);
// Catches up, then writes the register (0x1F801C00-0x1F801DFF; other
// addresses are ignored). The value's low 16 bits are used.
void spu_write(uint32_t address, uint32_t value);
// SPUCNT as stored, without catching up; bit 6 enables the per-sample audio
// pump events.
uint32_t spu_ctrl_read();

// ---- Sound RAM transfers (what DMA channel 4 asks of the SPU) ----
// Stores one word at the transfer address (nothing when it would pass the
// end of sound RAM) and advances the address by 4, wrapping to 0.
void spu_dma_write(uint32_t word);
// The word at the transfer address (0 past the end), advancing it by 4.
uint32_t spu_dma_read();
// The SPU always takes DMA words: 1.
int spu_dma_ready();

// ---- Sound RAM for snapshots, digests, the debug server and mods ----
uint8_t* spu_get_ram();
uint8_t* spu_get_ram_ptr();
uint32_t spu_get_ram_bytes();
// Copies min(length, 0x80000 - offset) bytes of sound RAM; 0 without
// copying for a null destination or an offset past the end. No catch-up.
uint32_t spu_ram_peek(uint32_t offset, void* destination, uint32_t length);

// ---- Session ----
// Resets the SPU for a new boot (registers, voices, sound RAM, reverb, the
// CD audio ring; the output gate and the PCM overlay stay installed).
void spu_init();

// ---- Mixer and output ring ----
// Renders every frame due at the current guest cycle into the output ring.
void spu_catch_up();
// Stereo frames waiting in the output ring (at most 16,384).
uint32_t spu_output_available();
// Copies min(n, held) of the oldest frames to `buffer` as interleaved left,
// right samples and removes them; the number copied (0 for a null buffer or
// n = 0).
uint32_t spu_output_pop(int16_t* buffer, uint32_t n);
// Discards min(n, held) of the oldest frames.
void spu_output_drop(uint32_t n);
// Empties the output ring.
void spu_output_flush();
// Frames overwritten because the ring was full.
uint64_t spu_output_overflow_drops();

// A function that may change every rendered block in place (interleaved
// stereo samples, frame count); null clears it.
using SpuPcmOverlayFn = void (*)(int16_t* samples, int frames);
void spu_set_pcm_overlay(SpuPcmOverlayFn overlay);
// A function asked once per catch-up; while it answers non-zero the rendered
// frames advance the SPU but are not put into the output ring. Null: none.
void spu_set_output_gate(int (*gate)());

// ---- CD audio input ring (XA-ADPCM and CD-DA from the drive) ----
// Holds 352,800 stereo frames (8 seconds at 44,100 Hz).
inline constexpr uint32_t kSpuCdRingFrames = 352800;
// Appends `count` interleaved stereo frames at 44,100 Hz, already scaled by
// the drive's volume matrix. Catches up first, so frames due before the push
// are mixed from the ring as it was. A full ring loses its oldest frames
// (counted as overflow); more than the ring holds keeps only the newest.
void spu_cd_audio_push(const int16_t* frames, int count);
// Empties the CD ring and zeroes its counters (the drive calls it when CD
// audio ends).
void spu_cd_audio_reset();
// The CD ring's state: frames buffered, pushed, lost to a full ring, and
// output frames that found it empty while CD audio was on.
struct SpuCdRingStats {
  uint32_t frames;
  uint64_t pushed;
  uint64_t overflow;
  uint64_t underflow;
};
void spu_cd_ring_stats(SpuCdRingStats* out);

// ---- Snapshot sections ----
// The SPU state section: registers, voices, envelopes, latches, noise,
// reverb, capture position, private voices (when on) and the mixer's clock
// phase; 3,332 bytes, 6,476 with private voices. Sound RAM is saved apart
// (spu_get_ram_ptr). write catches the mixer up first; read validates, then
// restores (private voices on exactly when the section has them), restarts
// the mixer clock at the saved phase and empties the output ring.
uint32_t spu_snapshot_bytes();
// Whether a section of that length suits the model in force.
bool spu_snapshot_len_ok(uint32_t length);
void spu_snapshot_write(void* buf);
bool spu_snapshot_validate(const void* data, uint32_t size);
bool spu_snapshot_read(const void* data, uint32_t size);
// The CD audio ring section: a frame count (at most 352,800), then the
// buffered frames oldest first; 4 + 4 x count bytes. read sets
// g_spu_cd_restored.
uint32_t spu_cd_snapshot_bytes();
void spu_cd_snapshot_write(void* buf);
bool spu_cd_snapshot_validate(const void* data, uint32_t size);
bool spu_cd_snapshot_read(const void* data, uint32_t size);
// Set by a CD ring restore; netplay clears it after a rollback load.
extern int g_spu_cd_restored;
// CRC-32 of the state section's registers, hardware voices and the rest,
// which netplay compares between peers (unchanged when no buffer can be had).
struct SpuSnapshotDigests {
  uint32_t registers;
  uint32_t voices;
  uint32_t rest;
};
void spu_snapshot_part_digests(SpuSnapshotDigests* out);

// ---- Mod sample banks and private voices ----
// Host-side banks of ADPCM blocks (1..31) a hardware voice's next key-on can
// play from, and 24 private voices only mods control.
int spu_register_sample_bank(uint32_t bank, const uint8_t* data, uint32_t length);
int32_t spu_sample_bank_epoch();
int spu_bind_next_voice_bank(uint32_t voice, uint32_t bank);
// The registers of a private voice, laid out like a hardware voice's.
struct SpuPrivateVoiceRegs {
  uint16_t volume_left;
  uint16_t volume_right;
  uint16_t pitch;
  uint16_t start_address;
  uint16_t adsr_low;
  uint16_t adsr_high;
  uint16_t unused;
  uint16_t repeat_address;
};
int spu_private_voice_play(uint32_t slot, uint32_t bank, const SpuPrivateVoiceRegs* registers,
                           uint32_t mode);
void spu_private_voice_stop(uint32_t mask);
int spu_private_voice_volume(uint32_t slot, uint16_t left, uint16_t right);
uint32_t spu_private_voice_active();

// ---- Enhanced stereo mix (the user's "enhanced audio") ----
// The setting; the environment variable PSX_AUDIO_SHADOW overrides it.
void spu_shadow_set_enabled(int enabled);
