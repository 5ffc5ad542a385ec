// The "pfx 1" preset reader: one pass over the text, line by line, with the
// file and built-in shader loaders. No graphics calls: the fuzz target and
// the tests build it alone.
#include "render/gl/pfx_preset.h"

#include <locale.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "base/bounded_file.h"

namespace {

// Turns preset text into a PfxChain: an ordered list of passes, each with its shader text, inputs
// and uniforms. pfx_chain_load_file and pfx_chain_builtin choose the text and the shader loader,
// then both hand over to pfx_chain_parse, which feeds Parser one line at a time. Parser writes
// straight into the caller's chain, and a directive applies to the pass opened last, so line order
// matters. Shader texts are malloc'd by the loader and owned by the chain until pfx_chain_free.
// Parsing resets the chain without freeing it, so a chain that was filled before must be freed
// first.
constexpr psx::BoundedFileKind kPfxFile{"post-effect file", kPfxMaxFileBytes};

// '#' ends a token as well, so a remark may follow a value directly: "scale 2#half" reads 2. NUL
// is in the set so that a token scan stops at the end of the text.
bool is_delim(char c) { return c == '\0' || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '#'; }
bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Copies at most `keep` characters of [b, e) into out (size keep + 1).
void copy_cut(char* out, std::size_t keep, const char* b, const char* e) {
  std::size_t n = static_cast<std::size_t>(e - b);
  if (n > keep) n = keep;
  std::memcpy(out, b, n);
  out[n] = '\0';
}

void set_error(char* error, std::size_t size, const char* fmt, ...) {
  if (!error || size == 0) return;
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(error, size, fmt, ap);
  va_end(ap);
}

// A heap copy of s, or null.
char* heap_copy(const char* s) {
  // Must stay malloc, because the chain releases shader texts with std::free.
  const std::size_t n = std::strlen(s);
  char* out = static_cast<char*>(std::malloc(n + 1));
  if (out) std::memcpy(out, s, n + 1);
  return out;
}

// The line being read: the cursor moves over blanks and tokens, never past
// the line's end (LF or NUL, which is_delim stops at).
struct Line {
  const char* p;
  void skip_blanks() {
    while (is_blank(*p)) ++p;
  }
  // The next token after blanks, cut to `keep` characters; false when the
  // line has none left.
  bool token(char* out, std::size_t keep) {
    skip_blanks();
    // The cursor passes the whole token even when only `keep` characters are stored, so the
    // cut-off tail is not taken for the next token. `out` needs room for keep + 1 characters.
    const char* b = p;
    while (!is_delim(*p)) ++p;
    if (p == b) {
      out[0] = '\0';
      return false;
    }
    copy_cut(out, keep, b, p);
    return true;
  }
};

// With `whole` unset, trailing characters are tolerated ("1.5x" gives 1.5); with it set they are
// refused. *value is left alone on failure.
bool read_number(const char* token, float* value, bool whole) {
  const char* end = token;
  const float v = pfx_strtof(token, &end);
  if (end == token) return false;
  if (whole && *end != '\0') return false;
  *value = v;
  return true;
}

// Searches only the passes below `before`. This lets a new pass be checked for a duplicate without
// matching itself, and limits an input to passes defined earlier.
int find_pass(const PfxChain* c, int before, const char* name) {
  for (int i = 0; i < before; ++i)
    if (std::strcmp(c->passes[i].name, name) == 0) return i;
  return -1;
}

// One parse; the message of a failure goes to msg (200 bytes) and *fail_line.
struct Parser {
  PfxChain* chain;
  PfxLoader loader;
  const char* base_dir;
  char msg[200];
  bool header = false;

  // Always returns false, so a directive can report and stop in one `return fail(...)`.
  bool fail(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(msg, sizeof msg, fmt, ap);
    va_end(ap);
    return false;
  }

  PfxPass* current() { return chain->pass_count > 0 ? &chain->passes[chain->pass_count - 1] : nullptr; }

  // Takes the cursor by value: the caller's position does not move, and pfx_chain_parse finds the
  // line's end itself. True means carry on, false means msg holds the reason.
  bool line(Line ln) {
    ln.skip_blanks();
    const char c = *ln.p;
    // Comes before the header test, so blank lines and remarks may precede "pfx 1". Accepting '\r'
    // here makes an empty CRLF line count as blank.
    if (c == '\n' || c == '\r' || c == '\0' || c == '#') return true;
    char word[32];
    ln.token(word, 31);
    if (!header) {
      char version[16];
      if (std::strcmp(word, "pfx") != 0 || !is_blank(*ln.p) || !ln.token(version, 15) ||
          std::strcmp(version, "1") != 0)
        return fail("expected 'pfx 1' first");
      header = true;
      return true;
    }
    if (std::strcmp(word, "pass") == 0) return pass(ln);
    PfxPass* p = current();
    if (!p) return fail("'%s' outside a pass", word);
    if (std::strcmp(word, "shader") == 0) return shader(ln, p);
    if (std::strcmp(word, "input") == 0) return input(ln, p);
    if (std::strcmp(word, "scale") == 0) {
      char t[32];
      float v = 0.0f;
      // Written as !(v > 0) so that NaN is refused too; v <= 0 would be false for NaN and let it
      // through.
      if (!ln.token(t, 31) || !read_number(t, &v, false) || !(v > 0.0f) || v > 4.0f)
        return fail("scale must be in (0, 4]");
      p->scale = v;
      return true;
    }
    if (std::strcmp(word, "format") == 0)
      return choice(ln, &p->format, "rgba8", "rgba16f", "format must be rgba8 or rgba16f");
    if (std::strcmp(word, "filter") == 0)
      return choice(ln, &p->filter, "linear", "nearest", "filter must be linear or nearest");
    if (std::strcmp(word, "blend") == 0)
      return choice(ln, &p->blend, "replace", "screen", "blend must be replace or screen");
    if (std::strcmp(word, "generated") == 0)
      return choice(ln, &p->generated, "run", "reuse", "generated must be reuse or run");
    if (std::strcmp(word, "uniform") == 0) return uniform(ln, p);
    return fail("unknown directive '%s'", word);
  }

  // Stores 0 for the first word and 1 for the second. A missing argument leaves t empty, which
  // matches neither word and ends in the message. A token cut at 15 characters is still longer
  // than the words passed in, so it cannot match by accident.
  bool choice(Line& ln, int32_t* field, const char* zero, const char* one, const char* message) {
    char t[16];
    ln.token(t, 15);
    if (std::strcmp(t, zero) == 0)
      *field = 0;
    else if (std::strcmp(t, one) == 0)
      *field = 1;
    else
      return fail("%s", message);
    return true;
  }

  bool pass(Line& ln) {
    if (chain->pass_count >= kPfxMaxPasses) return fail("more than %d passes", kPfxMaxPasses);
    // The slot is counted before its name is checked, so a failure leaves a half-filled pass
    // behind; pfx_chain_parse clears that up by freeing the chain.
    const int index = chain->pass_count++;
    PfxPass* p = &chain->passes[index];
    *p = PfxPass{};
    // Zero initialisation would leave a scale of 0, which the scale directive itself refuses.
    p->scale = 1.0f;
    if (!ln.token(p->name, 31)) return fail("pass needs a name");
    if (find_pass(chain, index, p->name) >= 0) return fail("duplicate pass '%s'", p->name);
    return true;
  }

  bool shader(Line& ln, PfxPass* p) {
    if (!is_blank(*ln.p)) return fail("shader needs an argument");
    char arg[512];
    if (!ln.token(arg, 511)) return fail("shader needs an argument");
    char error[160] = {0};
    char* text = loader(arg, base_dir, error, sizeof error);
    if (!text) return fail("%s", error);
    // A repeated shader line replaces the earlier text. The old one is freed only once the new one
    // has loaded, so after a failed load the pass still owns a valid pointer.
    std::free(p->shader);
    p->shader = text;
    return true;
  }

  bool input(Line& ln, PfxPass* p) {
    char sampler[32], source[32];
    if (!ln.token(sampler, 31) || !ln.token(source, 31)) return fail("input <sampler> <source>");
    if (p->input_count >= kPfxMaxInputs) return fail("more than %d inputs", kPfxMaxInputs);
    const int index = static_cast<int>(p - chain->passes);
    int32_t code;
    // The fixed words are tested before pass names, so a pass named "mask" or "previous" cannot be
    // reached by its name.
    if (std::strcmp(source, "source") == 0) {
      code = kPfxSourcePicture;
    } else if (std::strcmp(source, "mask") == 0) {
      code = kPfxSourceMask;
      chain->uses_mask = 1;
    } else if (std::strcmp(source, "source_down") == 0) {
      code = kPfxSourceDown;
    } else if (std::strcmp(source, "depth") == 0) {
      code = kPfxSourceDepth;
      chain->uses_depth = 1;
    } else if (std::strcmp(source, "history") == 0) {
      code = kPfxSourceHistory;
    } else if (std::strcmp(source, "previous") == 0) {
      if (index == 0) return fail("the first pass has no previous");
      // Stored as a plain pass index: in the third pass (index 2), "previous" becomes 1, the same
      // as naming the second pass.
      code = index - 1;
    } else {
      code = find_pass(chain, index, source);
      if (code < 0)
        return fail("unknown input '%s' (source, mask, depth, history, previous or an earlier pass)", source);
    }
    PfxInput& in = p->inputs[p->input_count++];
    std::memcpy(in.sampler, sampler, sizeof in.sampler);
    in.source = code;
    return true;
  }

  bool uniform(Line& ln, PfxPass* p) {
    if (p->uniform_count >= kPfxMaxUniforms) return fail("more than %d uniforms", kPfxMaxUniforms);
    // Built aside and appended only when all its values parsed, so a bad number adds no partial
    // uniform.
    PfxUniform u{};
    if (!ln.token(u.name, 31)) return fail("uniform needs a name");
    char t[32];
    // Stops after four values; a fifth on the line is ignored without an error.
    while (u.count < 4 && ln.token(t, 31)) {
      if (!read_number(t, &u.values[u.count], true)) return fail("bad number '%s'", t);
      ++u.count;
    }
    if (u.count == 0) return fail("uniform '%s' needs 1..4 values", u.name);
    p->uniforms[p->uniform_count++] = u;
    return true;
  }
};

}  // namespace

float pfx_strtof(const char* text, const char** end) {
  // A "C" locale of our own: the process's LC_NUMERIC (a decimal comma in
  // many languages) must not change what a preset means.
  static const locale_t c_locale = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));
  // Stays at `text` when no number is found, which is how read_number recognises a failure. The
  // cast only satisfies the C signature; the text is not written to.
  char* stop = const_cast<char*>(text);
  const float v = c_locale ? strtof_l(text, &stop, c_locale) : std::strtof(text, &stop);
  if (end) *end = stop;
  return v;
}

int pfx_chain_parse(const char* text, const char* name, PfxLoader loader, const char* base_dir, PfxChain* chain,
                    char* error, std::size_t error_size) {
  if (!chain) return 0;
  *chain = PfxChain{};
  copy_cut(chain->name, 31, name ? name : "", (name ? name : "") + std::strlen(name ? name : ""));
  if (error && error_size) error[0] = '\0';
  // Without a loader only built-in shaders can be named, so no file is opened by default.
  Parser parser{chain, loader ? loader : pfx_builtin_only, base_dir ? base_dir : "", {0}};
  int line_no = 0;
  const char* p = text ? text : "";
  bool ok = true;
  while (*p) {
    ++line_no;
    if (!parser.line(Line{p})) {
      ok = false;
      break;
    }
    while (*p && *p != '\n') ++p;
    if (*p == '\n') ++p;
  }
  bool prefixed = true;
  if (ok) {
    if (!parser.header) {
      ok = parser.fail("empty preset");
    } else if (chain->pass_count == 0) {
      ok = parser.fail("no passes");
    } else {
      for (int i = 0; i < chain->pass_count && ok; ++i)
        if (!chain->passes[i].shader) ok = parser.fail("pass '%s' has no shader", chain->passes[i].name);
      PfxPass& last = chain->passes[chain->pass_count - 1];
      if (ok) {
        // The last pass is forced to full scale and "run" whatever the preset says: "scale 0.5"
        // there ends up as 1.
        last.scale = 1.0f;
        last.generated = 0;
      }
      for (int i = 0; i + 1 < chain->pass_count && ok; ++i)
        if (chain->passes[i].blend == 1) ok = parser.fail("pass '%s': only the last pass may blend", chain->passes[i].name);
      prefixed = ok;  // the end checks after the passes carry no line
    }
  }
  if (ok) return 1;
  if (prefixed)
    set_error(error, error_size, "line %d: %s", line_no, parser.msg);
  else
    set_error(error, error_size, "%s", parser.msg);
  pfx_chain_free(chain);
  return 0;
}

char* pfx_builtin_only(const char* argument, const char*, char* error, std::size_t error_size) {
  static const char kPrefix[] = "builtin:";
  const char* arg = argument ? argument : "";
  if (std::strncmp(arg, kPrefix, sizeof kPrefix - 1) != 0) {
    set_error(error, error_size, "built-in presets take built-in shaders only: '%s'", arg);
    return nullptr;
  }
  const char* body = pfx_builtin_shader(arg + sizeof kPrefix - 1);
  if (!body) {
    set_error(error, error_size, "unknown built-in shader '%s'", arg + sizeof kPrefix - 1);
    return nullptr;
  }
  char* out = heap_copy(body);
  if (!out) set_error(error, error_size, "out of memory");
  return out;
}

char* pfx_file_loader(const char* argument, const char* base_dir, char* error, std::size_t error_size) {
  const char* arg = argument ? argument : "";
  if (std::strncmp(arg, "builtin:", 8) == 0) return pfx_builtin_only(arg, base_dir, error, error_size);
  // A preset may be someone else's download: its shader files are the ones
  // beside it, never a path that leads out of its folder.
  namespace fs = std::filesystem;
  const fs::path relative(arg);
  bool inside = !relative.empty() && relative.is_relative();
  // Refuses ".." anywhere in the path, even where it would cancel out, as in "a/../b".
  for (const fs::path& part : relative)
    if (part == "..") inside = false;
  const std::string base = base_dir && *base_dir ? base_dir : ".";
  if (inside && base.size() + 1 + std::strlen(arg) > 1023) inside = false;
  std::string joined;
  if (inside) {
    joined = base + "/" + arg;
    std::error_code ec;
    // Resolves symbolic links on both sides before comparing. With the preset in /p, a link beside
    // it to /q/x gives "../q/x" and is refused. An error in either step sets `rest` to "..", so it
    // counts as outside.
    const fs::path real_base = fs::weakly_canonical(base, ec);
    const fs::path real = ec ? fs::path() : fs::weakly_canonical(joined, ec);
    const fs::path rest = ec ? fs::path("..") : real.lexically_relative(real_base);
    if (rest.empty() || *rest.begin() == "..") inside = false;
  }
  if (!inside) {
    set_error(error, error_size, "shader '%s' is outside the preset's folder", arg);
    return nullptr;
  }
  return pfx_read_file(joined.c_str(), error, error_size);
}

char* pfx_read_file(const char* path, char* error, std::size_t error_size) {
  const char* name = path ? path : "";
  std::uint64_t size = 0;
  std::string why;
  if (!psx::check_bounded_file(name, kPfxFile, &size, &why)) {
    // A file that is there but longer than the limit is "too large"; every
    // other refusal (missing, a folder, a device) cannot be opened.
    std::error_code ec;
    const bool regular = std::filesystem::is_regular_file(name, ec);
    // The !ec test has to come last: on an error file_size returns the largest value, which would
    // otherwise pass for "too large".
    if (regular && std::filesystem::file_size(name, ec) > kPfxMaxFileBytes && !ec)
      set_error(error, error_size, "'%s' too large", name);
    else
      set_error(error, error_size, "cannot open '%s'", name);
    return nullptr;
  }
  std::string bytes;
  if (!psx::read_bounded_file(name, kPfxFile, &bytes, &why)) {
    set_error(error, error_size, "cannot open '%s'", name);
    return nullptr;
  }
  char* out = static_cast<char*>(std::malloc(bytes.size() + 1));
  if (!out) {
    set_error(error, error_size, "out of memory");
    return nullptr;
  }
  std::memcpy(out, bytes.data(), bytes.size());
  out[bytes.size()] = '\0';
  return out;
}

int pfx_chain_load_file(const char* path, PfxChain* chain, char* error, std::size_t error_size) {
  if (!chain) return 0;
  *chain = PfxChain{};
  char* text = pfx_read_file(path, error, error_size);
  if (!text) return 0;
  const char* slash = path ? std::strrchr(path, '/') : nullptr;
  char base[1024] = {0};
  // "presets/a.pfx" gives the folder "presets". A path without a slash leaves base empty, which
  // pfx_file_loader takes as the current folder.
  if (slash) copy_cut(base, 1023, path, slash);
  const int ok = pfx_chain_parse(text, path, pfx_file_loader, base, chain, error, error_size);
  std::free(text);
  return ok;
}

int pfx_chain_builtin(const char* name, PfxChain* chain, char* error, std::size_t error_size) {
  const char* text = nullptr;
  const char* n = name ? name : "";
  if (std::strcmp(n, "bloom") == 0)
    text = BLOOM_PFX;
  else if (std::strcmp(n, "fxaa") == 0)
    text = FXAA_PFX;
  else if (std::strcmp(n, "fxaa_hq") == 0)
    text = FXAA_HQ_PFX;
  if (!text) {
    if (chain) *chain = PfxChain{};
    set_error(error, error_size, "unknown preset '%s'", n);
    return 0;
  }
  return pfx_chain_parse(text, n, pfx_builtin_only, "", chain, error, error_size);
}

// Returns the table's own text, which must not be freed; pfx_builtin_only copies it before a chain
// takes ownership.
const char* pfx_builtin_shader(const char* name) {
  if (!name) return nullptr;
  for (const PfxBuiltinShader& s : k_shaders)
    if (std::strcmp(s.name, name) == 0) return s.body;
  return nullptr;
}

void pfx_chain_free(PfxChain* chain) {
  if (!chain) return;
  // Walks all slots rather than pass_count of them, and nulls each pointer so that a second call
  // does nothing.
  for (PfxPass& p : chain->passes) {
    std::free(p.shader);
    p.shader = nullptr;
  }
  chain->pass_count = 0;
}

// Sets the named uniform wherever it occurs and returns how many were changed, so one declared in
// two passes gives 2 and an unknown name 0. Its declared count is replaced as well, with more than
// four values cut to four.
int pfx_chain_set_uniform(PfxChain* chain, const char* name, int count, const float* values) {
  if (!chain || !name || count < 1 || !values) return 0;
  const int n = count > 4 ? 4 : count;
  int changed = 0;
  for (int i = 0; i < chain->pass_count; ++i) {
    PfxPass& p = chain->passes[i];
    for (int u = 0; u < p.uniform_count; ++u) {
      if (std::strcmp(p.uniforms[u].name, name) != 0) continue;
      p.uniforms[u].count = n;
      for (int k = 0; k < n; ++k) p.uniforms[u].values[k] = values[k];
      ++changed;
    }
  }
  return changed;
}
