#pragma once
// The emulated GPU: its ports (GP0, GP1, GPUREAD, GPUSTAT), VRAM, start-up and
// reset, the vertical-blank step, the display description and scan-out, and
// the small queries other subsystems read the GPU state through.

#include <cstdint>
#include <cstddef>

// ---- Ports (the memory bus, DMA channel 2 and the mod image loader) ----
uint32_t gpu_read_gpuread();
uint32_t gpu_read_gpustat();
// Where the next GP0 word came from: a RAM or GPU-DMA arena word address, or
// the port address 0x1F801810 for direct CPU writes.
void gpu_set_gp0_source(uint32_t source);
void gpu_write_gp0(uint32_t word);
void gpu_write_gp1(uint32_t word);
// The GP0 state machine itself (the FIFO drain and the reference model's
// command sink feed it directly).
void gpu_write_gp0_body(uint32_t word);
// Executes the complete command in the command buffer.
void gp0_execute_command();
// Words of a GP0 command by opcode (low 8 bits): 1-12, -1 for a polyline,
// 0 for an opcode without a command.
int gp0_command_word_count(uint32_t opcode);
int gpu_gp0_command_word_count(uint32_t opcode);
// Finishes the CPU-to-VRAM transfer in progress.
void gp0_commit_cpu_to_vram();
// Start of a linked-list node: an empty node advances the ordering-table rank.
void gpu_set_gp0_linked_list_node(uint32_t node_address, uint32_t node_words);
// Data words a CPU-to-VRAM transfer still expects.
uint32_t gpu_dma_vram_upload_words();
// 1 when the linked-list walk may feed the next node, 0 to wait.
int gpu_dma_walk_ready();
// Readiness for the DMA source models: 1 ready, 0 wait, -1 not covered.
int gpu_dma_source_ll_ready();
// Signed 11-bit vertex decode (bits 0-10 x, 16-26 y), with the wide-packet
// exception of the background layer and native-wide roles.
void parse_vertex(uint32_t word, int32_t* x, int32_t* y);

// ---- GP0 FIFO and draw-cost model ----
uint32_t gpu_queue_cycles_to_event();
void gpu_queue_service();
// Brings the FIFO credit to the present and drains it (the service does
// this only while the queue model runs and no source model owns the GPU).
void gpu_queue_catch_up();
int gpu_queue_has_space();
// 1 while GP0 takes every word at once without timing it (no FIFO, no draw
// timing, no reference model): gpu_queue_has_space answers 1 whatever the
// clock, and nothing of the intake moves an event of its own.
int gpu_queue_untimed();
// Pixel data of the CPU-to-VRAM transfer in progress, several words at once:
// of the n words it takes those that do not complete the transfer (none when
// no transfer takes data now, the mask bit is checked or GP0 times its
// words), each exactly as gpu_write_gp0 would take it, and answers how many.
// The rest go word by word (the one that completes the transfer commits it
// at its own cycle).
uint32_t gpu_write_gp0_pixel_words(const uint32_t* words, uint32_t n);
void gpu_queue_consume();
int32_t gpu_queue_command_cost();

// ---- State, start-up and reset ----
void gpu_init();
void gpu_set_power_on_video_mode(int pal);
void gpu_reset_state(int clear_vram);
uint16_t* gpu_get_vram();
uint16_t* gpu_get_vram_ptr();
uint32_t gpu_get_vram_bytes();
// 0 outside VRAM, else the active back end's pixel.
uint16_t gpu_vram_peek(uint32_t x, uint32_t y);
int gpu_video_standard_is_pal();
int gpu_display_is_interlaced();
void gpu_get_crtc_debug(int32_t* h_x1, int32_t* h_x2, int32_t* v_y1, int32_t* v_y2,
                        int32_t* hres1_out, int32_t* hres2_out);
struct GpuDrawArea {
  int32_t left, top, right, bottom, offset_x, offset_y;
};
void gpu_get_draw_area(GpuDrawArea* out);
struct GpuObserverVideoState {
  uint32_t mode;  // bits 0-1 hres1, 2 vres, 3 PAL, 4 24-bit, 5 interlace, 6 hres2
  uint32_t v_display_y1, v_display_y2, interlace_field, lcf;
};
void gpu_observer_video_state(GpuObserverVideoState* out);
void gpu_set_draw_timing(int on);
int gpu_draw_timing();
// Total GP0 words that reached the state machine.
uint64_t gpu_get_gp0_count();
// GP0 commands by kind: no-ops, fills, drawing, environment, copies.
void gpu_get_gp0_stats(uint64_t* nop, uint64_t* fill, uint64_t* draw, uint64_t* env,
                       uint64_t* copy);

// -1 when every row is drawn, else the parity of the VRAM rows drawing skips.
int gpu_raster_skipped_row();

// ---- Precise triangles and perspective texture correction ----
// Nonzero when triangle (i, 1, j) of the decoded vertices is not drawn.
int gpu_triangle_rejected(const int32_t* xs, const int32_t* ys, int i, int j);
// Leaves the renderer with the precise and perspective state of the next
// triangle: word indexes of its three vertex words and its final coordinates.
void prepare_precise_triangle(int w0, int w1, int w2, const int32_t* xs, const int32_t* ys);
void prepare_texture_triangle(int w0, int w1, int w2);
void gpu_texture_correction_set(int on);
int gpu_texture_correction_enabled();
uint64_t gpu_texture_correction_hits();
void gpu_texture_correction_stats(uint64_t* prepared, uint64_t* corrected, uint64_t* skipped_off,
                                  uint64_t* skipped_no_address, uint64_t* no_depth);
void gpu_pgxp_rederive_enable();

// ---- Vertical blank and deferred present ----
void gpu_set_vblank_callback(void (*callback)());
void gpu_vblank_tick();
void gpu_vblank_flush_present();
int gpu_vblank_present_pending();
void gpu_vblank_clear_deferred_present();
void gpu_vblank_release_present_flush_guard();
int gpu_vblank_arm_deferred_present();

// ---- Display description and scan-out ----
struct GpuDisplayInfo {
  int32_t display_x;
  int32_t display_y;
  int32_t width;
  int32_t height;
  int32_t screen_height;
  int32_t screen_origin_y;
  int32_t screen_clip_top;
  int32_t screen_offset_y;
  int32_t depth24;
  int32_t disabled;
  int32_t placed;
  int32_t placed_width;
  int32_t placed_height;
  int32_t placed_x;
  int32_t placed_y;
};
void gpu_get_display_info(GpuDisplayInfo* info);
// The displayed width alone (the width field of the display information).
int32_t gpu_display_width();
void gpu_display_pixel_rgb(const GpuDisplayInfo* info, int column, int row, uint8_t* r,
                           uint8_t* g, uint8_t* b);
void gpu_display_pixel_rgb_in(const uint16_t* vram_image, const GpuDisplayInfo* info, int column,
                              int row, uint8_t* r, uint8_t* g, uint8_t* b);
uint32_t gpu_display_pixel_argb(const GpuDisplayInfo* info, int column, int row);
void gpu_depth24_present_row(const GpuDisplayInfo* info, int row, uint32_t* dst, int count);
int gpu_depth24_stage_scanout(const GpuDisplayInfo* info, uint32_t* dst, int width, int band);
int gpu_display_stage_placed(const GpuDisplayInfo* info, uint32_t* dst);
int gpu_depth24_rgb_limit(int x, int width);
void gpu_set_screen_kind(uint32_t kind);
int gpu_display_is_depth24();
void gpu_set_depth24_crop_to_picture(int on);
int gpu_depth24_crop_to_picture();
void gpu_depth24_upload_span_reset();
int gpu_depth24_present_hold_tick();
void gpu_depth24_on_savestate_loaded();
// Carries the 24-bit streaming row marks along a VRAM-to-VRAM copy.
void depth24_note_copy(int src_y, int dst_y, int height);

// ---- Render-pass checkpoints and the projective scope ----
// 1 when a checkpoint of the GPU state was taken (0 when the section is too
// large for one, as in queue mode); restore puts it back once and forgets it.
int gpu_pass_checkpoint_save();
void gpu_pass_checkpoint_restore();
// Puts the checkpoint's scene evidence (backdrop coverage, stamps, scene
// latch and hold) back into the live state; the restore runs it.
void gpu_pass_scene_transfer();
// A 64-bit hash of the GPU state (0 when it cannot be computed).
uint64_t gpu_pass_state_hash();
// Opens and closes the projective scope around a pass; begin returns 0 when
// the precise-geometry scope cannot open.
int gpu_render_projective_begin();
void gpu_render_projective_end();
// 1 while projective drawing applies: asked, a scope open, a pass active.
int gpu_render_projective_enabled();
// The mod API's switch.
void psx_mod_set_render_projective(int on);

// ---- Snapshot section ----
// The GPU's section of the machine snapshot: the 296-byte register block, in
// queue mode the 236-byte FIFO block, then the interrupt unit's source block
// (while that model is on). The size must match exactly. validate changes
// nothing; read validates (every field's range) and loads nothing when that
// fails, else restores and re-sends the drawing state to the renderer.
uint32_t gpu_snapshot_bytes();
// 1 when written; buf must hold gpu_snapshot_bytes() bytes.
int gpu_snapshot_write(void* buf);
int gpu_snapshot_validate(const void* data, uint32_t size);
int gpu_snapshot_read(const void* data, uint32_t size);
// For state digests: zeroes the 24-bit presentation words (bytes 276-287)
// of a written section; nothing for a shorter one.
void gpu_snapshot_mask_present_helpers(void* data, uint32_t size);
// The same section for co-simulation, and its register block as one text
// line (" name value" pairs in lower-case hexadecimal, ending in a newline;
// cut at the buffer's end).
uint32_t gpu_cosim_snapshot_bytes();
int gpu_cosim_snapshot_write(void* buf);
void gpu_cosim_dump(char* out, std::size_t size);
