// libFuzzer target: moderation.ini as the launcher loads it; the list it
// accepts is saved and must load back to the same entries and the same file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/fuzz_scratch.h"
#include "launcher/ui/zelvar_moderation.h"

namespace {
std::vector<std::string> entries() {
  std::vector<std::string> out;
  for (int i = 0; i < zelvar_moderation_count(); ++i) {
    char id[40], name[64];
    int level = 0;
    zelvar_moderation_get(i, id, sizeof id, name, sizeof name, &level);
    if (level < 1 || level > 2) std::abort();
    out.push_back(std::string(id) + '\x01' + name + '\x01' + char('0' + level));
  }
  return out;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string dir = fuzz_scratch::folder().string();
  const std::string path = dir + "/moderation.ini";
  if (!fuzz_scratch::write_file(path, data, size)) return 0;
  zelvar_moderation_load(dir.c_str());
  if (zelvar_moderation_count() > kModerationMaxEntries) std::abort();
  char list[10496];
  const size_t total = zelvar_moderation_blocked_list(list, sizeof list);
  if (std::string(list).size() > total) std::abort();
  // Saving writes the ignored entries before the blocked ones.
  std::vector<std::string> before;
  for (char level : {'1', '2'})
    for (const std::string& e : entries())
      if (e.back() == level) before.push_back(e);
  if (zelvar_moderation_save() != 0) std::abort();
  const std::string saved = fuzz_scratch::read_file(path);
  zelvar_moderation_load(dir.c_str());
  if (entries() != before) std::abort();
  if (zelvar_moderation_save() != 0 || fuzz_scratch::read_file(path) != saved) std::abort();
  return 0;
}
