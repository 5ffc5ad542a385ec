// The resolver: which packages take part for one game executable and disc,
// the checks that refuse a selection set, the order in which packages
// contribute, each package's writes, overlays, plugins and resources, the
// consolidation of colliding contributions, and the canonical text whose
// SHA-256 is the plan's fingerprint. Resolve never throws; every problem is
// a message in the plan's errors.
#include <algorithm>
#include <functional>
#include <map>

#include "mods/packages/mod_archive.h"
#include "mods/packages/mod_internal.h"

namespace fs = std::filesystem;

namespace KestralonV4 {

namespace {

// One mutable object for the whole process, built on first use. The setter near the end of the
// file overwrites it in place, and load_media and plugins() look it up when they run, so a
// replacement takes effect for the next lookup.
ModResolverServices& services() {
  static ModResolverServices s;
  return s;
}

// As a function-local static, the registry exists from the first call, so another file may
// register a resolver during its own static initialization whatever the link order.
std::map<std::string, ModBuiltinResolver>& builtin_resolvers() {
  static std::map<std::string, ModBuiltinResolver> registry;
  return registry;
}

// The result refers into the map, or to a shared default when the id has no entry. It must not
// outlive the map, and the lookup adds nothing to it.
const ModSelection& selection_in(const std::map<std::string, ModSelection>& map, const std::string& id) {
  static const ModSelection none;
  const auto it = map.find(id);
  return it == map.end() ? none : it->second;
}

// These names go into conflict locations and into the fingerprinted text, so renaming one changes
// the fingerprint of plans that write to that target.
const char* target_name(ModPatchTarget t) {
  switch (t) {
    case ModPatchTarget::main_exe: return "main_exe";
    case ModPatchTarget::disc_raw: return "disc_raw";
    case ModPatchTarget::disc_user: return "disc_user";
  }
  return "main_exe";
}

// Lower-case, without prefix or padding: 255 gives "ff". At most 16 digits and the terminator are
// written, which fits the buffer.
std::string hex_number(uint64_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(v));
  return buf;
}

// The byte location of a conflict: the intersection of two ranges.
std::string overlap_resource(ModPatchTarget target, uint64_t a0, uint64_t a1, uint64_t b0, uint64_t b1) {
  // Ranges are half-open and must really intersect. For main_exe, 0x100-0x110 against 0x108-0x120
  // gives "main_exe:0x108-0x110".
  return std::string(target_name(target)) + ":0x" + hex_number(std::max(a0, b0)) + "-0x" + hex_number(std::min(a1, b1));
}
std::string byte_location(ModPatchTarget target, uint64_t address) {
  // One byte is a range of length one, so 0x108 is reported as 0x108-0x109.
  return overlap_resource(target, address, address + 1, address, address + 1);
}

// Free texts in the canonical text (option values, paths) cannot forge a
// line or a field: '\', line feed and ':' are escaped.
std::string canonical_escape(const std::string& text) {
  if (text.find_first_of("\\\n:") == std::string::npos) return text;
  std::string out;
  for (char c : text) {
    // The escape character has to be escaped too; otherwise a backslash followed by the letter n
    // would read the same as an escaped line feed, and two different values could share one text.
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == ':') out += "\\:";
    else out.push_back(c);
  }
  return out;
}

// A feature the package does not declare counts as disabled.
bool feature_enabled_in(const ModPackage& p, const ModSelection& s, const std::string& feature) {
  const ModFeature* f = find_feature(p, feature);
  return f && is_feature_enabled(p, s, *f);
}

bool integer_test(ModIntegerPredicateOp op, int64_t v, int64_t rhs) {
  switch (op) {
    case ModIntegerPredicateOp::eq: return v == rhs;
    case ModIntegerPredicateOp::ne: return v != rhs;
    case ModIntegerPredicateOp::lt: return v < rhs;
    case ModIntegerPredicateOp::le: return v <= rhs;
    case ModIntegerPredicateOp::gt: return v > rhs;
    case ModIntegerPredicateOp::ge: return v >= rhs;
  }
  // Reached just for a value outside the enum; such a predicate does not hold, so the patch that
  // carries it is skipped.
  return false;
}

// The value of an integer option plus an addend; false when it does not
// parse or overflows.
bool option_number(const ModPackage& p, const ModSelection& s, const std::string& feature, const std::string& option,
                   int64_t addend, int64_t& n) {
  int64_t v = 0;
  // n is usable only when this returns true: on overflow the builtin still stores the wrapped sum,
  // and on a parse failure n is left alone. A negative or too large result is the caller's to
  // reject, after the addend has been applied.
  return parse_canonical_int64(effective_option_value(p, s, feature, option), v) && !__builtin_add_overflow(v, addend, &n);
}

// Least significant byte first: 0x1234 with width 2 stores 34 12. The caller guarantees that at +
// width stays inside bytes and that width is at most 8.
void put_le(std::vector<uint8_t>& bytes, std::size_t at, uint64_t v, uint32_t width) {
  for (uint32_t i = 0; i < width; ++i) bytes[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// ---- Writes -------------------------------------------------------------------------------------------

bool well_formed(const ModResolution::Write& w) {
  // Ruling out a range that wraps past the top of the address space lets consolidate and the span
  // helpers add address and length without further checks.
  if (w.expected.empty() || w.address > UINT64_MAX - w.expected.size()) return false;
  if (w.fields.empty()) return w.replacement.size() == w.expected.size();
  if (!w.replacement.empty()) return false;
  uint64_t end = 0;
  // Fields must be non-empty, ascending, disjoint and inside the guard. With an 8-byte guard,
  // two-byte fields at 0 and 4 pass, while fields at 0 and 1 fail because 1 lies before the
  // previous end, 2. Testing the offset before subtracting it keeps the unsigned difference from
  // wrapping.
  for (const ModResolution::Write::Field& f : w.fields) {
    if (f.bytes.empty() || f.offset < end || f.offset > w.expected.size() ||
        w.expected.size() - f.offset < f.bytes.size())
      return false;
    end = f.offset + f.bytes.size();
  }
  return true;
}

// Calls fn(start, guard bytes, new bytes, length) for every span a write owns.
void for_each_owned_span(const ModResolution::Write& w,
                         const std::function<void(uint64_t, const uint8_t*, const uint8_t*, uint64_t)>& fn) {
  // A dense write owns its whole guard range, a sparse one just its fields; the other guard bytes
  // are checked but not claimed. Both pointers passed to fn are indexed from the span's start: for
  // a write at 0x1000, a field at offset 4 gives start 0x1004 and a guard pointer to expected[4].
  // The write must have passed well_formed first.
  if (w.fields.empty()) {
    fn(w.address, w.expected.data(), w.replacement.data(), w.replacement.size());
    return;
  }
  for (const ModResolution::Write::Field& f : w.fields)
    fn(w.address + f.offset, w.expected.data() + f.offset, f.bytes.data(), f.bytes.size());
}

bool writes_overlap(const ModResolution::Write& a, const ModResolution::Write& b) {
  if (a.target != b.target) return false;
  bool hit = false;
  // Touching is not overlapping: spans 0x10-0x14 and 0x14-0x18 give 0x14 < 0x14, which is false,
  // so neighbouring patches can coexist.
  for_each_owned_span(a, [&](uint64_t s0, const uint8_t*, const uint8_t*, uint64_t n0) {
    for_each_owned_span(b, [&](uint64_t s1, const uint8_t*, const uint8_t*, uint64_t n1) {
      if (s0 < s1 + n1 && s1 < s0 + n0) hit = true;
    });
  });
  return hit;
}

bool write_overlap_mismatch(const ModResolution::Write& a, const ModResolution::Write& b, uint64_t& address) {
  bool found = false;
  // Two overlapping writes agree when the shared bytes have equal guards and equal new values.
  // Spans come in ascending order, so the address returned is the lowest disagreeing one; it stays
  // untouched when the result is false. The found flag turns the remaining callbacks into no-ops,
  // since a callback cannot break the outer walk.
  for_each_owned_span(a, [&](uint64_t s0, const uint8_t* g0, const uint8_t* n0, uint64_t l0) {
    for_each_owned_span(b, [&](uint64_t s1, const uint8_t* g1, const uint8_t* n1, uint64_t l1) {
      if (found) return;
      for (uint64_t x = std::max(s0, s1); x < std::min(s0 + l0, s1 + l1); ++x)
        if (g0[x - s0] != g1[x - s1] || n0[x - s0] != n1[x - s1]) {
          address = x;
          found = true;
          return;
        }
    });
  });
  return found;
}

bool same_write(const ModResolution::Write& a, const ModResolution::Write& b) {
  // Package and feature are left out on purpose of the comparison, so the same write from two
  // packages counts as one. The target is not compared either: the caller must pass writes with
  // equal targets, which consolidate ensures by keeping an index for each target.
  if (a.address != b.address || a.expected != b.expected || a.replacement != b.replacement ||
      a.fields.size() != b.fields.size())
    return false;
  for (std::size_t i = 0; i < a.fields.size(); ++i)
    if (a.fields[i].offset != b.fields[i].offset || a.fields[i].bytes != b.fields[i].bytes) return false;
  return true;
}

void conflict(ModResolution& plan, const std::string& location, const std::string& package, const std::string& feature,
              const std::string& other_package, const std::string& other_feature, const char* verb) {
  // The verb brings its own spaces, as in "b/f collides at main_exe:0x108-0x109 with a/g". The
  // plain message goes to errors, which is what refuses the plan; the same text with its parts
  // split out goes to diagnostics.
  ModResolution::Diagnostic d{package + "/" + feature + verb + location + " with " + other_package + "/" + other_feature,
                              location, package, feature, other_package, other_feature};
  plan.errors.push_back(d.message);
  plan.diagnostics.push_back(std::move(d));
}

// ---- One package's content -------------------------------------------------------------------------------

struct PackageContent {
  // Everything here is a reference to data owned by resolve or its caller, so the object must not
  // outlive that call. One is built for each package, and its methods append straight to the
  // shared plan.
  const ModPackageManager& manager;
  const ModPackage& p;
  const ModSelection& sel;
  const std::map<std::string, const ModPackage*>& active;
  const std::map<std::string, ModSelection>& effective;
  // When set, a package that has prepare entries contributes neither its resources nor the
  // overlays cut from them; its patches, file overlays and plugins still take part.
  bool skip_prepared;
  ModResolution& plan;
  // Loaded bytes by feature and resource id, shared between several overlays cut from one resource
  // and the resource list itself. The cache lasts for one package's content, and failures are not
  // stored.
  std::map<std::pair<std::string, std::string>, std::shared_ptr<const std::vector<uint8_t>>> media;

  std::string prefix(const std::string& feature) const { return p.id + "/" + feature; }
  void error(const std::string& text) { plan.errors.push_back(text); }

  // Returns the bytes of a resource, from the cache if possible. On a cache miss the output is
  // cleared before the loader runs, so an earlier pointer cannot be mistaken for a result.
  bool load_media(const ModResource& r, std::shared_ptr<const std::vector<uint8_t>>& out, std::string& message) {
    const auto key = std::make_pair(r.feature, r.id);
    const auto cached = media.find(key);
    if (cached != media.end()) {
      out = cached->second;
      return true;
    }
    const fs::path path = effective_resource_path(p, sel, r.feature, r.id, {});
    const ModResolverServices& s = services();
    out.reset();
    if (!s.load_media) {
      message = "mod media loading is not available in this build";
      return false;
    }
    // The loader gets the expected size and hash along with the path. A loader that reports
    // success but hands back no data counts as failed, possibly with an empty message, so callers
    // have to cope with one.
    if (!s.load_media(path, r.format, static_cast<uint64_t>(r.size), r.sha256, out, &message) || !out) return false;
    media[key] = out;
    return true;
  }

  // Filters first, then sorts, then builds, so a patch that does not apply can raise no encoding
  // error.
  void patches() {
    std::vector<const ModPatch*> taken;
    for (const ModPatch& patch : p.patches) {
      if (!feature_enabled_in(p, sel, patch.feature) || !conditions_match(p, sel, patch.feature, patch.conditions))
        continue;
      // An option that does not parse as an integer makes the patch inapplicable without an error.
      // This differs from option_driven and sparse, where the value itself is needed and a bad one
      // refuses the plan.
      if (patch.has_when_integer) {
        int64_t v = 0;
        if (!parse_canonical_int64(effective_option_value(p, sel, patch.feature, patch.when_integer_option), v) ||
            !integer_test(patch.when_integer_op, v, patch.when_integer_value))
          continue;
      }
      taken.push_back(&patch);
    }
    // The sort is stable so that patches of equal order keep their declared sequence. That
    // sequence decides which of two colliding writes is kept and how the fingerprinted text reads.
    std::stable_sort(taken.begin(), taken.end(), [](const ModPatch* a, const ModPatch* b) { return a->order < b->order; });
    for (const ModPatch* patch : taken) {
      ModResolution::Write w;
      w.target = patch->target;
      w.address = static_cast<uint64_t>(patch->address);
      w.expected = patch->expected;
      w.package = p.id;
      w.feature = patch->feature;
      // Sparse fields take precedence over an option-driven value, and that over literal bytes. A
      // false result from either helper means there is nothing to write or an error has already
      // been recorded.
      if (!patch->fields.empty()) {
        if (sparse(*patch, w)) plan.writes.push_back(std::move(w));
      } else if (!patch->replace_from_option.empty()) {
        if (option_driven(*patch, w)) plan.writes.push_back(std::move(w));
      } else {
        w.replacement = patch->replace;
        plan.writes.push_back(std::move(w));
      }
    }
  }

  // Builds a dense replacement that is the guard with an encoded option value laid over it.
  bool option_driven(const ModPatch& patch, ModResolution::Write& w) {
    const std::string text = effective_option_value(p, sel, patch.feature, patch.replace_from_option);
    const ModOption* o = find_option(p, patch.feature, patch.replace_from_option);
    // The default is recognised by its text, not by its number, and before any parsing, so an
    // omitted default need not be encodable.
    if (patch.omit_when_default && o && text == o->default_value) return false;
    int64_t n = 0;
    const uint64_t max = mod_encoding_max(patch.encoding);
    if (!option_number(p, sel, patch.feature, patch.replace_from_option, patch.addend, n) || n < 0 ||
        static_cast<uint64_t>(n) > max) {
      error(prefix(patch.feature) + ": could not encode replace_from option " + patch.replace_from_option);
      return false;
    }
    // Starting from the guard keeps the bytes around the value unchanged and gives the replacement
    // the same length, which well_formed demands of a dense write.
    w.replacement = w.expected;
    const uint64_t v = static_cast<uint64_t>(n);
    // The value is split over the immediates of two consecutive MIPS instructions, which sit in
    // the low half of each little-endian word. 0x80123456 puts 12 80 at byte 0 and 56 34 at byte
    // 4. ORI zero-extends its immediate, so the upper half needs no carry correction. The patch's
    // own offset is not used here.
    if (patch.encoding == ModValueEncoding::mips_lui_ori_u32) {
      put_le(w.replacement, 0, v >> 16, 2);
      put_le(w.replacement, 4, v & 0xFFFF, 2);
    } else {
      put_le(w.replacement, static_cast<std::size_t>(patch.replace_from_offset), v, mod_encoding_width(patch.encoding));
    }
    // A replacement equal to the guard changes nothing and is dropped, unless omit_when_default is
    // set: then a non-default value is kept even if it encodes to the bytes already there, and the
    // write still claims them.
    return !(w.replacement == w.expected && !patch.omit_when_default);
  }

  // Fills w.fields with the parts of the patch that differ from the guard. False without an error
  // means that no part differs.
  bool sparse(const ModPatch& patch, ModResolution::Write& w) {
    // A field equal to the guard is not claimed, which leaves those bytes free for another package
    // to change. The comparison reads the guard at the field's offset, so the field has to lie
    // inside it.
    auto keep = [&](uint64_t offset, std::vector<uint8_t> bytes) {
      if (!std::equal(bytes.begin(), bytes.end(), w.expected.begin() + static_cast<std::ptrdiff_t>(offset)))
        w.fields.push_back(ModResolution::Write::Field{offset, std::move(bytes)});
    };
    for (const ModPatchField& f : patch.fields) {
      const uint64_t offset = static_cast<uint64_t>(f.offset);
      if (!f.replace.empty()) {
        keep(offset, f.replace);
        continue;
      }
      int64_t n = 0;
      if (!option_number(p, sel, patch.feature, f.option, f.addend, n) || n < 0 ||
          static_cast<uint64_t>(n) > mod_encoding_max(f.encoding)) {
        error(prefix(patch.feature) + ": could not encode sparse field option " + f.option);
        return false;
      }
      const uint64_t v = static_cast<uint64_t>(n);
      if (f.encoding == ModValueEncoding::mips_lui_ori_u32) {
        // The two halves are separate fields with the rest of each instruction word unowned
        // between them. If just the lower half differs from the guard, just that half is claimed.
        keep(offset, {static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)});
        keep(offset + 4, {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)});
      } else {
        std::vector<uint8_t> bytes(mod_encoding_width(f.encoding));
        put_le(bytes, 0, v, static_cast<uint32_t>(bytes.size()));
        keep(offset, std::move(bytes));
      }
    }
    if (w.fields.empty()) return false;
    // Fields may be declared in any order, but well_formed rejects a write whose offsets do not
    // ascend.
    std::stable_sort(w.fields.begin(), w.fields.end(),
                     [](const ModResolution::Write::Field& a, const ModResolution::Write::Field& b) {
                       return a.offset < b.offset;
                     });
    return true;
  }

  void derived_discs() {
    // Derived discs belong to packages whose first feature is implicit, and are gated by the
    // package-level switch. Their conditions are evaluated under the feature id "legacy".
    if (p.features.empty() || !p.features[0].implicit || !sel.enabled) return;
    for (const ModDerivedDisc& d : p.derived_discs)
      if (conditions_match(p, sel, "legacy", d.conditions))
        plan.derived_discs.push_back(ModResolution::DerivedDisc{d.kind, d.patch, d.patch_sha256,
                                                                static_cast<uint64_t>(d.output_size), d.output_sha256, p.id});
  }

  // Selects the overlays that apply, then loads and verifies each payload. A bad payload is
  // recorded and skipped, so one resolve can report several.
  void overlays() {
    std::vector<const ModOverlay*> taken;
    for (const ModOverlay& o : p.overlays) {
      if (!feature_enabled_in(p, sel, o.feature) || !conditions_match(p, sel, o.feature, o.conditions)) continue;
      if (skip_prepared && !p.prepare.empty() && !o.resource.empty()) continue;
      if (o.has_when_feature) {
        // A package that is not active counts as having the feature off. An overlay that asks for
        // the feature to be disabled therefore applies when the other package is absent, and one
        // that asks for it enabled does not.
        bool state = false;
        const auto a = active.find(o.when_feature_package);
        if (a != active.end())
          state = feature_enabled_in(*a->second, selection_in(effective, a->first), o.when_feature_id);
        if (state != o.when_feature_enabled) continue;
      }
      taken.push_back(&o);
    }
    std::stable_sort(taken.begin(), taken.end(), [](const ModOverlay* a, const ModOverlay* b) { return a->order < b->order; });
    for (const ModOverlay* o : taken) {
      std::vector<uint8_t> payload;
      std::string why;
      bool ok = false;
      if (!o->resource.empty()) {
        const ModResource* r = find_resource(p, o->feature, o->resource);
        std::shared_ptr<const std::vector<uint8_t>> data;
        // The sign is tested before the cast and the offset before the subtraction, so neither can
        // wrap. For a 100-byte resource, offset 90 with size 10 passes, while offset 91 leaves 9
        // bytes and fails.
        if (r && load_media(*r, data, why) && data && o->resource_offset >= 0 &&
            static_cast<uint64_t>(o->resource_offset) <= data->size() &&
            data->size() - static_cast<uint64_t>(o->resource_offset) >= o->size) {
          payload.assign(data->begin() + o->resource_offset,
                         data->begin() + o->resource_offset + static_cast<std::ptrdiff_t>(o->size));
          ok = true;
        } else if (why.empty()) {
          why = "overlay resource is unavailable or out of bounds";
        }
      } else {
        std::error_code ec;
        // symlink_status examines the link rather than its target, so a dangling link counts as
        // present and still goes through the containment check. With nothing at the path, the read
        // is attempted and its message is the one reported.
        if (fs::exists(fs::symlink_status(o->file, ec)) && !path_inside(o->file, p.directory))
          why = "overlay payload lies outside its package";
        else
          ok = read_file(o->file, payload, &why);
      }
      if (!ok) {
        error(prefix(o->feature) + ": " + why);
        continue;
      }
      // Size and hash are compared with the declared ones on each resolve, for file and resource
      // payloads alike. The canonical text relies on this: it records the declared hash in place
      // of the bytes.
      if (payload.size() != o->size || fingerprint_text(std::string(payload.begin(), payload.end())) != o->sha256) {
        error(prefix(o->feature) + ": overlay payload changed after installation");
        continue;
      }
      plan.overlays.push_back(ModResolution::Overlay{o->target, static_cast<uint64_t>(o->offset), std::move(payload),
                                                     o->sha256, o->expected_sha256, p.id, o->feature});
    }
  }

  // A plugin that is selected but not registered refuses the whole plan instead of being left out.
  void plugins() {
    std::vector<const ModPlugin*> taken;
    for (const ModPlugin& x : p.plugins)
      if (feature_enabled_in(p, sel, x.feature) && conditions_match(p, sel, x.feature, x.conditions)) taken.push_back(&x);
    std::stable_sort(taken.begin(), taken.end(), [](const ModPlugin* a, const ModPlugin* b) { return a->order < b->order; });
    for (const ModPlugin* x : taken) {
      const ModResolverServices& s = services();
      // With no registration callback installed, no plugin counts as available.
      if (s.plugin_registered && s.plugin_registered(x->id))
        plan.plugins.push_back(ModResolution::Plugin{x->id, p.id, x->feature, x->local_view, x->input, x->host_output,
                                                     x->host_only});
      else
        error(prefix(x->feature) + ": trusted plugin is unavailable: " + x->id);
    }
  }

  void resources() {
    for (const ModResource& r : p.resources) {
      // Input-only resources are not part of the plan's output, so they are passed over even when
      // required.
      if (r.input_only || (skip_prepared && !p.prepare.empty())) continue;
      if (!feature_enabled_in(p, sel, r.feature) || !conditions_match(p, sel, r.feature, r.conditions)) continue;
      // The generated default is handed over as the fallback for a resource with no path of its
      // own.
      const fs::path path =
          effective_resource_path(p, sel, r.feature, r.id, manager.generated_resource_default(p.id, r.feature, r.id));
      if (path.empty()) {
        if (r.required) error(prefix(r.feature) + ": required resource not selected: " + r.id);
        continue;
      }
      ModResolution::Resource out{p.id, r.feature, r.id, path, r.format, r.sha256, nullptr};
      // Just resources with a declared hash are loaded here. For the others data stays null, and
      // the canonical text then identifies them by path instead of by content.
      if (!r.sha256.empty()) {
        std::string why;
        if (!load_media(r, out.data, why)) {
          error(prefix(r.feature) + ": " + r.id + ": " + why);
          continue;
        }
      }
      plan.resources.push_back(std::move(out));
    }
  }
};

// ---- Consolidation --------------------------------------------------------------------------------------------

void consolidate(ModResolution& plan) {
  // One derived disc at most may be active; the message lists every provider in contribution
  // order, for example "a, b".
  if (plan.derived_discs.size() >= 2) {
    std::string ids;
    for (const ModResolution::DerivedDisc& d : plan.derived_discs) ids += (ids.empty() ? "" : ", ") + d.package;
    plan.errors.push_back("more than one derived-disc provider is active: " + ids);
  }

  std::vector<ModResolution::Plugin> plugins;
  for (ModResolution::Plugin& x : plan.plugins) {
    // The first plugin with an id is kept. A repeat from the same package and feature is dropped
    // silently, while one from another owner is a conflict. The repeat is still intact when it is
    // reported, because it is moved from in the first branch alone.
    const auto kept = std::find_if(plugins.begin(), plugins.end(), [&](const auto& k) { return k.id == x.id; });
    if (kept == plugins.end()) {
      plugins.push_back(std::move(x));
    } else if (kept->package != x.package || kept->feature != x.feature) {
      conflict(plan, "plugin:" + x.id, x.package, x.feature, kept->package, kept->feature, " collides at ");
    }
  }
  plan.plugins = std::move(plugins);

  // Only writes whose guards meet can be identical, disagree or collide: the
  // kept writes are indexed by target and first guard byte (with the longest
  // guard so far), and those that may meet w are compared in kept order.
  struct KeptIndex {
    // Several kept writes may start at one address, hence a multimap. It stores positions in
    // writes, which stay valid when that vector reallocates, as pointers would not.
    std::multimap<uint64_t, std::size_t> by_address;
    uint64_t longest = 0;
  };
  std::map<ModPatchTarget, KeptIndex> kept;
  std::vector<ModResolution::Write> writes;
  std::vector<std::size_t> candidates;
  for (ModResolution::Write& w : plan.writes) {
    // Built-in resolvers append writes directly, so their output is checked here as well. The span
    // helpers and the range arithmetic below depend on it.
    if (!well_formed(w)) {
      plan.errors.push_back(w.package + "/" + w.feature + ": resolver emitted invalid write");
      continue;
    }
    KeptIndex& index = kept[w.target];
    // A kept guard can reach w only if it starts less than the longest guard length before it.
    // With w at 0x100 and a longest guard of 8, the search starts at 0xf9, since a guard at 0xf8
    // ends exactly at 0x100. The zero case stops the subtraction from wrapping near address 0.
    const uint64_t from = index.longest > w.address ? 0 : w.address - index.longest + 1;
    const uint64_t end = w.address + w.expected.size();
    candidates.clear();
    for (auto it = index.by_address.lower_bound(from); it != index.by_address.end() && it->first < end; ++it)
      candidates.push_back(it->second);
    // The index yields address order. Sorting the positions restores contribution order, so the
    // other party named in a conflict is the earliest contributor concerned.
    std::sort(candidates.begin(), candidates.end());
    bool drop = false;
    for (const std::size_t i : candidates) {
      const ModResolution::Write& k = writes[i];
      // An exact duplicate goes away before any conflict test, leaving the first contributor as
      // the owner.
      if (same_write(k, w)) {
        drop = true;
        break;
      }
      const uint64_t lo = std::max(k.address, w.address);
      const uint64_t hi = std::min(k.address + k.expected.size(), w.address + w.expected.size());
      bool guard_differs = false;
      // Guards describe the bytes expected before patching, so two that disagree on a shared byte
      // cannot both hold, even if the owned spans are apart. A candidate shorter than the longest
      // guard may not reach w at all; then lo is not below hi and nothing is compared.
      for (uint64_t a = lo; a < hi; ++a)
        if (k.expected[a - k.address] != w.expected[a - w.address]) {
          conflict(plan, byte_location(w.target, a), w.package, w.feature, k.package, k.feature,
                   " has an incompatible guard at ");
          guard_differs = true;
          break;
        }
      uint64_t at = 0;
      // Overlapping spans that agree on each shared byte are no conflict, and both writes stay.
      // The mismatch address is set just when the guards agreed, which is why the message below
      // depends on guard_differs.
      if (guard_differs || (writes_overlap(k, w) && write_overlap_mismatch(k, w, at))) {
        if (!guard_differs)
          conflict(plan, byte_location(w.target, at), w.package, w.feature, k.package, k.feature, " collides at ");
        drop = true;
        break;
      }
    }
    if (drop) continue;
    // The index takes the position the write is about to get, so this has to come before
    // push_back, and the guard length must be read before the move empties it.
    index.by_address.emplace(w.address, writes.size());
    index.longest = std::max<uint64_t>(index.longest, w.expected.size());
    writes.push_back(std::move(w));
  }
  plan.writes = std::move(writes);

  std::vector<ModResolution::Overlay> overlays;
  for (ModResolution::Overlay& o : plan.overlays) {
    const uint64_t o0 = o.offset, o1 = o.offset + o.payload.size();
    bool drop = false;
    for (const ModResolution::Write& w : plan.writes) {
      // Overlays are compared with the writes that survived above, which are known to be well
      // formed. An overlay may cover bytes a write owns if its payload has the same new values
      // there; the write's guard plays no part.
      if (w.target != o.target || drop) continue;
      for_each_owned_span(w, [&](uint64_t s, const uint8_t*, const uint8_t* bytes, uint64_t n) {
        if (drop) return;
        for (uint64_t a = std::max(s, o0); a < std::min(s + n, o1); ++a)
          if (o.payload[a - o0] != bytes[a - s]) {
            conflict(plan, byte_location(o.target, a), o.package, o.feature, w.package, w.feature, " collides at ");
            drop = true;
            return;
          }
      });
    }
    for (const ModResolution::Overlay& k : overlays) {
      if (drop) break;
      const uint64_t k0 = k.offset, k1 = k.offset + k.payload.size();
      if (k.target != o.target || !(k0 < o1 && o0 < k1)) continue;
      // The same offset, payload and expected hash make a duplicate, dropped without an error. If
      // just the expected hash differs, both overlays stay, because the bytes agree.
      if (k.offset == o.offset && k.payload == o.payload && k.expected_sha256 == o.expected_sha256) {
        drop = true;
        break;
      }
      for (uint64_t a = std::max(k0, o0); a < std::min(k1, o1); ++a)
        if (o.payload[a - o0] != k.payload[a - k0]) {
          conflict(plan, byte_location(o.target, a), o.package, o.feature, k.package, k.feature, " collides at ");
          drop = true;
          break;
        }
    }
    if (!drop) overlays.push_back(std::move(o));
  }
  plan.overlays = std::move(overlays);
}

// ---- The canonical text ----------------------------------------------------------------------------------------

std::string canonical_resolution(const ModResolution& plan, const std::map<std::string, ModSelection>& effective,
                                 const std::string& disc_sha256) {
  // The fingerprint is taken over this exact text, so any change to order, separators or number
  // format changes it for an unchanged plan.
  std::string t = "source_disc=" + disc_sha256 + "\n";
  for (const ModPackage* p : plan.packages) {
    // Host-only parts do not influence the fingerprint. all_of is true for an empty list, so a
    // package without features is left out too.
    if (std::all_of(p->features.begin(), p->features.end(), [](const ModFeature& f) { return f.host_only; })) continue;
    const ModSelection& s = selection_in(effective, p->id);
    t += p->id + "@" + p->version + "\n";
    for (const ModFeature& f : p->features) {
      if (f.host_only) continue;
      t += "feature:" + f.id + "=" + (is_feature_enabled(*p, s, f) ? "enabled" : "disabled") + "\n";
      // Options are listed for disabled features as well, so changing one alters the fingerprint
      // even while its feature is off.
      for (const ModOption& o : p->options)
        if (o.feature == f.id)
          t += "feature:" + f.id + ":" + o.id + "=" + canonical_escape(effective_option_value(*p, s, f.id, o.id)) + "\n";
    }
  }
  for (const ModResolution::Write& w : plan.writes) {
    if (w.fields.empty()) {
      t += std::string(target_name(w.target)) + "@" + hex_number(w.address) + ":" + hex_bytes(w.expected) + ">" +
           hex_bytes(w.replacement) + ":" + w.package + ":" + w.feature + "\n";
    } else {
      // The different prefix separates sparse lines from dense ones. Field offsets are relative to
      // the write's address: a field 4 bytes in is listed as "4=", whatever the address.
      t += std::string("sparse_") + target_name(w.target) + "@" + hex_number(w.address) + ":guard=" +
           hex_bytes(w.expected) + ":owned=";
      for (const ModResolution::Write::Field& f : w.fields) t += hex_number(f.offset) + "=" + hex_bytes(f.bytes) + ",";
      t += ":" + w.package + ":" + w.feature + "\n";
    }
  }
  for (const ModResolution::Overlay& o : plan.overlays)
    t += std::string(o.target == ModPatchTarget::disc_raw ? "disc_raw_overlay" : "disc_user_overlay") + "@" +
         hex_number(o.offset) + ":" + o.sha256 + ":" + o.expected_sha256 + ":" + o.package + ":" + o.feature + "\n";
  // The patch is represented by its hash; d.patch itself stays out of the text.
  for (const ModResolution::DerivedDisc& d : plan.derived_discs)
    t += "derived_disc:" + d.kind + ":" + d.patch_sha256 + ":" + std::to_string(d.output_size) + ":" + d.output_sha256 +
         ":" + d.package + "\n";
  for (const ModResolution::Plugin& x : plan.plugins)
    if (!x.host_only) t += "plugin:" + x.id + ":" + x.package + ":" + x.feature + "\n";
  for (const ModResolution::Resource& r : plan.resources) {
    // A resource entry does not carry the host-only flag, so the owning feature is looked up again
    // to decide whether the line is written.
    const auto owner = std::find_if(plan.packages.begin(), plan.packages.end(),
                                    [&](const ModPackage* p) { return p->id == r.package; });
    const ModFeature* f = owner == plan.packages.end() ? nullptr : find_feature(**owner, r.feature);
    if (f && f->host_only) continue;
    t += "resource:" + r.package + ":" + r.feature + ":" + r.id + "=";
    // A loaded resource is identified by format, size and hash, so the same content at another
    // path gives the same text. Without loaded data the path is all there is to tell selections
    // apart, and it is escaped.
    t += r.data ? r.format + ":" + std::to_string(r.data->size()) + ":" + r.sha256 : canonical_escape(r.path.string());
    t += "\n";
  }
  return t;
}

}  // namespace

const ModResolverServices& mod_resolver_services() { return services(); }
// Replaces the whole set of callbacks, so one left empty in s is removed rather than kept from
// before.
void mod_set_resolver_services(const ModResolverServices& s) { services() = s; }

bool mod_register_builtin_resolver(const std::string& id, ModBuiltinResolver resolver) {
  // False for an invalid id, an empty function or an id already taken; in the last case the first
  // registration stays in force.
  if (!valid_id(id) || !resolver) return false;
  return builtin_resolvers().emplace(id, std::move(resolver)).second;
}

void mod_clear_builtin_resolvers_for_tests() { builtin_resolvers().clear(); }

ModResolution ModPackageManager::resolve(const std::string& game_id, const std::string& exe_sha256,
                                         const std::string& disc_sha256, bool skip_prepared) const {
  // Works in phases: effective selections, activation, validation, ordering, content,
  // consolidation, fingerprint. Problems pile up in plan.errors, so one call can report many of
  // them, and content is built just when the list is still empty.
  ModResolution plan;
  const std::map<std::string, ModSelection> effective =
      effective_selections(&plan.implicit_features, &plan.diagnostics, &plan.errors);

  // Activation.
  std::map<std::string, const ModPackage*> active;
  for (const auto& [id, versions] : catalog) {
    const ModSelection& sel = selection_in(effective, id);
    const ModPackage* v = find_selected(catalog, id, sel);
    if (!v) {
      // Complains only about packages that have a selection entry; one that was never selected and
      // has no matching version is simply passed over.
      if (effective.count(id)) plan.errors.push_back("selected package/version is not installed: " + id);
      continue;
    }
    if (!has_enabled_feature(*v, sel)) continue;
    // A single target entry must match in full: "*" accepts any game, and an empty hash accepts
    // any executable or disc. Matches spread over two entries do not count.
    const bool targets = std::any_of(v->targets.begin(), v->targets.end(), [&](const ModTarget& t) {
      return (t.game_id == "*" || t.game_id == game_id) && (t.exe_sha256.empty() || t.exe_sha256 == exe_sha256) &&
             (t.disc_sha256.empty() || t.disc_sha256 == disc_sha256);
    });
    if (targets) active[id] = v;
    else plan.errors.push_back("package does not target this game/image: " + id);
  }

  // Validation.
  for (const auto& [id, p] : active) {
    const ModSelection& sel = selection_in(effective, id);
    for (const ModRequirement& d : p->dependencies) {
      // A dependency must be active, not merely installed, and its chosen version must satisfy the
      // requirement.
      const auto dep = active.find(d.id);
      if (dep == active.end()) plan.errors.push_back(id + " requires enabled package " + d.id);
      else if (!version_satisfies(dep->second->version, d.version))
        plan.errors.push_back(id + " requires " + d.id + " " + d.version);
    }
    // It is enough for one of the two packages to declare the conflict.
    for (const std::string& c : p->conflicts)
      if (active.count(c)) plan.errors.push_back(id + " conflicts with " + c);
    std::string failing, why;
    if (!package_constraints_satisfied(*p, sel, &failing, &why)) plan.errors.push_back(id + "/" + failing + ": " + why);
    if (effective.count(id)) {
      for (const ModOption& o : p->options) {
        const ModFeature* f = find_feature(*p, o.feature);
        if (!f) continue;
        // Values of an implicit feature are stored on the selection itself, those of other
        // features under the feature. Just stored values of enabled features are checked; an
        // option left at its default, or belonging to a disabled feature, is not looked at.
        const std::map<std::string, std::string>* values = nullptr;
        if (f->implicit) {
          if (sel.enabled) values = &sel.values;
        } else if (is_feature_enabled(*p, sel, *f)) {
          const auto fs_it = sel.features.find(f->id);
          if (fs_it != sel.features.end()) values = &fs_it->second.values;
        }
        if (!values) continue;
        const auto v = values->find(o.id);
        if (v != values->end() && !valid_option_value(o, v->second))
          plan.errors.push_back(id + "/" + f->id + ": invalid value for " + o.id);
      }
    }
    // The prefix "builtin:" is 8 characters long, so "builtin:abc" looks up "abc". A missing
    // resolver is reported here, before the content phase fetches it with at(), which throws for
    // an unknown key.
    if (p->resolver.rfind("builtin:", 0) == 0 && !builtin_resolvers().count(p->resolver.substr(8)))
      plan.errors.push_back(id + ": built-in resolver is unavailable: " + p->resolver.substr(8));
  }

  // Dependency order: a depth-first post-order from each id ascending.
  enum class Visit { none, visiting, done };
  std::map<std::string, Visit> state;
  // Puts dependencies before the packages that need them. With a, b and c active and a depending
  // on c, the order is c, a, b.
  std::function<void(const std::string&)> visit = [&](const std::string& id) {
    Visit& s = state[id];
    if (s == Visit::done) return;
    // Meeting a package that is still being visited means it depends on itself through others.
    // Returning here ends the recursion, and the error refuses the plan.
    if (s == Visit::visiting) {
      plan.errors.push_back("dependency cycle includes " + id);
      return;
    }
    s = Visit::visiting;
    std::vector<std::string> deps;
    // Inactive dependencies were reported during validation and must be left out, since active.at
    // would throw for them.
    for (const ModRequirement& d : active.at(id)->dependencies)
      if (active.count(d.id)) deps.push_back(d.id);
    // Sorting makes the order independent of how the package lists its dependencies, and so the
    // fingerprint as well.
    std::sort(deps.begin(), deps.end());
    for (const std::string& d : deps) visit(d);
    state[id] = Visit::done;
    plan.packages.push_back(active.at(id));
  };
  for (const auto& [id, p] : active) visit(id);

  if (plan.errors.empty()) {
    for (const ModPackage* p : plan.packages) {
      // The selection reference points into effective, which is const and lives until resolve
      // returns.
      PackageContent content{*this, *p, selection_in(effective, p->id), active, effective, skip_prepared, plan, {}};
      if (p->resolver == "declarative") {
        content.derived_discs();
        content.patches();
      } else {
        // A built-in resolver takes the place of derived_discs() and patches(), adding its writes
        // and errors directly to the plan. Overlays, plugins and resources are handled alike for
        // both kinds.
        const ModBuiltinResolverContext context{active, effective};
        const ModBuiltinResolver& fn = builtin_resolvers().at(p->resolver.substr(8));
        // An error it adds refuses the plan even if it returns true. The general message is for a
        // false result while no error is recorded, so a refusal has some text.
        if (!fn(*p, content.sel, context, plan.writes, plan.errors) && plan.errors.empty())
          plan.errors.push_back(p->id + ": built-in resolver failed");
      }
      content.overlays();
      content.plugins();
      content.resources();
    }
    // Runs after the last package has contributed, because collisions between packages show just
    // in the complete set.
    consolidate(plan);
  }
  // A refused plan keeps its errors, diagnostics and implicit features for display but no content,
  // so nothing can be applied from it by mistake.
  if (!plan.errors.empty()) {
    plan.packages.clear();
    plan.writes.clear();
    plan.overlays.clear();
    plan.derived_discs.clear();
    plan.plugins.clear();
    plan.resources.clear();
    return plan;
  }
  plan.fingerprint = fingerprint_text(canonical_resolution(plan, effective, disc_sha256));
  // Stored with the plan so that later option queries can see the values it was resolved with,
  // whatever has been edited since.
  plan.selections = effective;
  plan.ok = true;
  return plan;
}

}  // namespace KestralonV4
