#pragma once
// File output for the crash reports that is safe inside a signal handler:
// only open, write, fsync, close, rename and unlink, into a buffer the caller
// owns. A file is written under a temporary name beside the destination and
// renamed over it when complete, so a reader never sees half a report; on
// any failure the temporary is removed and the destination stays as it was.

#include <cstddef>
#include <cstdint>

struct PsxReportFile {
  int fd = -1;
  bool failed = false;
  char dest[256] = {};
  char tmp[288] = {};
  char* buf = nullptr;  // write buffer (may be null: unbuffered)
  std::size_t cap = 0;
  std::size_t len = 0;
};

// Opens the temporary file of `dest` (relative names are taken in the working
// folder). False when it cannot be created.
bool psx_report_file_open(PsxReportFile* f, const char* dest, char* buf, std::size_t cap);
// Buffered write; a failure marks the file failed.
void psx_report_file_write(PsxReportFile* f, const void* data, std::size_t n);
void psx_report_file_puts(PsxReportFile* f, const char* text);
// Writes out the buffer so that a direct write to f->fd comes after it.
void psx_report_file_flush(PsxReportFile* f);
// Flushes, syncs, closes and renames the file into place; true when the
// destination now holds it. A failed file is removed instead.
bool psx_report_file_commit(PsxReportFile* f);
// Removes the temporary file without touching the destination.
void psx_report_file_abandon(PsxReportFile* f);

// The whole of `data` as the new contents of `dest`, signal-safe.
bool psx_report_file_write_whole(const char* dest, const char* data, std::size_t n);
