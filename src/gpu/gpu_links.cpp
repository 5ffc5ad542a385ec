#include "gpu/gpu_links.h"

namespace {

// Target of the absent timing model's active pointer. gpu_link_source_gpu_active dereferences that
// pointer without a check, so it must point at a real zero.
const int kOff = 0;

}  // namespace

// Binds nothing, draws nothing, reads 0; the optional slots are left out.
const RendererBackend kGpuAbsentRenderer = {
    "none",
    [](uint16_t*) {},
    [](int) { return 0; },
    [] { return 1; },
    [](int) {},
    [] { return 0; },
    [](int, int) {},
    [](int, int) {},
    [](uint32_t) {},
    [](int, int, int, int) {},
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    [](int, int, int, int, uint16_t) {},
    [](int, int, int, int, int, int) {},
    [](int, int, int, int, int, int, uint16_t) {},
    [](int, int, uint16_t, int, int, uint16_t, int, int, uint16_t) {},
    [](int, int, int, int, int, int, int, int, int, int, int, int, int, int, int) {},
    [](int, int, int, int, uint32_t, int, int, int, int, uint32_t, int, int, int, int, uint32_t, int,
       int, int, int) {},
    [](int, int, int, int, uint16_t) {},
    [](int, int, int, int, int, int, int, int, int) {},
    [](int, int, int, int, int, int, int, int, int, int, int) {},
    [](int, int, int, int, uint16_t) {},
    [](int, int, uint16_t, int, int, uint16_t) {},
    [](uint32_t*, int, int, int, int, int) { return 0; },
    [](uint32_t*, int, int, int, int, int) { return 0; },
    [](int, int, uint16_t) {},
    [](int, int) { return uint16_t{0}; },
    [](int, int, int, int, const uint16_t*) {},
    [](int, int, int w, int h, uint16_t* dst) {
      // A null destination or an empty rectangle stores nothing. Otherwise all w * h pixels are
      // zeroed, so the caller does not go on with old buffer contents.
      for (int i = 0; dst && i < w * h; ++i) dst[i] = 0;
    },
    [](int, int, int, int) {},
    [](int* left, int* top, int* right, int* bottom) {
      // Each output may be null on its own; those given receive 0.
      if (left) *left = 0;
      if (top) *top = 0;
      if (right) *right = 0;
      if (bottom) *bottom = 0;
    },
    [](int, int) {},
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr};

// Without the rasteriser a source-exact draw is refused (0) and the texture
// cache holds nothing.
const GpuSwLink kGpuAbsentSwLink = {
    &kGpuAbsentRenderer,
    [] { return 0; },
    [](const int32_t*, const int32_t*, const uint32_t*, int, int, int, uint32_t, const SwSourceTexture*,
       int32_t*) { return 0; },
    [](const SwSourceBlock*, int32_t*) { return 0; },
    [](int, uint32_t) {},
    [] { return std::size_t{0}; },
    [](void*) {},
    [](const void*, std::size_t size, int) { return size == 0 ? 1 : 0; }};

// The model is off: every entry returns at once with its "off" value.
const GpuSourceGpuLink kGpuAbsentSourceGpuLink = {
    &kOff,
    [](SourceGpuDispatchSink) {},
    [](uint32_t) {},
    [](uint32_t) {},
    [] {},
    [] {},
    [] { return -2; },
    [] { return uint32_t{0}; },
    [](SourceGpuClock* clock, SourceGpuCommandState* command) {
      // Both outputs are optional and are overwritten with a fresh default object, so no earlier
      // state survives in the caller's copy.
      if (clock) *clock = SourceGpuClock{};
      if (command) *command = SourceGpuCommandState{};
    },
    [] { return std::size_t{0}; },
    [](void*) {},
    [](const void*, std::size_t size, int) { return size == 0 ? 1 : 0; }};

const GpuGlLink kGpuAbsentGlLink = {
    []() -> const RendererBackend* { return nullptr; },
    [] { return 0; },
    [](int) {},
    [] { return 0; },
    [](int) { return 0; },
    [] { return 0; },
    [](const uint32_t*, const uint32_t*, const uint32_t*, const int32_t*, const int32_t*) {},
    [] {},
    [] { return 0; },
    [](const ProjectedTriangle*, int, int, int, int, int, int) {}};

const GpuVkLink kGpuAbsentVkLink = {[]() -> const RendererBackend* { return nullptr; }, [] {}};

// The precision query returns 0 without touching weights or positions, so a caller must test the
// result before using either array.
const GpuModLink kGpuAbsentModLink = {[](uint32_t, const uint32_t*, int) { return uint32_t{0}; },
                                      [](uint32_t, float*, float*) { return 0; }, [] {}, [] { return 0; },
                                      [](const char*, uint64_t) {}};

const GpuNetplayLink kGpuAbsentNetplayLink = {[] { return 0u; }};

const GpuDebugLink kGpuAbsentDebugLink = {[](int, uint32_t, uint32_t) {}};

// The entries follow the member order of GpuLinks. They are plain addresses of static objects, so
// the pointers are set before any dynamic initialiser runs, and an install made during start-up is
// not overwritten later.
GpuLinks g_gpu_links = {&kGpuAbsentSwLink,  &kGpuAbsentSourceGpuLink, &kGpuAbsentGlLink,
                        &kGpuAbsentVkLink,  &kGpuAbsentModLink,       &kGpuAbsentNetplayLink,
                        &kGpuAbsentDebugLink};

// Remembers the old back end before the swap, because the test below asks whether that one is
// still current. If another table is in use, only the link changes and drawing continues on the
// chosen table.
void gpu_link_install_sw(const GpuSwLink* link) {
  const RendererBackend* before = g_gpu_links.sw->backend;
  g_gpu_links.sw = link ? link : &kGpuAbsentSwLink;
  // The software table is current at load: it takes over from the absent one
  // unless a back end or a stand-in table was chosen meanwhile.
  if (gr_current_backend() == before && gr_backend() == 0) gr_use_table(g_gpu_links.sw->backend);
}

// The on/off flag belongs to the table, so the next gpu_link_source_gpu_active call already reads
// the new owner's flag.
void gpu_link_install_source_gpu(const GpuSourceGpuLink* link) {
  g_gpu_links.source_gpu = link ? link : &kGpuAbsentSourceGpuLink;
}

void gpu_link_install_gl(const GpuGlLink* link) { g_gpu_links.gl = link ? link : &kGpuAbsentGlLink; }

void gpu_link_install_vk(const GpuVkLink* link) { g_gpu_links.vk = link ? link : &kGpuAbsentVkLink; }

void gpu_link_install_mod(const GpuModLink* link) { g_gpu_links.mod = link ? link : &kGpuAbsentModLink; }

void gpu_link_install_netplay(const GpuNetplayLink* link) {
  g_gpu_links.netplay = link ? link : &kGpuAbsentNetplayLink;
}

// Display start writes on GP1 reach the table set here as timeline notes of kind 2, carrying the
// column and the row.
void gpu_link_install_debug(const GpuDebugLink* link) {
  g_gpu_links.debug = link ? link : &kGpuAbsentDebugLink;
}
