/*
 * Turns a BIOS profile written in TOML into one BiosConfig value. load_bios_config fixes the
 * file's path and project root first, because every relative path in the profile resolves against
 * that root. It then takes the image description and passes the [recompiler] table to the read_
 * helpers, which append their records to the same BiosConfig. Required keys go through toml::find
 * or an explicit null check, and optional ones through find_key, which yields null when the key is
 * absent. The code after a fail call relies on it not returning, so a caller gets a finished value
 * or an exception.
 */
#include "config/bios_profile/bios_config.h"

#include <fmt/format.h>


#include "base/host_resolve.h"
#include "config/config_toml.h"
#include "disc/bios_validation.h"

namespace KestralonV4 {

namespace fs = std::filesystem;
using config_detail::fail;
using config_detail::find_key;
using config_detail::find_table;
using config_detail::hex32;

namespace {

// An optional hexadecimal key: `fallback` when absent.
uint32_t hex32_or(const toml::value& table, const char* key, const std::string& field, uint32_t fallback) {
  // The fallback covers absence only. A key that is present but does not convert still ends in the
  // error from hex32.
  const toml::value* v = find_key(table, key);
  return v ? hex32(*v, field) : fallback;
}

// The result points into the parsed document and is valid only while that document lives. Null
// means the key is absent; an empty array is not null, and the callers' loops then run zero times.
const toml::array* array_or_null(const toml::value& table, const char* key) {
  const toml::value* v = find_key(table, key);
  return v ? &v->as_array() : nullptr;
}

// The key is required, since toml::find throws when it is missing. It must be a TOML integer,
// while addresses in the same entry are hexadecimal strings.
int32_t int32_of(const toml::value& table, const char* key) {
  return static_cast<int32_t>(toml::find(table, key).as_integer());
}

void read_vectors(const toml::value& rec, BiosConfig& bc) {
  if (const toml::array* list = array_or_null(rec, "bios_vectors")) {
    for (const toml::value& e : *list) {
      BiosVectorTable t;
      t.ram_addr = hex32(toml::find(e, "ram_addr"), "bios_vectors.ram_addr");
      t.index_reg = int32_of(e, "index_reg");
      t.table_rom_addr = hex32(toml::find(e, "table_rom_addr"), "bios_vectors.table_rom_addr");
      t.table_count = int32_of(e, "table_count");
      // The one optional key of a vector entry; 0 stands for not given.
      t.table_ram_addr = hex32_or(e, "table_ram_addr", "bios_vectors.table_ram_addr", 0);
      bc.vector_tables.push_back(t);
    }
  }
  if (const toml::array* list = array_or_null(rec, "bios_aliases")) {
    for (const toml::value& e : *list) {
      BiosAlias a;
      a.ram_addr = hex32(toml::find(e, "ram_addr"), "bios_aliases.ram_addr");
      a.target_key = hex32(toml::find(e, "target_key"), "bios_aliases.target_key");
      bc.aliases.push_back(a);
    }
  }
}

void read_address_model(const toml::value& rec, BiosConfig& bc, const std::string& cfg) {
  const toml::value* model = find_table(rec, "address_model");
  if (!model) return;
  // The mask is only checked, never stored. 0x1FFFFFFF clears the top three bits, so 0x80010000
  // and 0xA0010000 both become 0x00010000. A profile that asks for another mapping is refused.
  if (const toml::value* mask = find_key(*model, "normalize_mask")) {
    if (hex32(*mask, "address_model.normalize_mask") != 0x1FFFFFFFu)
      fail(fmt::format("{}: address_model.normalize_mask must be 0x1FFFFFFF", cfg));
  }
  const toml::array* copies = array_or_null(*model, "copy");
  if (!copies) return;
  for (const toml::value& e : *copies) {
    BiosAddrCopy c;
    c.name = toml::find(e, "name").as_string().str;
    c.rom_lo = hex32(toml::find(e, "rom_lo"), "address_model.copy.rom_lo");
    c.rom_hi = hex32(toml::find(e, "rom_hi"), "address_model.copy.rom_hi");
    c.ram_lo = hex32(toml::find(e, "ram_lo"), "address_model.copy.ram_lo");
    c.runtime_base = hex32(toml::find(e, "runtime_base"), "address_model.copy.runtime_base");
    const std::string key = toml::find(e, "dispatch_key").as_string().str;
    // There is no default here, and the comparison is exact, so "RAM" is refused as well as an
    // unknown word.
    if (key == "ram") {
      c.dispatch_from_ram = true;
    } else if (key == "rom") {
      c.dispatch_from_ram = false;
    } else {
      fail(fmt::format("{}: address_model.copy '{}': dispatch_key must be \"ram\" or \"rom\", got '{}'", cfg, c.name,
                       key));
    }
    // Without the key, the default of BiosAddrCopy stays in force.
    if (const toml::value* kb = find_key(e, "kernel_bless")) c.kernel_bless = kb->as_boolean();
    bc.addr_copies.push_back(c);
  }
}

void read_install_slots(const toml::value& rec, BiosConfig& bc, const std::string& cfg) {
  const toml::array* slots = array_or_null(rec, "install_slots");
  if (!slots) return;
  for (const toml::value& e : *slots) {
    BiosInstallSlot s;
    s.ram_addr = hex32(toml::find(e, "ram_addr"), "install_slots.ram_addr");
    // The fallback is decimal 16, but a written value is read as hexadecimal: "10" gives 16 and
    // "16" gives 22.
    s.len = hex32_or(e, "len", "install_slots.len", 16);
    const toml::value* resume = find_key(e, "resume");
    // A slot without the key behaves as if "jalr" were written and gets code 0; the other two
    // words map to 1 and 2.
    const std::string word = resume ? resume->as_string().str : std::string("jalr");
    if (word == "jalr") {
      s.resume = 0;
    } else if (word == "fallthrough") {
      s.resume = 1;
    } else if (word == "none") {
      s.resume = 2;
    } else {
      fail(fmt::format("{}: install_slots 0x{:08X}: resume must be \"jalr\", \"fallthrough\" or \"none\", got '{}'",
                       cfg, s.ram_addr, word));
    }
    bc.install_slots.push_back(s);
  }
}

}  // namespace

BiosConfig load_bios_config(const fs::path& path) {
  BiosConfig bc;
  bc.config_path = path.has_root_directory() ? path : fs::absolute(path);
  const std::string cfg = bc.config_path.string();

  std::error_code ec;
  const fs::file_status status = fs::status(bc.config_path, ec);
  // Any error while querying the status is also reported as a missing file, not just a path that
  // does not exist.
  if (ec || status.type() == fs::file_type::not_found || status.type() == fs::file_type::none)
    fail(fmt::format("config file not found: {}", cfg));
  bc.project_root = find_project_root(bc.config_path);

  // Outside input: a regular file of bounded size, UTF-8, bounded nesting.
  std::string text, why;
  if (!config_detail::read_file_text(bc.config_path, text, &why))
    fail(fmt::format("config file could not be read: {}: {}", cfg, why));
  const toml::value doc = config_detail::parse_config_text(text, cfg);

  // The mere presence of the key is enough, even with an empty table.
  if (find_key(doc, "runtime"))
    fail(fmt::format(
        "{}: a BIOS profile has no [runtime] block \u2014 it describes an image, not a preference. Runtime options "
        "belong in game.toml / settings.toml. (The BIOS-dependent HLE gating is expressed by "
        "[recompiler.runtime_exports]: shell_entry_phys enables the boot-skip, deliver_event_ret enables the "
        "kernel-call HLE tier.)",
        cfg));

  const toml::value* prog = find_table(doc, "program");
  // [program] wins when both tables exist. The same holds for 'rom' over 'exe' below.
  if (!prog) prog = find_table(doc, "game");
  if (!prog) fail(fmt::format("{}: missing [program] (or [game]) block", cfg));
  const toml::value* image_text = find_key(*prog, "rom");
  if (!image_text) image_text = find_key(*prog, "exe");
  if (!image_text) fail(fmt::format("{}: [program] missing 'rom' or 'exe' field", cfg));
  const std::string image = image_text->as_string().str;
  bc.rom_path = resolve_bios_rom(host_resolve(bc.project_root, image));

  bc.name = toml::find(*prog, "name").as_string().str;
  if (const toml::value* v = find_key(*prog, "id")) bc.id = v->as_string().str;
  bc.load_address = hex32(toml::find(*prog, "load_address"), "program.load_address");
  // load_address has to be read first, because it is the entry point of a profile that names none.
  bc.entry_pc = hex32_or(*prog, "entry_pc", "program.entry_pc", bc.load_address);
  bc.text_size = hex32(toml::find(*prog, "text_size"), "program.text_size");
  if (const toml::value* im = find_table(*prog, "image")) {
    if (const toml::value* v = find_key(*im, "sha256")) bc.image_sha256 = v->as_string().str;
    if (const toml::value* v = find_key(*im, "redistributable")) bc.redistributable = v->as_boolean();
  }

  const toml::value* rec = find_table(doc, "recompiler");
  if (!rec) fail(fmt::format("{}: missing [recompiler] block", cfg));
  const toml::value* seeds = find_key(*rec, "seeds");
  if (!seeds) fail(fmt::format("{}: [recompiler] missing 'seeds' field", cfg));
  bc.seeds_path = host_resolve(bc.project_root, seeds->as_string().str);
  const toml::value* out_dir = find_key(*rec, "out_dir");
  bc.out_dir = host_resolve(bc.project_root, out_dir ? out_dir->as_string().str : std::string("generated"));
  if (const toml::value* v = find_key(*rec, "strict")) bc.strict = v->as_boolean();
  const toml::value* stem = find_key(*rec, "out_stem");
  // The stem comes from the path as written in the profile, not from rom_path, so the result of
  // resolve_bios_rom has no influence on it. For example, "images/Sample.BIN" gives "Sample".
  bc.out_stem = stem ? stem->as_string().str : derive_out_stem(fs::path(image).filename().string());
  read_vectors(*rec, bc);
  read_address_model(*rec, bc, cfg);
  read_install_slots(*rec, bc, cfg);
  if (const toml::value* ex = find_table(*rec, "runtime_exports")) {
    // For both exports 0 means not given, so a written "0" has the same effect as leaving the key
    // out.
    bc.shell_entry_phys = hex32_or(*ex, "shell_entry_phys", "runtime_exports.shell_entry_phys", 0);
    bc.deliver_event_ret = hex32_or(*ex, "deliver_event_ret", "runtime_exports.deliver_event_ret", 0);
  }
  return bc;
}

}  // namespace KestralonV4
