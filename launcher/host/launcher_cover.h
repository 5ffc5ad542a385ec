#pragma once
// The game's box cover fetched from the public cover repository (a build
// setting) with a curl child process, checked to be a real picture and saved
// in the game folder; a background job for the game panel.

#include <cstddef>

// Fetch statuses of a fetch function.
enum LauncherCoverFetch : int {
  kLauncherCoverDownloaded = 0,
  kLauncherCoverNotFound = 1,
  kLauncherCoverFailed = 2,
  kLauncherCoverNoTool = 3,
};
using LauncherCoverFetchFn = int (*)(void* user, const char* address, const char* destination);

// "ABCD-12345" from abcd_123.45, ABCD-12345 or ABCD12345; false otherwise.
bool launcher_cover_serial(const char* text, char out[11]);
bool launcher_cover_url(const char* serial, char* out, size_t size);
bool launcher_cover_tool_available();
int launcher_cover_fetch_curl(void* user, const char* address, const char* destination);
bool launcher_cover_check_file(const char* path, int* width, int* height);
// Result codes 2..8 (see launcher_cover_state_text).
int launcher_cover_fetch_sync(const char* const* serials, int count, const char* destination,
                              LauncherCoverFetchFn fetch, void* user, char out_serial[16]);
bool launcher_cover_job_start(const char* const* serials, int count, const char* destination,
                              LauncherCoverFetchFn fetch, void* user);
int launcher_cover_job_poll(char out_serial[16]);
bool launcher_cover_job_take_finished();
const char* launcher_cover_state_text(int code);

// The repository's base address (the build's KESTRALON_COVER_BASE unless a
// test set another).
const char* launcher_cover_base();
void launcher_cover_set_base(const char* base);
