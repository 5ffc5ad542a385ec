#pragma once
// Per-seat input history for rollback (received, invented and promoted
// frames in a 128-tick ring per seat) and the input contract that judges
// whether a corrected stick input differs enough from the predicted one to
// need a rollback.

#include <cstdint>

struct ZNetInputFrame {
  uint32_t tick;
  uint16_t buttons;  // active low: 0xFFFF = nothing pressed
  int8_t stick_x;    // centred 0
  int8_t stick_y;
  uint8_t invented;
  uint8_t valid;
  uint8_t pad_type;
  uint8_t stick2_x;  // raw, centre 128
  uint8_t stick2_y;
};

struct ZNetInputHistory {
  ZNetInputFrame frames[8][128];
  int32_t seat_count;
  uint32_t invent_count;
  uint32_t promote_count;
  ZNetInputFrame neutral[8];
};

struct ZNetInputContractFrame {
  uint32_t tick;
  uint16_t buttons;
  int8_t stick_x;
  int8_t stick_y;
  uint8_t invented;
};

struct ZNetInputContractParams {
  int32_t release_zone;
  int32_t press_zone;
  int32_t jitter_tolerance;
  int32_t drift_tolerance;
  int32_t dead_zone;
  int32_t direction_min;
  int32_t spare_threshold;
  int32_t reversal_min;
  int32_t max_axis_delta;
  int32_t dash_gate;
  int8_t digital_tilt;
};

struct ZNetInputContractHooks {
  void* user;
  bool (*identical_veto)(void* user, const ZNetInputContractFrame* corrected, uint32_t tick,
                         const ZNetInputContractParams* params, const ZNetInputContractHooks* hooks);
  bool (*equal_buttons_accept)(void* user, const ZNetInputContractFrame* corrected);
  bool (*stick_diff_accept)(void* user, int dx, int dy, int jitter_tolerance, int predicted_invented);
  bool (*stick_diff_veto)(void* user);
  bool (*invented_promote_gate)(void* user);
  bool (*not_simulated_accept)(void* user, const ZNetInputContractFrame* corrected);
};

void znet_ih_reset(ZNetInputHistory* h, int seats);
bool znet_ih_set_neutral(ZNetInputHistory* h, int seat, const ZNetInputFrame* frame);
bool znet_ih_put(ZNetInputHistory* h, int seat, const ZNetInputFrame* frame);
bool znet_ih_get(const ZNetInputHistory* h, int seat, uint32_t tick, ZNetInputFrame* out);
// The history keeps 128 ticks a seat: true when the row of `tick` is gone,
// its slot holding a later tick's frame (nothing may be stored for `tick`
// then: it would replace that later input).
bool znet_ih_passed(const ZNetInputHistory* h, int seat, uint32_t tick);
// The latest tick any seat holds a frame of (0 when none).
uint32_t znet_ih_newest_tick(const ZNetInputHistory* h);
bool znet_ih_invent_hold_last(ZNetInputHistory* h, int seat, uint32_t tick, ZNetInputFrame* out);
bool znet_ih_invent_idle(ZNetInputHistory* h, int seat, uint32_t tick, ZNetInputFrame* out);
bool znet_ih_promote(ZNetInputHistory* h, int seat, const ZNetInputFrame* frame);
void znet_ih_frame_to_contract(const ZNetInputFrame* frame, ZNetInputContractFrame* out);

void znet_input_contract_params_init_defaults(ZNetInputContractParams* p);
int znet_input_contract_stick_replace_decide(const ZNetInputContractFrame* predicted,
                                             const ZNetInputContractFrame* replacement, bool already_simulated,
                                             const ZNetInputContractParams* params,
                                             const ZNetInputContractHooks* hooks);
bool znet_input_contract_correction_is_significant(const ZNetInputContractFrame* p, const ZNetInputContractFrame* r,
                                                   bool digital, const ZNetInputContractParams* params);
bool znet_input_contract_stick_same_analog_intent(int px, int py, int rx, int ry,
                                                  const ZNetInputContractParams* params);
bool znet_input_contract_stick_looks_analog(int x, int y, const ZNetInputContractParams* params);
bool znet_input_contract_stick_dash_gate_disagree_x(int px, int rx, const ZNetInputContractParams* params);
bool znet_input_contract_stick_replace_is_release(const ZNetInputContractFrame* p, const ZNetInputContractFrame* r,
                                                  const ZNetInputContractParams* params);
int znet_input_contract_classify_correction(const ZNetInputContractFrame* p, const ZNetInputContractFrame* r,
                                            const ZNetInputContractParams* params);
