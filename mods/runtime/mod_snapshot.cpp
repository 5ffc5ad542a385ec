// Mod snapshot records: providers registered by native plugin code under a
// name write one record each into the MSNP blob the machine snapshot carries.
// Only providers whose name is active (a package of the committed plan, or
// the netplay title profile) take part. A blob is validated whole (header,
// every record's frame, names in strictly ascending order, every active
// provider present) before any provider reads from it.
#include "mods/runtime/mod_snapshot.h"

#include <cstdlib>
#include <cstring>

#include "mods/runtime/mod_runtime.h"

namespace {

// Keeps providers and guards in one fixed table sorted by name, and turns the active providers'
// state into a blob and back. Capture measures, writes and then validates its own result, while
// validation and reading share one parser that ties each record to a table entry. The sorted table
// gives capture the record order the parser demands and makes the layout cookie independent of
// registration order. Observers sit in a separate list and run only when a loaded snapshot is
// announced. All of this is unlocked static state, so calls must not overlap.
constexpr uint32_t kMagic = 0x504E534Du;  // "MSNP"
constexpr uint32_t kFormat = 1;
constexpr uint32_t kMaxEntries = 64;
constexpr uint32_t kMaxName = 96;
constexpr uint64_t kMaxBlob = 16u * 1024u * 1024u;
constexpr uint32_t kMaxLegacyGuards = 8;

// Holds either a provider or a guard. A provider has every callback except perhaps ready. A guard
// has no size, write or read; with version 0 it only answers ready, and with another version it
// also has validate, so that a blob carrying its record can be checked.
struct Entry {
  char name[kMaxName + 1];
  uint32_t version;
  uint32_t (*size)();
  int (*write)(uint8_t*, uint32_t);
  int (*validate)(const uint8_t*, uint32_t);
  void (*read)(const uint8_t*, uint32_t);
  int (*ready)();
  uint32_t guard;
};

struct Observer {
  char name[kMaxName + 1];
  void (*callback)(const uint8_t*, size_t);
};

Entry s_registry[kMaxEntries];
uint32_t s_registry_count = 0;
// Counts only guards with a non-zero version. Their limit of 8 keeps the cookie search at 256
// hashes or fewer.
uint32_t s_legacy_guards = 0;
Observer s_observers[kMaxEntries];
uint32_t s_observer_count = 0;

// Bounds the length before the name is copied with strcpy into a fixed field. "pack.a-1" passes;
// "Pack", ".a" and "a." do not.
bool valid_name(const char* name) {
  if (!name) return false;
  const size_t n = std::strlen(name);
  if (n < 1 || n > kMaxName || name[0] == '.' || name[n - 1] == '.') return false;
  for (size_t i = 0; i < n; ++i) {
    const char c = name[i];
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-')) return false;
  }
  return true;
}

bool active(const Entry& e) { return mod_runtime_snapshot_package_active(e.name) != 0; }

// Takes a length because names inside a blob have no terminator. Comparing lengths first keeps
// "ab" from matching "abc".
Entry* find(const char* name, size_t length) {
  for (uint32_t i = 0; i < s_registry_count; ++i)
    if (std::strlen(s_registry[i].name) == length && std::memcmp(s_registry[i].name, name, length) == 0)
      return &s_registry[i];
  return nullptr;
}

// Inserts a zeroed entry at its sorted place; null when the registry is full
// or the name exists.
Entry* insert(const char* name) {
  if (s_registry_count >= kMaxEntries || find(name, std::strlen(name))) return nullptr;
  uint32_t at = 0;
  while (at < s_registry_count && std::strcmp(s_registry[at].name, name) < 0) ++at;
  // Moves later entries up one slot: adding b to a, c puts c in slot 2. Entry pointers taken
  // earlier may then name another entry, so nothing may register while records or a capture are in
  // use.
  for (uint32_t i = s_registry_count; i > at; --i) s_registry[i] = s_registry[i - 1];
  ++s_registry_count;
  Entry& e = s_registry[at];
  // The slot may still hold the entry just moved or one from before a clear, so it is zeroed;
  // guards rely on this for their null callbacks.
  e = Entry{};
  std::strcpy(e.name, name);
  return &e;
}

// Built byte by byte, so neither host byte order nor alignment matters, and widening before the
// shift keeps the top byte out of the sign bit.
uint32_t get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
void put32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

uint32_t active_provider_count() {
  uint32_t n = 0;
  for (uint32_t i = 0; i < s_registry_count; ++i)
    if (!s_registry[i].guard && active(s_registry[i])) ++n;
  return n;
}

struct Record {
  Entry* entry;
  const uint8_t* data;
  uint32_t length;
};

// Walks the whole blob; false for any violation. Records go to `out` (up to
// 64) when given.
bool parse(const uint8_t* blob, size_t length, Record* out, uint32_t* out_count) {
  const uint32_t want = active_provider_count();
  if (!blob || length < 16 || length > kMaxBlob) return false;
  if (get32(blob) != kMagic || get32(blob + 4) != kFormat || get32(blob + 12) != 0) return false;
  const uint32_t count = get32(blob + 8);
  // Guard records may come on top of the providers, so count may exceed want: two active providers
  // and one guard make 3. The upper limit also keeps writes to out within its 64 places.
  if (count < 1 || count > kMaxEntries || count < want) return false;
  size_t at = 16;
  uint32_t providers = 0;
  const Entry* previous = nullptr;
  for (uint32_t r = 0; r < count; ++r) {
    // at never passes length, so this subtraction cannot wrap. Comparing with what remains,
    // instead of adding a length from the blob to at, avoids overflow as well.
    if (length - at < 12) return false;
    const uint32_t version = get32(blob + at);
    const uint32_t name_len = get32(blob + at + 4);
    const uint32_t data_len = get32(blob + at + 8);
    at += 12;
    if (name_len < 1 || name_len > kMaxName || length - at < name_len) return false;
    Entry* e = find(reinterpret_cast<const char*>(blob + at), name_len);
    at += name_len;
    // An entry with version 0 is a guard without a record format, so a record under its name is
    // refused.
    if (!e || e->version == 0 || e->version != version) return false;
    if (previous && std::strcmp(previous->name, e->name) >= 0) return false;
    previous = e;
    if (!e->guard) {
      if (!active(*e)) return false;
      ++providers;
    }
    if (length - at < data_len) return false;
    if (out) out[r] = Record{e, blob + at, data_len};
    at += data_len;
  }
  // Strict order rules out duplicates and inactive providers were refused above, so equal counts
  // prove that each active provider appears exactly once. The first test refuses trailing bytes.
  if (at != length || providers != want) return false;
  if (out_count) *out_count = count;
  return true;
}

// Needs no null check: parse accepts only entries with a non-zero version, and registration
// requires validate for those, guards included.
bool records_valid(const Record* records, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i)
    if (!records[i].entry->validate(records[i].data, records[i].length)) return false;
  return true;
}

// Hashes the name and version of each active provider, plus the versioned guards picked by mask,
// whether or not those guards are active.
uint32_t layout_cookie(uint32_t mask) {
  uint32_t hash = 0x811C9DC5u;
  bool any = false;
  uint32_t guard_index = 0;
  auto mix = [&hash](const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      hash ^= p[i];
      hash *= 0x01000193u;
    }
  };
  for (uint32_t i = 0; i < s_registry_count; ++i) {
    const Entry& e = s_registry[i];
    if (!e.guard) {
      if (!active(e)) continue;
    } else {
      if (e.version == 0) continue;
      // Counts guards that the mask leaves out too, so bit k stays tied to the k-th versioned
      // guard in name order: with two guards, mask 2 mixes in only the second.
      const uint32_t k = guard_index++;
      if (!(mask & (1u << k))) continue;
    }
    // Includes the terminator, so that a name's end cannot blend into the version bytes.
    mix(reinterpret_cast<const uint8_t*>(e.name), std::strlen(e.name) + 1);
    uint8_t v[4];
    put32(v, e.version);
    mix(v, 4);
    any = true;
  }
  if (!any) return 0;
  // 0 is kept for an empty layout, so a real hash of 0 becomes 1.
  return hash == 0 ? 1 : hash;
}

}  // namespace

int psx_mod_register_snapshot_provider(const char* name, const ModSnapshotProvider* provider) {
  if (!valid_name(name) || !provider || provider->version == 0 || !provider->size || !provider->write ||
      !provider->validate || !provider->read)
    return 0;
  Entry* e = insert(name);
  if (!e) return 0;
  e->version = provider->version;
  e->size = provider->size;
  e->write = provider->write;
  e->validate = provider->validate;
  e->read = provider->read;
  e->ready = provider->ready;
  return 1;
}

int psx_mod_register_snapshot_guard(const char* name, int (*ready)(), uint32_t version,
                                    int (*validate)(const uint8_t*, uint32_t)) {
  // Version and validate come together or not at all; parse and records_valid depend on it.
  if (!valid_name(name) || ((version == 0) != (validate == nullptr))) return 0;
  if (s_registry_count >= kMaxEntries) return 0;
  if (version != 0 && s_legacy_guards >= kMaxLegacyGuards) return 0;
  Entry* e = insert(name);
  if (!e) return 0;
  e->version = version;
  e->validate = validate;
  e->ready = ready;
  e->guard = 1;
  if (version != 0) ++s_legacy_guards;
  return 1;
}

int psx_mod_register_snapshot_loaded_observer(const char* name, void (*callback)(const uint8_t*, size_t)) {
  // Only a repeated name is refused. One callback may be registered under several names, which the
  // notification allows for.
  if (!valid_name(name) || !callback || s_observer_count >= kMaxEntries) return 0;
  for (uint32_t i = 0; i < s_observer_count; ++i)
    if (std::strcmp(s_observers[i].name, name) == 0) return 0;
  Observer& o = s_observers[s_observer_count++];
  std::strcpy(o.name, name);
  o.callback = callback;
  return 1;
}

int psx_mod_snapshot_ready() {
  for (uint32_t i = 0; i < s_registry_count; ++i) {
    const Entry& e = s_registry[i];
    // Guards count here too, so an active guard can hold back a snapshot although it writes no
    // record.
    if (e.ready && active(e) && !e.ready()) return 0;
  }
  return 1;
}

int psx_mod_snapshot_capture(uint8_t** out, size_t* out_len) {
  if (!out || !out_len) return 0;
  *out = nullptr;
  *out_len = 0;
  if (s_registry_count == 0) return 1;
  // Readiness is settled before any size or write callback runs.
  for (uint32_t i = 0; i < s_registry_count; ++i) {
    const Entry& e = s_registry[i];
    if (e.ready && active(e) && !e.ready()) return 0;
  }
  Entry* providers[kMaxEntries];
  uint32_t sizes[kMaxEntries];
  uint32_t n = 0;
  uint64_t total = 16;
  for (uint32_t i = 0; i < s_registry_count; ++i) {
    Entry& e = s_registry[i];
    if (e.guard || !active(e)) continue;
    sizes[n] = e.size();
    // The sum is 64-bit and checked after each provider, so it cannot wrap. One provider named
    // "abc" with 8 data bytes gives 16 + 12 + 3 + 8 = 39.
    total += 12 + std::strlen(e.name) + static_cast<uint64_t>(sizes[n]);
    if (total > kMaxBlob) return 0;
    providers[n++] = &e;
  }
  // Success without a blob, since the parser refuses a record count of 0.
  if (n == 0) return 1;
  uint8_t* blob = static_cast<uint8_t*>(std::malloc(total));
  if (!blob) return 0;
  // The caller's outputs are set only at the very end, so a failure leaves them null and 0.
  auto fail = [&]() {
    std::free(blob);
    return 0;
  };
  put32(blob, kMagic);
  put32(blob + 4, kFormat);
  put32(blob + 8, n);
  put32(blob + 12, 0);
  uint64_t at = 16;
  for (uint32_t i = 0; i < n; ++i) {
    Entry& e = *providers[i];
    const uint32_t size = e.size();
    // An earlier write callback may have changed this size, and the buffer was measured with the
    // first answer.
    if (size != sizes[i]) return fail();
    const uint32_t name_len = static_cast<uint32_t>(std::strlen(e.name));
    if (at + 12 + name_len + size > total) return fail();
    put32(blob + at, e.version);
    put32(blob + at + 4, name_len);
    put32(blob + at + 8, size);
    std::memcpy(blob + at + 12, e.name, name_len);
    at += 12 + name_len;
    if (!e.write(blob + at, size)) return fail();
    at += size;
  }
  if (at != total) return fail();
  // Goes through the registry again after all writes: a callback that changed a size or the active
  // set would leave a blob that no longer fits the current state.
  uint32_t again = 0;
  for (uint32_t i = 0; i < s_registry_count; ++i) {
    Entry& e = s_registry[i];
    if (e.guard || !active(e)) continue;
    if (again >= n || providers[again] != &e || e.size() != sizes[again]) return fail();
    ++again;
  }
  // Runs the same check a later load will run, each provider's own validate included, so a blob
  // that would be refused is never handed out.
  if (again != n || !psx_mod_snapshot_ready() || !psx_mod_snapshot_validate(blob, static_cast<size_t>(total)))
    return fail();
  *out = blob;
  *out_len = static_cast<size_t>(total);
  return 1;
}

int psx_mod_snapshot_validate(const uint8_t* blob, size_t length) {
  Record records[kMaxEntries];
  uint32_t count = 0;
  return parse(blob, length, records, &count) && records_valid(records, count) ? 1 : 0;
}

// The container validates the blob with its other sections before anything
// is restored; reading only walks the frame again and hands each provider
// its record.
void psx_mod_snapshot_read(const uint8_t* blob, size_t length) {
  Record records[kMaxEntries];
  uint32_t count = 0;
  // The whole frame is parsed before the first read callback, so a malformed frame changes no
  // provider's state.
  if (!parse(blob, length, records, &count)) return;
  for (uint32_t i = 0; i < count; ++i)
    if (!records[i].entry->guard) records[i].entry->read(records[i].data, records[i].length);
}

void psx_mod_snapshot_notify_loaded(const uint8_t* blob, size_t length) {
  if (!blob || length == 0) return;
  void (*called[kMaxEntries])(const uint8_t*, size_t);
  uint32_t ncalled = 0;
  for (uint32_t i = 0; i < s_observer_count; ++i) {
    const Observer& o = s_observers[i];
    if (!mod_runtime_snapshot_package_active(o.name)) continue;
    bool seen = false;
    // A callback registered under two active names runs once per loaded snapshot, not twice.
    for (uint32_t k = 0; k < ncalled; ++k)
      if (called[k] == o.callback) seen = true;
    if (seen) continue;
    called[ncalled++] = o.callback;
    o.callback(blob, length);
  }
}

uint32_t psx_mod_snapshot_layout_cookie() { return layout_cookie(0); }

int psx_mod_snapshot_layout_cookie_matches(uint32_t cookie) {
  // Tries every subset of versioned guards: two guards give masks 0 to 3, with mask 0 being the
  // current layout.
  const uint32_t masks = 1u << s_legacy_guards;
  for (uint32_t mask = 0; mask < masks; ++mask)
    if (layout_cookie(mask) == cookie) return 1;
  return 0;
}

void psx_mod_snapshot_clear_for_tests() {
  // Resetting the counts is enough, because lookups stop at them and insert zeroes a slot before
  // use.
  s_registry_count = 0;
  s_legacy_guards = 0;
  s_observer_count = 0;
}

