// The test suite's run of a fuzz target: its harness, compiled like every
// other test, fed the empty input and then every file of its seed folders
// (sub-folders too, sorted by path), the way libFuzzer reads a corpus
// before it starts mutating. An input that crashes or aborts the harness
// fails the test and is named on stderr. Live fuzzing, which needs the
// clang-built and instrumented tree, is `make fuzz`.
//
//   <target>_replay [-max_len=N] [other libFuzzer options, ignored] SEEDS...
#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <unistd.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace fs = std::filesystem;

namespace {

// The input being run, for the crash handler (which may only write(2)).
char s_current[4096] = "(empty input)";

void write_all(const char* text) {
  size_t left = std::strlen(text);
  while (left > 0) {
    ssize_t n = ::write(2, text, left);
    if (n <= 0) return;
    text += n;
    left -= static_cast<size_t>(n);
  }
}

void on_crash(int sig) {
  write_all("replay: the harness crashed on ");
  write_all(s_current);
  write_all("\n");
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

bool starts_with(const char* s, const char* prefix) {
  return std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  size_t max_len = 0;  // 0: no limit
  std::vector<fs::path> inputs;
  for (int i = 1; i < argc; ++i) {
    if (starts_with(argv[i], "-max_len=")) {
      max_len = std::strtoull(argv[i] + 9, nullptr, 10);
    } else if (argv[i][0] == '-') {
      continue;  // a libFuzzer option that means nothing for a replay
    } else {
      std::error_code ec;
      fs::path root(argv[i]);
      if (fs::is_regular_file(root, ec)) {
        inputs.push_back(root);
      } else if (fs::is_directory(root, ec)) {
        for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
          if (it->is_regular_file(ec)) inputs.push_back(it->path());
        if (ec) {
          std::fprintf(stderr, "replay: cannot list %s: %s\n", argv[i], ec.message().c_str());
          return 1;
        }
      } else {
        std::fprintf(stderr, "replay: no seed folder or file %s\n", argv[i]);
        return 1;
      }
    }
  }
  std::sort(inputs.begin(), inputs.end());

  for (int sig : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL}) std::signal(sig, on_crash);
  if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);

  static const uint8_t kNothing = 0;  // libFuzzer never passes a null pointer
  LLVMFuzzerTestOneInput(&kNothing, 0);
  size_t bytes = 0;
  for (const fs::path& path : inputs) {
    std::snprintf(s_current, sizeof s_current, "%s", path.c_str());
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.eof() && in.fail()) {
      std::fprintf(stderr, "replay: cannot read %s\n", path.c_str());
      return 1;
    }
    // libFuzzer cuts a longer seed to -max_len the same way.
    if (max_len != 0 && data.size() > max_len) data.resize(max_len);
    bytes += data.size();
    LLVMFuzzerTestOneInput(data.empty() ? &kNothing : data.data(), data.size());
  }
  std::printf("replay: %zu inputs (%zu bytes) and the empty input ran cleanly\n", inputs.size(),
              bytes);
  return 0;
}
