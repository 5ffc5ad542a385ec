// Seam: data shards are not built yet. Nothing arms a recording, so
// g_ds_recording stays 0 and the notes return at once.
#include "core/data_shards.h"

int g_ds_recording = 0;

void ds_note_read(uint32_t, int) {}
void ds_note_write(uint32_t, int) {}
void ds_note_dma_write() {}
void ds_note_thread_switch() {}
