// Replay slots (12 per game, beside the save-state slots), their export and
// rename, and the file names of boot-time recordings. Every file is written
// under a temporary name beside its own and moved onto it whole (an export
// never over an existing file, a rename over the slot), so a failed or
// killed export or rename leaves no partial file and never changes the slot.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "base/atomic_write.h"
#include "state/replay_host.h"
#include "state/replay_session.h"

namespace {

constexpr std::size_t kPathMax = 1024;
constexpr std::size_t kCopyPiece = 65536;

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
void put_le32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

bool name_taken(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Writes `fill`'s bytes into a temporary beside `dest`, makes them durable
// and moves them onto `dest` (never over an existing file unless
// `replace`); the temporary never stays. 1 on success, 0 when `dest` was
// taken meanwhile, -1 on any other failure.
template <typename Fill>
int write_beside(const std::string& dest, bool replace, Fill&& fill) {
  std::string tmp;
  const int fd = psx::create_temp_beside(dest, &tmp, nullptr);
  if (fd < 0) return -1;
  bool ok = fill(fd, tmp);
  ok = ok && ::fsync(fd) == 0;
  if (::close(fd) != 0) ok = false;
  if (!ok) {
    ::unlink(tmp.c_str());
    return -1;
  }
  std::string error;
  if (psx::publish_temp(tmp, dest, replace, true, &error)) return 1;
  return error == "exists" ? 0 : -1;
}

bool write_all(int fd, const void* data, std::size_t n) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// Copies what is left of `in` to `fd` in 64 KiB pieces.
bool copy_rest(std::FILE* in, int fd) {
  std::vector<uint8_t> piece(kCopyPiece);
  for (;;) {
    const std::size_t n = std::fread(piece.data(), 1, piece.size(), in);
    if (n > 0 && !write_all(fd, piece.data(), n)) return false;
    if (n < piece.size()) return !std::ferror(in);
  }
}

// The file-name-safe form of a replay name: the middle dot becomes '-',
// other non-ASCII characters one '_', control characters and the
// characters a file system may refuse '_'; trailing spaces and dots go.
std::string safe_name(const char* name) {
  std::string out;
  const auto* p = reinterpret_cast<const uint8_t*>(name);
  while (*p && out.size() < 96) {
    if (p[0] == 0xC2 && p[1] == 0xB7) {
      out += '-';
      p += 2;
    } else if (*p >= 0x80) {
      out += '_';
      ++p;
      while (*p >= 0x80 && *p <= 0xBF) ++p;
    } else if (*p < 0x20 || std::strchr("<>:\"/\\|?*", *p)) {
      out += '_';
      ++p;
    } else {
      out += static_cast<char>(*p++);
    }
  }
  while (!out.empty() && (out.back() == ' ' || out.back() == '.')) out.pop_back();
  return out;
}

struct ReadBuffers {
  std::unique_ptr<InputRouteDescription> meta{new (std::nothrow) InputRouteDescription};
  std::unique_ptr<ReplayStep[]> steps{new (std::nothrow) ReplayStep[kReplayStepCapacity]};
  std::unique_ptr<InputRouteMarker[]> markers{new (std::nothrow) InputRouteMarker[kRouteMarkerCapacity]};
  std::unique_ptr<InputRouteCheckpoint[]> checkpoints{new (std::nothrow) InputRouteCheckpoint[kRouteCheckpointCapacity]};
  bool ok() const { return meta && steps && markers && checkpoints; }
};

// Runs the reader over a file; null when it is a valid replay.
const char* read_replay_file(const char* path, ReplayExtras* extras, ReadBuffers& b) {
  std::string error;
  std::FILE* f = replay_file_open(path, &error);
  if (!f) return "cannot open the file";
  const char* why = input_route_v3_read_impl_capacity(f, b.meta.get(), b.steps.get(), b.markers.get(),
                                                      b.checkpoints.get(), extras);
  std::fclose(f);
  return why;
}

}  // namespace

bool replay_session_slot_path(int slot, char* buffer, std::size_t capacity) {
  if (slot < 0 || slot >= kReplaySlots || !buffer || capacity == 0) return false;
  char folder[kPathMax], base[kPathMax];
  if (!g_replay_host_link->replay_host_slot_base(folder, sizeof folder, base, sizeof base)) return false;
  char path[kPathMax + 64];
  const int n = std::snprintf(path, sizeof path, "%s/%s_slot%02d.psxrpl", folder, base, slot + 1);
  if (n < 0 || static_cast<std::size_t>(n) >= kPathMax || static_cast<std::size_t>(n) >= capacity) return false;
  std::memcpy(buffer, path, static_cast<std::size_t>(n) + 1);
  return true;
}

bool replay_session_slot_exists(int slot) {
  char path[kPathMax];
  if (!replay_session_slot_path(slot, path, sizeof path)) return false;
  // Opened without blocking: a FIFO planted under the slot's name must not
  // hang the menu.
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

int replay_session_next_free_slot() {
  for (int slot = 0; slot < kReplaySlots; ++slot)
    if (!replay_session_slot_exists(slot)) return slot;
  return -1;
}

bool replay_session_delete_slot(int slot) {
  char path[kPathMax];
  return replay_session_slot_path(slot, path, sizeof path) && std::remove(path) == 0;
}

bool read_slot_replay(int slot, ReplayExtras* extras, char* path) {
  if (slot < 0 || slot >= kReplaySlots || !extras || !path) return false;
  if (!replay_session_slot_path(slot, path, kPathMax)) return false;
  ReadBuffers b;
  if (!b.ok()) return false;
  return read_replay_file(path, extras, b) == nullptr;
}

bool replay_session_slot_info(int slot, char* name, std::size_t name_capacity, uint32_t* thumb) {
  auto extras = std::make_unique<ReplayExtras>();
  char path[kPathMax];
  if (!read_slot_replay(slot, extras.get(), path)) return false;
  if (name && name_capacity) std::snprintf(name, name_capacity, "%s", extras->name);
  if (thumb && extras->thumb_width == kReplayThumbWidth && extras->thumb_height == kReplayThumbHeight) {
    std::string error;
    if (std::FILE* f = replay_file_open(path, &error)) {
      std::vector<uint8_t> raw(4ull * kReplayThumbWidth * kReplayThumbHeight);
      if (fseeko(f, static_cast<off_t>(extras->thumb_offset), SEEK_SET) == 0 &&
          std::fread(raw.data(), 1, raw.size(), f) == raw.size())
        for (uint32_t i = 0; i < kReplayThumbWidth * kReplayThumbHeight; ++i) thumb[i] = le32(&raw[4 * i]);
      std::fclose(f);
    }
  }
  return true;
}

bool replay_session_export_slot(int slot, char* buffer, std::size_t capacity) {
  // 1. The name, made safe for a file name.
  std::string safe;
  {
    auto extras = std::make_unique<ReplayExtras>();
    char path[kPathMax];
    if (read_slot_replay(slot, extras.get(), path) && extras->name[0]) safe = safe_name(extras->name);
  }
  // 2. The folder.
  char slot_path[kPathMax];
  if (slot < 0 || slot >= kReplaySlots || !replay_session_slot_path(slot, slot_path, sizeof slot_path)) return false;
  const std::string folder = g_replay_host_link->replay_host_export_dir();
  if (folder.empty()) return false;
  ::mkdir(folder.c_str(), 0755);
  // 3. The time stamp.
  char stamp[32] = "";
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (localtime_r(&now, &local)) std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  const std::string serial = g_replay_host_link->replay_host_disc_serial();
  std::string error;
  std::FILE* in = replay_file_open(slot_path, &error);
  if (!in) return false;
  // 4-5. The first free name; the copy is written beside it and takes the
  // name only when whole.
  for (int n = 0; n < 100; ++n) {
    std::string name;
    if (!safe.empty())
      name = n == 0 ? folder + "/" + safe + ".psxrpl" : folder + "/" + safe + "-" + std::to_string(n) + ".psxrpl";
    else
      name = n == 0 ? folder + "/" + serial + "-" + stamp + ".psxrpl"
                    : folder + "/" + serial + "-" + stamp + "-" + std::to_string(n) + ".psxrpl";
    if (name_taken(name)) continue;
    const int put = write_beside(name, false, [&](int fd, const std::string&) {
      std::rewind(in);
      return copy_rest(in, fd);
    });
    if (put == 0) continue;
    std::fclose(in);
    if (put < 0) return false;
    if (name.size() >= capacity || !buffer) {
      std::remove(name.c_str());
      return false;
    }
    std::memcpy(buffer, name.c_str(), name.size() + 1);
    return true;
  }
  std::fclose(in);
  return false;
}

bool replay_session_rename_slot(int slot, const char* name) {
  // 1. Refusals.
  if (!name || replay_session_state() != kReplayIdle) return false;
  const std::size_t name_len = std::strlen(name);
  if (name_len < 1 || name_len > 96) return false;
  for (std::size_t i = 0; i < name_len; ++i) {
    const auto c = static_cast<uint8_t>(name[i]);
    if (c < 0x20 || c == 0x7F) return false;
  }
  auto extras = std::make_unique<ReplayExtras>();
  char path[kPathMax];
  if (!read_slot_replay(slot, extras.get(), path)) return false;
  // 2. The work file: a temporary beside the slot, moved over it only once
  // it reads back with the new name.
  std::string error;
  std::FILE* in = replay_file_open(path, &error);
  if (!in) return false;
  const int put = write_beside(path, true, [&](int fd, const std::string& work) {
    uint8_t header[kRouteHeaderBytes];
    bool ok = std::fread(header, 1, sizeof header, in) == sizeof header;
    // 3. The new extension size.
    uint64_t extension = ok ? le32(header + 24) : 0;
    std::vector<uint8_t> area;
    if (ok) {
      area.resize(static_cast<std::size_t>(extension));
      ok = std::fread(area.data(), 1, area.size(), in) == area.size();
    }
    uint64_t new_extension = 0;
    if (ok) {
      std::size_t at = 0;
      while (at + 8 <= area.size()) {
        const uint32_t tag = le32(&area[at]), length = le32(&area[at + 4]);
        const uint64_t padded = (static_cast<uint64_t>(length) + 3) & ~3ull;
        if (tag != kTagReplayName) new_extension += 8 + padded;
        at += 8 + static_cast<std::size_t>(padded);
      }
      new_extension += 8 + ((name_len + 3) & ~static_cast<std::size_t>(3));
      ok = new_extension <= kRouteMaxExtension;
    }
    // 4. Header, every entry but the names, the new name, the records.
    if (ok) {
      put_le32(header + 24, static_cast<uint32_t>(new_extension));
      ok = write_all(fd, header, sizeof header);
      std::size_t at = 0;
      while (ok && at + 8 <= area.size()) {
        const uint32_t tag = le32(&area[at]), length = le32(&area[at + 4]);
        const std::size_t size = 8 + static_cast<std::size_t>((static_cast<uint64_t>(length) + 3) & ~3ull);
        if (tag != kTagReplayName) ok = write_all(fd, &area[at], size);
        at += size;
      }
      if (ok) {
        uint8_t head[8];
        put_le32(head, kTagReplayName);
        put_le32(head + 4, static_cast<uint32_t>(name_len));
        static const uint8_t zeros[3] = {0, 0, 0};
        const std::size_t fill = (4 - (name_len & 3)) & 3;
        ok = write_all(fd, head, 8) && write_all(fd, name, name_len) && write_all(fd, zeros, fill);
      }
      ok = ok && copy_rest(in, fd);
    }
    // 5. Read back.
    if (ok) {
      auto back = std::make_unique<ReplayExtras>();
      ReadBuffers b;
      ok = b.ok() && read_replay_file(work.c_str(), back.get(), b) == nullptr &&
           std::strcmp(back->name, name) == 0;
    }
    return ok;
  });
  std::fclose(in);
  // 6. The slot was replaced by the rename, or is as it was.
  return put == 1;
}

bool replay_session_partial_path(const char* path, char* buffer, std::size_t capacity) {
  if (!path || !*path || !buffer) return false;
  std::string base = path;
  if (base.size() > 6 && base.compare(base.size() - 7, 7, ".psxrpl") == 0) base.resize(base.size() - 7);
  const std::string partial = base + ".partial.psxrpl";
  if (partial.size() >= kPathMax || partial.size() >= capacity) return false;
  std::memcpy(buffer, partial.c_str(), partial.size() + 1);
  return true;
}

bool replay_session_boot_path(const char* folder, const char* game_name, int64_t time_s, char* buffer,
                              std::size_t capacity) {
  // 1. The game part.
  std::string game;
  bool pending_gap = false;
  for (const char* p = game_name ? game_name : ""; *p && game.size() < 48; ++p) {
    const char c = *p;
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      (c == '.' && !game.empty());
    if (!keep) {
      pending_gap = !game.empty();
      continue;
    }
    if (pending_gap) {
      game += '_';
      pending_gap = false;
      if (game.size() >= 48) break;
    }
    game += c;
  }
  while (!game.empty() && (game.back() == '_' || game.back() == '.')) game.pop_back();
  if (game.empty()) game = "replay";
  // 2. Folder and time.
  if (!folder || !*folder || !buffer) return false;
  const std::time_t t = static_cast<std::time_t>(time_s);
  std::tm utc{};
  if (!gmtime_r(&t, &utc)) return false;
  char stamp[32];
  if (std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc) == 0) return false;
  // 3. The first name whose file and partial copy are both free.
  for (int n = 1; n <= 99; ++n) {
    const std::string suffix = n == 1 ? "" : "-" + std::to_string(n);
    const std::string name = std::string(folder) + "/" + game + "-boot-" + stamp + suffix + ".psxrpl";
    if (name.size() >= capacity) return false;
    char partial[kPathMax];
    const bool partial_taken = replay_session_partial_path(name.c_str(), partial, sizeof partial) && exists(partial);
    if (!exists(name) && !partial_taken) {
      std::memcpy(buffer, name.c_str(), name.size() + 1);
      return true;
    }
  }
  return false;
}
