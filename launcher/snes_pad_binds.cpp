/*
 * Describes the SNES and GBA pad files to the shared store and wraps the store's calls for the
 * SNES. The wrappers add the SNES spec and otherwise pass arguments and results through unchanged.
 * Two converters sit beside them: one turns a screen position into a store index, the other an
 * older button token into a source name. A screen position has to be converted before it is used
 * as a key in the label or set call.
 */
#include "launcher/snes_pad_binds.h"

#include <cstring>
#include <string>

#include "launcher/binds_file.h"

namespace {

// Two other tables depend on this order: kSnesPadDefaults pairs with it by index, and kUiToStore
// holds positions in it.
const char* const kSnesPadKeyName[12] = {"up", "down", "left", "right", "select", "start",
                                         "a",  "b",    "x",    "y",     "l",      "r"};
// The face letters cross on purpose of position: SDL names buttons by the Xbox layout, where the
// right one is "b", while the SNES has its A there. So "a" at index 6 gets "b", and "x" at index 8
// gets "y".
const char* const kSnesPadDefaults[12] = {"dpup", "dpdown", "dpleft", "dpright", "back",         "start",
                                          "b",    "a",      "y",      "x",       "leftshoulder", "rightshoulder"};
constexpr const char kSnesHeader[] =
    "; sneszelvar input mapping. A SNES button is active when any listed\n"
    "; source is pressed. Per-device overrides live in [mapping.<guid>],\n"
    "; keyed by SDL joystick GUID so each controller keeps its own layout.\n"
    "; [gamepads] lists previously used pads (guid = display name).\n"
    "\n";
// Entries 10 to 19 repeat 0 to 9 in the same order with "_alt" added, so a key's alternate is its
// index plus 10: "b" is 5, "b_alt" 15.
const char* const kVuiGbaPadKeys[20] = {"up",     "down",     "left",    "right",    "a",        "b",      "l",
                                        "r",      "start",    "select",  "up_alt",   "down_alt", "left_alt",
                                        "right_alt", "a_alt", "b_alt",   "l_alt",    "r_alt",    "start_alt",
                                        "select_alt"};
// Here the letters do not cross: index 4 is "a" in both GBA tables.
const char* const kVuiGbaPadDefaults[20] = {"dpup",  "dpdown", "dpleft", "dpright", "a", "b", "leftshoulder",
                                            "rightshoulder", "start", "back", "", "", "", "", "", "", "", "", "",
                                            ""};
// The screen shows the face and shoulder buttons before start and select: position 4 is store
// index 6 ("a"), 10 is 5 ("start") and 11 is 4 ("select").
const int kUiToStore[12] = {0, 1, 2, 3, 6, 7, 8, 9, 10, 11, 5, 4};

}  // namespace

const PadBindSpec kSnesPadSpec = {kSnesPadKeyName, kSnesPadDefaults, 12, 4, 0, 10, 0, kSnesHeader, nullptr};
const PadBindSpec kVuiGbaPadSpec = {kVuiGbaPadKeys, kVuiGbaPadDefaults, 20, 4, 0, 20, 0, nullptr, nullptr};

void vui_snes_pad_binds_init(const char* path) { vui_pad_binds_init(&kSnesPadSpec, path); }
void vui_snes_pad_binds_label(const char* path, const char* guid, int key, char* out, std::size_t size) {
  vui_pad_binds_label(&kSnesPadSpec, path, guid, key, out, size);
}
void vui_snes_pad_binds_set(const char* path, const char* guid, int key, int kind, int code, int dir) {
  vui_pad_binds_set(&kSnesPadSpec, path, guid, key, kind, code, dir);
}
void vui_snes_pad_binds_reset(const char* path, const char* guid) { vui_pad_binds_reset(&kSnesPadSpec, path, guid); }
void vui_snes_pad_binds_remember(const char* path, const char* guid, const char* name, int deadzone) {
  vui_pad_binds_remember(&kSnesPadSpec, path, guid, name, deadzone);
}
void vui_snes_pad_binds_save_profile(const char* path, const char* guid, const char* name, int custom, int deadzone) {
  vui_pad_binds_save_profile(&kSnesPadSpec, path, guid, name, custom, deadzone);
}
void vui_snes_pad_binds_rename(const char* path, const char* guid, const char* name) {
  vui_pad_binds_rename(&kSnesPadSpec, path, guid, name);
}
void vui_snes_pad_binds_delete(const char* path, const char* guid) { vui_pad_binds_delete(&kSnesPadSpec, path, guid); }
int vui_snes_pad_binds_known_count(const char* path) { return vui_pad_binds_known_count(&kSnesPadSpec, path); }
int vui_snes_pad_binds_known_at(const char* path, int index, char* guid_out, int guid_size, char* name_out,
                                int name_size) {
  return vui_pad_binds_known_at(&kSnesPadSpec, path, index, guid_out, guid_size, name_out, name_size);
}
void vui_snes_pad_binds_name(const char* path, const char* guid, char* out, std::size_t size) {
  vui_pad_binds_name(&kSnesPadSpec, path, guid, out, size);
}
int vui_snes_pad_binds_name_is_custom(const char* path, const char* guid) {
  return vui_pad_binds_name_is_custom(&kSnesPadSpec, path, guid);
}
int vui_snes_pad_binds_deadzone(const char* path, const char* guid) {
  return vui_pad_binds_deadzone(&kSnesPadSpec, path, guid);
}

// Both ends are checked before the lookup, so -1 and 12 both give -1; callers must test for that
// before using the result as a key.
int vui_snes_pad_binds_index_from_ui(int index) { return index >= 0 && index < 12 ? kUiToStore[index] : -1; }

// The result points at a string literal, so it outlives the token and must not be freed.
const char* vui_snes_pad_binds_legacy_token(const char* token) {
  if (!token) return nullptr;
  const size_t n = std::strlen(token);
  if (n < 1 || n > 23) return nullptr;
  // Names that stay the same are listed too, because a token not found here gives null;
  // "leftshoulder" itself is not listed.
  static const struct {
    const char* token;
    const char* source;
  } kLegacyToken[] = {{"dpadup", "dpup"},     {"dpaddown", "dpdown"}, {"dpadleft", "dpleft"},
                      {"dpadright", "dpright"}, {"a", "a"},           {"b", "b"},
                      {"x", "x"},             {"y", "y"},             {"back", "back"},
                      {"start", "start"},     {"guide", "guide"},     {"l1", "leftshoulder"},
                      {"lb", "leftshoulder"}, {"r1", "rightshoulder"}, {"rb", "rightshoulder"},
                      {"l2", "lefttrigger"},  {"r2", "righttrigger"}, {"l3", "leftstick"},
                      {"r3", "rightstick"}};
  // The table is in lower case, so the token is lowered before comparing.
  const std::string l = binds_lower(token);
  for (const auto& e : kLegacyToken)
    if (l == e.token) return e.source;
  return nullptr;
}
