// Which savestates the running mod plan may share (the scope), and bringing
// the committed plan back into guest memory after a savestate was loaded.
#include <cstdio>
#include <map>
#include <string>

#include "core/memory.h"
#include "core/psx_sha256.h"
#include "exec/exec_sites.h"
#include "mods/runtime/mod_runtime.h"
#include "mods/runtime/mod_runtime_state.h"

namespace KestralonV4 {

namespace {

// Accepts exactly 64 characters from 0-9 and a-f, the form hex() gives a 32-byte digest;
// upper-case digits are rejected.
bool lower_hex64(const std::string& text) {
  if (text.size() != 64) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::string hex(const uint8_t* bytes, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  // High nibble first, so the byte 0x3F becomes "3f" and 32 bytes become 64 characters.
  for (size_t i = 0; i < n; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

}  // namespace

// The text that gets hashed into the scope: a tag line, the scope so far, then the selected value
// of immediates 0 to 63, each followed by a comma. Changing any part of this layout changes the
// resulting scopes, so states saved under the old ones no longer match.
std::string fixed_immediates_text(const std::string& scope) {
  std::string text = "kestralon/fixed-immediates/v1\n" + scope + "\n";
  for (uint32_t i = 0; i < 64; ++i) text += std::to_string(static_cast<uint32_t>(psx_mod_immediate_select(i))) + ",";
  return text;
}

bool mod_runtime_savestate_scope(std::string& scope, std::string* error) {
  scope.clear();
  if (error) error->clear();
  const RuntimeMods& s = state();
  if (!s.initialized) {
    // Without a catalog folder the empty scope is a success; a folder that is set but not
    // initialized is an error.
    if (s.manager.root.empty()) return true;
    if (error) *error = "Save-state mod catalog is unavailable";
    return false;
  }
  if (!s.plan_installed) {
    if (error) *error = "Save-state content plan has not been committed";
    return false;
  }
  // One isolated package is enough to tie the whole plan's savestates to its fingerprint.
  bool isolated = false;
  for (const ModPackage* p : s.committed.packages)
    if (p && p->save_compatibility == "isolated") isolated = true;
  if (isolated) {
    bool verified = s.committed.ok && lower_hex64(s.committed.fingerprint);
    for (const ModResolution::Resource& r : s.committed.resources)
      if (!r.data || r.data->empty() || r.sha256.size() != 64) verified = false;
    if (!verified) {
      if (error && error->empty()) *error = "Isolated save states require a verified content plan";
      return false;
    }
    scope = s.committed.fingerprint;
  }
  // Live immediates change the scope even when no package is isolated. The hash covers the
  // fingerprint or empty scope found above, so plans that differ there stay apart.
  if (g_psx_mod_immediate_live) {
    const std::string text = fixed_immediates_text(scope);
    uint8_t digest[32];
    psx_sha256_compute(text.data(), text.size(), digest);
    scope = hex(digest, 32);
  }
  return true;
}

}  // namespace KestralonV4

void mod_runtime_on_savestate_loaded() {
  using namespace KestralonV4;
  RuntimeMods& s = state();
  if (!s.initialized || !s.committed.ok || s.own_view_plan) return;
  const ModResolution& plan = s.committed;
  if (!s.main_writes_applied) {
    // The bytes the plan leaves in memory, by guest address. It is filled in plan order, so where
    // writes overlap the later one wins.
    std::map<uint32_t, uint8_t> image;
    for (const ModResolution::Write& w : plan.writes) {
      if (w.target != ModPatchTarget::main_exe) continue;
      const uint32_t base = static_cast<uint32_t>(w.address);
      if (w.fields.empty()) {
        for (size_t i = 0; i < w.replacement.size(); ++i) image[base + static_cast<uint32_t>(i)] = w.replacement[i];
      } else {
        for (const ModResolution::Write::Field& f : w.fields)
          for (size_t i = 0; i < f.bytes.size(); ++i)
            image[base + static_cast<uint32_t>(f.offset) + static_cast<uint32_t>(i)] = f.bytes[i];
      }
    }
    // The whole check runs before the first write, so a rejected plan changes no guest memory and
    // calls no plugin.
    for (const ModResolution::Write& w : plan.writes) {
      if (w.target != ModPatchTarget::main_exe) continue;
      for (size_t i = 0; i < w.expected.size(); ++i) {
        const uint32_t address = static_cast<uint32_t>(w.address) + static_cast<uint32_t>(i);
        const uint8_t found = static_cast<uint8_t>(psx_read_byte(address) & 0xFF);
        if (found == w.expected[i]) continue;
        auto it = image.find(address);
        // A state saved with the plan applied already holds its bytes. With 0x10 expected and 0x20
        // written by the plan, a found 0x20 passes and 0x30 rejects the plan.
        if (it != image.end() && it->second == found) continue;
        std::fprintf(stderr, "kestralon: mod plan %s rejected after savestate restore at 0x%08X (expected-byte guard failed)\n",
                     plan.fingerprint.c_str(), address);
        std::fflush(stderr);
        return;
      }
    }
  }
  int applied = 0;
  for (const ModResolution::Write& w : plan.writes)
    if (w.target == ModPatchTarget::main_exe) {
      apply_main_write(w);
      ++applied;
    }
  s.main_writes_applied = true;
  // Plugins run after the writes, so they see the patched executable. An exception in one is
  // reported by run_plugin_call and the loop goes on to the next.
  for (const ModResolution::Plugin& p : plan.plugins)
    run_plugin_call(&p, nullptr, [&] { mod_invoke_savestate_plugin(p.id); });
  if (applied > 0) {
    std::printf("kestralon: reapplied mod plan %s after savestate restore\n", plan.fingerprint.c_str());
    std::fflush(stdout);
  }
}
