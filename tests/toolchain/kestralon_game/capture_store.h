#pragma once
// The overlay capture store ("kestralon overlay capture v3") as the
// translator reads it. The store comes from outside (whoever can write the
// capture folder), so it is read bounded: a regular file of at most
// kCaptureStoreMaxBytes, nesting at most kCaptureStoreMaxDepth deep, every
// window checked before anything uses it (schema, a RAM address, a size that
// fits the 8 MiB window, bytes that decode to exactly that size, addresses
// inside the window).

#include <cstdint>
#include <string>
#include <vector>

inline constexpr std::size_t kCaptureStoreMaxBytes = 128u << 20;
inline constexpr int kCaptureStoreMaxDepth = 8;

struct CaptureWindow {
  uint32_t start = 0;           // physical address of the first byte
  std::vector<uint8_t> bytes;   // the window and its guard bytes
  uint32_t guard_bytes = 0;
  std::vector<uint32_t> executed;     // physical addresses
  std::vector<uint32_t> entries[3];   // dispatch entries by segment (kuseg, kseg0, kseg1), physical
};

// Parses store text; false with the reason in *error for anything that is not
// a well-formed store (no window is returned then).
bool parse_capture_store(const std::string& text, std::vector<CaptureWindow>* windows, std::string* error);
// Reads and parses the store file (regular files only, size-limited).
bool read_capture_store(const std::string& path, std::vector<CaptureWindow>* windows, std::string* error);
