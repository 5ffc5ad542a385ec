#pragma once
// The records the GPU exchanges with the reference GPU timing model and the
// software rasteriser's source-exact raster path (both in src/render/sw,
// reached through the GPU's links, gpu/gpu_links.h): the commands the model
// hands to the GPU's dispatch sink, the model's clock and command state the
// sink reads, and what a source-exact draw samples and draws.

#include <cstdint>

// One finished GP0 command handed to the dispatch sink.
struct SourceGpuCommand {
  uint32_t kind;  // 0 none, 1 whole command, 2 quad's first triangle, 3 its second, 4 data word
  uint32_t count;  // valid words, at most 12
  uint32_t words[12];
};

// The raster record: the clock's raster and the drawing raster.
struct SourceGpuRaster {
  uint64_t raster_cycle;  // CPU cycle this raster has been advanced to
  uint64_t vblank_cycle;  // CPU cycle the last vertical blank began
  uint32_t fraction;      // fractional GPU clock, 16 bits
  uint32_t remaining;     // GPU clocks left in the current line phase
  uint32_t line_phase;    // 0 long part of the line, 1 its 200-clock part
  uint32_t line_toggle;   // the long part lasts 3213 - toggle clocks
  uint32_t scanline;
  uint32_t lines;  // in the current field: 263 - field
  uint32_t field;
  uint32_t mode;   // GP1(08) bits 0-7
  uint32_t start;  // GP1(07) bits 0-9
  uint32_t end;    // GP1(07) bits 10-19
  uint32_t blank;
  uint32_t frames;  // vertical blanks entered
  uint32_t y_start;  // GP1(05) bits 10-18
  uint32_t y_offset;
  uint32_t readout_y;
  uint32_t readout_field;
};

struct SourceGpuClock {
  SourceGpuRaster raster;
  uint64_t service_cycle;  // the clock has been serviced to here
  uint64_t gpu_due;        // next command-service step
  uint64_t dma_due;        // next DMA-service step
  uint64_t frame_request;  // raster cycle of the last frame-return request
  uint32_t wrapped;
  uint32_t request_pending;
  uint32_t frame_returns;
  uint32_t reserved;
};

struct SourceGpuCommandState {
  int32_t budget;
  uint32_t fifo[32];
  uint32_t queued;
  uint32_t phase;  // 0 idle, 2 quad second triangle, 4 CPU-to-VRAM data, 8 VRAM-to-CPU read
  uint32_t last_opcode;
  uint64_t serviced_at;
  int32_t clip_x0, clip_y0, clip_x1, clip_y1;
  int32_t offset_x, offset_y;
  uint32_t texpage;
  uint32_t texture_window;
  uint32_t mask_bits;
  uint32_t display_mode;
  uint32_t dma_direction;
  uint32_t interlace_polygons_ok;
  uint32_t skip_parity;
  uint32_t polygons;
  uint32_t quad_halves;
  uint32_t polyline;
  uint32_t polyline_opcode;
  uint32_t polyline_colour;
  uint32_t polyline_vertex;
  uint32_t polygon_words[12];
  uint32_t transfer_words;
  SourceGpuCommand command;
  uint32_t error;  // 0 none, 1 unsupported, 2 FIFO overflow, 3 service asked for an earlier cycle
};

using SourceGpuDispatchSink = int32_t (*)(SourceGpuCommand* command);

// What a textured command samples.
struct SwSourceTexture {
  uint8_t u[3], v[3];  // per vertex (triangles); rectangles use u[0], v[0]
  uint32_t window;     // E2 bits 0-19
  uint32_t page;       // page x bits 0-3, page y bit 4, depth bits 7-8
  uint32_t clut;       // the CLUT half-word
  int raw;             // command bit 24: texels unmodulated
};

// One fill, copy, line or rectangle.
struct SwSourceBlock {
  uint32_t words[12];
  uint32_t count;
  int32_t x, y;  // word 1 with the drawing offset applied
  uint32_t texpage;
  uint32_t texture_window;
  int interlace_skip;
  int32_t clip_x0, clip_y0, clip_x1, clip_y1;
  uint32_t skip_parity;
};
