/* Preloaded (LD_PRELOAD) into every process of the sanitizer run
 * (scripts/asan-demo.sh): a system library a process closes stays mapped until
 * the process ends.
 *
 * Mesa's drivers (swrast_dri.so behind libGLX_mesa, libvulkan_lvp.so behind
 * the Vulkan loader) are closed when the display or the Vulkan instance goes,
 * before LeakSanitizer looks at the heap at exit. The blocks only the driver's
 * own variables still pointed to then look lost, and their allocation stacks
 * end in an address no library holds any more ("<unknown module>"), which no
 * suppression can name. Kept mapped, the driver's variables are searched like
 * every other library's, and a real leak in it still names the library.
 *
 * Only libraries under /usr/lib and /lib stay: the program's own shared
 * objects (compiled overlays, the BIOS module) close as always, so a leak of
 * theirs is still seen and a rebuilt overlay still loads afresh. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <link.h>
#include <string.h>

static int system_library(void *handle) {
  struct link_map *map = NULL;
  if (!handle || dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name) return 0;
  return strncmp(map->l_name, "/usr/lib/", 9) == 0 || strncmp(map->l_name, "/lib/", 5) == 0;
}

int dlclose(void *handle) {
  static int (*next_dlclose)(void *);
  if (system_library(handle)) return 0;
  if (!next_dlclose) next_dlclose = (int (*)(void *))dlsym(RTLD_NEXT, "dlclose");
  return next_dlclose ? next_dlclose(handle) : -1;
}
