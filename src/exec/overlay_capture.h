#pragma once
// Overlay capture, as the run report reads it.

// The capture writer queue as one JSON object; its length, or -1 (buf
// emptied) when the buffer is null, the size is 0 or less, or the text does
// not fit.
int overlay_capture_queue_report_json(char* buf, int size);
