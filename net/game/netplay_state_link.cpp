/*
 * Keeps one pointer to a table of save-state functions, aimed from the start at a table of stubs,
 * so netplay_state() has a table to return even before anything is installed. The stubs answer 0,
 * an empty string or nothing, and those with output pointers clear them where given, so a caller
 * that ignores the result still reads no stale buffer or reason text.
 */
#include "net/game/netplay_state_link.h"

namespace {

int no() { return 0; }
int no_slot(int) { return 0; }
const char* empty() { return ""; }
uint32_t zero() { return 0; }
void no_integrity(uint32_t* a, uint32_t* b) {
  if (a) *a = 0;
  if (b) *b = 0;
}
void no_configure(const char*, uint32_t, uint32_t, const char*, uint32_t) {}
int no_reason(int, char* reason, std::size_t size) {
  if (reason && size) reason[0] = '\0';
  return 0;
}
int no_read(int, uint8_t** out, std::size_t* len) {
  if (out) *out = nullptr;
  if (len) *len = 0;
  return 0;
}
int no_write(int, const uint8_t*, std::size_t) { return 0; }
int no_blob(const uint8_t*, std::size_t) { return 0; }
int no_validate(const uint8_t*, uint64_t, uint32_t, uint32_t, char* reason, std::size_t size) {
  if (reason && size) reason[0] = '\0';
  return 0;
}

int no_capture(RbeSnapRing*, uint32_t, CPUState*, uint32_t, uint32_t) { return 0; }
int no_save_raw(CPUState*, uint32_t, uint32_t, uint8_t** out, std::size_t* len) {
  if (out) *out = nullptr;
  if (len) *len = 0;
  return 0;
}
int no_load(const uint8_t*, std::size_t, uint32_t, uint32_t, CPUState*) { return 0; }
void nothing() {}

// Filled by position, so the order must follow the fields of NetplayStateLink. Many neighbours
// share a signature, and swapping two of those would still compile.
const NetplayStateLink kNeutral = {no,       empty,       empty,   no_integrity, no_configure, empty, zero,
                                   no_slot,  no_reason,   no_read, no_write,     no_slot,      no_slot, no_blob,
                                   no,       no,          no,      no,           zero,         no_validate,
                                   no_capture, no_save_raw, no_load, zero, zero, nothing};
const NetplayStateLink* s_link = &kNeutral;

}  // namespace

void netplay_state_link_install(const NetplayStateLink* link) { s_link = link ? link : &kNeutral; }
const NetplayStateLink& netplay_state() { return *s_link; }
