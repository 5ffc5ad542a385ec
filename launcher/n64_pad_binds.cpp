// The N64 profile's per-pad layouts in input.ini, through the gamepad bind
// store.
#include "launcher/n64_binds.h"

namespace {

// Follows the same input order as kN64InputKey, in lower case, so one input number selects the
// same control in both files.
const char* const kN64PadKeyName[18] = {"a",        "b",          "z",         "start",      "dpad_up",
                                        "dpad_down", "dpad_left",  "dpad_right", "l",         "r",
                                        "c_up",     "c_down",     "c_left",    "c_right",    "stick_up",
                                        "stick_down", "stick_left", "stick_right"};
// Default source for the input at the same position, with + or - giving the axis direction. Each
// input has one source here, so z lists only lefttrigger+, while input.cfg has a second slot for
// it.
const char* const kN64PadDefaults[18] = {"a",       "b",        "lefttrigger+", "start",   "dpup",    "dpdown",
                                         "dpleft",  "dpright",  "leftshoulder", "rightshoulder", "righty-", "righty+",
                                         "rightx-", "rightx+",  "lefty-",       "lefty+",  "leftx-",  "leftx+"};
constexpr const char kN64Header[] =
    "; corvane input mapping. An N64 input is active when its listed source is\n"
    "; pressed. Per-device overrides live in [mapping.<guid>], keyed by SDL\n"
    "; joystick GUID so each controller keeps its own layout.\n"
    "; [gamepads] lists previously used pads (guid = display name).\n"
    "; Keyboard binds are NOT here \u2014 they stay in the runners' own input.cfg.\n"
    "\n";

}  // namespace

// Joins the two tables above by position; 18 is their shared length, so adding an input means
// extending both and raising it. The extern declaration in the header gives this const object
// external linkage, which other source files need to refer to it.
const PadBindSpec kN64PadSpec = {kN64PadKeyName, kN64PadDefaults, 18, 4, 4, 15, 0, kN64Header, nullptr};

// Builds the path of the input.ini that sits beside the given path; out receives the result within
// size bytes.
void vui_n64_pad_binds_path(const char* path, char* out, std::size_t size) {
  vui_pad_binds_sibling_path(path, "input.ini", out, size);
}
// This and the functions below keep no state of their own: each adds kN64PadSpec and passes its
// arguments on unchanged, so the layout rules live in the store.
void vui_n64_pad_binds_init(const char* path) { vui_pad_binds_init(&kN64PadSpec, path); }
// The text comes from the store's label call, so treat it as wording for display and not as a
// source string to write back.
void vui_n64_pad_binds_source(const char* path, const char* guid, int input, char* out, std::size_t size) {
  vui_pad_binds_label(&kN64PadSpec, path, guid, input, out, size);
}
// The direction travels separately in dir, whereas the input.cfg functions fold it into the kind
// (3 for plus, 4 for minus). Don't pass a kind from one interface to the other unconverted.
void vui_n64_pad_binds_set(const char* path, const char* guid, int input, int kind, int code, int dir) {
  vui_pad_binds_set(&kN64PadSpec, path, guid, input, kind, code, dir);
}
void vui_n64_pad_binds_reset(const char* path, const char* guid) { vui_pad_binds_reset(&kN64PadSpec, path, guid); }
void vui_n64_pad_binds_remember(const char* path, const char* guid, const char* name, int deadzone) {
  vui_pad_binds_remember(&kN64PadSpec, path, guid, name, deadzone);
}
// Takes name_custom as well, which vui_n64_pad_binds_remember has no way to pass.
void vui_n64_pad_binds_save_profile(const char* path, const char* guid, const char* name, int name_custom,
                                    int deadzone) {
  vui_pad_binds_save_profile(&kN64PadSpec, path, guid, name, name_custom, deadzone);
}
void vui_n64_pad_binds_rename(const char* path, const char* guid, const char* name) {
  vui_pad_binds_rename(&kN64PadSpec, path, guid, name);
}
void vui_n64_pad_binds_delete(const char* path, const char* guid) { vui_pad_binds_delete(&kN64PadSpec, path, guid); }
int vui_n64_pad_binds_known_count(const char* path) { return vui_pad_binds_known_count(&kN64PadSpec, path); }
// Uses the same spec and path as vui_n64_pad_binds_known_count, so index refers to the list that
// call counts. Each output buffer comes with its own size.
int vui_n64_pad_binds_known_at(const char* path, int index, char* guid_out, int guid_size, char* name_out,
                               int name_size) {
  return vui_pad_binds_known_at(&kN64PadSpec, path, index, guid_out, guid_size, name_out, name_size);
}
void vui_n64_pad_binds_name(const char* path, const char* guid, char* out, std::size_t size) {
  vui_pad_binds_name(&kN64PadSpec, path, guid, out, size);
}
int vui_n64_pad_binds_name_is_custom(const char* path, const char* guid) {
  return vui_pad_binds_name_is_custom(&kN64PadSpec, path, guid);
}
int vui_n64_pad_binds_deadzone(const char* path, const char* guid) {
  return vui_pad_binds_deadzone(&kN64PadSpec, path, guid);
}
