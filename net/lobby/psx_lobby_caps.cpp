// Match capabilities in JSON. Written compactly in a fixed key order;
// read with a real JSON parser, each key at the level the protocol places
// it, so a key nested deeper (or inside a string) never stands in for a
// top-level one.
#include "net/lobby/psx_lobby_caps.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include <nlohmann/json.hpp>

#include "net/lobby/lobby_json.h"
#include "net/znet/znet_host_ice.h"

namespace {

// Turns a room's match settings and mod packages into JSON text and reads such text back into
// fixed-size records. The two encoders build a std::string first and copy it out only when it fits
// whole, so a caller gets complete text or an empty string. Reading parses the JSON, then clamps,
// blanks or refuses values, and sets valid last. psx_lobby_decode_match_caps puts stricter demands
// on top of psx_lobby_parse_match_caps, and both directions apply the same character checks to
// packages. The two relay preferences are the only state kept between calls.
constexpr size_t kCapsObjectMax = 9614;
// Checked after writing an array and passed as the limit when reading one, so both directions must
// change together.
constexpr size_t kModArrayMax = 8846;
constexpr int kMaxNesting = 8;
int g_relay_via_ice_pref = 1;
int g_relay_host_pref = 1;

// Tells whether a fixed-width field holds a terminator within its width. It must come before any
// call that reads the field as a C string, which would otherwise run past the end.
bool terminated(const char* field, size_t width) { return std::memchr(field, '\0', width) != nullptr; }

// Accepts ASCII letters and digits plus the characters in extra. Bytes from 0x80 up are refused
// even where the locale counts them as letters. Empty text passes, so a caller that needs content
// checks for it separately.
bool in_set(const char* text, const char* extra) {
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p)
    if (!std::isalnum(*p) || *p >= 0x80)
      if (!std::strchr(extra, *p)) return false;
  return true;
}

// Empty text passes here too; the encoder tests the first character itself before it writes a
// fingerprint.
bool hex_only(const char* text) {
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p)
    if (!std::isxdigit(*p)) return false;
  return true;
}





// A strict package string: absent is empty; otherwise a string that fits
// the field whole, else refused.
bool get_pkg_str(const nlohmann::json& o, const char* key, char* out, size_t width) {
  out[0] = '\0';
  const auto it = o.find(key);
  if (it == o.end()) return true;
  if (!it->is_string()) return false;
  const std::string& v = it->get_ref<const std::string&>();
  // The size must stay below the width to leave room for the terminator. An embedded NUL is
  // refused because the C string would end there and silently differ from what was sent.
  if (v.size() >= width || v.find('\0') != std::string::npos) return false;
  std::memcpy(out, v.c_str(), v.size() + 1);
  return true;
}

// Fills one package and reports whether it is acceptable. A false return can leave out partly
// filled, so callers must discard it.
bool parse_one_pkg(const nlohmann::json& o, PsxLobbyModPkg* out) {
  *out = PsxLobbyModPkg{};
  if (!o.is_object()) return false;
  if (!get_pkg_str(o, "id", out->id, sizeof out->id) || !get_pkg_str(o, "ver", out->ver, sizeof out->ver) ||
      !get_pkg_str(o, "name", out->name, sizeof out->name) ||
      !get_pkg_str(o, "feats", out->feats, sizeof out->feats))
    return false;
  out->builtin = uint32_t(lobby_json_bool(o, "builtin", 0));
  const auto size = o.find("size");
  if (size != o.end()) {
    // Negative, fractional and quoted sizes are refused; an absent size stays 0. The value is read
    // as 64 bits so that 4294967296 is rejected below instead of wrapping to 0.
    if (!size->is_number_unsigned()) return false;
    const uint64_t v = size->get<uint64_t>();
    if (v > std::numeric_limits<uint32_t>::max()) return false;
    out->size = uint32_t(v);
  }
  // Only the id must be non-empty. The name has no character check because it is escaped when
  // written, while the other three strings are written as they are.
  return out->id[0] && psx_lobby_json_token_ok(out->id) && psx_lobby_json_token_ok(out->ver) &&
         psx_lobby_json_feats_ok(out->feats);
}

// One bad package rejects the whole array. The size is checked before the loop, so out is never
// indexed past capacity; entries already read stay in out on failure.
int parse_pkg_array(const nlohmann::json& a, PsxLobbyModPkg* out, int capacity) {
  if (!a.is_array() || a.size() > 12 || int(a.size()) > capacity) return -1;
  int n = 0;
  for (const nlohmann::json& o : a) {
    if (!parse_one_pkg(o, &out[n])) return -1;
    ++n;
  }
  return n;
}

void default_caps(PsxLobbyMatchCaps* c) {
  *c = PsxLobbyMatchCaps{};
  c->aspect_num = 4;
  c->aspect_den = 3;
  c->input_delay = 6;
  c->input_prediction = 10;
  c->guest_memcard = 1;
}

}  // namespace

size_t psx_lobby_json_escape(const char* src, char* out, size_t size) {
  if (!out || size == 0) return 0;
  out[0] = '\0';
  // A size of 1 has room only for the terminator, and size - 2 below would wrap to a huge limit.
  if (!src || size < 2) return 0;
  size_t o = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(src); *p; ++p) {
    char piece[2];
    size_t len = 2;
    switch (*p) {
      case '"': piece[0] = '\\'; piece[1] = '"'; break;
      case '\\': piece[0] = '\\'; piece[1] = '\\'; break;
      case '\n': piece[0] = '\\'; piece[1] = 'n'; break;
      case '\r': piece[0] = '\\'; piece[1] = 'r'; break;
      case '\t': piece[0] = '\\'; piece[1] = 't'; break;
      default:
        // This continue belongs to the for loop, so a control character without a short escape is
        // skipped and nothing is copied for it.
        if (*p < 0x20) continue;
        piece[0] = char(*p);
        len = 1;
    }
    // An escape goes in whole or the text ends before it. With size 6 the limit is 4: after abc, a
    // quote needs two places, 3 + 2 exceeds 4, and the result is abc. Stopping, not skipping,
    // keeps the output a prefix of the input.
    if (o + len > size - 2) break;
    std::memcpy(out + o, piece, len);
    o += len;
  }
  out[o] = '\0';
  return o;
}

// The permitted punctuation contains no quote or backslash, which is what lets the package writer
// insert these strings without escaping. Keep that true when adding characters.
bool psx_lobby_json_token_ok(const char* text) { return text && in_set(text, "-./:_"); }
bool psx_lobby_json_feats_ok(const char* text) { return text && in_set(text, "+,-./:=_~"); }

// Stored as 0 or 1 and read at each encode, so a change affects the next capabilities written, not
// text already produced.
void psx_lobby_set_relay_via_ice_pref(int on) { g_relay_via_ice_pref = on ? 1 : 0; }
int psx_lobby_relay_via_ice_pref() { return g_relay_via_ice_pref; }
void psx_lobby_set_relay_host_pref(int on) { g_relay_host_pref = on ? 1 : 0; }
int psx_lobby_relay_host_pref() { return g_relay_host_pref; }

void netplay_bios_format_crc(uint32_t crc, char* out, size_t size) {
  if (!out || size == 0) return;
  // Zero means no CRC and becomes empty text, which netplay_bios_parse_crc reads back as 0.
  if (crc == 0)
    out[0] = '\0';
  else
    std::snprintf(out, size, "%08x", crc);
}

uint32_t netplay_bios_parse_crc(const char* text) {
  if (!text) return 0;
  while (*text == ' ' || *text == '\t') ++text;
  uint32_t v = 0;
  for (int i = 0; i < 8; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // A text shorter than eight digits fails here at its terminator, so the scan from text + 8
    // starts inside the string.
    if (!std::isxdigit(c)) return 0;
    // Each digit shifts the value up four bits: 0000001f gives 1 at the seventh digit, then 1 * 16
    // + 15 = 31.
    v = v * 16 + uint32_t(std::isdigit(c) ? c - '0' : (std::tolower(c) - 'a' + 10));
  }
  for (const char* p = text + 8; *p; ++p)
    if (*p != ' ' && *p != '\t' && *p != '\r' && *p != '\n') return 0;
  return v;
}

int psx_lobby_append_mod_pkg_array(char* out, size_t size, const PsxLobbyModPkg* pkgs, int count) {
  if (!out || size == 0) return 0;
  out[0] = '\0';
  if (count < 0 || count > 12 || (count > 0 && !pkgs)) return 0;
  std::string a = "[";
  for (int i = 0; i < count; ++i) {
    const PsxLobbyModPkg& p = pkgs[i];
    // Termination is tested for all four fields before the character checks and the escape read
    // them.
    if (!terminated(p.id, sizeof p.id) || !terminated(p.ver, sizeof p.ver) || !terminated(p.name, sizeof p.name) ||
        !terminated(p.feats, sizeof p.feats) || !p.id[0] || !psx_lobby_json_token_ok(p.id) ||
        !psx_lobby_json_token_ok(p.ver) || !psx_lobby_json_feats_ok(p.feats))
      return 0;
    // Leaves room for at most 134 escaped characters; a longer name is shortened, not refused.
    char name[136];
    psx_lobby_json_escape(p.name, name, sizeof name);
    if (i) a += ',';
    a += std::string("{\"id\":\"") + p.id + "\",\"ver\":\"" + p.ver + "\",\"name\":\"" + name + "\",\"feats\":\"" +
         p.feats + "\",\"builtin\":" + (p.builtin ? "true" : "false") + ",\"size\":" + std::to_string(p.size) + "}";
  }
  a += ']';
  if (a.size() > kModArrayMax || a.size() + 1 > size) return 0;
  std::memcpy(out, a.c_str(), a.size() + 1);
  return 1;
}

int psx_lobby_parse_mod_pkg_array(const char* array_text, PsxLobbyModPkg* out, int capacity) {
  nlohmann::json a;
  if (!out || !lobby_json_parse(array_text, kModArrayMax, kMaxNesting, &a)) return -1;
  return parse_pkg_array(a, out, capacity);
}

size_t psx_lobby_encode_match_caps(const PsxLobbyMatchCaps* caps, char* out, size_t size) {
  if (!out || size == 0) return 0;
  out[0] = '\0';
  if (!caps || !caps->valid || !terminated(caps->language, sizeof caps->language) ||
      !terminated(caps->session_bios, sizeof caps->session_bios) ||
      !terminated(caps->mod_plan_fp, sizeof caps->mod_plan_fp) || caps->mod_count < 0 || caps->mod_count > 12)
    return 0;
  std::string language;
  // Dropping everything but letters, digits, hyphen and underscore means the value needs no
  // escaping: pt-BR stays as it is, and text with nothing left becomes en.
  for (const char* p = caps->language; *p && language.size() < 15; ++p)
    if (std::isalnum(static_cast<unsigned char>(*p)) || *p == '-' || *p == '_') language += *p;
  if (language.empty()) language = "en";
  char mods[kModArrayMax + 1];
  // An unacceptable package fails the whole encoding. With no packages this yields an empty array
  // and succeeds.
  if (!psx_lobby_append_mod_pkg_array(mods, sizeof mods, caps->mods, caps->mod_count)) return 0;
  const bool openbios = std::strcmp(caps->session_bios, "openbios") == 0;
  const bool retail = std::strcmp(caps->session_bios, "scph1001") == 0;
  char crc[16] = "";
  // A CRC is written only for scph1001; with openbios or an unrecognised name the text stays
  // empty, matching the reader, which ignores it there.
  if (retail) netplay_bios_format_crc(caps->session_bios_crc, crc, sizeof crc);
  auto b = [](int32_t v) { return v ? "true" : "false"; };
  std::string s = ",\"match_caps\":{\"v\":1,\"aspect_num\":" + std::to_string(caps->aspect_num) +
                  ",\"aspect_den\":" + std::to_string(caps->aspect_den) + ",\"turbo_loads\":" + b(caps->turbo_loads) +
                  ",\"bios_hle\":" + b(caps->bios_hle) + ",\"fast_boot\":" + b(caps->fast_boot) +
                  ",\"auto_skip_fmv\":" + b(caps->auto_skip_fmv) + ",\"input_delay\":" +
                  std::to_string(caps->input_delay) + ",\"input_prediction\":" + std::to_string(caps->input_prediction);
  if (caps->relay) {
    s += ",\"relay\":\"host\"";
    // Comes from the local preference and whether host ICE is available now; the relay_via_ice
    // field of caps is not consulted.
    if (g_relay_via_ice_pref && znet_host_ice_available()) s += ",\"relay_via\":\"ice\"";
  }
  s += std::string(",\"force_input_relay\":") + b(caps->force_input_relay) + ",\"force_turn\":" + b(caps->force_turn) +
       ",\"rollback\":" + b(caps->rollback) + ",\"multitap_analog\":" + b(caps->multitap_analog) +
       ",\"guest_memcard\":" + b(caps->guest_memcard) + ",\"guest_memcard_active\":" + b(caps->guest_memcard_active) +
       ",\"language\":\"" + language + "\",\"session_bios\":\"" + (openbios || retail ? caps->session_bios : "") +
       "\",\"session_bios_crc\":\"" + crc + "\"";
  // A non-empty hexadecimal fingerprint is written with the array, even an empty one. Otherwise
  // packages go out with an empty fingerprint, which psx_lobby_parse_match_caps accepts and
  // psx_lobby_decode_match_caps refuses. With neither, both keys are left out.
  if (caps->mod_plan_fp[0] && hex_only(caps->mod_plan_fp))
    s += std::string(",\"mod_plan_fp\":\"") + caps->mod_plan_fp + "\",\"mods\":" + mods;
  else if (caps->mod_count > 0)
    s += std::string(",\"mod_plan_fp\":\"\",\"mods\":") + mods;
  s += '}';
  // The 14 extra characters are the leading comma, the quoted key and its colon, so the limit
  // applies to the object alone, as it does when reading.
  if (s.size() + 1 > size || s.size() > kCapsObjectMax + 14) return 0;
  std::memcpy(out, s.c_str(), s.size() + 1);
  return s.size();
}

int psx_lobby_parse_match_caps(const char* object_text, PsxLobbyMatchCaps* out) {
  if (!out) return -1;
  default_caps(out);
  out->bios_hle = 1;
  nlohmann::json o;
  if (!lobby_json_parse(object_text, kCapsObjectMax, kMaxNesting, &o) || !o.is_object()) return -1;
  out->aspect_num = lobby_json_int(o, "aspect_num", 4);
  out->aspect_den = lobby_json_int(o, "aspect_den", 3);
  out->turbo_loads = lobby_json_bool(o, "turbo_loads", 0);
  out->bios_hle = lobby_json_bool(o, "bios_hle", 1);
  out->fast_boot = lobby_json_bool(o, "fast_boot", 0);
  out->auto_skip_fmv = lobby_json_bool(o, "auto_skip_fmv", 0);
  const int32_t delay = lobby_json_int(o, "input_delay", 6);
  out->input_delay = delay < 0 ? 0 : delay > 20 ? 20 : delay;
  const int32_t pred = lobby_json_int(o, "input_prediction", 10);
  // Held to 2 through 16: 0 and 1 become 2, and 40 becomes 16. The delay above is held to 0
  // through 20.
  out->input_prediction = pred <= 1 ? 2 : pred > 16 ? 16 : pred;
  out->force_input_relay = lobby_json_bool(o, "force_input_relay", 0);
  char word[12];
  lobby_json_str(o, "relay", word, sizeof word);
  out->relay = std::strcmp(word, "host") == 0 ? 1 : 0;
  lobby_json_str(o, "relay_via", word, sizeof word);
  out->relay_via_ice = std::strcmp(word, "ice") == 0 ? 1 : 0;
  out->force_turn = lobby_json_bool(o, "force_turn", 0);
  out->rollback = lobby_json_bool(o, "rollback", 0);
  out->multitap_analog = lobby_json_bool(o, "multitap_analog", 0);
  out->guest_memcard = lobby_json_bool(o, "guest_memcard", 1);
  out->guest_memcard_active = lobby_json_bool(o, "guest_memcard_active", 0);
  lobby_json_str(o, "language", out->language, sizeof out->language);
  lobby_json_str(o, "session_bios", out->session_bios, sizeof out->session_bios);
  lobby_json_str(o, "mod_plan_fp", out->mod_plan_fp, sizeof out->mod_plan_fp);
  // A fingerprint with any other character is blanked and parsing goes on; only the stricter
  // decode turns that into a failure when there are packages.
  if (!hex_only(out->mod_plan_fp)) out->mod_plan_fp[0] = '\0';
  const auto mods = o.find("mods");
  if (mods != o.end()) {
    const int n = parse_pkg_array(*mods, out->mods, 12);
    if (n < 0) {
      out->mod_count = 0;
      // Clears packages read before the bad one, so no partial list remains. valid is still 0 from
      // default_caps.
      std::memset(out->mods, 0, sizeof out->mods);
      return -1;
    }
    out->mod_count = n;
  }
  // Unknown BIOS names are blanked before the CRC is considered, because the CRC counts only
  // beside scph1001.
  if (std::strcmp(out->session_bios, "openbios") != 0 && std::strcmp(out->session_bios, "scph1001") != 0)
    out->session_bios[0] = '\0';
  char crc[16];
  lobby_json_str(o, "session_bios_crc", crc, sizeof crc);
  out->session_bios_crc = std::strcmp(out->session_bios, "scph1001") == 0 ? netplay_bios_parse_crc(crc) : 0;
  out->valid = 1;
  return 0;
}

int psx_lobby_decode_match_caps(const char* object_text, PsxLobbyMatchCaps* out) {
  if (!out) return -1;
  // Works on a local record so that each failure below leaves the caller's copy untouched.
  PsxLobbyMatchCaps caps{};
  if (psx_lobby_parse_match_caps(object_text, &caps) != 0) return -1;
  nlohmann::json o;
  // The text is parsed a second time because the first pass does not report v; a v of 0 is refused
  // like an absent one.
  if (!lobby_json_parse(object_text, kCapsObjectMax, kMaxNesting, &o) || lobby_json_int(o, "v", 0) == 0) return -1;
  if (caps.mod_count > 0 && std::strlen(caps.mod_plan_fp) != 64) return -1;
  *out = caps;
  return 0;
}
