#pragma once
// Post-effect presets in the "pfx 1" text format: a chain of full-screen
// shader passes that the OpenGL presentation runs over the picture. The
// parser makes no graphics calls; the chain runner (gpu_gl_renderer_postfx)
// builds the programs and targets.
//
//   pfx 1
//   pass bright
//     shader builtin:bloom_bright     # or a file beside the preset
//     input u_tex source_down
//     scale 0.25
//     format rgba16f
//   pass composite
//     shader builtin:bloom_composite
//     input u_bloom previous
//     blend screen
//
// Numbers are read the same whatever the process's locale (a decimal point,
// never a comma); infinities and NaNs are refused.

#include <cstddef>
#include <cstdint>

constexpr int kPfxMaxPasses = 16;
constexpr int kPfxMaxInputs = 4;
constexpr int kPfxMaxUniforms = 8;
// The largest preset file and shader file read.
constexpr std::size_t kPfxMaxFileBytes = 1048576;

// Input sources (a non-negative value is the index of an earlier pass).
enum : int32_t {
  kPfxSourcePicture = -1,  // "source"
  kPfxSourceMask = -2,     // "mask"
  kPfxSourceDown = -3,     // "source_down"
  kPfxSourceDepth = -4,    // "depth"
  kPfxSourceHistory = -5,  // "history"
};

struct PfxInput {
  char sampler[32];
  int32_t source;
};

struct PfxUniform {
  char name[32];
  int32_t count;  // 1..4
  float values[4];
};

struct PfxPass {
  char name[32];
  char* shader;      // heap text owned by the pass, null until loaded
  float scale;       // target size relative to the picture, (0, 4]
  int32_t format;    // 0 rgba8, 1 rgba16f
  int32_t filter;    // 0 linear, 1 nearest
  int32_t generated; // 0 run, 1 reuse (on generated in-between frames)
  int32_t blend;     // 0 replace, 1 screen
  int32_t input_count;
  int32_t uniform_count;
  PfxInput inputs[kPfxMaxInputs];
  PfxUniform uniforms[kPfxMaxUniforms];
};

struct PfxChain {
  char name[32];
  int32_t pass_count;
  int32_t uses_mask;
  int32_t uses_depth;
  PfxPass passes[kPfxMaxPasses];
};

// Loads the text a `shader` line names: a heap string the caller frees with
// std::free, or null with a message in `error`.
using PfxLoader = char* (*)(const char* argument, const char* base_dir, char* error, std::size_t error_size);

// Parses `text` into *chain (zeroed first; its name is `name`, cut to 31
// characters). `loader` null means pfx_builtin_only. 1 on success; 0 with
// "line N: message" (or a message of the end checks) in `error`, the chain
// left empty.
int pfx_chain_parse(const char* text, const char* name, PfxLoader loader, const char* base_dir,
                    PfxChain* chain, char* error, std::size_t error_size);

// "builtin:NAME" through pfx_builtin_only; anything else a file inside
// base_dir (a relative name whose folders stay inside it, links followed no
// further out), read with pfx_read_file.
char* pfx_file_loader(const char* argument, const char* base_dir, char* error, std::size_t error_size);
// Only "builtin:NAME" for the four built-in shaders.
char* pfx_builtin_only(const char* argument, const char* base_dir, char* error, std::size_t error_size);
// A whole text file of at most kPfxMaxFileBytes (a regular file), NUL-ended
// after the bytes read; null with "cannot open '%s'" or "'%s' too large".
char* pfx_read_file(const char* path, char* error, std::size_t error_size);

// Reads and parses a preset file; its shader files are read from its folder.
int pfx_chain_load_file(const char* path, PfxChain* chain, char* error, std::size_t error_size);
// "bloom", "fxaa" or "fxaa_hq".
int pfx_chain_builtin(const char* name, PfxChain* chain, char* error, std::size_t error_size);
// The body of a built-in shader (not a copy), or null.
const char* pfx_builtin_shader(const char* name);
// Frees every pass's shader text and empties the chain; null is accepted.
void pfx_chain_free(PfxChain* chain);
// Sets every uniform named `name` to `count` values (more than 4 keep 4; a
// count below 1 changes nothing); the number of uniforms changed.
int pfx_chain_set_uniform(PfxChain* chain, const char* name, int count, const float* values);

// A decimal number read the same in every locale, as strtof reads one in the
// "C" locale: *end after the characters used (the text itself when none).
float pfx_strtof(const char* text, const char** end);

// The built-in preset texts and shader bodies.
extern const char* const BLOOM_PFX;
extern const char* const FXAA_PFX;
extern const char* const FXAA_HQ_PFX;
extern const char* const FXAA_FS;
extern const char* const BLOOM_BRIGHT_FS;
extern const char* const BLUR_FS;
extern const char* const BLOOM_COMPOSITE_FS;
struct PfxBuiltinShader {
  const char* name;
  const char* body;
};
extern const PfxBuiltinShader k_shaders[4];
