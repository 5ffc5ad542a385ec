// The session BIOS a match runs: every player offers what it can run, and
// the host settles one image for all of them (or refuses with a text).
#include "net/lobby/psx_lobby_bios.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "base/bounded_file.h"
#include "core/crc32.h"
#include "core/psx_bios_module.h"
#include "net/lobby/psx_lobby.h"
#include "net/lobby/psx_lobby_client.h"

const char* netplay_bios_token(int choice) {
  return choice == 0 ? "openbios" : choice == 1 ? "scph1001" : "";
}

void netplay_bios_describe_crc(uint32_t crc, char* out, size_t size) {
  if (!out || size == 0) return;
  const char* label = psx_bios_module_known_id(crc, kPsxBiosModuleImageSize);
  if (label)
    std::snprintf(out, size, "%s", label);
  else
    std::snprintf(out, size, "BIOS %08x", crc);
}

// One pass gathers the preferences and checks that the retail images agree, then the choice is
// made from those flags. `ok` stays true only while each entry seen has a usable retail image with
// the same CRC; bad1 and bad2 record the first failure and are returned only with a refusal.
NetplayBiosSettleResult netplay_bios_settle(const NetplayBiosSettleEntry* entries, int count) {
  NetplayBiosSettleResult r{0, 0, -1, -1};
  if (!entries || count <= 0) return r;
  bool all_openbios = true, any_prefer_openbios = false, host_prefers_retail = false, ok = true;
  int reference = -1;
  for (int i = 0; i < count; ++i) {
    const NetplayBiosSettleEntry& e = entries[i];
    if (!e.present) {
      // Only the first failure is recorded, but the loop goes on because later entries still
      // affect the Open BIOS flags.
      if (ok) ok = false, r.bad1 = i;
      continue;
    }
    // Read before the retail test below, whose `continue` would otherwise skip a player who lacks
    // both images.
    if (!e.can_openbios) all_openbios = false;
    if (e.prefer_openbios)
      any_prefer_openbios = true;
    else if (e.is_host && e.can_scph1001)
      host_prefers_retail = true;
    // A CRC of 0 means no image, even when can_scph1001 is set.
    if (!e.can_scph1001 || e.retail_crc == 0) {
      if (ok) ok = false, r.bad1 = i;
      continue;
    }
    // The first usable image becomes the reference for later ones. CRCs A, A, B give bad1 = 0 and
    // bad2 = 2, naming the two players whose images differ.
    if (reference < 0) {
      reference = i;
    } else if (e.retail_crc != entries[reference].retail_crc && ok) {
      ok = false;
      r.bad1 = reference;
      r.bad2 = i;
    }
  }
  // With `ok` still true and count above 0, the first entry has set `reference`, so indexing with
  // it is valid.
  if (ok) {
    // When all share one image and can run Open BIOS, a guest preferring Open BIOS gets it if the
    // host prefers it too, but a host preferring retail wins with choice 1.
    if (any_prefer_openbios && !host_prefers_retail && all_openbios) return NetplayBiosSettleResult{0, 0, -1, -1};
    return NetplayBiosSettleResult{1, entries[reference].retail_crc, -1, -1};
  }
  if (all_openbios) return NetplayBiosSettleResult{0, 0, -1, -1};
  r.choice = 2;
  return r;
}

void netplay_bios_describe_refusal(const NetplayBiosSettleResult& result, const NetplayBiosSettleEntry* entries,
                                   int count, char* out, size_t size) {
  if (!out || size == 0) return;
  out[0] = '\0';
  if (result.choice != 2) return;
  // bad2 is set only by a CRC mismatch, so a missing or unusable image takes the second text. The
  // range checks come before either index is used.
  const bool both = entries && result.bad1 >= 0 && result.bad1 < count && result.bad2 >= 0 && result.bad2 < count;
  if (both) {
    char a[32], b[32];
    netplay_bios_describe_crc(entries[result.bad1].retail_crc, a, sizeof a);
    netplay_bios_describe_crc(entries[result.bad2].retail_crc, b, sizeof b);
    std::snprintf(out, size,
                  "Players use different BIOS images (%s and %s), and not everyone has Open BIOS. Use the same "
                  "BIOS dump.",
                  a, b);
  } else {
    std::snprintf(out, size,
                  "A player has no usable BIOS dump for this game (or an older build), and not everyone has Open "
                  "BIOS.");
  }
}

namespace {

uint32_t read_retail_bios_crc(const char* path) {
  std::string bytes, why;
  // The exact size is required before hashing, and the CRC must then belong to a known image; 0 is
  // kept free to mean "none".
  if (!psx::read_bounded_file(path, psx::kBiosImageFile, &bytes, &why) || bytes.size() != kPsxBiosModuleImageSize)
    return 0;
  const uint32_t crc = crc32_compute(bytes.data(), bytes.size());
  return crc != 0 && psx_bios_module_known_id(crc, bytes.size()) ? crc : 0;
}

// The offer is rebuilt from every lobby pump: an image is read again only
// when its file changed (device, inode, size or modification time).
struct CrcMemo {
  std::string path;
  dev_t dev = 0;
  ino_t ino = 0;
  // No regular file has size -1, so an unused slot cannot match.
  off_t size = -1;
  timespec mtime{};
  uint32_t crc = 0;
};
// Guards both the memo slots and the counter that picks the next one to replace.
std::mutex s_crc_mu;
CrcMemo s_crc_memo[4];
unsigned s_crc_next = 0;

}  // namespace

uint32_t psx_lobby_retail_bios_crc(const char* path) {
  if (!path || !path[0]) return 0;
  struct stat st {};
  if (::stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  std::lock_guard<std::mutex> lock(s_crc_mu);
  for (const CrcMemo& m : s_crc_memo)
    if (m.path == path && m.dev == st.st_dev && m.ino == st.st_ino && m.size == st.st_size &&
        m.mtime.tv_sec == st.st_mtim.tv_sec && m.mtime.tv_nsec == st.st_mtim.tv_nsec)
      return m.crc;
  // Slots are replaced in turn, so a fifth distinct file evicts the oldest entry. A changed file
  // also takes a new slot, and its old entry no longer matches.
  CrcMemo& m = s_crc_memo[s_crc_next++ % 4];
  // A result of 0 is remembered too, so a file that is not a known image is not reread on each
  // call. The read happens under the lock, making other callers wait for it.
  m = CrcMemo{path, st.st_dev, st.st_ino, st.st_size, st.st_mtim, read_retail_bios_crc(path)};
  return m.crc;
}

bool resolve_match_session_bios_path(uint32_t crc, const char* current, const char* argument, const char*,
                                     std::string* out_path, std::string* out_id) {
  // Cleared before any return, so a caller never sees a path or label left from an earlier match.
  if (out_path) out_path->clear();
  if (out_id) out_id->clear();
  if (std::strcmp(g_lnch_session_bios, "openbios") == 0) return true;
  if (std::strcmp(g_lnch_session_bios, "scph1001") != 0) return false;
  // The program's own lookups (the argument resolved beside it, bios.cfg,
  // near the program, the shared store).
  AeNpBiosHostFacts facts;
  if (g_ae_np_bios_facts_hook) {
    g_ae_np_bios_facts_hook(argument && argument[0] ? argument : nullptr, &facts);
  } else if (argument) {
    facts.resolved_path = argument;
  }
  // The order is the precedence. Empty strings are harmless because the CRC lookup returns 0 for
  // them, and the resolved path counts only when an argument was given.
  const std::string candidates[] = {current ? current : "", argument && argument[0] ? facts.resolved_path : "",
                                    facts.remembered, facts.near_program, facts.shared_store};
  for (const std::string& path : candidates) {
    const uint32_t found = psx_lobby_retail_bios_crc(path.c_str());
    // A retail image with another CRC is passed over rather than ending the search, so a different
    // dump in use does not hide the right one further down.
    if (found == 0 || (crc != 0 && found != crc)) continue;
    if (out_path) *out_path = path;
    if (out_id) {
      char label[32];
      netplay_bios_describe_crc(found, label, sizeof label);
      *out_id = label;
    }
    return true;
  }
  // Still true with both outputs empty: callers must test `out_path` to learn whether an image was
  // found.
  return true;
}

void psx_lobby_bios_offer_build(const PsxLobbyBiosOfferInputs* in, PsxLobbyBiosOffer* out) {
  if (!out) return;
  *out = PsxLobbyBiosOffer{};
  out->present = 1;
  // Without inputs the offer is Open BIOS alone, with no retail image.
  if (!in) {
    out->can_openbios = 1;
    out->prefer_openbios = 1;
    return;
  }
  out->can_openbios = in->openbios_allowed && in->has_builtin ? 1 : 0;
  uint32_t crc = 0;
  // Stops at the first known image; if none is found, the last assignment leaves `crc` at 0.
  for (const char* candidate : {in->path, in->remembered, in->near_program})
    if ((crc = psx_lobby_retail_bios_crc(candidate)) != 0) break;
  if (crc && in->has_selectable) {
    out->can_scph1001 = 1;
    out->retail_crc = crc;
  }
  out->prefer_openbios = 1;
  // Preference follows the BIOS in use, not the image offered. If `path` names an unknown file
  // while `remembered` is retail, the retail CRC can be offered yet Open BIOS stays preferred; an
  // image found only near the program has the same effect.
  const char* current = in->path && in->path[0] ? in->path : in->remembered;
  if (psx_lobby_retail_bios_crc(current) != 0) out->prefer_openbios = 0;
  if (!out->can_openbios && out->can_scph1001) out->prefer_openbios = 0;
}
