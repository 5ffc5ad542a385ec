// The launcher's services that reach the rest of the run-time.
#include "input/memcard.h"
#include "launcher/launcher_model.h"

int zelvarui_memcard_format_file(const char* path) { return (path && *path) ? memcard_format_file(path) : -1; }
