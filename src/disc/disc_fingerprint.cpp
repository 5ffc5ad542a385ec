/*
 * Decides whether a disc image is one the build accepts, by its track layout, its content hash or
 * both. The layout check mounts the image and compares a fingerprint of its table of contents; the
 * content check hashes the image and looks the digest up. The build's two lists live in function
 * statics that must be filled before the final check runs, since empty lists accept every disc.
 */
#include "disc/disc_fingerprint.h"

#include <algorithm>
#include <cstring>

#include "core/psx_sha256.h"
#include "disc/cue_sheet.h"
#include "disc/disc_identity.h"
#include "disc/disc_path.h"
#include "disc/iso_reader.h"

namespace fs = std::filesystem;

namespace KestralonV4 {
namespace {

const char kCannotVerifyLayout[] =
    "Cannot verify the required original disc layout. Select the original supported disc image.";
const char kSelectOriginal[] = "Select the original supported disc image.";

bool listed(const std::vector<std::string>& list, const std::string& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// Returns false so that a caller can set the sentence and fail in one return statement.
bool refuse(std::string* error, const std::string& sentence) {
  if (error) *error = sentence;
  return false;
}

}  // namespace

// Handed out by reference so that startup code can fill it; built on first call, so it is ready
// even during static initialization.
std::vector<std::string>& required_disc_sha256() {
  static std::vector<std::string> list;
  return list;
}

std::vector<std::string>& required_disc_fps() {
  static std::vector<std::string> list;
  return list;
}

// `digest` is set only after the whole image has been hashed, so a failure part way leaves it
// empty.
bool disc_content_sha256(const fs::path& path, std::string& digest, std::string* error) {
  digest.clear();
  if (path.empty()) return true;
  const DiscPathResolution r = resolve_disc_path(path);
  uint8_t out[32];
  // A CHD is compressed, so its sectors are decoded and hashed in order, 2352 bytes each; hashing
  // the file itself would make the digest depend on how it was packed.
  if (path_has_extension_ci(r.mount_path, ".chd")) {
    PS1::ISOReader reader;
    if (!reader.Open(r.mount_path.string()))
      return refuse(error, "cannot decode image fingerprint: " + r.mount_path.native());
    PsxSha256Context ctx;
    psx_sha256_init(&ctx);
    uint8_t sector[2352];
    std::memset(sector, 0, sizeof sector);
    const uint32_t count = reader.GetSectorCount();
    for (uint32_t lba = 0; lba < count; ++lba) {
      if (!reader.ReadRawSector(lba, sector))
        return refuse(error, "cannot finish decoding image fingerprint: " + r.mount_path.native());
      psx_sha256_update(&ctx, sector, sizeof sector);
    }
    psx_sha256_final(&ctx, out);
    digest = disc_hex_digest(out, sizeof out);
    return true;
  }
  // Other images are hashed as stored, through the data file and not the mount path, which may be
  // a cue sheet.
  switch (psx_sha256_file(r.data_path, out)) {
    case PSX_FILE_HASH_OK:
      digest = disc_hex_digest(out, sizeof out);
      return true;
    case PSX_FILE_HASH_OPEN_FAILED:
      return refuse(error, "cannot fingerprint image: " + r.data_path.native());
    default:
      return refuse(error, "cannot finish fingerprinting image: " + r.data_path.native());
  }
}

// With both lists filled the disc must pass both; an empty list skips its check.
bool required_disc_content_matches(const fs::path& path, const std::vector<std::string>& digests, std::string* error,
                                   const std::vector<std::string>& fingerprints) {
  if (digests.empty() && fingerprints.empty()) return true;
  if (!fingerprints.empty()) {
    if (path.empty()) return refuse(error, kCannotVerifyLayout);
    const DiscPathResolution r = resolve_disc_path(path);
    PS1::ISOReader reader;
    uint8_t sector[2048];
    // Sector 16 must hold an ISO 9660 primary volume descriptor: type 1, "CD001", version 1.
    // Without it the image is refused before any fingerprint is taken.
    if (!reader.Open(r.mount_path.string()) || !reader.ReadSector(16, sector) || sector[0] != 1 ||
        std::memcmp(sector + 1, "CD001", 5) != 0 || sector[6] != 1)
      return refuse(error, kCannotVerifyLayout);
    if (!listed(fingerprints, disc_toc_fingerprint(reader)))
      return refuse(error,
                    "Unsupported disc layout. Use the original disc and track layout; apply changes through Mods.");
    if (digests.empty()) return true;
  }
  // Needed because disc_content_sha256 succeeds with an empty digest for an empty path, which
  // would then be reported as an unsupported image.
  if (path.empty()) return refuse(error, std::string("Cannot verify the required original disc. ") + kSelectOriginal);
  std::string digest, why;
  if (!disc_content_sha256(path, digest, &why))
    return refuse(error,
                  "Cannot verify the required original disc. " + (why.empty() ? std::string(kSelectOriginal) : why));
  if (!listed(digests, digest))
    return refuse(error,
                  "Unsupported disc image. Use the verified original disc; apply changes through Mods. Disc SHA-256: " +
                      digest);
  return true;
}

bool required_original_disc_matches(const fs::path& path, std::string* error) {
  return required_disc_content_matches(path, required_disc_sha256(), error, required_disc_fps());
}

}  // namespace KestralonV4
