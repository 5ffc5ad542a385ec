/*
 * Finds a disc's boot executable by trying a short list of names, the host's own name first and
 * the SYSTEM.CNF path second, then hands out either its entry address or its program text. Both
 * public readers go through one loader, which returns the whole file, header included, in a malloc
 * buffer that each reader frees before it returns.
 */
#include "disc/disc_boot_image.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "disc/iso_reader.h"

std::string last_component(const std::string& path) {
  const size_t s = path.find_last_of("/\\");
  return s == std::string::npos ? path : path.substr(s + 1);
}

namespace {

// The boot path of SYSTEM.CNF: what follows the first "cdrom:" (any letter
// case) and its separators, up to a blank, line end, ';' or the end, with '\'
// turned into '/'; at most 65 characters.
std::string system_cnf_boot_path(const char* text) {
  // The search runs on a lowered copy while the name is taken from the original, so its letter
  // case survives; both have the same length, so `at` fits either. "BOOT = cdrom:\SLUS_000.01;1"
  // gives "SLUS_000.01".
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  size_t at = lower.find("cdrom:");
  if (at == std::string::npos) return {};
  at += 6;
  const std::string original(text);
  while (at < original.size() && (original[at] == '/' || original[at] == '\\')) ++at;
  std::string name;
  for (; at < original.size(); ++at) {
    const char c = original[at];
    if (c == '\0' || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ';') break;
    name += c == '\\' ? '/' : c;
    if (name.size() > 64) break;
  }
  return name;
}

}  // namespace

namespace {

// The whole boot executable of the disc (malloc'd), its length and the name
// it was found under; null when there is none.
uint8_t* read_boot_file(const std::string& exe_name, const std::string& disc_path, uint64_t* length,
                        std::string* on_disc_name) {
  if (disc_path.empty()) return nullptr;
  PS1::ISOReader reader;
  if (!reader.Open(disc_path)) return nullptr;

  std::vector<std::string> candidates;
  // A host path gives the bare name, then the name with its parent folder: "/games/EXE/MAIN.EXE"
  // tries "MAIN.EXE", then "EXE/MAIN.EXE".
  if (!exe_name.empty()) {
    candidates.push_back(last_component(exe_name));
    const size_t s = exe_name.find_last_of("/\\");
    // A separator at position 0 has no folder before it, and s - 1 would wrap and search the whole
    // path again.
    if (s != std::string::npos && s != 0) {
      const size_t before = exe_name.find_last_of("/\\", s - 1);
      const size_t from = before == std::string::npos ? 0 : before + 1;
      const std::string dir = exe_name.substr(from, s - from);
      if (!dir.empty()) candidates.push_back(dir + "/" + exe_name.substr(s + 1));
    }
  }
  // Zeroed and read one byte short of its size, so the parser gets NUL-terminated text.
  char cnf[2048] = {};
  if (reader.ReadFile("SYSTEM.CNF", reinterpret_cast<uint8_t*>(cnf), sizeof cnf - 1) > 0) {
    const std::string boot = system_cnf_boot_path(cnf);
    if (!boot.empty()) {
      candidates.push_back(boot);
      if (boot.find('/') != std::string::npos) candidates.push_back(last_component(boot));
    }
  }

  // The first candidate that names a file wins. `chosen` points into `candidates`, which must not
  // change from here on.
  PS1::ISOFileEntry entry;
  const std::string* chosen = nullptr;
  for (const std::string& name : candidates) {
    if (name.empty()) continue;
    PS1::ISOFileEntry e;
    if (reader.FindFile(name, e) && !e.is_directory) {
      entry = e;
      chosen = &name;
      break;
    }
  }
  if (!chosen || entry.size <= 2048 || entry.size > kDiscBootImageMaxBytes) return nullptr;

  uint8_t* whole = static_cast<uint8_t*>(std::malloc(entry.size));
  if (!whole) return nullptr;
  const uint64_t got = reader.ReadFile(*chosen, whole, entry.size);
  // A short read is accepted if at least one byte follows the header, so callers must go by
  // *length.
  if (got < 2049) {
    std::free(whole);
    return nullptr;
  }
  *length = got;
  if (on_disc_name) *on_disc_name = *chosen;
  return whole;
}

// Little-endian whatever the host's byte order or alignment: 00 00 01 80 gives 0x80010000.
uint32_t word_at(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

bool psx_read_disc_boot_entry(const std::string& exe_name, const std::string& disc_path, uint32_t* entry,
                              std::string* on_disc_name) {
  uint64_t got = 0;
  std::string name;
  uint8_t* whole = read_boot_file(exe_name, disc_path, &got, &name);
  if (!whole) return false;
  // The loader picks a file by name and size alone, so the signature is tested here before the
  // entry word is read.
  const bool exe = got >= 0x800 && std::memcmp(whole, "PS-X EXE", 8) == 0;
  if (exe) {
    if (entry) *entry = word_at(whole + 0x10);
    if (on_disc_name) *on_disc_name = name;
  }
  std::free(whole);
  return exe;
}

uint8_t* psx_read_disc_boot_image(const std::string& exe_name, const std::string& disc_path, uint32_t* size,
                                  std::string* on_disc_name) {
  uint64_t got = 0;
  std::string name;
  uint8_t* whole = read_boot_file(exe_name, disc_path, &got, &name);
  if (!whole) return nullptr;
  // The loader returns at least 2049 bytes, so this is at least 1 and cannot wrap.
  const uint32_t text_size = static_cast<uint32_t>(got - 2048);
  uint8_t* text = static_cast<uint8_t*>(std::malloc(text_size));
  if (!text) {
    std::free(whole);
    return nullptr;
  }
  std::memcpy(text, whole + 2048, text_size);
  std::free(whole);
  if (size) *size = text_size;
  if (on_disc_name) *on_disc_name = name;
  return text;
}
