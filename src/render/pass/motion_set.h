#pragma once
// Motion sets: a mod tracks the guest-memory values that move during a game
// frame (matrices, vectors, angles, words); the set pairs each value with
// its value in the previous frame, rejects pairs that jumped too far, and
// blends every pair at a fraction t back into guest memory, so a render
// pass can draw an in-between picture. Rotations blend as quaternions when
// both matrices are proper rotations, element by element otherwise.

#include <cstdint>

// A guest matrix: nine Q12 rotation elements, then three translation words.
struct PsxMotionMatrix {
  int16_t m[9];
  int16_t pad;
  int32_t t[3];
};
static_assert(sizeof(PsxMotionMatrix) == 32, "the guest matrix layout");

// Kinds: 1 matrix (rotation and translation), 2 matrix translation only,
// 3 vector, 4 short vector, 5 angles (12-bit wrap), 6 word, 7 rotation only.
struct PsxMotionEntry {
  uint32_t address;
  uint32_t key;
  uint32_t sequence;
  uint8_t kind;
  int32_t v[12];
};

struct PsxMotionSet {
  uint32_t capacity;
  PsxMotionEntry* captures[2];
  uint32_t count[2];
  int32_t frame[2];
  uint32_t valid[2];
  uint32_t sorted[2];
  uint32_t current;
  uint32_t previous_valid;
  uint32_t (*pairs)[2];
  uint32_t pair_count;
  uint32_t frame_delta;
};

// Statistics of a prepare: entries, pairs, rejected, unmatched, frame delta.
struct PsxMotionStats {
  uint32_t entries, pairs, rejected, unmatched, frame_delta;
};
// Distance per frame (0 unlimited) and rotation angle in radians (0 = pi).
struct PsxMotionLimits {
  double max_distance;
  double max_angle;
};

// Guest memory is read and written through the mod memory services (which
// respect netplay and a host-output scope), installed by the program; until
// then the plain guest accessors are used.
struct PsxMotionMemory {
  uint32_t (*read_half)(uint32_t address);
  uint32_t (*read_word)(uint32_t address);
  void (*write_half)(uint32_t address, uint32_t value);
  void (*write_word)(uint32_t address, uint32_t value);
};
void psx_motion_memory_install(const PsxMotionMemory* memory);

PsxMotionSet* psx_motion_set_create(uint32_t capacity);
void psx_motion_set_destroy(PsxMotionSet* set);
void psx_motion_invalidate(PsxMotionSet* set);
void psx_motion_begin(PsxMotionSet* set, int32_t frame);
int psx_motion_track(PsxMotionSet* set, int kind, uint32_t address, uint32_t key);
uint32_t psx_motion_prepare(PsxMotionSet* set, const PsxMotionLimits* limits, PsxMotionStats* stats);
void psx_motion_apply(PsxMotionSet* set, double t);
// 1 blended, 0 the current value unblended, 0xFFFFFFFF not found. `out` is a
// PsxMotionMatrix (kinds 1, 2, 7), three int32 (3-5) or one word (6).
uint32_t psx_motion_blend_at(PsxMotionSet* set, int kind, uint32_t address, void* out, double t);
void psx_motion_read_matrix(uint32_t address, PsxMotionMatrix* out);
void psx_motion_write_matrix(uint32_t address, const PsxMotionMatrix* m, int with_rotation);
int psx_motion_blend_matrix(const PsxMotionMatrix* p, const PsxMotionMatrix* q, PsxMotionMatrix* out, double t,
                            double max_angle);
uint32_t psx_motion_identity(uint32_t a, uint32_t b, uint32_t c);
