#pragma once
// The one PNG writer of the run-time (debug captures, input-route
// checkpoints, launcher screenshots and icons): 8-bit RGB or RGBA, filter byte 0 on every row, stored
// (uncompressed) deflate blocks of at most 65,535 bytes in one IDAT chunk,
// so writing a picture needs no compressor and costs one copy.

#include <cstdint>
#include <cstdio>
#include <string>

// Writes one complete PNG of `height` rows of `width` packed RGB pixels (3
// bytes each, red first) to an open file; 1 on success, 0 when a work buffer
// cannot be had or the file's error indicator is set. The caller closes f.
int png_write_channels(std::FILE* f, const uint8_t* rgb, int width, int height);
// The same PNG as bytes in *out; 1 on success, 0 when it cannot be built.
int png_encode_rgb(const uint8_t* rgb, int width, int height, std::string* out);
// The same layout with 8-bit RGBA pixels (4 bytes each, colour type 6).
int png_encode_rgba(const uint8_t* rgba, int width, int height, std::string* out);
// CRC-32 (reflected polynomial 0xEDB88320) as PNG chunks use it.
uint32_t png_crc32(const uint8_t* data, size_t len, uint32_t crc = 0xFFFFFFFFu);
