// Network pads: the pad as it travels on the wire, its normalisation, the
// slot-to-port mapping, the local pad handed to the library each tick, every
// seat's pad of an admitted tick written into the serial port, and the pad
// continuity after a rollback snapshot load.
#include <cstring>

#include "input/sio.h"
#include "net/game/netplay_session.h"
#include "net/game/psx_netplay_internal.h"
#include "net/game/psx_pad_io.h"

namespace {

// The last pad produced for a slot, stamped with its tick. The publishing paths write it and
// psx_netplay_sim_pad reads it back, refusing it once the simulation has moved to another tick.
struct SimPadCache {
  PsxNetPad pad;
  uint32_t tick;
  uint8_t valid;
};
// Indexed by session slot, not by port, so a slot that maps to no port still has its pad
// remembered.
SimPadCache s_sim_pad_cache[3];

void cache(int slot, const PsxNetPad& pad, uint32_t tick) {
  if (slot < 0 || slot > 2) return;
  s_sim_pad_cache[slot] = {pad, tick, 1};
}

// Both ends are inclusive: 0x97 becomes 0x80 while 0x98 is kept. The result lies inside the range,
// so snapping twice changes nothing.
void snap_stick(uint8_t& v) {
  if (v >= 0x69 && v <= 0x97) v = 0x80;
}

}  // namespace

PsxNetPad np_neutral_analog_pad() { return psx_net_pad_neutral(1, 1); }
PsxNetPad np_neutral_digital_pad() { return psx_net_pad_neutral(0, 1); }

// Works in place and can be repeated without further change. An unknown type becomes 0 before the
// branches, so its axes are centred too; type 3 has just its first axis snapped and keeps the
// other three raw.
void psx_netplay_normalize_pad(PsxNetPad* pad) {
  if (!pad) return;
  pad->valid = 1;
  if (pad->type > 3) pad->type = 0;
  if (pad->type == 0) {
    std::memset(pad->axes, 0x80, sizeof pad->axes);
  } else if (pad->type == 3) {
    snap_stick(pad->axes[0]);
  } else {
    for (uint8_t& v : pad->axes) snap_stick(v);
  }
}

// An explicit map wins over the other two rules. With a spectating host, slots 0, 1, 2 give -1, 0,
// 1; otherwise the slot is the port, and slot 2 gives -1. The final check also rejects bad values
// from the map.
int np_port_of_slot(int slot) {
  int port;
  if (g_np_port_map_valid)
    port = (slot >= 0 && slot < 3) ? g_np_port_of_slot[slot] : -1;
  else if (g_np_host_spectates)
    port = slot - 1;
  else
    port = slot;
  return (port == 0 || port == 1) ? port : -1;
}

PsxNetPad np_entry_pad(const ZNetInputEntry* entry) {
  PsxNetPad pad = np_neutral_analog_pad();
  // A missing, invalid or short entry leaves the neutral pad. Buttons travel low byte first: 0x34,
  // 0x12 reads as 0x1234.
  if (entry && entry->valid && entry->length > 7) {
    pad.buttons = static_cast<uint16_t>(entry->payload[0] | entry->payload[1] << 8);
    std::memcpy(pad.axes, entry->payload + 2, 4);
    pad.type = entry->payload[6] > 3 ? 0 : entry->payload[6];
    psx_netplay_normalize_pad(&pad);
  }
  return pad;
}

void host_sample_local(uint32_t tick, ZNetInputEntry* entry, void*) {
  if (!entry) return;
  PsxNetPad pad = g_np.staged_valid ? g_np.staged_pad : np_neutral_analog_pad();
  // Normalising before packing sends the snapped axes, so the local seat and its peers start from
  // the same bytes.
  psx_netplay_normalize_pad(&pad);
  std::memset(entry, 0, sizeof *entry);
  entry->tick = tick;
  // Must stay above 7, or np_entry_pad would discard the entry and use a neutral pad.
  entry->length = 8;
  entry->payload[0] = static_cast<uint8_t>(pad.buttons);
  entry->payload[1] = static_cast<uint8_t>(pad.buttons >> 8);
  std::memcpy(entry->payload + 2, pad.axes, 4);
  entry->payload[6] = pad.type;
  entry->payload[7] = 1;
  entry->valid = 1;
}

void np_force_session_pads_connected() {
  sio_set_multitap(0);
  for (int port = 0; port < 2; ++port) {
    sio_connect_pad(port);
    sio_set_pad_config_capable(port, sio_pad_on_multitap(port) ? sio_get_multitap_analog() : 1);
  }
}

void np_apply_pad_to_slot(int slot, const PsxNetPad& pad) {
  const int port = np_port_of_slot(slot);
  if (port < 0) return;
  if (sio_pad_on_multitap(port) && !sio_get_multitap_analog()) {
    sio_connect_pad(port);
    sio_set_pad_config_capable(port, 0);
    // The axes are flattened on a copy, so the caller's pad, which host_publish caches afterwards,
    // keeps its sticks and type.
    PsxNetPad flat = pad;
    std::memset(flat.axes, 0x80, sizeof flat.axes);
    flat.type = 0;
    psx_pad_apply_to_sio(port, flat);
    np_trace_sio_apply(slot, psx_netplay_sim_tick(), flat.buttons);
    return;
  }
  sio_connect_pad(port);
  sio_set_pad_config_capable(port, 1);
  psx_pad_apply_to_sio(port, pad);
  np_trace_sio_apply(slot, psx_netplay_sim_tick(), pad.buttons);
}

void host_publish(uint32_t tick, const ZNetInputEntry* entries, uint8_t count, void*) {
  np_force_session_pads_connected();
  int n = g_np.seats < 3 ? g_np.seats : 3;
  // The loop stays within the seats, the three cache places and the entries supplied: 4 seats with
  // a count of 2 publishes 2 slots.
  if (count < n) n = count;
  for (int slot = 0; slot < n; ++slot) {
    const PsxNetPad pad = np_entry_pad(entries ? &entries[slot] : nullptr);
    np_apply_pad_to_slot(slot, pad);
    cache(slot, pad, tick);
  }
}

void np_rb_apply_frame_slot(int slot, uint32_t tick, uint16_t buttons, int8_t stick_x, int8_t stick_y, uint8_t type,
                            uint8_t analog_x2, uint8_t analog_y2) {
  ZNetInputFrame frame{};
  frame.tick = tick;
  frame.buttons = buttons;
  frame.stick_x = stick_x;
  frame.stick_y = stick_y;
  frame.invented = 0;
  frame.valid = 1;
  frame.pad_type = type >= 4 ? 0 : type;
  frame.stick2_x = analog_x2;
  frame.stick2_y = analog_y2;
  PsxNetPad pad;
  netplay_ih_frame_to_pad(&frame, &pad);
  np_force_session_pads_connected();
  // A negative slot passes this test but is dropped by np_port_of_slot, which gives -1 for it.
  if (slot < g_np.seats && slot <= 2) np_apply_pad_to_slot(slot, pad);
  if (slot >= 0 && slot <= 2) cache(slot, pad, tick);
}

void np_publish_hist_sio(uint32_t tick) {
  np_force_session_pads_connected();
  const int n = g_np.seats < 3 ? g_np.seats : 3;
  for (int slot = 0; slot < n; ++slot) {
    ZNetInputFrame frame;
    // With no history for this tick, the port and the cache entry keep their earlier contents.
    if (!znet_ih_get(&g_np.hist, slot, tick, &frame)) continue;
    PsxNetPad pad;
    netplay_ih_frame_to_pad(&frame, &pad);
    np_apply_pad_to_slot(slot, pad);
    cache(slot, pad, tick);
  }
}

// Zeroing also clears the valid flag, without which an empty entry would match tick 0.
void np_sim_pad_cache_clear() { std::memset(s_sim_pad_cache, 0, sizeof s_sim_pad_cache); }

int psx_netplay_sim_pad(int slot, PsxNetPad* out) {
  if (!out || slot < 0 || slot > 2 || slot >= g_np.seats) return 0;
  const SimPadCache& c = s_sim_pad_cache[slot];
  if (!c.valid || c.tick != psx_netplay_sim_tick()) return 0;
  *out = c.pad;
  return 1;
}

// Carries the local player's held buttons over a snapshot load. A pressed button is a 0 bit, so
// AND keeps presses from both sides: 0xFFFE with 0xBFFF gives 0xBFFE. It can add presses but not
// release one the snapshot holds.
void psx_netplay_on_rb_snap_loaded() {
  uint16_t current[2];
  for (int port = 0; port < 2; ++port) {
    current[port] = static_cast<uint16_t>(sio_get_pad_buttons_slot(port));
    np_trace_reseed(port, current[port]);
  }
  const bool have = g_np.staged_valid || g_np.live_valid;
  // Also keeps local_slot within the two-element array it indexes below.
  if (!have || g_np.local_slot >= 2 || g_np.local_slot < 0) return;
  const uint16_t sample = g_np.staged_valid ? g_np.staged_pad.buttons : g_np.live_pad.buttons;
  const int port = g_np.local_slot;
  const uint16_t merged = static_cast<uint16_t>(sample & current[port]);
  if (merged != current[port]) sio_set_pad_state_slot(port, merged);
  np_trace_snap_load(g_np.local_slot, current[port], sample, sample, current[port], merged);
  np_trace_reseed(port, merged);
}

// ---- Conversions between pads and the library's input frames ----

void netplay_ih_pad_to_frame(const PsxNetPad* pad, uint32_t tick, int invented, ZNetInputFrame* frame) {
  if (!frame) return;
  std::memset(frame, 0, sizeof *frame);
  frame->tick = tick;
  frame->valid = 1;
  frame->invented = invented ? 1 : 0;
  // The zeroed type 0 makes netplay_ih_frame_to_pad centre all four axes, so the zero second stick
  // does not read as full deflection.
  if (!pad) {
    frame->buttons = 0xFFFF;
    return;
  }
  PsxNetPad p = *pad;
  psx_netplay_normalize_pad(&p);
  frame->buttons = p.buttons;
  // The first stick is stored signed around its centre: 0x80 becomes 0, 0 becomes -128 and 255
  // becomes 127. The second stick stays as raw bytes.
  frame->stick_x = static_cast<int8_t>(static_cast<int>(p.axes[0]) - 128);
  frame->stick_y = static_cast<int8_t>(static_cast<int>(p.axes[1]) - 128);
  frame->pad_type = p.type;
  frame->stick2_x = p.axes[2];
  frame->stick2_y = p.axes[3];
}

void netplay_ih_frame_to_pad(const ZNetInputFrame* frame, PsxNetPad* pad) {
  if (!pad) return;
  *pad = psx_net_pad_neutral(0, 1);
  // A null or invalid frame leaves the neutral pad set above, so the output is filled either way.
  if (!frame || !frame->valid) return;
  pad->buttons = frame->buttons;
  pad->axes[0] = static_cast<uint8_t>(frame->stick_x + 128);
  pad->axes[1] = static_cast<uint8_t>(frame->stick_y + 128);
  pad->type = frame->pad_type >= 4 ? 0 : frame->pad_type;
  pad->axes[2] = frame->stick2_x;
  pad->axes[3] = frame->stick2_y;
  psx_netplay_normalize_pad(pad);
}
