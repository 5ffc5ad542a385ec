#pragma once
// The mod package store: the records read from each package version's
// manifest.toml, the store of bundled and installed versions with its
// archive installer, the player's selections (state.toml), and the resolver
// that turns the selections, for one game executable and disc, into the
// content plan with its fingerprint.
//
// Everything here is a plain value: records refer to each other by id
// strings, and whole stores are copied freely (the runtime keeps copies).
// Nothing is locked; a store is used by one thread at a time.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace KestralonV4 {

// ---- Enumerations (the stored values; manifests use the names) ---------------------

enum class ModChannel : uint32_t { stable = 0, experimental = 1, developer = 2 };
enum class ModPackageOrigin : uint32_t { bundled = 0, installed = 1 };
enum class ModPatchTarget : uint32_t { main_exe = 0, disc_raw = 1, disc_user = 2 };
enum class ModValueEncoding : uint32_t { u8 = 0, u16le = 1, u32le = 2, mips_lui_ori_u32 = 3 };
enum class ModIntegerPredicateOp : uint32_t { eq = 0, ne = 1, lt = 2, le = 3, gt = 4, ge = 5 };
enum class ModOptionType : uint32_t { boolean = 0, choice = 1, integer = 2, decimal = 3, binding = 4 };
enum class ModDisplayContext : uint32_t { any = 0, offline = 1, online = 2 };
enum class ModConstraintKind : uint32_t { ordered_integer = 0, requires_feature = 1, distinct_values = 2 };
enum class ModOrderDirection : uint32_t { nondecreasing = 0, nonincreasing = 1 };

// Width in bytes of an encoded value, and the largest value it holds.
uint32_t mod_encoding_width(ModValueEncoding encoding);
uint64_t mod_encoding_max(ModValueEncoding encoding);

// ---- Package records ----------------------------------------------------------------

struct ModAuthorLink {
  std::string name;
  std::string url;
};

struct ModTarget {
  std::string game_id;
  std::string exe_sha256;
  std::string disc_sha256;
};

struct ModRequirement {
  std::string id;
  std::string version = "*";
};

struct ModFeature {
  std::string id;
  std::string name;
  std::string author;
  std::string description;
  std::string group = "General";
  ModChannel channel = ModChannel::stable;
  bool default_enabled = false;
  bool hidden = false;
  bool implicit = false;  // the "legacy" feature of a package without [[feature]]
  bool quick = false;
  bool host_only = false;  // owns a plugin whose netplay role is host_only
  bool vsync_off = false;
};

struct ModChoice {
  std::string value;
  std::string label;
};

struct ModOption {
  std::string feature;
  std::string id;
  std::string label;
  std::string description;
  std::string group = "General";
  ModOptionType type = ModOptionType::boolean;
  std::string default_value;
  int64_t min = 0;
  int64_t max = 0;
  int64_t step = 1;
  bool slider = false;
  bool allow_wheel = false;
  int64_t display_divisor = 1;
  std::vector<ModChoice> choices;
  std::string disabled_by;
  ModDisplayContext display_context = ModDisplayContext::any;
};

struct ModConstraint {
  std::string feature;
  ModConstraintKind kind = ModConstraintKind::ordered_integer;
  ModOrderDirection direction = ModOrderDirection::nondecreasing;
  std::vector<std::string> options;
  std::string requires_feature;
  std::string requires_option;
  std::string requires_value;
};

struct ModFeatureRequirement {
  std::string feature;
  std::string package;
  std::string version = "*";
  std::string requires_feature;
  std::map<std::string, std::string> conditions;
};

struct ModPatchField {
  int64_t offset = 0;
  std::vector<uint8_t> replace;
  std::string option;
  ModValueEncoding encoding = ModValueEncoding::u8;
  int64_t addend = 0;
};

struct ModPatch {
  std::string feature;
  ModPatchTarget target = ModPatchTarget::main_exe;
  int64_t address = 0;
  std::vector<uint8_t> expected;
  std::vector<uint8_t> replace;
  std::string replace_from_option;
  ModValueEncoding encoding = ModValueEncoding::u8;
  int64_t replace_from_offset = 0;
  int64_t addend = 0;
  bool omit_when_default = false;
  std::string when_option;
  std::string when_value;
  std::map<std::string, std::string> conditions;
  bool has_when_integer = false;
  std::string when_integer_option;
  ModIntegerPredicateOp when_integer_op = ModIntegerPredicateOp::eq;
  int64_t when_integer_value = 0;
  std::vector<ModPatchField> fields;
  int64_t order = 0;
};

struct ModOverlay {
  std::string feature;
  ModPatchTarget target = ModPatchTarget::disc_raw;
  int64_t offset = 0;
  std::filesystem::path file;
  std::string resource;
  int64_t resource_offset = 0;
  std::string sha256;
  std::string expected_sha256;
  uint64_t size = 0;
  std::map<std::string, std::string> conditions;
  bool has_when_feature = false;
  std::string when_feature_package;
  std::string when_feature_id;
  bool when_feature_enabled = true;
  int64_t order = 0;
};

struct ModPlugin {
  std::string feature;
  std::string id;
  std::map<std::string, std::string> conditions;
  int64_t order = 0;
  bool local_view = false;
  bool input = false;
  bool host_output = false;
  bool host_only = false;
};

struct ModResource {
  std::string feature;
  std::map<std::string, std::string> conditions;
  std::string id;
  std::string label;
  std::string description;
  std::string file_patterns;
  std::string file_description;
  std::string texture_game_id;
  std::string format = "file";
  bool required = false;
  int64_t size = 0;
  std::string sha256;
  std::string shared_source;
  bool input_only = false;
  bool hidden = false;
  std::string default_path;
};

// The most a derived disc may hold: a full CD (100 minutes, 450,000 raw
// sectors of 2352 bytes). A manifest that declares more is refused, and the
// decoder is never let write past the declared size.
inline constexpr int64_t kModMaxDerivedDiscBytes = int64_t{450000} * 2352;

struct ModDerivedDisc {
  std::string kind = "vcdiff";
  std::filesystem::path patch;
  std::string patch_sha256;
  int64_t output_size = 0;
  std::string output_sha256;
  std::string when_option;
  std::string when_value;
  std::map<std::string, std::string> conditions;
};

// One package version as its manifest describes it.
struct ModPackage {
  uint32_t format_version = 0;
  std::string id;
  std::string version;
  std::string name;
  std::string author;
  std::vector<ModAuthorLink> author_links;
  std::string description;
  std::string license;
  std::string source_name;
  std::string source_url;
  std::string resolver = "declarative";
  std::string prepare;
  std::string save_compatibility = "shared";
  ModChannel channel = ModChannel::stable;
  ModPackageOrigin origin = ModPackageOrigin::installed;
  std::filesystem::path directory;
  std::vector<ModTarget> targets;
  std::vector<ModRequirement> dependencies;
  std::vector<std::string> conflicts;
  std::vector<std::string> disables;
  std::vector<ModFeature> features;
  std::vector<ModOption> options;
  std::vector<ModConstraint> constraints;
  std::vector<ModFeatureRequirement> requirements;
  std::vector<ModPatch> patches;
  std::vector<ModOverlay> overlays;
  std::vector<ModPlugin> plugins;
  std::vector<ModResource> resources;
  std::vector<ModDerivedDisc> derived_discs;
};

struct SemVer {
  int64_t major = 0;
  int64_t minor = 0;
  int64_t patch = 0;
  std::string prerelease;
  bool valid = false;
};

// ---- Selections -------------------------------------------------------------------------

struct ModFeatureSelection {
  bool enabled = false;
  bool enabled_set = false;  // enabled was chosen; else the manifest default applies
  std::map<std::string, std::string> values;
  std::map<std::string, std::string> resources;
};

struct ModSelection {
  bool enabled = false;  // package level: only for a package without [[feature]]
  std::string version;   // empty: the newest installed version
  std::map<std::string, std::string> values;
  std::map<std::string, ModFeatureSelection> features;
};

// ---- The content plan ---------------------------------------------------------------------

struct ModResolution {
  struct Write {
    struct Field {
      uint64_t offset = 0;
      std::vector<uint8_t> bytes;
    };
    ModPatchTarget target = ModPatchTarget::main_exe;
    uint64_t address = 0;
    std::vector<uint8_t> expected;
    std::vector<uint8_t> replacement;  // a whole write; empty for a sparse one
    std::vector<Field> fields;         // a sparse write
    std::string package;
    std::string feature;
  };
  struct Overlay {
    ModPatchTarget target = ModPatchTarget::disc_raw;
    uint64_t offset = 0;
    std::vector<uint8_t> payload;
    std::string sha256;
    std::string expected_sha256;
    std::string package;
    std::string feature;
  };
  struct DerivedDisc {
    std::string kind;
    std::filesystem::path patch;
    std::string patch_sha256;
    uint64_t output_size = 0;
    std::string output_sha256;
    std::string package;
  };
  struct Plugin {
    std::string id;
    std::string package;
    std::string feature;
    bool local_view = false;
    bool input = false;
    bool host_output = false;
    bool host_only = false;
  };
  struct Resource {
    std::string package;
    std::string feature;
    std::string id;
    std::filesystem::path path;
    std::string format;
    std::string sha256;
    std::shared_ptr<const std::vector<uint8_t>> data;
  };
  struct Diagnostic {
    std::string message;
    std::string location;
    std::string package;
    std::string feature;
    std::string other_package;
    std::string other_feature;
  };
  struct ImplicitFeature {
    std::string package;
    std::string feature;
    std::string required_by_package;
    std::string required_by_feature;
  };

  bool ok = false;
  std::string fingerprint;
  std::vector<const ModPackage*> packages;
  std::vector<Write> writes;
  std::vector<Overlay> overlays;
  std::vector<DerivedDisc> derived_discs;
  std::vector<Plugin> plugins;
  std::vector<Resource> resources;
  std::vector<Diagnostic> diagnostics;
  std::vector<ImplicitFeature> implicit_features;
  std::map<std::string, ModSelection> selections;
  std::vector<std::string> errors;
};

// ---- Value tests ------------------------------------------------------------------------

// 1 to 96 of a-z 0-9 - . _, not beginning or ending with '.'.
bool valid_id(const std::string& text);
// 64 lower-case hexadecimal digits.
bool valid_sha256(const std::string& text);
// major.minor.patch with an optional pre-release after the first '-' (made
// of 0-9 A-Z a-z . - without "..", so a version is one path component).
SemVer parse_semver(const std::string& text);
// A decimal signed 64-bit integer written exactly as "%ld" prints it.
bool parse_canonical_int64(const std::string& text, int64_t& value);
// Pairs of hex digits; blanks and underscores are skipped.
bool parse_hex_bytes(const std::string& text, std::vector<uint8_t>& out);
// Whether `value` is a value the option can hold.
bool valid_option_value(const ModOption& option, const std::string& value);

// ---- Lookups --------------------------------------------------------------------------

const ModFeature* find_feature(const ModPackage& package, const std::string& feature);
const ModOption* find_option(const ModPackage& package, const std::string& feature, const std::string& option);
const ModResource* find_resource(const ModPackage& package, const std::string& feature,
                                 const std::string& resource);
const char* mod_channel_name(ModChannel channel);
bool mod_channel_from_name(const std::string& text, ModChannel& out);

// ---- Versions and constraints ---------------------------------------------------------------

int compare_semver(const std::string& a, const std::string& b);
bool version_satisfies(const std::string& version, const std::string& constraint);
bool constraint_satisfied(const ModPackage& package, const ModConstraint& constraint,
                          const std::function<std::string(const std::string&)>& value_of,
                          std::string* message);
bool runtime_constraint_satisfied(const ModPackage& package, const ModSelection& selection,
                                  const ModConstraint& constraint, std::string* message);
bool package_constraints_satisfied(const ModPackage& package, const ModSelection& selection,
                                   std::string* feature, std::string* message);

// ---- Feature state ---------------------------------------------------------------------------

bool is_feature_enabled(const ModPackage& package, const ModSelection& selection, const ModFeature& feature);
bool has_enabled_feature(const ModPackage& package, const ModSelection& selection);
std::string effective_option_value(const ModPackage& package, const ModSelection& selection,
                                   const std::string& feature, const std::string& option);
bool conditions_match(const ModPackage& package, const ModSelection& selection, const std::string& feature,
                      const std::map<std::string, std::string>& conditions);
// The path a resource uses; empty when none (a package default that leaves
// the package folder counts as none).
std::filesystem::path effective_resource_path(const ModPackage& package, const ModSelection& selection,
                                              const std::string& feature, const std::string& resource,
                                              const std::filesystem::path& fallback);
// Whether every resource default of `package` names what the game will use:
// a folder ("directory", "folder") or a regular file (the other formats)
// inside the package's folder. False at the first that does not, with
// "<package>/<feature>: resource <id> default <path> is not a folder in the
// package" (or "a file") in *error.
bool resource_defaults_present(const ModPackage& package, std::string* error);

using ModCatalog = std::map<std::string, std::map<std::string, ModPackage>>;
// The version a selection picks: its version when named (null when that is
// not installed), else the newest installed one.
const ModPackage* find_selected(const ModCatalog& catalog, const std::string& id, const ModSelection& selection);

// ---- Fingerprint ----------------------------------------------------------------------------

// 64 lower-case hex digits of the SHA-256 of `text`.
std::string fingerprint_text(const std::string& text);
std::string hex_bytes(const std::vector<uint8_t>& bytes);

// ---- Built-in resolvers -------------------------------------------------------------------

struct ModBuiltinResolverContext {
  const std::map<std::string, const ModPackage*>& active;
  const std::map<std::string, ModSelection>& selections;
};
using ModBuiltinResolver =
    std::function<bool(const ModPackage& package, const ModSelection& selection,
                       const ModBuiltinResolverContext& context, std::vector<ModResolution::Write>& writes,
                       std::vector<std::string>& errors)>;
bool mod_register_builtin_resolver(const std::string& id, ModBuiltinResolver resolver);
void mod_clear_builtin_resolvers_for_tests();

// ---- What the resolver asks of the mod runtime ------------------------------------------------

// The plugin registry's answer and the media loader, installed by the mod
// runtime. Until they are installed no plugin counts as registered and no
// media loads.
struct ModResolverServices {
  bool (*plugin_registered)(const std::string& id) = nullptr;
  bool (*load_media)(const std::filesystem::path& path, const std::string& format, uint64_t size,
                     const std::string& sha256, std::shared_ptr<const std::vector<uint8_t>>& out,
                     std::string* message) = nullptr;
};
void mod_set_resolver_services(const ModResolverServices& services);

// ---- The store ----------------------------------------------------------------------------------

class ModPackageManager {
 public:
  explicit ModPackageManager(std::filesystem::path root = {});

  // The process-wide folder of state.toml (the data folder's "mods"); empty
  // means the mods root.
  static void set_user_state_dir(std::filesystem::path dir);
  std::filesystem::path state_dir() const;
  void set_root(std::filesystem::path new_root);
  std::filesystem::path installed_root() const;

  // Manifests.
  static bool read_manifest(const std::filesystem::path& manifest, ModPackage& package, std::string* error);

  // The catalogue.
  bool scan(std::string* error = nullptr);
  bool scan_root(const std::filesystem::path& folder, ModPackageOrigin origin, std::string* error);
  void migrate_legacy_root();
  bool install_archive(const std::filesystem::path& archive, std::string* id_out, std::string* version_out,
                       std::string* error);
  bool remove_version(const std::string& id, const std::string& version, std::string* error);

  // Media preparation (the mod runtime defines both: the preparers are its
  // registered code). prepare_resources runs the preparers of the selected
  // packages that match `game_id` for each enabled feature (`verify_only`:
  // their verify callable); on success the selections hold the outputs as
  // resource paths (not saved), on failure they are unchanged and `error`
  // says why. needs_disc_digest: whether the current selections make the
  // disc's SHA-256 necessary (a derived disc, or matching targets that all
  // name a disc SHA-256).
  bool prepare_resources(const std::string& game_id, const std::filesystem::path& source_disc,
                         const std::filesystem::path& imports_dir, std::string* error, bool verify_only,
                         const std::function<bool(float, const std::string&)>& progress);
  bool needs_disc_digest(const std::string& game_id, const std::string& exe_sha256) const;

  // Selections and state.toml.
  bool load_state(std::string* error = nullptr);
  bool save_state(std::string* error = nullptr) const;
  std::vector<std::string> dormant_selections() const;

  // Editing.
  bool set_enabled(const std::string& package, bool enabled, std::string* error = nullptr);
  bool select_version(const std::string& package, const std::string& version, std::string* error = nullptr);
  bool set_option(const std::string& package, const std::string& option, const std::string& value,
                  std::string* error = nullptr);
  bool set_feature_enabled(const std::string& package, const std::string& feature, bool enabled,
                           std::string* error = nullptr);
  bool set_feature_option(const std::string& package, const std::string& feature, const std::string& option,
                          const std::string& value, std::string* error = nullptr);
  bool set_feature_resource_path(const std::string& package, const std::string& feature,
                                 const std::string& resource, const std::filesystem::path& path,
                                 std::string* error = nullptr);
  bool set_generated_feature_resource_default(const std::string& package, const std::string& feature,
                                              const std::string& resource, const std::filesystem::path& path,
                                              std::string* error = nullptr);
  bool set_quick_visible(const std::string& package, const std::string& feature, bool visible,
                         std::string* error = nullptr);

  // Queries.
  const ModPackage* selected_package(const std::string& package) const;
  const ModFeature* selected_feature(const std::string& package, const std::string& feature) const;
  bool feature_enabled(const std::string& package, const std::string& feature) const;
  std::string feature_option_value(const std::string& package, const std::string& feature,
                                   const std::string& option) const;
  std::string feature_option_value(const ModResolution& plan, const std::string& package,
                                   const std::string& feature, const std::string& option) const;
  bool feature_resource_active(const std::string& package, const std::string& feature,
                               const std::string& resource) const;
  std::filesystem::path feature_resource_path(const std::string& package, const std::string& feature,
                                              const std::string& resource) const;
  std::filesystem::path generated_resource_default(const std::string& package, const std::string& feature,
                                                   const std::string& resource) const;
  bool quick_visible(const std::string& package, const std::string& feature) const;

  // The selections in force after disables and feature requirements.
  std::map<std::string, ModSelection> effective_selections(
      std::vector<ModResolution::ImplicitFeature>* implicit_features,
      std::vector<ModResolution::Diagnostic>* diagnostics, std::vector<std::string>* messages) const;
  bool feature_implicitly_enabled(const std::string& package, const std::string& feature) const;

  // The content plan for one game executable and disc.
  ModResolution resolve(const std::string& game_id, const std::string& exe_sha256, const std::string& disc_sha256,
                        bool skip_prepared) const;

  std::map<std::tuple<std::string, std::string, std::string>, std::filesystem::path> generated_resource_defaults;
  std::filesystem::path root;
  bool keep_developer_features = false;
  std::vector<std::string> scan_errors;
  ModCatalog catalog;
  std::vector<std::string> excluded_ids;
  std::map<std::string, ModSelection> selections;
  std::map<std::string, bool> quick_mods;
  std::map<std::string, std::filesystem::path> sources;
};

// Turns the enhancement keys of an old settings.toml into selections of the
// built-in enhancement packages, unless the player chose those features.
bool migrate_legacy_video_settings(ModPackageManager& manager, const std::filesystem::path& settings,
                                   std::string* error);

}  // namespace KestralonV4
