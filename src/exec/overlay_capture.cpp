// Seam: overlay capture is not built yet. There is no writer queue to
// report: the producer writes nothing and the run report shows {}.
#include "exec/overlay_capture.h"

int overlay_capture_queue_report_json(char* buf, int size) {
  if (buf && size > 0) buf[0] = '\0';
  return -1;
}
