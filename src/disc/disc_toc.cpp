/*
 * Turns a mounted disc's track layout into a short fingerprint and judges the disc against what
 * netplay requires. The layout is first written as plain text, then hashed with SHA-256 and
 * spelled in hex. The netplay check compares that fingerprint as already stored in the identity,
 * so the identity's disc fields must be filled before it runs.
 */
#include <cstdio>
#include <string>

#include "base/hex.h"
#include "core/psx_sha256.h"
#include "disc/disc_identity.h"
#include "disc/iso_reader.h"

namespace KestralonV4 {

std::string disc_hex_digest(const uint8_t* bytes, size_t count) {
  return psx::hex_string(bytes, count);
}

std::string disc_toc_fingerprint_text(const PS1::ISOReader& reader) {
  // With no tracks the text still describes track 1, using the zeros the reader gives for an
  // unknown number.
  const int tracks = reader.TrackCount() > 0 ? reader.TrackCount() : 1;
  // This text is what gets hashed, so a change to its wording, order or line ends changes the
  // fingerprint of every disc.
  std::string text = "kestralon-toc-v1\n";
  text += "tracks=" + std::to_string(tracks) + "\n";
  text += "leadout=" + std::to_string(reader.GetSectorCount()) + "\n";
  for (int i = 1; i <= tracks; ++i) {
    text += "t=" + std::to_string(i) + ",a=" + (reader.TrackIsAudio(i) ? "1" : "0") +
            ",start=" + std::to_string(reader.TrackStartLBA(i)) +
            ",pregap=" + std::to_string(reader.TrackPregapLBA(i)) + "\n";
  }
  return text;
}

std::string disc_toc_fingerprint(const PS1::ISOReader& reader) {
  const std::string text = disc_toc_fingerprint_text(reader);
  uint8_t digest[32];
  psx_sha256_compute(text.data(), text.size(), digest);
  return disc_hex_digest(digest, sizeof digest);
}

// The first failed test ends the check and its reason is the one kept.
void apply_netplay_disc_expect(DiscIdentity& id, const NetplayDiscExpect& expect) {
  id.netplay_ok = true;
  id.netplay_detail.clear();
  char text[160];
  auto refuse = [&](const std::string& why) {
    id.netplay_ok = false;
    id.netplay_detail = why;
  };
  if (!id.toc_mounted) return refuse("Disc TOC could not be opened for netplay.");
  if (expect.require_cue && !id.is_chd && !(id.via_cue && !id.fell_back))
    return refuse("Netplay requires the full .cue (with all track files), not a bare .bin / incomplete dump.");
  // A required count below 1 switches this test off.
  if (expect.required_tracks >= 1 && expect.required_tracks != id.track_count) {
    std::snprintf(text, sizeof text,
                  "Disc has %d track(s); netplay requires %d (use the supported multi-track .cue dump).",
                  id.track_count, expect.required_tracks);
    return refuse(text);
  }
  if (expect.check_leadout && id.leadout_lba != expect.required_leadout_lba) {
    std::snprintf(text, sizeof text, "Disc lead-out LBA %u != required %u.", id.leadout_lba,
                  expect.required_leadout_lba);
    return refuse(text);
  }
  if (!expect.required_disc_fp.empty() && expect.required_disc_fp != id.toc_fingerprint)
    return refuse("Disc TOC fingerprint does not match this build's required dump.");
}

}  // namespace KestralonV4
