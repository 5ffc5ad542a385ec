/*
 * Keeps the host table pointer non-null: it starts on a table of inert entries and returns to it
 * when null is installed, so the table's own pointers and functions can be used without checking
 * them.
 */
#include "video/video_host_link.h"

namespace {

PsxSdlWindow* const kNoWindow = nullptr;
PsxSdlRenderer* const kNoRenderer = nullptr;
PsxSdlTexture* const kNoTexture = nullptr;
uint32_t* const kNoPixels = nullptr;
const bool kInactive = false;
// Writable, because the table hands out plain pointers to it; a value written with no host
// installed stays here.
bool s_absent_vk_active = false;
int s_absent_sw_gpu_locked = 0;
int s_absent_sim_native_scale = 0;

}  // namespace

const VideoHostLink kVideoAbsentHostLink = {
    &kNoWindow,
    &kNoRenderer,
    &kNoTexture,
    &kNoPixels,
    &kInactive,
    &s_absent_vk_active,
    [] {},
    [](int* enabled, int* level, int* floor, int* ceiling) {
      if (enabled) *enabled = 0;
      if (level) *level = 0;
      if (floor) *floor = 0;
      if (ceiling) *ceiling = 0;
    },
    [] {},
    [] {},
    [] { return int32_t{-1}; },
    [](const char*) {},
    []() -> int32_t* { return nullptr; },
    &s_absent_sw_gpu_locked,
    &s_absent_sim_native_scale};

const VideoHostLink* g_video_host_link = &kVideoAbsentHostLink;

void video_host_link_install(const VideoHostLink* link) {
  g_video_host_link = link ? link : &kVideoAbsentHostLink;
}
