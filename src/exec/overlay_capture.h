#pragma once
// Overlay capture, as the run report and the CD-ROM DMA reach it.

#include <cstdint>

// The capture writer queue as one JSON object; its length, or -1 (buf
// emptied) when the buffer is null, the size is 0 or less, or the text does
// not fit.
int overlay_capture_queue_report_json(char* buf, int size);

// ---- What a CD-ROM DMA (or a host write standing for one) tells the capture ----
// Before `length` bytes at RAM offset `address` are overwritten: keeps any
// compiled-code pages in the range that are about to change. Nothing while
// the capture is off.
void overlay_capture_before_dma(uint32_t address, uint32_t length);
// After the bytes landed (`bytes` points at them in RAM): records the range
// as a code-load window once the game has started; an identical repeat load
// is recognised and ignored.
void overlay_capture_on_dma(uint32_t address, uint32_t length, const uint8_t* bytes);
