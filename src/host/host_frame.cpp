// Seam: the host frame is not built yet, so no frame has run.
#include "host/host_frame.h"

uint64_t s_frame_count = 0;
