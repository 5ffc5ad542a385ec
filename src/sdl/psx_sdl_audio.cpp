/*
 * Plays sound through a single SDL audio device, either pulled from a callback by SDL's device
 * thread or queued by the caller. In pull mode, device_callback wraps SDL's buffer in a stream and
 * the feed fills it chunk by chunk from the stored callback. Opening comes first: until then, the
 * control calls do nothing or report failure.
 */
#include "sdl/psx_sdl_audio.h"

#include <SDL.h>

#include <atomic>
#include <cstring>

// What the device callback hands to the feed: the device's buffer and how
// much of it has been filled.
struct PsxSdlAudioStream {
  uint8_t* data;
  int size;
  int filled;
};

namespace {

SDL_AudioDeviceID s_device = 0;
// Read by the device thread: atomic, so a close on the main thread is seen.
std::atomic<PsxSdlAudioPull> s_audio_callback{nullptr};
void* s_audio_userdata = nullptr;

bool stream_put(PsxSdlAudioStream* stream, const uint8_t* bytes, int n) {
  // A chunk that does not fit is refused whole, never cut short, so `filled` cannot pass `size`.
  if (!stream || n < 0 || stream->filled + n > stream->size) return false;
  std::memcpy(stream->data + stream->filled, bytes, static_cast<size_t>(n));
  stream->filled += n;
  return true;
}

// SDL 2's device callback: the device wants exactly `len` bytes.
void device_callback(void* user, Uint8* out, int len) {
  PsxSdlAudioStream stream{out, len, 0};
  psx_sdl3_audio_feed(user, &stream, len, len);
  // Whatever the feed could not fill plays as silence.
  if (stream.filled < len) std::memset(out + stream.filled, 0, static_cast<size_t>(len - stream.filled));
}

}  // namespace

void psx_sdl3_audio_feed(void* user, PsxSdlAudioStream* stream, int additional, int total) {
  (void)total;
  uint8_t chunk[16384];
  while (additional > 0) {
    // Loaded again for each chunk, so a callback cleared midway ends the feed and the rest of the
    // buffer stays silent.
    const PsxSdlAudioPull pull = s_audio_callback.load();
    if (!pull) break;
    // A request of 20000 bytes takes two pulls, 16384 and then 3616.
    const int n = additional < static_cast<int>(sizeof chunk) ? additional : static_cast<int>(sizeof chunk);
    pull(user, chunk, n);
    if (!stream_put(stream, chunk, n)) break;
    additional -= n;
  }
}

bool psx_sdl_audio_init() { return SDL_InitSubSystem(SDL_INIT_AUDIO) == 0; }

uint32_t psx_sdl_audio_open(const PsxSdlAudioSpec* spec, PsxSdlAudioSpec* obtained) {
  // A second open fails with 0 until the first device is closed.
  if (!spec || s_device != 0) return 0;
  s_audio_callback.store(spec->callback);
  s_audio_userdata = spec->user;
  SDL_AudioSpec want{};
  want.freq = spec->rate;
  want.format = static_cast<SDL_AudioFormat>(spec->format);
  want.channels = spec->channels;
  want.samples = spec->samples;
  // Without a callback SDL opens the device in queue mode, which psx_sdl_audio_queue needs.
  want.callback = spec->callback ? device_callback : nullptr;
  want.userdata = spec->user;
  SDL_AudioSpec have{};
  // Allowing no changes makes SDL convert to the hardware's format itself, so `obtained` can
  // repeat the request. The device starts paused until psx_sdl_audio_resume.
  const SDL_AudioDeviceID dev = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (dev == 0) {
    s_audio_callback.store(nullptr);
    s_audio_userdata = nullptr;
    return 0;
  }
  s_device = dev;
  if (obtained) {
    *obtained = PsxSdlAudioSpec{};
    obtained->rate = spec->rate;
    obtained->format = spec->format;
    obtained->channels = spec->channels;
    obtained->samples = spec->samples;
  }
  return dev;
}

int32_t psx_sdl_audio_resume() {
  if (s_device == 0) return -1;
  SDL_PauseAudioDevice(s_device, 0);
  return 0;
}

void psx_sdl_audio_set_paused(uint32_t, int paused) {
  if (s_device != 0) SDL_PauseAudioDevice(s_device, paused ? 1 : 0);
}

void psx_sdl_audio_close() {
  if (s_device != 0) SDL_CloseAudioDevice(s_device);
  s_device = 0;
  s_audio_callback.store(nullptr);
  s_audio_userdata = nullptr;
}

void psx_sdl_audio_clear() {
  if (s_device != 0) SDL_ClearQueuedAudio(s_device);
}

uint32_t psx_sdl_audio_queued_size() { return s_device != 0 ? SDL_GetQueuedAudioSize(s_device) : 0; }

int32_t psx_sdl_audio_queue(uint32_t, const void* data, uint32_t bytes) {
  if (s_device == 0) return -1;
  return SDL_QueueAudio(s_device, data, bytes) == 0 ? 0 : -1;
}

// Holds off the device callback until the matching unlock, so keep the locked stretch short.
void psx_sdl_audio_lock() {
  if (s_device != 0) SDL_LockAudioDevice(s_device);
}

void psx_sdl_audio_unlock() {
  if (s_device != 0) SDL_UnlockAudioDevice(s_device);
}
