/*
 * Binds the shared gamepad store to the PlayStation's 24 keys: the tables below are gathered into
 * one constant spec, and each wrapper hands that spec to the matching store call together with its
 * own arguments. The wrappers hold no state and return the store's result as it comes. The path
 * goes along on every call, so nothing here remembers a current file or pad.
 */
#include "launcher/psx_pad_binds.h"

// Position ties a key to its default source: index 6 is "cross" here and "a" in kPsxPadDefaults,
// index 15 is "select" and "back". Moving a name means moving its default too.
const char* const kPsxPadKeyName[24] = {"up",      "down",    "left",  "right",    "triangle", "circle",
                                        "cross",   "square",  "l1",    "l2",       "r1",       "r2",
                                        "l3",      "r3",      "start", "select",   "ls_up",    "ls_down",
                                        "ls_left", "ls_right", "rs_up", "rs_down", "rs_left",  "rs_right"};

// Stick directions name an axis and a sign. Up is the minus side, as SDL's vertical axes grow
// downward: "ls_up", index 16, is "lefty-".
const char* const kPsxPadDefaults[24] = {
    "dpup",   "dpdown", "dpleft", "dpright", "y",        "b",       "a",       "x",
    "leftshoulder", "lefttrigger", "rightshoulder", "righttrigger", "leftstick", "rightstick", "start", "back",
    "lefty-", "lefty+", "leftx-", "leftx+",  "righty-",  "righty+", "rightx-", "rightx+"};

namespace {

// A null closes the list. The two entries are the prefixes of the stick keys, 16 to 23 in
// kPsxPadKeyName.
const char* const kPsxLegacyProbes[] = {"ls_", "rs_", nullptr};

// The adjacent literals join into one string, so each line needs its own \n; the last one leaves
// an empty line after [controller].
constexpr const char kPsxPadHeader[] =
    "; Kestralon input mapping. PSX buttons are active when any listed\n"
    "; source is pressed. Per-device overrides live in [mapping.<guid>].\n"
    "; [gamepads] lists previously used pads (guid = display name).\n"
    "\n"
    "[controller]\n"
    "enabled = true\n"
    "device = 0\n"
    "deadzone = 3277\n"
    "\n";

}  // namespace

// 24 is the length of both tables and must change with them.
const PadBindSpec kPsxPadSpec = {kPsxPadKeyName, kPsxPadDefaults, 24, 4, 0, 10, 9, kPsxPadHeader, kPsxLegacyProbes};

void vui_psx_pad_binds_init(const char* path) { vui_pad_binds_init(&kPsxPadSpec, path); }
void vui_psx_pad_binds_label(const char* path, const char* guid, int key, char* out, std::size_t size) {
  vui_pad_binds_label(&kPsxPadSpec, path, guid, key, out, size);
}
void vui_psx_pad_binds_set(const char* path, const char* guid, int key, int kind, int code, int direction) {
  vui_pad_binds_set(&kPsxPadSpec, path, guid, key, kind, code, direction);
}
void vui_psx_pad_binds_reset(const char* path, const char* guid) { vui_pad_binds_reset(&kPsxPadSpec, path, guid); }
void vui_psx_pad_binds_remember(const char* path, const char* guid, const char* name, int deadzone) {
  vui_pad_binds_remember(&kPsxPadSpec, path, guid, name, deadzone);
}
void vui_psx_pad_binds_save_profile(const char* path, const char* guid, const char* name, int custom, int deadzone) {
  vui_pad_binds_save_profile(&kPsxPadSpec, path, guid, name, custom, deadzone);
}
void vui_psx_pad_binds_rename(const char* path, const char* guid, const char* name) {
  vui_pad_binds_rename(&kPsxPadSpec, path, guid, name);
}
void vui_psx_pad_binds_delete(const char* path, const char* guid) { vui_pad_binds_delete(&kPsxPadSpec, path, guid); }
int vui_psx_pad_binds_known_count(const char* path) { return vui_pad_binds_known_count(&kPsxPadSpec, path); }
int vui_psx_pad_binds_known_at(const char* path, int index, char* guid_out, int guid_size, char* name_out,
                               int name_size) {
  return vui_pad_binds_known_at(&kPsxPadSpec, path, index, guid_out, guid_size, name_out, name_size);
}
void vui_psx_pad_binds_name(const char* path, const char* guid, char* out, std::size_t size) {
  vui_pad_binds_name(&kPsxPadSpec, path, guid, out, size);
}
int vui_psx_pad_binds_name_is_custom(const char* path, const char* guid) {
  return vui_pad_binds_name_is_custom(&kPsxPadSpec, path, guid);
}
int vui_psx_pad_binds_deadzone(const char* path, const char* guid) {
  return vui_pad_binds_deadzone(&kPsxPadSpec, path, guid);
}
