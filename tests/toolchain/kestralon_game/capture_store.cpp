/*
 * Turns the text of a capture store into checked CaptureWindow records, or fails with a reason in
 * *error. Control narrows step by step: a bounded file read, a depth scan over the raw text, the
 * JSON parse, then a field-by-field check of each window. Within a window the load address and
 * size come first, because the address lists are tested against the range they give. The first bad
 * window fails the whole store.
 */
#include "capture_store.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/bounded_file.h"

namespace {

using nlohmann::json;

constexpr psx::BoundedFileKind kStoreFile{"overlay capture store", kCaptureStoreMaxBytes};
constexpr uint32_t kRamWindow = 0x800000;

// The deepest nesting of arrays and objects, strings skipped; stops counting
// past the limit.
int nesting_depth(const std::string& text) {
  int depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      // The character after a backslash is skipped whatever it is, so \" stays inside the string
      // while the quote in \\" ends it.
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
      if (deepest > kCaptureStoreMaxDepth) return deepest;
    } else if (c == ']' || c == '}') {
      // Kinds of bracket are not matched and depth may fall below zero; malformed text is left for
      // the JSON parser to refuse.
      --depth;
    }
  }
  return deepest;
}

bool hex_address(const json& v, uint32_t* out) {
  if (!v.is_string()) return false;
  const std::string& s = v.get_ref<const std::string&>();
  // Exactly eight digits after the prefix, so the shifts below fill 32 bits and cannot overflow.
  if (s.size() != 10 || s[0] != '0' || (s[1] != 'x' && s[1] != 'X')) return false;
  uint32_t n = 0;
  for (std::size_t i = 2; i < s.size(); ++i) {
    const char c = s[i];
    uint32_t d;
    if (c >= '0' && c <= '9') d = static_cast<uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f') d = static_cast<uint32_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') d = static_cast<uint32_t>(c - 'A' + 10);
    else return false;
    n = (n << 4) | d;
  }
  *out = n;
  return true;
}

int b64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Strict base64: no whitespace, and '=' only in the last two places of the final group. "QUI="
// gives the values 16, 20, 8 and 0, so n is 0x414200; with one pad the bytes 0x41 and 0x42 are
// kept.
bool decode_b64(const std::string& s, std::vector<uint8_t>* out) {
  if (s.size() % 4 != 0) return false;
  out->clear();
  out->reserve(s.size() / 4 * 3);
  for (std::size_t i = 0; i < s.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = s[i + static_cast<std::size_t>(k)];
      if (c == '=' && i + 4 == s.size() && k >= 2) {
        v[k] = 0;
        ++pad;
        continue;
      }
      // Refuses a data character after padding, as in "QQ=A".
      if (pad) return false;
      v[k] = b64_value(c);
      if (v[k] < 0) return false;
    }
    const uint32_t n = (uint32_t(v[0]) << 18) | (uint32_t(v[1]) << 12) | (uint32_t(v[2]) << 6) | uint32_t(v[3]);
    out->push_back(static_cast<uint8_t>(n >> 16));
    if (pad < 2) out->push_back(static_cast<uint8_t>(n >> 8));
    if (pad < 1) out->push_back(static_cast<uint8_t>(n));
  }
  return true;
}

// A list of "0x%08X" addresses, each with `segment` in its top three bits
// and its word inside [start, end), as physical addresses.
bool address_list(const json& w, const char* key, uint32_t segment, uint32_t start, uint32_t end,
                  std::vector<uint32_t>* out, std::string* error) {
  const auto it = w.find(key);
  if (it == w.end() || !it->is_array()) {
    *error = std::string("window without the list ") + key;
    return false;
  }
  for (const json& v : *it) {
    uint32_t a;
    if (!hex_address(v, &a) || (a & 0xE0000000u) != segment || (a & 3u)) {
      *error = std::string("bad address in ") + key;
      return false;
    }
    // Dropping the top three bits leaves the physical address: 0xA0010004 becomes 0x00010004.
    const uint32_t p = a & 0x1FFFFFFFu;
    if (p < start || p >= end) {
      *error = std::string("address outside its window in ") + key;
      return false;
    }
    out->push_back(p);
  }
  // Callers get ascending addresses without duplicates, whatever order the store lists them in.
  std::sort(out->begin(), out->end());
  out->erase(std::unique(out->begin(), out->end()), out->end());
  return true;
}

bool read_window(const json& w, CaptureWindow* out, std::string* error) {
  if (!w.is_object()) {
    *error = "window is not an object";
    return false;
  }
  const auto schema = w.find("schema");
  if (schema == w.end() || !schema->is_string() ||
      schema->get_ref<const std::string&>() != "kestralon overlay capture v3") {
    *error = "window of another schema";
    return false;
  }
  uint32_t load = 0;
  const auto la = w.find("load_addr");
  // Accepts only a 4096-byte aligned address in the first 8 MiB of kseg0; "0x80010000" gives a
  // start of 0x10000.
  if (la == w.end() || !hex_address(*la, &load) || (load & 0xFF800000u) != 0x80000000u || (load & 0xFFFu)) {
    *error = "bad load_addr";
    return false;
  }
  const auto size = w.find("size");
  const auto guard = w.find("guard_bytes");
  const auto b64 = w.find("bytes_b64");
  // Negative and fractional numbers fail the unsigned test, so the conversions below cannot change
  // a value.
  if (size == w.end() || !size->is_number_unsigned() || guard == w.end() || !guard->is_number_unsigned() ||
      b64 == w.end() || !b64->is_string()) {
    *error = "window without size, guard_bytes or bytes_b64";
    return false;
  }
  const uint64_t n = size->get<uint64_t>();
  const uint64_t g = guard->get<uint64_t>();
  out->start = load & 0x7FFFFFu;
  // The size counts the guard bytes, and what remains must be one or more whole 4096-byte blocks:
  // 4100 with a guard of 4 passes, 4100 with 0 does not. The sum is done in 64 bits.
  if (n == 0 || n > kRamWindow || out->start + n > kRamWindow || (g != 0 && g != 4) || g >= n || (n - g) % 4096) {
    *error = "bad window size";
    return false;
  }
  out->guard_bytes = static_cast<uint32_t>(g);
  if (!decode_b64(b64->get_ref<const std::string&>(), &out->bytes) || out->bytes.size() != n) {
    *error = "bytes_b64 does not decode to the window size";
    return false;
  }
  // The guard bytes lie past this end, so no listed address may point into them.
  const uint32_t end = out->start + static_cast<uint32_t>(n - g);
  if (!address_list(w, "executed_pcs", 0x80000000u, out->start, end, &out->executed, error)) return false;
  std::vector<uint32_t> entries;
  if (!address_list(w, "dispatch_entry_pcs", 0x80000000u, out->start, end, &entries, error)) return false;
  const auto segs = w.find("dispatch_entry_segments");
  if (segs == w.end() || !segs->is_object()) {
    *error = "window without dispatch_entry_segments";
    return false;
  }
  // Both tables share the index order of CaptureWindow::entries. Since addresses are stored as
  // physical, that index is all that still tells the segment.
  static const char* const kNames[3] = {"kuseg", "kseg0", "kseg1"};
  static const uint32_t kSegs[3] = {0, 0x80000000u, 0xA0000000u};
  for (int s = 0; s < 3; ++s)
    if (!address_list(*segs, kNames[s], kSegs[s], out->start, end, &out->entries[s], error)) return false;
  return true;
}

}  // namespace

bool parse_capture_store(const std::string& text, std::vector<CaptureWindow>* windows, std::string* error) {
  windows->clear();
  if (nesting_depth(text) > kCaptureStoreMaxDepth) {
    *error = "nested too deeply";
    return false;
  }
  // With exceptions turned off, a syntax error comes back as a discarded value.
  const json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_array()) {
    *error = "not a JSON array";
    return false;
  }
  // Windows gather in a local list, so a failure partway leaves *windows empty. An empty array
  // succeeds with no windows.
  std::vector<CaptureWindow> out;
  for (const json& w : doc) {
    CaptureWindow win;
    if (!read_window(w, &win, error)) return false;
    out.push_back(std::move(win));
  }
  *windows = std::move(out);
  return true;
}

bool read_capture_store(const std::string& path, std::vector<CaptureWindow>* windows, std::string* error) {
  std::string text;
  if (!psx::read_bounded_file(path, kStoreFile, &text, error)) return false;
  return parse_capture_store(text, windows, error);
}
