#pragma once
// The audio side of the thin layer over SDL: one output stream on the default
// playback device, either fed by the program's queue or pulling through a
// callback on the device's own thread.
//
// The calls have the shape of SDL 3's device stream and are realised on
// SDL 2: the stream is an audio device opened with SDL_OpenAudioDevice (no
// format changes allowed, so SDL converts to the hardware's format itself);
// with a pull callback SDL 2's device callback drives psx_sdl3_audio_feed,
// which fills the device's buffer chunk by chunk as SDL 3's stream callback
// would fill the stream; without one the program queues with SDL_QueueAudio.
// The lock is SDL_LockAudioDevice, which SDL 2 also holds around its device
// callback. There is one stream per process; the device arguments are
// ignored.

#include <cstdint>

// The pull callback: fill `bytes` bytes at `buffer`.
using PsxSdlAudioPull = void (*)(void* user, uint8_t* buffer, int bytes);

// The request to psx_sdl_audio_open and the record it fills back.
struct PsxSdlAudioSpec {
  int32_t rate;        // Hz
  uint32_t format;     // the audio library's code: 0x8010 signed 16-bit little-endian
  uint8_t channels;
  uint16_t samples;    // device buffer in sample frames (the open copies it back)
  uint32_t ring_mode;  // not read by the open
  PsxSdlAudioPull callback;  // null: the program queues
  void* user;
};

// Starts SDL's audio subsystem; false with psx_sdl_error() set.
bool psx_sdl_audio_init();
// Opens the stream, paused. 0 (nothing opened) for a null request, when a
// stream is already open, or when SDL refuses; otherwise the device id, and
// `obtained` (when given) gets the requested rate, format, channels and
// buffer length with everything after them zero.
uint32_t psx_sdl_audio_open(const PsxSdlAudioSpec* spec, PsxSdlAudioSpec* obtained);
// 0 when the stream plays on; -1 without a stream.
int32_t psx_sdl_audio_resume();
void psx_sdl_audio_set_paused(uint32_t device, int paused);
// Closes the stream and forgets the callback.
void psx_sdl_audio_close();
// Drops everything queued.
void psx_sdl_audio_clear();
// Bytes queued and not yet played (0 without a stream).
uint32_t psx_sdl_audio_queued_size();
// Appends bytes to the queue: 0, or -1 on failure or without a stream.
int32_t psx_sdl_audio_queue(uint32_t device, const void* data, uint32_t bytes);
// The stream's lock (the pull callback runs under it).
void psx_sdl_audio_lock();
void psx_sdl_audio_unlock();

// Where psx_sdl3_audio_feed puts what the pull callback gives.
struct PsxSdlAudioStream;
// The stream's data callback, on the device thread with the lock held: while
// a pull callback is stored and bytes are wanted, chunks of at most 16,384
// bytes are pulled and put into the stream (stopping early if that fails).
// The callback is read afresh before each chunk.
void psx_sdl3_audio_feed(void* user, PsxSdlAudioStream* stream, int additional, int total);
