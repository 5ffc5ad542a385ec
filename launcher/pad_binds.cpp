// The gamepad bind store (see pad_binds.h).
#include "launcher/pad_binds.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/binds_file.h"
#include "sdl/psx_sdl_input.h"

namespace {

// Caches parsed gamepad ini files, one store per PadBindSpec, and rewrites a whole file after a
// change. Public calls enter through ensure_init, which finds or creates the store and loads the
// file if it is not loaded yet or the path has changed. Changing calls then get a device mapping
// from alloc_map or find_map, edit it and call write_ini, where compose joins the foreign sections
// still on disk with fresh text for the store's own. Readers look at the same cached tables, and
// labels fall back from device to base mapping to spec default.
constexpr size_t kGuidMax = 39;
constexpr size_t kNameMax = 63;
constexpr size_t kSourceMax = 47;
constexpr size_t kLineMax = 255;
// A source list is cut so that its key line still fits one line of a reader.
constexpr size_t kListMax = 200;

// One known pad. A slot counts only while in_use is set; resetting it to PadDeviceMap{} both
// forgets the pad and frees the slot.
struct PadDeviceMap {
  std::string guid;
  std::string name;
  // Nonzero when the player chose the name, which keeps vui_pad_binds_remember from replacing it.
  unsigned name_custom = 0;
  int deadzone = 0;
  std::string binds[kPadBindMaxKeys];
  unsigned in_use = 0;
};

// A null spec marks a free slot. The store keeps the caller's pointer and compares it by address,
// so the spec must outlive the store.
struct PadBindStore {
  const PadBindSpec* spec = nullptr;
  // The [mapping] section: the template copied into new devices. No public call edits it; it
  // changes only by loading and healing.
  std::string base[kPadBindMaxKeys];
  PadDeviceMap maps[kPadBindMaxDevices];
  unsigned loaded = 0;
  std::string path;
};

PadBindStore s_stores[VUI_PAD_MAX_STORES];

// Bounds every loop over the fixed 24-entry bind arrays: a spec with 30 keys uses its first 24, a
// negative count uses none.
int key_count(const PadBindSpec* spec) { return std::clamp(spec->key_count, 0, kPadBindMaxKeys); }

// The text is cut but not normalized, and heal_cardinals compares it with values read from the
// file. Defaults should therefore be written the way normalize_sources writes them, such as "a,
// x".
std::string spec_default(const PadBindSpec* spec, int key) {
  const char* d = spec->defaults ? spec->defaults[key] : nullptr;
  return d ? std::string(d).substr(0, kSourceMax) : std::string();
}

int clamp100(int v) { return std::clamp(v, 0, 100); }

// A GUID the file can carry unchanged: letters, digits, '-' and '_'.
bool guid_ok(const std::string& guid) {
  // An overlong GUID is refused, not shortened, since two pads could share the first 39
  // characters.
  if (guid.empty() || guid.size() > kGuidMax) return false;
  // Other characters could break the format: a ']' would end the section header early and a '='
  // would split the [gamepads] line in the wrong place.
  for (char c : guid)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return false;
  return true;
}

// A display name on one line, without surrounding blanks.
std::string clean_name(const char* name) {
  std::string out;
  // Control characters become blanks so that a line break in a device name cannot start a new line
  // in the file.
  for (const char* c = name ? name : ""; *c; ++c) out += (static_cast<unsigned char>(*c) < 0x20 || *c == 0x7f) ? ' ' : *c;
  out = binds_trim(out);
  // The second trim is needed because the cut can leave a blank at the end.
  if (out.size() > kNameMax) out = binds_trim(out.substr(0, kNameMax));
  return out;
}

// A value as the store keeps it: each listed source trimmed, lower-cased and
// cut to 47 characters; "none", "disabled" and empty entries dropped; the
// rest joined with ", ".
std::string normalize_sources(std::string_view value) {
  std::string out;
  size_t start = 0;
  // The test is <= so that an empty value or an empty last entry still takes one pass; after the
  // last entry start becomes size + 1 and the loop ends. "A, none,X" comes out as "a, x".
  while (start <= value.size()) {
    size_t comma = value.find(',', start);
    if (comma == std::string_view::npos) comma = value.size();
    std::string one = binds_lower(binds_trim(value.substr(start, comma - start)));
    if (one.size() > kSourceMax) one = binds_trim(one.substr(0, kSourceMax));
    const bool plain = std::none_of(one.begin(), one.end(), [](char c) {
      return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
    });
    if (plain && !one.empty() && one != "none" && one != "disabled") {
      // Counts the two characters of ", " as well. The list stops before the entry that would pass
      // 200, so no source name is cut in half by this limit.
      const size_t grown = out.size() + (out.empty() ? 0 : 2) + one.size();
      if (grown > kListMax) break;
      if (!out.empty()) out += ", ";
      out += one;
    }
    start = comma + 1;
  }
  return out;
}

// Compares exactly, and the caller passes a lower-cased key, so the names in a spec must be lower
// case to be found.
int find_key(const PadBindSpec* spec, const std::string& key) {
  for (int i = 0; i < key_count(spec); ++i)
    if (spec->keys[i] && key == spec->keys[i]) return i;
  return -1;
}

// Serves the base mapping and the device mappings alike. Unknown keys are ignored, and "none" is
// stored as empty text.
void parse_mapping_line(const PadBindSpec* spec, std::string* binds, const std::string& key, const std::string& value) {
  const int k = find_key(spec, binds_lower(key.substr(0, 31)));
  if (k >= 0) binds[k] = normalize_sources(value);
}

PadDeviceMap* find_map(PadBindStore* s, const std::string& guid) {
  if (guid.empty()) return nullptr;
  for (PadDeviceMap& m : s->maps)
    if (m.in_use && m.guid == guid) return &m;
  return nullptr;
}

// Finds or creates the mapping for a GUID. Returns null if the GUID is not acceptable or all 16
// slots are taken, so callers must check before editing.
PadDeviceMap* alloc_map(PadBindStore* s, const std::string& guid) {
  if (!guid_ok(guid)) return nullptr;
  if (PadDeviceMap* m = find_map(s, guid)) return m;
  for (PadDeviceMap& m : s->maps) {
    if (m.in_use) continue;
    // Starts from a clean slot so nothing of an earlier occupant survives.
    m = PadDeviceMap{};
    m.in_use = 1;
    m.deadzone = static_cast<int>(s->spec->default_deadzone);
    m.guid = guid;
    // The new device gets its own copy, so later changes to the base do not reach it. A key that
    // is empty in the base takes the spec default instead.
    for (int k = 0; k < key_count(s->spec); ++k) m.binds[k] = s->base[k].empty() ? spec_default(s->spec, k) : s->base[k];
    return &m;
  }
  return nullptr;
}

// Repairs a doubled binding within the spec's heal range. With defaults up=dpup and down=dpdown, a
// file holding dpdown for both gets up back to dpup. A full swap, up=dpdown and down=dpup, is left
// alone, because down no longer holds its own default.
bool heal_cardinals(const PadBindSpec* spec, std::string* binds) {
  const int first = std::max(0, spec->heal_first);
  // Negative values count as 0 and the end is held to the key count, so the range stays inside the
  // arrays.
  const int last = std::min(key_count(spec), first + std::max(0, spec->heal_count));
  bool changed = false;
  for (int i = first; i < last; ++i) {
    const std::string def_i = spec_default(spec, i);
    // An unbound key stays unbound, and a key at its own default needs no repair.
    if (binds[i].empty() || binds[i] == def_i) continue;
    for (int j = first; j < last; ++j) {
      if (j == i) continue;
      const std::string def_j = spec_default(spec, j);
      if (def_j == binds[i] && binds[j] == def_j) {
        binds[i] = def_i;
        changed = true;
        break;
      }
    }
  }
  return changed;
}

// Reads the file over freshly reset tables; false when it could not be read.
BindsRead load_ini(PadBindStore* s) {
  const PadBindSpec* spec = s->spec;
  // Every table is reset before the read, so keys missing from the file show defaults, and a
  // failed read leaves a usable default store.
  for (int k = 0; k < kPadBindMaxKeys; ++k) s->base[k] = k < key_count(spec) ? spec_default(spec, k) : std::string();
  for (PadDeviceMap& m : s->maps) m = PadDeviceMap{};
  std::string text;
  const BindsRead r = binds_read(s->path.c_str(), &text);
  if (r != BindsRead::ok) return r;
  std::string section;
  // Lines stay views into the text until one means something: a file of
  // blank lines or comments copies nothing.
  for (const std::string_view raw : binds_line_views(text, kLineMax)) {
    const std::string_view line = binds_trim_view(raw);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      const size_t close = line.find(']');
      // The name starts at position 1, hence close - 1: in "[mapping]" the bracket is at 8 and the
      // name is 7 long. Without a closing bracket the rest of the line is the name.
      section = binds_lower(line.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1).substr(0, 95));
      // "mapping." is 8 characters, so a longer name carries a GUID. Allocating at the header
      // makes a device known even if its section is empty; its keys start from the base as read so
      // far.
      if (section.rfind("mapping.", 0) == 0 && section.size() > 8) alloc_map(s, section.substr(8, kGuidMax));
      continue;
    }
    // Splits at the first '=' only; later ones belong to the value.
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string key = binds_trim(line.substr(0, eq));
    const std::string value = binds_trim(line.substr(eq + 1));
    if (section == "mapping") {
      parse_mapping_line(spec, s->base, key, value);
    } else if (section.rfind("mapping.", 0) == 0 && section.size() > 8) {
      PadDeviceMap* m = find_map(s, section.substr(8, kGuidMax));
      // Reached when alloc_map refused the GUID or had no slot left; the section's lines are then
      // skipped.
      if (!m) continue;
      const std::string k = binds_lower(key.substr(0, 31));
      if (k == "deadzone") {
        // Text that is not a number reads as 0, and 250 is held to 100.
        const long v = std::strtol(value.c_str(), nullptr, 10);
        m->deadzone = v < 0 ? 0 : v > 100 ? 100 : static_cast<int>(v);
      } else if (k == "name_custom") {
        m->name_custom = std::strtol(value.c_str(), nullptr, 10) != 0 ? 1 : 0;
      } else if (k == "name") {
        // Only fills a gap: a name already given in [gamepads] stays.
        if (m->name.empty()) m->name = clean_name(value.c_str());
      } else {
        parse_mapping_line(spec, m->binds, key, value);
      }
    } else if (section == "gamepads") {
      // A line here is enough to make a pad known, and because compose writes this section first,
      // it also fixes the slot order after a reload.
      if (PadDeviceMap* m = alloc_map(s, binds_lower(key).substr(0, kGuidMax))) m->name = clean_name(value.c_str());
    }
  }
  return BindsRead::ok;
}

// Must recognize each section compose writes. One left out would be kept as foreign text and
// written again beside the new copy. A name like "mappings" is not owned, as the dot is part of
// the prefix.
bool is_owned_section(std::string_view line) {
  const std::string_view t = binds_trim_view(line);
  if (t.empty() || t[0] != '[') return false;
  const size_t close = t.find(']');
  const std::string name = binds_lower(t.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
  return name == "mapping" || name.rfind("mapping.", 0) == 0 || name == "gamepads";
}

// The old file's lines outside the store's own sections, each byte for byte
// (carriage returns included), so every rewrite keeps them as they were.
// Blank lines inside what is kept stay, so a rewrite of a file this store
// wrote gives the same file; blank lines at the kept text's ends go.
std::string kept_text(const std::string& path) {
  std::string old;
  if (!binds_read_whole(path.c_str(), &old)) return std::string();
  // Views into the old text: what is kept is copied once, into the result.
  std::vector<std::string_view> kept;
  // Starts false so that text above the first section, including a header this store wrote, is
  // kept.
  bool dropping = false;
  auto blank = [](std::string_view line) { return binds_trim_view(line).empty(); };
  for (const std::string_view line : binds_line_views(old, 0)) {
    const std::string_view t = binds_trim_view(line);
    // The choice holds until the next header, so comments inside an owned section go with it.
    if (!t.empty() && t[0] == '[') dropping = is_owned_section(t);
    if (dropping) continue;
    kept.push_back(line);
  }
  // The leading blank lines go at once: one erase per line moved the rest
  // of the file each time, which a file of blank lines made quadratic.
  size_t first = 0;
  while (first < kept.size() && blank(kept[first])) ++first;
  kept.erase(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(first));
  while (!kept.empty() && blank(kept.back())) kept.pop_back();
  std::string out;
  // The extra byte covers the newline added to a last line that had none.
  out.reserve(old.size() + 1);
  for (const std::string_view l : kept) {
    out.append(l);
    out += '\n';
  }
  return out;
}

// Builds the complete new file text. It reads the old file from disk for the foreign lines, so
// s->path must be set and the old file must still be there.
std::string compose(const PadBindStore* s) {
  const PadBindSpec* spec = s->spec;
  int width = spec->key_width;
  if (width <= 0) {
    // The fixed key "name_custom" has 11 characters, so this minimum lines it up with the others.
    width = 11;
    for (int k = 0; k < key_count(spec); ++k)
      if (spec->keys[k]) width = std::max(width, static_cast<int>(std::strlen(spec->keys[k])));
  }
  // Pads short keys for alignment only; load_ini trims the blanks off again.
  auto line = [&](const char* key, const std::string& value) {
    std::string l = key;
    if (l.size() < static_cast<size_t>(width)) l.append(static_cast<size_t>(width) - l.size(), ' ');
    return l + " = " + value + "\n";
  };
  std::string out = kept_text(s->path);
  // The header goes in only when nothing was kept. In a file that already has it, it comes back as
  // kept text, so it is not repeated.
  if (!out.empty())
    out += "\n";
  else if (spec->header)
    out = spec->header;
  bool named = false;
  for (const PadDeviceMap& m : s->maps) named = named || (m.in_use && !m.name.empty());
  if (named) {
    out += "[gamepads]\n";
    for (const PadDeviceMap& m : s->maps)
      if (m.in_use && !m.name.empty()) out += m.guid + " = " + m.name + "\n";
    out += "\n";
  }
  out += "[mapping]\n";
  // Unbound is written as "none" rather than left out, because load_ini would give a missing key
  // its default.
  for (int k = 0; k < key_count(spec); ++k) out += line(spec->keys[k], s->base[k].empty() ? "none" : s->base[k]);
  out += "\n";
  // Named devices first: a reader meets them in [gamepads] before any
  // device section, so this order reads back as the same order.
  std::vector<const PadDeviceMap*> order;
  for (const PadDeviceMap& m : s->maps)
    if (m.in_use && !m.name.empty()) order.push_back(&m);
  for (const PadDeviceMap& m : s->maps)
    if (m.in_use && m.name.empty()) order.push_back(&m);
  for (const PadDeviceMap* d : order) {
    const PadDeviceMap& m = *d;
    out += "[mapping." + m.guid + "]\n";
    out += line("deadzone", std::to_string(clamp100(m.deadzone)));
    out += line("name_custom", m.name_custom ? "1" : "0");
    for (int k = 0; k < key_count(spec); ++k) out += line(spec->keys[k], m.binds[k].empty() ? "none" : m.binds[k]);
    out += "\n";
  }
  return out;
}

// The text is composed in full before binds_write is called, which matters because compose reads
// the file being replaced.
void write_ini(PadBindStore* s) { binds_write(s->path.c_str(), compose(s)); }

// True when no line of the file begins, after leading blanks, with one of the spec's probe
// strings; one match anywhere is enough for false. Without probes or a readable file it is false
// too, so no rewrite is triggered.
bool legacy_file(const PadBindStore* s) {
  if (!s->spec->legacy_probes || !s->spec->legacy_probes[0]) return false;
  std::string text;
  if (!binds_read_whole(s->path.c_str(), &text)) return false;
  for (const std::string_view raw : binds_line_views(text, kLineMax)) {
    size_t i = 0;
    while (i < raw.size() && std::isspace(static_cast<unsigned char>(raw[i]))) ++i;
    for (const char* const* p = s->spec->legacy_probes; *p; ++p)
      if (raw.compare(i, std::strlen(*p), *p) == 0) return false;
  }
  return true;
}

// Looks stores up by spec address. A null spec would match a free slot, so ensure_init checks for
// it first. Slots are not given back: a fifth distinct spec gets null and a message on stderr.
PadBindStore* store_of(const PadBindSpec* spec, bool create) {
  for (PadBindStore& s : s_stores)
    if (s.spec == spec) return &s;
  if (!create) return nullptr;
  for (PadBindStore& s : s_stores) {
    if (s.spec) continue;
    s = PadBindStore{};
    s.spec = spec;
    return &s;
  }
  std::fprintf(stderr, "[pad_binds] no free store for spec %p \u2014 raise VUI_PAD_MAX_STORES\n",
               static_cast<const void*>(spec));
  return nullptr;
}

PadBindStore* ensure_init(const PadBindSpec* spec, const char* path) {
  if (!spec) return nullptr;
  PadBindStore* s = store_of(spec, true);
  if (!s) return nullptr;
  const std::string wanted = std::string(path ? path : "input.ini").substr(0, 1023);
  // While the path stays the same, changes made to the store's sections on disk go unnoticed until
  // vui_pad_binds_init forces a reload.
  if (s->loaded && s->path == wanted) return s;
  s->path = wanted;
  const BindsRead r = load_ini(s);
  // Healing waits until the whole file is read, since it compares keys that may come in any order.
  bool healed = heal_cardinals(spec, s->base);
  for (PadDeviceMap& m : s->maps)
    if (m.in_use) healed = heal_cardinals(spec, m.binds) || healed;
  // Creates a missing file and saves repairs or an older layout. A file that exists but could not
  // be read is not overwritten by loading.
  if (r == BindsRead::missing || healed || (r == BindsRead::ok && legacy_file(s))) write_ini(s);
  s->loaded = 1;
  return s;
}

// Kind 1 is a button, kind 2 an axis, and any other kind gives empty text, which unbinds the key.
// An axis gets '-' for a negative direction and '+' otherwise, as in "lefty-".
std::string source_text(int kind, int code, int direction) {
  if (kind == 1) return psx_sdl_gamepad_button_string(code);
  if (kind == 2) {
    const char* axis = psx_sdl_gamepad_axis_string(code);
    return std::string(*axis ? axis : "axis") + (direction < 0 ? '-' : '+');
  }
  return std::string();
}

bool key_ok(const PadBindSpec* spec, int key) { return key >= 0 && key < key_count(spec); }

std::string guid_text(const char* guid) { return guid ? std::string(guid) : std::string(); }

}  // namespace

void vui_pad_binds_init(const PadBindSpec* spec, const char* path) {
  // Dropping the loaded mark makes ensure_init read the file again even for the same path.
  if (PadBindStore* s = store_of(spec, false)) s->loaded = 0;
  ensure_init(spec, path ? path : "input.ini");
}

void vui_pad_binds_set(const PadBindSpec* spec, const char* path, const char* guid, int key, int kind, int code,
                       int direction) {
  PadBindStore* s = ensure_init(spec, path);
  // The key is checked before alloc_map so that a bad index does not add a device.
  if (!s || !key_ok(spec, key)) return;
  PadDeviceMap* m = alloc_map(s, guid_text(guid));
  if (!m) return;
  // Replaces the key's whole source list with this single source.
  m->binds[key] = source_text(kind, code, direction);
  write_ini(s);
}

// Goes back to the spec defaults, not the file's base mapping. The name and deadzone are kept, and
// an unknown pad is added.
void vui_pad_binds_reset(const PadBindSpec* spec, const char* path, const char* guid) {
  PadBindStore* s = ensure_init(spec, path);
  PadDeviceMap* m = s ? alloc_map(s, guid_text(guid)) : nullptr;
  if (!m) return;
  for (int k = 0; k < key_count(spec); ++k) m->binds[k] = spec_default(spec, k);
  write_ini(s);
}

void vui_pad_binds_remember(const PadBindSpec* spec, const char* path, const char* guid, const char* name,
                            int deadzone) {
  PadBindStore* s = ensure_init(spec, path);
  PadDeviceMap* m = s ? alloc_map(s, guid_text(guid)) : nullptr;
  if (!m) return;
  const std::string n = clean_name(name);
  // The generic name "Gamepad" is not stored, and a name the player chose is replaced only if it
  // is empty.
  if (!n.empty() && n != "Gamepad" && (!m->name_custom || m->name.empty())) m->name = n;
  // A negative deadzone means leave the current one.
  if (deadzone >= 0) m->deadzone = std::min(deadzone, 100);
  write_ini(s);
}

// Unlike vui_pad_binds_remember, this overwrites a custom name, and a negative deadzone selects
// the spec default. An empty name keeps the old one but still updates the custom flag.
void vui_pad_binds_save_profile(const PadBindSpec* spec, const char* path, const char* guid, const char* name,
                                int custom, int deadzone) {
  PadBindStore* s = ensure_init(spec, path);
  PadDeviceMap* m = s ? alloc_map(s, guid_text(guid)) : nullptr;
  if (!m) return;
  const std::string n = clean_name(name);
  if (!n.empty()) m->name = n;
  m->name_custom = custom ? 1 : 0;
  m->deadzone = clamp100(deadzone < 0 ? static_cast<int>(spec->default_deadzone) : deadzone);
  write_ini(s);
}

void vui_pad_binds_rename(const PadBindSpec* spec, const char* path, const char* guid, const char* name) {
  const std::string n = clean_name(name);
  // Tested before ensure_init, so a useless call neither loads nor writes a file.
  if (n.empty() || !guid || !*guid) return;
  PadBindStore* s = ensure_init(spec, path);
  PadDeviceMap* m = s ? alloc_map(s, guid_text(guid)) : nullptr;
  if (!m) return;
  m->name = n;
  m->name_custom = 1;
  write_ini(s);
}

void vui_pad_binds_delete(const PadBindSpec* spec, const char* path, const char* guid) {
  PadBindStore* s = ensure_init(spec, path);
  // Uses find_map, since alloc_map would create the very mapping to be removed.
  PadDeviceMap* m = s ? find_map(s, guid_text(guid)) : nullptr;
  if (!m) return;
  *m = PadDeviceMap{};
  write_ini(s);
}

void vui_pad_binds_label(const PadBindSpec* spec, const char* path, const char* guid, int key, char* out,
                         std::size_t size) {
  // Clears the output first, so it holds a defined text on every path.
  binds_copy(out, size, "");
  PadBindStore* s = ensure_init(spec, path);
  std::string text;
  if (s && key_ok(spec, key)) {
    // An empty device bind falls through to the base and then to the spec default; "(unbound)"
    // appears only when all three are empty.
    if (const PadDeviceMap* m = find_map(s, guid_text(guid)); m && !m->binds[key].empty()) text = m->binds[key];
    if (text.empty()) text = s->base[key];
    if (text.empty()) text = spec_default(spec, key);
  }
  binds_copy(out, size, text.empty() ? "(unbound)" : text);
}

int vui_pad_binds_known_count(const PadBindSpec* spec, const char* path) {
  PadBindStore* s = ensure_init(spec, path);
  if (!s) return 0;
  int n = 0;
  for (const PadDeviceMap& m : s->maps) n += m.in_use ? 1 : 0;
  return n;
}

// The index counts used slots only, in slot order, so a deletion can shift the indices after it.
// Returns 1 when found, 0 past the end.
int vui_pad_binds_known_at(const PadBindSpec* spec, const char* path, int index, char* guid_out, int guid_size,
                           char* name_out, int name_size) {
  PadBindStore* s = ensure_init(spec, path);
  if (!s || index < 0) return 0;
  for (const PadDeviceMap& m : s->maps) {
    // Free slots are skipped before index is touched. For index 1 the first used slot lowers it to
    // 0 and the second is returned.
    if (!m.in_use || index-- > 0) continue;
    if (guid_out && guid_size > 0) binds_copy(guid_out, static_cast<size_t>(guid_size), m.guid);
    if (name_out && name_size > 0) {
      std::string name = m.name;
      // The substitute label uses the last 8 GUID characters to tell nameless pads apart; it goes
      // to the caller only and is not stored.
      if (name.empty() || name == "Gamepad")
        name = m.guid.size() >= 8 ? "Controller \u2026" + m.guid.substr(m.guid.size() - 8) : "Controller";
      binds_copy(name_out, static_cast<size_t>(name_size), name);
    }
    return 1;
  }
  return 0;
}

void vui_pad_binds_name(const PadBindSpec* spec, const char* path, const char* guid, char* out, std::size_t size) {
  binds_copy(out, size, "");
  PadBindStore* s = ensure_init(spec, path);
  if (const PadDeviceMap* m = s ? find_map(s, guid_text(guid)) : nullptr) binds_copy(out, size, m->name);
}

int vui_pad_binds_name_is_custom(const PadBindSpec* spec, const char* path, const char* guid) {
  PadBindStore* s = ensure_init(spec, path);
  const PadDeviceMap* m = s ? find_map(s, guid_text(guid)) : nullptr;
  return m ? static_cast<int>(m->name_custom) : 0;
}

int vui_pad_binds_deadzone(const PadBindSpec* spec, const char* path, const char* guid) {
  PadBindStore* s = ensure_init(spec, path);
  const PadDeviceMap* m = s ? find_map(s, guid_text(guid)) : nullptr;
  if (m) return clamp100(m->deadzone);
  // An unknown pad reports the spec default, the value alloc_map would give it.
  return spec ? static_cast<int>(spec->default_deadzone) : 0;
}

void vui_pad_binds_sibling_path(const char* base, const char* name, char* out, std::size_t size) {
  binds_copy(out, size, "");
  if (!name || !*name) return;
  const char* slash = base ? std::strrchr(base, '/') : nullptr;
  // The + 1 keeps the slash: base "cfg/input.ini" with name "nes.ini" gives "cfg/nes.ini". A base
  // without '/' gives the bare name.
  const std::string path = slash ? std::string(base, static_cast<size_t>(slash - base) + 1) + name : std::string(name);
  binds_copy(out, size, path);
}

// Not a pure read: the first use may load the file, and create or repair it, before the text is
// composed.
std::string vui_pad_binds_text(const PadBindSpec* spec, const char* path) {
  PadBindStore* s = ensure_init(spec, path);
  return s ? compose(s) : std::string();
}
