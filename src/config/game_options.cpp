// game_options.toml and the overlay code-generation hash of the game
// configuration. The store of saved option values is game_options_store.cpp.
#include "config/game_options.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <tuple>

#include <fmt/format.h>

#include "base/toml_guard.h"
#include "base/toml_parse.h"
#include "config/config_toml.h"

namespace KestralonV4 {

// An empty path, a failed status query or a missing file gives an empty list. Once the file is
// known to exist, unreadable text, bad syntax or a bad entry is treated as an error instead.
// Entries come back in file order.
std::vector<GameOption> load_game_options(const std::filesystem::path& path) {
  using namespace config_detail;
  std::vector<GameOption> out;
  if (path.empty()) return out;
  std::error_code ec;
  // The error_code overload reports trouble through ec instead of throwing, so a path that cannot
  // be queried ends in the same empty result as a missing one.
  const auto st = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(st)) return out;

  std::string text, why;
  if (!read_file_text(path, text, &why)) fail(fmt::format("game_options.toml could not be read: {}", why));
  // The check runs on the same string that is parsed below, so it has to stay between the read and
  // toml_parse.
  if (!psx::toml_text_acceptable(text, &why)) fail(fmt::format("TOML syntax error in game_options.toml: {}", why));
  std::istringstream in(text);
  const toml::value doc = psx::toml_parse(in, path.string());
  const toml::value* list = find_key(doc, "option");
  // A file with no option list is valid and simply declares nothing.
  if (!list) return out;
  for (const toml::value& entry : list->as_array()) {
    GameOption o;
    // The name is read first because the later error messages quote it to identify the entry.
    // name, addr and size are required: toml::find throws when a key is absent.
    o.name = toml::find(entry, "name").as_string().str;
    o.addr = hex32(toml::find(entry, "addr"), fmt::format("game_options [[option]] '{}' addr", o.name));
    o.size = static_cast<int32_t>(toml::find(entry, "size").as_integer());
    if (o.size != 1 && o.size != 2)
      fail(fmt::format("game_options [[option]] '{}' size must be 1 or 2: {}", o.name, o.size));
    if (const toml::value* pc = find_key(entry, "init_store_pc"))
      o.init_store_pc = hex32(*pc, fmt::format("game_options '{}' init_store_pc", o.name));
    // The range hangs on max. With max = 5 and no min the range is 0 to 5; with max = -1 and no
    // min the entry is rejected, since min falls back to 0. A min without a max is not read, and
    // has_range is left untouched.
    if (const toml::value* mx = find_key(entry, "max")) {
      o.max = mx->as_integer();
      const toml::value* mn = find_key(entry, "min");
      o.min = mn ? mn->as_integer() : 0;
      if (o.max < o.min) fail(fmt::format("game_options '{}' max ({}) < min ({})", o.name, o.max, o.min));
      o.has_range = true;
    }
    out.push_back(std::move(o));
  }
  return out;
}

// The closing zero byte marks where the string ends, so "ab" then "c" feeds different bytes from
// "a" then "bc".
void ConfigHash::text(const char* s) {
  for (; *s; ++s) byte(static_cast<uint8_t>(*s));
  byte(0);
}

// Bytes go in lowest first by shifting, so the result does not depend on host byte order:
// 0x12345678 feeds 78, 56, 34, 12.
void ConfigHash::word(uint32_t w) {
  for (int i = 0; i < 4; ++i) byte(static_cast<uint8_t>(w >> (8 * i)));
}

// Treats the list as a set: the by-value copy is sorted and stripped of repeats, so {8, 4, 8}
// writes the tag, the count 2, then 4 and 8. Values are hashed as given, without the phys mask.
void ConfigHash::words(const char* tag, std::vector<uint32_t> list) {
  std::sort(list.begin(), list.end());
  list.erase(std::unique(list.begin(), list.end()), list.end());
  text(tag);
  word(static_cast<uint32_t>(list.size()));
  for (uint32_t v : list) word(v);
}

namespace {

// Clears the top three address bits, so 0x80012340 and 0xA0012340 both become 0x00012340.
constexpr uint32_t kPhys = 0x1FFFFFFFu;

uint32_t phys(uint32_t a) { return a & kPhys; }

// A record list: the tag, the count, then each record (sorted on a copy by
// `less`) written by `put`.
template <typename T, typename Less, typename Put>
void records(ConfigHash& h, const char* tag, std::vector<T> list, Less less, Put put) {
  // Repeated records are kept, unlike in words. std::sort promises no order among records that tie
  // under `less`.
  std::sort(list.begin(), list.end(), less);
  h.text(tag);
  h.word(static_cast<uint32_t>(list.size()));
  for (const T& r : list) put(r);
}

}  // namespace

// The sequence of writes is itself part of the result: reordering sections, renaming a tag or
// adding an unconditional field changes the hash of every configuration. A section written only
// when its list is non-empty leaves configurations that don't use it with the same hash.
uint32_t overlay_codegen_config_hash(const GameConfig& c) {
  ConfigHash h;
  h.text("kestralon-overlay-config-v1");
  h.words("sprite_tag_funcs", c.ws_sprite_tag_funcs);
  h.words("mod_function_entry_funcs", c.mod_function_entry_funcs);
  // When this list is empty nothing is written, not even the tag, whereas the two lists above
  // still write a tag and a zero count.
  if (!c.ws_cull_packed_x.empty())
    records(
        h, "cull_packed_x", c.ws_cull_packed_x,
        [](const auto& a, const auto& b) { return phys(a.address) < phys(b.address); },
        [&](const WidescreenPackedXSite& r) {
          h.word(phys(r.address));
          h.word(r.expected);
        });
  if (!c.ws_cull_masked_reject.empty())
    records(
        h, "cull_masked_reject", c.ws_cull_masked_reject,
        [](const auto& a, const auto& b) { return phys(a.address) < phys(b.address); },
        [&](const WidescreenMaskedRejectSite& r) {
          h.word(phys(r.address));
          h.word(r.expected);
          h.word(r.reject_mask);
        });
  if (!c.mod_instruction_sites.empty()) h.words("mod_instruction_sites", c.mod_instruction_sites);
  if (!c.mod_immediate_sites.empty())
    records(
        h, "mod_immediate_sites", c.mod_immediate_sites,
        [](const ModImmediateSite& a, const ModImmediateSite& b) {
          return std::make_tuple(phys(a.address), a.expected) <
                 std::make_tuple(phys(b.address), b.expected);
        },
        [&](const ModImmediateSite& r) {
          h.word(phys(r.address));
          h.word(r.expected);
          h.word(r.group);
          // The count separates one record's values from the next record. The values keep their
          // configured order, so swapping two of them changes the hash.
          h.word(static_cast<uint32_t>(r.values.size()));
          for (uint16_t v : r.values) h.word(v);
        });
  h.words("cull_bias", c.ws_cull_bias_sites);
  if (!c.ws_cull_bias_lower_sites.empty()) h.words("cull_bias_lower", c.ws_cull_bias_lower_sites);
  const std::pair<const char*, const std::vector<uint32_t>*> cull_lists[] = {
      {"cull_range", &c.ws_cull_range_sites},
      {"cull_a1", &c.ws_cull_a1_sites},
      {"cull_screen_x", &c.ws_cull_screen_x_sites},
      {"cull_slti", &c.ws_cull_slti_sites},
      {"cull_slti_lower", &c.ws_cull_slti_lower_sites},
      {"cull_bltz", &c.ws_cull_bltz_sites},
      {"cull_negsub", &c.ws_cull_negsub_sites},
      {"cull_vxrange", &c.ws_cull_vxrange_sites},
      {"cull_depth", &c.ws_cull_depth_sites},
      {"cull_plane_nx", &c.ws_cull_plane_nx_sites},
      {"cull_xclip_load", &c.ws_cull_xclip_load_sites},
      {"cull_nclip_keep", &c.ws_cull_nclip_keep_sites},
      {"cull_nclip_exact", &c.ws_cull_nclip_exact_sites},
      {"cull_branch_keep", &c.ws_cull_branch_keep_sites},
  };
  // Each of these lists writes its tag and count even when empty, in table order.
  for (const auto& [tag, list] : cull_lists) h.words(tag, *list);
  h.words("cull_w_imms", c.ws_cull_screen_w_imms);
  h.words("cull_h_imms", c.ws_cull_screen_h_imms);
  h.words("backdrop_x", c.ws_backdrop_x_sites);
  h.words("backdrop_unsquash", c.ws_backdrop_unsquash_funcs);
  if (!c.ws_cull_bgez_sites.empty()) h.words("cull_bgez", c.ws_cull_bgez_sites);
  if (!c.ws_cull_clip_edge_x_load_sites.empty()) {
    h.words("cull_clip_edge_x_load", c.ws_cull_clip_edge_x_load_sites);
    uint32_t width = c.ws_cull_clip_edge_width;
    // A width of 0 means unset and is resolved before hashing. It takes the first screen width as
    // configured, not the smallest: {368, 320} gives 368, and an empty list gives 320. An explicit
    // 320 therefore hashes like an unset width with no list.
    if (width == 0) width = c.ws_cull_screen_w_imms.empty() ? 320u : c.ws_cull_screen_w_imms.front();
    h.word(width);
  }
  if (!c.local_viewport_width_sites.empty())
    h.words("local_viewport_width", c.local_viewport_width_sites);
  h.text("flags");
  h.flag(c.ws_cull_auto_screen_x);
  h.flag(c.ws_cull_auto_backdrop);
  h.word(c.ws_bg2d_init_func);
  h.word(c.ws_cull_guard_pixels);
  h.word(c.ws_cull_activation_guard_pixels);
  // From here to the cone records, addresses are sorted and hashed unmasked, so the same location
  // written with different top bits gives a different hash.
  records(
      h, "signed_x_bounds", c.ws_signed_x_bounds,
      [](const auto& a, const auto& b) {
        return std::make_tuple(a.address, a.expected) < std::make_tuple(b.address, b.expected);
      },
      [&](const WidescreenSignedBoundSite& r) {
        h.word(r.address);
        h.word(r.expected);
      });
  records(
      h, "cull_keep", c.ws_cull_keep,
      [](const auto& a, const auto& b) {
        return std::make_tuple(a.address, a.expected, a.result) <
               std::make_tuple(b.address, b.expected, b.result);
      },
      [&](const WidescreenCullKeepSite& r) {
        h.word(r.address);
        h.word(r.expected);
        h.word(r.result);
      });
  if (!c.ws_cull_sxy.empty())
    records(
        h, "cull_sxy", c.ws_cull_sxy,
        [](const WidescreenSxyCullSite& a, const WidescreenSxyCullSite& b) {
          // A record without fold addresses sorts as 0, which avoids calling front() on an empty
          // vector.
          const uint32_t ka = a.fold_addresses.empty() ? 0 : a.fold_addresses.front();
          const uint32_t kb = b.fold_addresses.empty() ? 0 : b.fold_addresses.front();
          return ka < kb;
        },
        [&](const WidescreenSxyCullSite& r) {
          h.word(r.kind);
          // A record read from game.toml holds `kind` entries in each list;
          // a shorter list (a record built by hand) hashes zeros.
          auto at = [](const std::vector<uint32_t>& v, uint32_t i) { return i < v.size() ? v[i] : 0u; };
          // The three lists are interleaved by index, and kind, written just before, fixes how
          // many triples follow. A kind of 3 gives nine words here, twelve for the whole record.
          for (uint32_t i = 0; i < r.kind; ++i) {
            h.word(at(r.fold_addresses, i));
            h.word(at(r.fold_expected, i));
            h.word(at(r.vertex_regs, i));
          }
          h.word(r.consumer_address);
          h.word(r.consumer_expected);
        });
  if (!c.ws_cull_scale.empty())
    records(
        h, "cull_scale", c.ws_cull_scale,
        [](const auto& a, const auto& b) { return a.address < b.address; },
        [&](const WidescreenCullScaleSite& r) {
          h.word(r.address);
          h.word(r.expected);
          h.word(r.operand);
          h.word(r.half_extent);
        });
  records(
      h, "cull_angle", c.ws_cull_angle,
      [](const auto& a, const auto& b) {
        return std::make_tuple(a.address, a.expected) < std::make_tuple(b.address, b.expected);
      },
      [&](const WidescreenAngleSite& r) {
        h.word(r.address);
        h.word(r.expected);
      });
  records(
      h, "aspect_cone", c.ws_aspect_cone_sites,
      [](const auto& a, const auto& b) {
        return std::make_tuple(a.address, a.expected) < std::make_tuple(b.address, b.expected);
      },
      [&](const WidescreenAspectConeSite& r) {
        h.word(r.address);
        h.word(r.expected);
        h.word(r.cosine_threshold);
        h.word(r.object_reg);
        h.word(r.x_reg);
        h.word(r.z_reg);
        h.word(r.y_reg);
        h.flag(r.queue_guard);
      });
  h.word(c.ws_aspect_cone_forward_addr);
  const uint32_t* fo = c.ws_aspect_cone_forward_offsets;
  // Offsets of 0, 2, 4 add nothing to the hash. Any other set, such as 0, 4, 8, adds a marker word
  // and then all three offsets.
  if (!(fo[0] == 0 && fo[1] == 2 && fo[2] == 4)) {
    h.word(0x41584953u);
    for (int i = 0; i < 3; ++i) h.word(fo[i]);
  }
  h.word(c.ws_aspect_cone_object_type_offset);
  h.word(c.ws_aspect_cone_object_reg);
  h.word(c.ws_aspect_cone_x_reg);
  h.word(c.ws_aspect_cone_z_reg);
  h.word(c.ws_aspect_cone_y_reg);
  h.word(c.ws_aspect_cone_hysteresis_pixels);
  h.word(c.ws_aspect_cone_queue_reserve);
  // No tag or count precedes these three runs, so their position alone tells them apart.
  for (uint32_t v : c.ws_aspect_cone_queue_count_addrs) h.word(v);
  for (uint32_t v : c.ws_aspect_cone_queue_capacities) h.word(v);
  for (uint32_t v : c.ws_aspect_cone_queue_type_masks) h.word(v);
  records(
      h, "instruction_patches", c.patches,
      [](const RecompilerPatch& a, const RecompilerPatch& b) {
        // All three hashed fields take part in the ordering, with the same mask as in the output,
        // so patches that tie write identical words and the configured order cannot affect the
        // hash.
        return std::make_tuple(phys(a.address), a.expected, a.replacement) <
               std::make_tuple(phys(b.address), b.expected, b.replacement);
      },
      [&](const RecompilerPatch& r) {
        h.word(phys(r.address));
        h.word(r.expected);
        h.word(r.replacement);
      });
  h.text("load_charge_batch");
  h.flag(c.load_charge_batch);
  std::vector<uint32_t> batch = c.load_charge_batch_funcs;
  // Sorting makes the configured order irrelevant, but repeats still count: {4, 4} writes 2, 4, 4,
  // where words would write a count of 1 and a single 4.
  std::sort(batch.begin(), batch.end());
  h.word(static_cast<uint32_t>(batch.size()));
  for (uint32_t v : batch) h.word(v);
  return h.state;
}

}  // namespace KestralonV4
