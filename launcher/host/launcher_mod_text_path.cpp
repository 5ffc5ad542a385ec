/*
 * Keeps a linked list of file-path options that mods register, each keyed by provider, package,
 * feature and option and holding a file filter. Registering checks the key and the record before
 * the list is touched, then replaces, removes or appends an entry. Lookups copy the record out,
 * and unregistering drops every entry of one provider. Separately, launcher_mod_text_path_set
 * passes a chosen value to the provider's own setter and does not use the list.
 */
#include <cstdlib>
#include <cstring>

#include "launcher/host/launcher_text.h"

namespace {

struct Entry {
  const ZelvarLauncherCModProvider* provider;
  char package[96];
  char feature[96];
  char option[96];
  ZelvarLauncherCModTextPath value;
  Entry* next;
};

constexpr int kMaxEntries = 128;
Entry* paths = nullptr;
int s_count = 0;

// A length equal to limit means no terminator was found, so a limit of 96 admits at most 95
// characters. The strcpy calls in registration rely on this.
bool short_text(const char* s, size_t limit, bool may_be_empty) {
  if (!s) return may_be_empty;
  const size_t n = strnlen(s, limit);
  return n < limit && (may_be_empty || n > 0);
}

bool key_ok(const ZelvarLauncherCModProvider* p, const char* package, const char* feature, const char* option) {
  return p && short_text(package, 96, false) && short_text(feature, 96, true) && short_text(option, 96, false);
}

// Returns the address of the link that points at the entry, so the caller can unlink the head or a
// middle entry the same way. A null feature and an empty one are the same key.
Entry** find(const ZelvarLauncherCModProvider* p, const char* package, const char* feature, const char* option) {
  const char* f = feature ? feature : "";
  for (Entry** e = &paths; *e; e = &(*e)->next)
    if ((*e)->provider == p && !std::strcmp((*e)->package, package) && !std::strcmp((*e)->feature, f) &&
        !std::strcmp((*e)->option, option))
      return e;
  return nullptr;
}

bool record_ok(const ZelvarLauncherCModTextPath* r) {
  // The unsigned cast also refuses negative counts: -1 becomes 4294967295, which is above 8.
  if (static_cast<uint32_t>(r->pattern_count) > 8) return false;
  if (strnlen(r->filter_name, sizeof r->filter_name) >= sizeof r->filter_name) return false;
  for (int i = 0; i < r->pattern_count; ++i) {
    const size_t n = strnlen(r->patterns[i], sizeof r->patterns[i]);
    if (n == 0 || n >= sizeof r->patterns[i]) return false;
  }
  return true;
}

void store(Entry* e, const ZelvarLauncherCModTextPath* r) {
  // Clearing first keeps old patterns from surviving a replacement, for example when five patterns
  // are replaced by two.
  std::memset(&e->value, 0, sizeof e->value);
  std::memcpy(e->value.filter_name, r->filter_name, sizeof e->value.filter_name);
  e->value.pattern_count = r->pattern_count;
  for (int i = 0; i < r->pattern_count; ++i) std::memcpy(e->value.patterns[i], r->patterns[i], 64);
}

}  // namespace

// A null path removes the entry, and removing one that does not exist still returns 1.
int zelvar_launcher_register_mod_text_path_v1(const ZelvarLauncherCModProvider* provider, const char* package,
                                              const char* feature, const char* option,
                                              const ZelvarLauncherCModTextPath* path) {
  if (!key_ok(provider, package, feature, option)) return 0;
  if (path && !record_ok(path)) return 0;
  if (Entry** at = find(provider, package, feature, option)) {
    if (!path) {
      Entry* gone = *at;
      *at = gone->next;
      std::free(gone);
      --s_count;
      return 1;
    }
    store(*at, path);
    return 1;
  }
  if (!path) return 1;
  // The limit applies to new keys; an existing entry can still be replaced when all 128 are in
  // use.
  if (s_count >= kMaxEntries) return 0;
  Entry* e = static_cast<Entry*>(std::calloc(1, sizeof(Entry)));
  if (!e) return 0;
  e->provider = provider;
  std::strcpy(e->package, package);
  std::strcpy(e->feature, feature ? feature : "");
  std::strcpy(e->option, option);
  store(e, path);
  Entry** tail = &paths;
  while (*tail) tail = &(*tail)->next;
  *tail = e;
  ++s_count;
  return 1;
}

// The output is zeroed before the key is checked, so a failed lookup leaves no old data. A null
// out just asks whether the entry exists.
int zelvar_launcher_get_mod_text_path_v1(const ZelvarLauncherCModProvider* provider, const char* package,
                                         const char* feature, const char* option, ZelvarLauncherCModTextPath* out) {
  if (out) std::memset(out, 0, sizeof *out);
  if (!key_ok(provider, package, feature, option)) return 0;
  Entry** at = find(provider, package, feature, option);
  if (!at) return 0;
  if (out) *out = (*at)->value;
  return 1;
}

void zelvar_launcher_unregister_mod_text_paths(const ZelvarLauncherCModProvider* provider) {
  // After a removal the link already points at the next entry, so it advances only past entries
  // that are kept.
  for (Entry** e = &paths; *e;) {
    if ((*e)->provider == provider) {
      Entry* gone = *e;
      *e = gone->next;
      std::free(gone);
      --s_count;
    } else {
      e = &(*e)->next;
    }
  }
}

int launcher_mod_text_path_set(const ZelvarLauncherCModProvider* provider, const char* package, const char* feature,
                               const char* key, const char* value) {
  if (!provider || !package || !key || !value || std::strlen(value) > 127) return 0;
  // A null or empty feature means a package option, whose setter has no feature argument.
  if (feature && *feature) {
    auto set = reinterpret_cast<ZelvarLauncherCModSetFn>(provider->slots[kZelvarModSlotSet]);
    return set && set(provider->slots[0], package, feature, key, value) ? 1 : 0;
  }
  // The package option setter takes (user, package, key, value).
  using PackageSetFn = int (*)(void*, const char*, const char*, const char*);
  auto set = reinterpret_cast<PackageSetFn>(provider->slots[kZelvarModSlotPackageSet]);
  return set && set(provider->slots[0], package, key, value) ? 1 : 0;
}
