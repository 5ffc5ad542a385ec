// The FMV replacement folder's files as they come from outside: the first
// byte chooses the movie list (`liste.txt`) or an index file (legacy allowed
// or not, with a module budget from the next byte). Nothing crashes; an
// accepted index holds exactly the signatures and the strictly increasing
// frame table its header promises.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "assets/gpu_fmv_hd_index.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t mode = data[0];
  const uint8_t* body = data + 2;
  const size_t n = size - 2;
  if (mode & 1) {
    for (const std::string& name : fmv_hd_list_names(std::string_view(reinterpret_cast<const char*>(body), n))) {
      if (name.empty() || name[0] == '#' || name == "." || name == ".." ||
          name.find_first_of("/\\:\r\n") != std::string::npos)
        std::abort();
    }
    return 0;
  }
  const uint64_t budget = (mode & 2) ? kFmvHdIndexBudget : static_cast<uint64_t>(data[1]) * 64;
  FmvHdMovie m;
  if (!fmv_hd_parse_index(body, n, (mode & 4) != 0, budget, &m)) return 0;
  const uint64_t cells = static_cast<uint64_t>(m.grid_w) * m.grid_h;
  if (m.frame_count == 0 || m.grid_w < 1 || m.grid_w > 64 || m.grid_h < 1 || m.grid_h > 64) std::abort();
  if (m.signatures.size() != cells * m.frame_count) std::abort();
  if (fmv_hd_movie_bytes(m) > budget) std::abort();
  if (m.legacy != m.frame_table.empty()) std::abort();
  for (size_t i = 1; i < m.frame_table.size(); ++i)
    if (m.frame_table[i] <= m.frame_table[i - 1]) std::abort();
  if (!m.legacy && (m.frame_table.size() != m.frame_count || m.lba_first < 0 || m.lba_first > m.lba_last))
    std::abort();
  return 0;
}
