// Seam: data shards are not built yet. Nothing arms a recording, so
// g_ds_recording stays 0 and the notes return at once; the store folder is
// only remembered, nothing is read from it or written to it.
#include "core/data_shards.h"

#include <string>

namespace {
std::string s_store_dir;
}

void ds_init(const char* cache_dir, const char* game_id) {
  s_store_dir.clear();
  if (!cache_dir || !*cache_dir || !game_id || !*game_id) return;
  s_store_dir = std::string(cache_dir) + "/" + game_id + "/datashards";
}

const char* ds_store_dir() { return s_store_dir.c_str(); }

int g_ds_recording = 0;

void ds_note_read(uint32_t, int) {}
void ds_note_write(uint32_t, int) {}
void ds_note_dma_write() {}
void ds_note_thread_switch() {}
