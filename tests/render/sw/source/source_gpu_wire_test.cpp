// The reference GPU timing model's wire and snapshot forms: every reader
// checks every field before it changes anything, and what a writer wrote
// reads back to the same bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "render/sw/sw_source_raster.h"
#include "source_gpu_util.h"

namespace {

using namespace source_test;
using Bytes = std::vector<uint8_t>;

// The size comes from the model, not from a constant here. The layout the tests poke at is two
// rasters of 80 bytes, 160 in all, so field f of the second one sits at 80 + f.
Bytes raster_wire() {
  Bytes b(source_gpu_raster_wire_bytes());
  source_gpu_raster_wire_write(b.data());
  return b;
}
// Takes 384 bytes with the model on. The capture is a copy, so later clock steps leave it as it
// was and it can be compared with a newer one.
Bytes service_wire() {
  Bytes b(source_gpu_service_wire_bytes());
  source_gpu_service_wire_write(b.data());
  return b;
}
// Empty while the model is off, since the byte count is then 0. With it on, the 552 bytes are an
// 8-byte head, the service wire at 8 and the rasters at 392.
Bytes sgr1() {
  Bytes b(source_gpu_runtime_snapshot_bytes());
  source_gpu_runtime_snapshot_write(b.data());
  return b;
}
Bytes texture_cache() {
  Bytes b(sw_source_texture_snapshot_bytes());
  sw_source_texture_snapshot_write(b.data());
  return b;
}

// Copies in host byte order and checks no bounds, so the offset plus 4 must lie within the buffer.
// memcpy also allows offsets that are not aligned.
void put32(Bytes& b, std::size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }
void put64(Bytes& b, std::size_t at, uint64_t v) { std::memcpy(b.data() + at, &v, 8); }

// Every form written, read back and written again gives the same bytes.
void expect_round_trips(const char* point) {
  // All four forms are captured before the first read, so they describe one moment and the
  // consistency check further down has a matching pair.
  const Bytes r = raster_wire(), s = service_wire(), g = sgr1(), t = texture_cache();
  // A failed ASSERT leaves this helper but not the test that called it; the point name tells which
  // state failed.
  ASSERT_EQ(source_gpu_raster_wire_read(r.data(), r.size()), 1) << point;
  ASSERT_EQ(source_gpu_service_wire_read(s.data(), s.size()), 1) << point;
  EXPECT_EQ(raster_wire(), r) << point;
  EXPECT_EQ(service_wire(), s) << point;
  // The last argument 1 applies the block as well as checking it, so the next capture shows what
  // was restored.
  ASSERT_EQ(source_gpu_runtime_snapshot_read(g.data(), g.size(), 1), 1) << point;
  EXPECT_EQ(sgr1(), g) << point;
  ASSERT_EQ(sw_source_texture_snapshot_read(t.data(), t.size(), 1), 1) << point;
  EXPECT_EQ(texture_cache(), t) << point;
  EXPECT_EQ(source_gpu_wires_consistent(r.data(), r.size(), s.data(), s.size()), 1) << point;
  // The frame-return copies follow a service-wire read.
  SourceGpuClock live, back;
  source_gpu_runtime_copy(&live, nullptr);
  source_gpu_runtime_copy_return(&back, nullptr);
  EXPECT_EQ(std::memcmp(&live, &back, sizeof live), 0) << point;
}

TEST(SourceGpuWire, RoundTripsAtStatesAcrossTheModel) {
  start();
  full_area();
  expect_round_trips("start");
  // Mid upload: a transfer with data words waiting behind a debt.
  gp0({0xA0000000u, xy(0, 0), 4u << 16 | 4u});
  // The upload is 4 x 4 pixels, two to a word, so eight data words are due. The negative budget
  // must be set before the two words below are sent, or they could be taken at once and nothing
  // would wait.
  set_budget(-50);
  gp0({0x1111u, 0x2222u});
  expect_round_trips("mid upload");
  // Feeds one data word per 128-cycle step until the transfer ends and the phase returns to 0; the
  // poly-line after it needs an idle model.
  for (uint64_t t = 128; command().phase != 0; t += 128) {
    run_to(t);
    source_gpu_runtime_gp0(0x3333u);
  }
  // Mid poly-line, a quad's second half waiting, a VRAM read in progress.
  gp0({0x48000000u, xy(0, 0), xy(10, 0), xy(20, 5)});
  expect_round_trips("mid poly-line");
  // This is the end mark of a poly-line. Without it the quad's words below would be read as more
  // vertices.
  gp0({0x55555555u});
  run_to(clock_now().service_cycle + 128 * 4);
  gp0({0x28000000u, xy(0, 0), xy(100, 0), xy(0, 100), xy(100, 100)});
  EXPECT_EQ(command().phase, 2u);
  expect_round_trips("quad second half");
  // Gives the second half 25,600 cycles to be drawn before the read command is sent.
  run_to(clock_now().service_cycle + 128 * 200);
  // 2 x 1 pixels fill one word, so the single read after the round trip finishes the transfer.
  gp0({0xC0000000u, xy(0, 0), 1u << 16 | 2u});
  expect_round_trips("VRAM read");
  source_gpu_runtime_read();
  // In vertical blanking, and in 480-line interlace.
  uint64_t t = clock_now().service_cycle;
  while (!clock_now().raster.blank) run_to(t += 128);
  expect_round_trips("in blanking");
  // 0x24 sets bit 2 (480 lines) and bit 5 (interlace) of the display mode.
  source_gpu_runtime_gp1(0x08000024u);
  while (!clock_now().request_pending) run_to(t += 128);
  expect_round_trips("frame return pending");
}

TEST(SourceGpuWire, RasterFractionMustFollowItsCycle) {
  start();
  Bytes r = raster_wire();
  put64(r, 0, 1);  // the clock raster at cycle 1 ...
  put32(r, 16, 0);  // ... with fraction 0
  testing::internal::CaptureStderr();
  EXPECT_EQ(source_gpu_raster_wire_read(r.data(), r.size()), 0);
  // The whole message is pinned, including the wanted fraction, which is the value the next write
  // puts in to make the same wire valid.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[raster-wire] refusing raster state: fraction 0 inconsistent with cycle 1 (want 38360)\n");
  put32(r, 16, 38360);
  EXPECT_EQ(source_gpu_raster_wire_read(r.data(), r.size()), 1);
  EXPECT_EQ(clock_now().raster.raster_cycle, 1u);
  // One byte short of the 160 the wire takes.
  EXPECT_EQ(source_gpu_raster_wire_read(r.data(), 159), 0);
}

TEST(SourceGpuWire, RasterChecks) {
  start();
  const Bytes good = raster_wire();
  struct Bad {
    const char* what;
    std::size_t at;
    uint32_t value;
  } cases[] = {{"remaining 0", 20, 0},          {"remaining above 3213", 20, 3214},
               {"line phase 2", 24, 2},         {"toggle 2", 28, 2},
               {"lines 264", 36, 264},          {"scan line past the field", 32, 263},
               {"PAL mode bit", 44, 0x08},      {"start 1024", 48, 1024},
               {"y_start 512", 64, 512},        {"readout field 2", 76, 2},
               {"second raster's phase", 80 + 24, 3}};
  // Each case spoils one field of a good wire, so the refusal can be laid to that field. The
  // second check shows that the refused read changed nothing live.
  for (const Bad& c : cases) {
    Bytes b = good;
    put32(b, c.at, c.value);
    EXPECT_EQ(source_gpu_raster_wire_read(b.data(), b.size()), 0) << c.what;
    EXPECT_EQ(raster_wire(), good) << c.what;
  }
  // A short part of the line with too many clocks left.
  Bytes b = good;
  // Phase 1 and 201 clocks each pass their own range check; it is the pair that must be refused.
  put32(b, 24, 1);
  put32(b, 20, 201);
  EXPECT_EQ(source_gpu_raster_wire_read(b.data(), b.size()), 0);
}

TEST(SourceGpuWire, ServiceChecks) {
  start();
  full_area();
  const Bytes good = service_wire();
  struct Bad {
    const char* what;
    std::function<void(Bytes&)> edit;
  } cases[] = {
      {"phase 4 without words", [](Bytes& b) { put32(b, 52, 4); }},
      {"phase 0 with words", [](Bytes& b) { put32(b, 192, 5); }},
      {"gpu_due at the service cycle", [](Bytes& b) { put64(b, 8, 0); }},
      {"dma_due too far", [](Bytes& b) { put64(b, 16, 129); }},
      {"phase 3", [](Bytes& b) { put32(b, 52, 3); }},
      {"33 words queued", [](Bytes& b) { put32(b, 48, 33); }},
      {"sticky error", [](Bytes& b) { put32(b, 252, 1); }},
      {"clip beyond VRAM", [](Bytes& b) { put32(b, 76, 1024); }},
      {"offset beyond 11 bits", [](Bytes& b) { put32(b, 88, 1024); }},
      {"record of kind 5", [](Bytes& b) { put32(b, 196, 5); }},
      {"data word record of two words", [](Bytes& b) { put32(b, 196, 4); put32(b, 200, 2); }},
      {"second half without a quad", [](Bytes& b) { put32(b, 52, 2); put32(b, 56, 0x20); }},
      {"open poly-line of a polygon", [](Bytes& b) { put32(b, 128, 1); put32(b, 132, 0x20); }},
      {"texpage beyond 14 bits", [](Bytes& b) { put32(b, 92, 0x4000); }},
  };
  // The edits are functions because some faults need two fields, such as phase 2 with a triangle's
  // opcode 0x20. Due times are judged against the service cycle, 0 here: 0 is not ahead of it, and
  // 129 is more than 128 past it.
  for (const Bad& c : cases) {
    Bytes b = good;
    c.edit(b);
    EXPECT_EQ(source_gpu_service_wire_read(b.data(), b.size()), 0) << c.what;
    EXPECT_EQ(service_wire(), good) << c.what;
  }
  EXPECT_EQ(source_gpu_service_wire_read(good.data(), 383), 0);
}

TEST(SourceGpuWire, Sgr1CheckedBeforeItIsApplied) {
  start();
  run_to(5000);
  const Bytes good = sgr1();
  ASSERT_EQ(good.size(), 552u);
  EXPECT_EQ(std::memcmp(good.data(), "SGR1", 4), 0);
  // Makes the live state differ from the good block; otherwise a read that only checks would look
  // the same as one that applies.
  ASSERT_EQ(source_gpu_service_perturb("service_budget"), 1);
  const Bytes changed = sgr1();
  EXPECT_EQ(source_gpu_runtime_snapshot_read(good.data(), good.size(), 0), 1);
  EXPECT_EQ(sgr1(), changed);  // checked, not applied
  Bytes b = good;
  put32(b, 4, 2);  // version
  EXPECT_EQ(source_gpu_runtime_snapshot_read(b.data(), b.size(), 1), 0);
  b = good;
  put64(b, 392, 4999);  // the clock raster behind the service cycle
  EXPECT_EQ(source_gpu_runtime_snapshot_read(b.data(), b.size(), 1), 0);
  EXPECT_EQ(source_gpu_runtime_snapshot_read(nullptr, 552, 1), 0);
  // Neither the refused blocks nor the null pointer touched the perturbed state.
  EXPECT_EQ(sgr1(), changed);
  EXPECT_EQ(source_gpu_runtime_snapshot_read(good.data(), good.size(), 1), 1);
  EXPECT_EQ(sgr1(), good);
}

TEST(SourceGpuWire, OffModelTakesOnlyAnEmptyBlock) {
  source_gpu_runtime_stop_for_tests();  // off, whatever test started it before
  EXPECT_EQ(source_gpu_runtime_snapshot_bytes(), 0u);
  const uint8_t one = 0;
  // With length 0 the pointer does not matter: a real one and null are both accepted.
  EXPECT_EQ(source_gpu_runtime_snapshot_read(&one, 0, 1), 1);
  EXPECT_EQ(source_gpu_runtime_snapshot_read(nullptr, 0, 1), 1);
  // The size a running model would use, refused because the model is off.
  Bytes b(552);
  EXPECT_EQ(source_gpu_runtime_snapshot_read(b.data(), b.size(), 1), 0);
  // The rasters of an off model are written as their start values, which read
  // back (and install nothing); the service wire is refused.
  const Bytes r = raster_wire();
  EXPECT_EQ(source_gpu_raster_wire_read(r.data(), r.size()), 1);
  const Bytes s = service_wire();
  EXPECT_EQ(source_gpu_service_wire_read(s.data(), s.size()), 0);
}

TEST(SourceGpuWire, WiresOfDifferentCapturesDisagree) {
  start();
  run_to(3000);
  const Bytes r1 = raster_wire(), s1 = service_wire();
  run_to(6000);
  const Bytes s2 = service_wire();
  // The check takes both wires as arguments, so it can compare captures older than the live state,
  // which is at cycle 6000 by now.
  EXPECT_EQ(source_gpu_wires_consistent(r1.data(), r1.size(), s1.data(), s1.size()), 1);
  EXPECT_EQ(source_gpu_wires_consistent(r1.data(), r1.size(), s2.data(), s2.size()), 0);
}

}  // namespace
