// A translation table as it comes from outside (a TOML file of the
// translations folder), read for a language that is on or off (the first
// byte's lowest bit picks; the whole text is the file); then its entries'
// texts through the Shift-JIS encoders. Nothing crashes; every record kept
// passes the checks the tables promise. One reading per input: the TOML
// parser is most of the cost.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "assets/text_xlate_sjis.h"
#include "assets/text_xlate_tables.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const char* lang : {size && (data[0] & 1) ? "fr" : "jp"}) {
    const bool on = lang[0] == 'f';
    XlateFileTables t;
    if (!text_xlate_parse_file(text, lang, on, 64, &t)) {
      if (t.records() != 0) std::abort();
      continue;
    }
    if (t.records() > 64 || (!on && (t.glyph_labels.size() + t.vram_patches.size() + t.msg_seps.size()) != 0))
      std::abort();
    std::vector<uint8_t> out;
    for (const XlateFileEntry& e : t.entries) {
      if (e.src.empty() || e.entry.text.empty() ||
          e.hash != text_xlate_source_hash(e.src.data(), e.src.size()))
        std::abort();
      sj_transcode_order(e.entry.text, false, &out);
      sj_encode_inplace(e.entry.text, &out);
      if (out.size() % 2) std::abort();
    }
    for (const GlyphLabel& g : t.glyph_labels) {
      if (g.addr == 0 || g.width == 0 || g.width < g.src.size() || g.text.empty()) std::abort();
      sj_encode_label(g.text, g.width & ~1u, &out);
      if (out.size() != (g.width & ~1u)) std::abort();
    }
    for (const VramPatch& p : t.vram_patches) {
      const size_t n = static_cast<size_t>(p.w) * static_cast<size_t>(p.h);
      if (p.x < 0 || p.y < 0 || p.w < 1 || p.h < 1 || p.x + p.w > 1024 || p.y + p.h > 512 || p.src.size() != n ||
          p.dst.size() != n)
        std::abort();
    }
    for (const NulSep& s : t.msg_seps)
      if (s.addr == 0) std::abort();
  }
  return 0;
}
