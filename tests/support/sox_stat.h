#pragma once
// Measuring test audio with sox: its "stat" effect on raw signed 16-bit
// stereo at 44,100 Hz, the two channels mixed to one first (stat reads
// interleaved channels as one stream, which would halve the sample-to-sample
// differences of a centred tone and report its frequency divided by the
// square root of two).

#include <cstdio>
#include <cstdlib>
#include <string>

namespace sox_stat {

// Runs a shell command and returns what it wrote to standard output and
// standard error; the exit status goes to *status.
inline std::string run(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p) {
    if (status) *status = -1;
    return out;
  }
  char buf[4096];
  size_t n = 0;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int rc = pclose(p);
  if (status) *status = rc;
  return out;
}

// The value of one line of `sox ... stat` ("Rough   frequency:" and the
// like), or -1 when the line is missing.
inline double value(const std::string& stat_text, const std::string& label) {
  const size_t at = stat_text.find(label);
  if (at == std::string::npos) return -1.0;
  return std::atof(stat_text.c_str() + at + label.size());
}

// sox's stat of a raw stereo file, mixed to mono.
inline std::string stat_raw_stereo(const std::string& path) {
  return run("sox -t raw -r 44100 -e signed -b 16 -c 2 '" + path + "' -n remix - stat");
}

inline double rough_frequency(const std::string& stat_text) { return value(stat_text, "Rough   frequency:"); }

}  // namespace sox_stat
