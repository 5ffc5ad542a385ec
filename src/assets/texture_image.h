#pragma once
// The one decoder of HD texture images: recognises PNG, JPEG and WebP from
// the bytes, checks the size limits from the header before any pixel memory
// is committed, and decodes to tightly packed RGBA8. Stateless; any thread.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Encoded images above this are refused; decoded ones never exceed it either.
inline constexpr std::size_t kTextureImageMaxEncoded = 64u * 1024u * 1024u;
inline constexpr std::uint64_t kTextureImageMaxDecoded = 64u * 1024u * 1024u;
inline constexpr int kTextureImageMaxSide = 8192;

enum TextureImageFormat : std::int32_t { kTextureImagePng = 0, kTextureImageJpeg = 1, kTextureImageWebp = 2 };

struct TextureImageProbe {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t format = 0;
};

struct DecodedTextureImage {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint8_t> pixels;  // width * height * 4, RGBA8, top row first
};

// Header only: true with `probe` filled; false with `probe` zeroed and the
// reason in `err`. `budget` is the largest decoded size in bytes the caller
// accepts (never more than kTextureImageMaxDecoded).
bool texture_image_probe(const std::uint8_t* data, std::size_t len, std::uint64_t budget, TextureImageProbe* probe,
                         std::string* err);
// Probes, then decodes. `image` is emptied first and stays empty on failure.
bool texture_image_decode(const std::uint8_t* data, std::size_t len, std::uint64_t budget,
                          DecodedTextureImage* image, std::string* err);
