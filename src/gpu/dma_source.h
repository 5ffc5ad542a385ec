#pragma once
// The DMA source timing model: for input-route runs that must reproduce the
// DMA timing of a reference core (its settings name refcore 2.2.2), seven
// small machines replace the controller's own timing, one per kind of
// transfer. Each spends a cycle credit with fixed costs per word; they are
// served on 128-cycle edges of the cycle clock and exactly at every DMA
// register write, halt the guest CPU during burst transfers, make CPU reads
// wait while a GPU block upload owns the bus, and drive the MDEC source
// model's clock.
//
// Chosen at dma_init by PSX_GPU_DMA_MODEL ("refcore-2.2.2-vram-upload",
// "refcore-2.2.2-bounded-linked-list" or "refcore-2.2.2-bounded-quad"),
// PSX_CD_DMA_MODEL ("refcore-2.2.2") and PSX_INPUT_ROUTE_DMA_MODEL
// ("refcore-2.2.2-otc"), each only with PSX_INPUT_ROUTE_FILE set. An
// impossible state ends the program: "[dma-model] <reason>", status 2.

#include <cstddef>
#include <cstdint>

// Rows of the machine table.
enum DmaSourceRow : int {
  kDsmOtc = 0,      // channel 6
  kDsmUpload = 1,   // channel 2, sync modes 0 and 1
  kDsmLl = 2,       // channel 2, linked lists
  kDsmCd = 3,       // channel 3
  kDsmSpu = 4,      // channel 4
  kDsmMdecIn = 5,   // channel 0 (with the MDEC source model)
  kDsmMdecOut = 6,  // channel 1 (the same)
  kDsmRows = 7,
};

struct DmaSourceMachine {
  uint8_t running;
  uint8_t halts_cpu;
  uint8_t stage;  // inside a block or list node
  uint8_t held;   // the device cannot take or give the next block
  uint32_t cursor;  // <= 0xFFFFFF
  uint32_t words_left;  // <= 65536
  uint32_t blk_words;   // <= 65536
  uint32_t blk_pos;
  uint32_t node_count;
  uint32_t link;  // <= 0xFFFFFF
  int32_t credit;  // -2048 .. 0x40000000
  uint64_t served_until;
};

// The wait (0-200 cycles) every CPU load sees while a GPU block upload owns
// the bus, as published at the last CPU boundary (or at once while the GPU
// timing model is off).
extern uint32_t g_dma_cpu_read_wait;
// The live side of the model kept for the CPU boundary, which asks before
// every instruction: some row halts the CPU, and the read wait not yet
// published.
extern bool g_dma_source_any_halt;
extern uint32_t g_dma_source_wait_live;

// The row serving a channel now (-1 none).
int dsm_kick_machine(int channel);
// Bits 0-1 the GPU model (1 vram-upload, 2 bounded-linked-list, 3
// bounded-quad), bit 2 CD, bit 3 OTC, bit 4 SPU, bit 5 the GPU timing model
// runs. Identifies snapshot compatibility.
uint32_t dsm_flags();
// A row's fields within their bounds, served no later than `clock`.
bool dsm_machine_valid(const DmaSourceMachine& m, uint64_t clock);
// A row's 44 bytes in the model's wire and the DMA section's tail (the same
// layout in both).
struct PstWriter;
struct PstReader;
void dsm_emit_row(PstWriter& w, const DmaSourceMachine& m);
bool dsm_parse_row(PstReader& r, DmaSourceMachine* m);

// Services: the 128-cycle edges up to a clock, exactly at a clock, and the
// halt and wait evaluation.
void dsm_service_edges(uint64_t clock);
// The same for the DMA unit's own advance: while no row runs it is only
// recorded and applied when the rows are next looked at (the same result);
// true when it was deferred.
bool dsm_service_edges_deferrable(uint64_t clock);
void dsm_serve_at(uint64_t clock);
void dsm_eval_halt_stall();
// The GPU timing model's service: edges up to the clock, then exactly at it
// when the rows were served earlier (else only the halts).
void dma_source_gpu_service_at(uint64_t clock);
void dma_source_gpu_service_at_exact(uint64_t clock);
void dma_source_mdec_service_at_exact(uint64_t clock);

// Queries.
int dma_source_transfer_active();
// Bit per channel: 0 mdec_in, 1 mdec_out, 2 upload or ll, 3 cd, 4 spu, 6 otc.
uint32_t dma_source_transfer_active_mask();
inline int dma_cpu_source_halted() { return g_dma_source_any_halt ? 1 : 0; }
// `running` of upload, ll and spu (each pointer may be null).
void dma_source_dma_live(int* upload, int* ll, int* spu);
uint32_t dma_cpu_read_penalty();
// Publishes the live read wait (the GPU timing model's CPU boundary).
inline void dma_cpu_read_wait_boundary() { g_dma_cpu_read_wait = g_dma_source_wait_live; }

// The source model's state exchanged beside the DMA snapshot section (296
// bytes: the seven 40-byte rows, the live and the published wait, the MDEC
// clock). The reader takes exactly 296 bytes of rows and waits the model can
// hold and changes nothing otherwise (0).
inline constexpr std::size_t kDmaSrcWireBytes = 296;
std::size_t dma_src_wire_bytes();
void dma_src_wire_write(void* buf);
int dma_src_wire_read(const void* buf, std::size_t size);
int dma_src_wire_validate(const void* buf, std::size_t size);
// A row may run only while its model is selected.
bool dsm_row_allowed(int row, const DmaSourceMachine& m);
// Test hook: "<row>.<field>", "wait.live", "wait.published" or "mdec.clock";
// flips bit 0 of that value. 1 when the name is known.
int dma_src_perturb(const char* name);

// The model's state for the DMA snapshot section's tails.
struct DmaSourceState {
  DmaSourceMachine rows[kDsmRows];
  uint32_t wait_live;
  uint32_t wait_published;
  uint64_t mdec_clock;
};
void dma_source_get_state(DmaSourceState* out);
void dma_source_set_state(const DmaSourceState& in);
