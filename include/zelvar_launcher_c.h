#pragma once
// The launcher's flat interface: plain records and tables of callbacks that
// the host program fills and the launcher reads (or the launcher fills and the
// host reads).
//
// Conventions of every record: a text is a pointer to a NUL-terminated string
// owned by the filler and valid for the whole launcher run (null and empty
// mean the same); a flag is a 32-bit integer where non-zero means yes; a
// callback table begins with an opaque user pointer passed back as the first
// argument of every slot, and a null slot means the feature is absent. A
// fixed-size character buffer is always NUL-terminated within its capacity.
// Fields that serve the launcher's other console profiles exist with their
// widths and stay zero here.

#include <cstddef>
#include <cstdint>

struct ZelvarLauncherCDiscVerify;
struct ZelvarLauncherCBiosVerify;
struct ZelvarLauncherCMemcard;
struct ZelvarLauncherCSettings;
struct ZelvarLauncherCModProvider;
struct ZelvarLauncherCNetplayCallbacks;
struct ZelvarLauncherCCardService;

// The progress form of every long host operation: (user pointer, fraction
// 0..1, text); a fraction of -1 brings a text without a new fraction.
typedef void (*ZelvarLauncherCProgressFn)(void* user, float fraction, const char* text);

typedef int (*ZelvarLauncherCDiscVerifyFn)(const char* path, ZelvarLauncherCDiscVerify* out);
typedef int (*ZelvarLauncherCMemcardInspectFn)(const char* path, ZelvarLauncherCMemcard* out);
typedef int (*ZelvarLauncherCBiosVerifyFn)(const char* path, ZelvarLauncherCBiosVerify* out);
typedef int (*ZelvarLauncherCBiosVerifyExFn)(void* user, const char* path, const char* media_path,
                                             ZelvarLauncherCBiosVerify* out);
// (input path, output, its capacity, message, its capacity)
typedef int (*ZelvarLauncherCPrepareDiscFn)(const char* input, char* output, size_t output_size,
                                            char* message, size_t message_size);
// (disc path, output, its capacity, error, its capacity, progress, user): the
// generate, rebuild and optimisation steps of the first-run setup.
typedef int (*ZelvarLauncherCSetupStepFn)(const char* disc, char* output, size_t output_size, char* error,
                                          size_t error_size, ZelvarLauncherCProgressFn progress, void* user);
// (BIOS path, message, its capacity, progress, user)
typedef int (*ZelvarLauncherCBiosPrepareFn)(const char* path, char* message, size_t message_size,
                                            ZelvarLauncherCProgressFn progress, void* user);
typedef int (*ZelvarLauncherCPersistSetupFn)(void* user, const char* disc, const char* bios);
typedef int (*ZelvarLauncherCPersistDiscsFn)(void* user, const char* const* discs, int32_t count,
                                             const char* bios);
typedef int (*ZelvarLauncherCToolchainReadyFn)(void);
// (mode, archive path or null, error, its capacity, progress, user)
typedef int (*ZelvarLauncherCToolchainEnsureFn)(int32_t mode, const char* archive, char* error,
                                                size_t error_size, ZelvarLauncherCProgressFn progress,
                                                void* user);
// (current version text, its capacity, available version text, its capacity)
typedef int (*ZelvarLauncherCToolchainUpdateFn)(char* current, size_t current_size, char* available,
                                                size_t available_size);
typedef const char* (*ZelvarLauncherCToolchainNoteFn)(void);
typedef void (*ZelvarLauncherCNetplayContextFn)(int32_t active);

// One disc of the game's set.
struct ZelvarLauncherCDisc {
  int32_t number;     // 1-based disc number
  const char* label;  // may be null
  const char* path;   // the launcher counts entries up to the first empty path, at most 8
};

// The result of the host's disc check (the check clears it first).
struct ZelvarLauncherCDiscVerify {
  char serial[16];
  char region[8];
  int32_t is_psx_disc;
  int32_t verdict;  // 0 no result, 1 ok, 2 warning, 3 refused
  int32_t netplay_tracks;
  int32_t netplay_disc_ok;
  char netplay_fingerprint[65];
  char detail[160];
  int32_t regional_handoff;
  int32_t serial_judgement;  // 0 not judged, 1 accepted, 2 not accepted
  char expected_serials[96];
};

// The result of the host's BIOS check (cleared first).
struct ZelvarLauncherCBiosVerify {
  int32_t ok;
  int32_t crc_differs;
  char message[160];
  int32_t preparable;
  int32_t uses_openbios;  // this program's host clears it and never sets it
};

// Summary of one memory-card image.
struct ZelvarLauncherCMemcard {
  int32_t formatted;
  int32_t blocks_used;
  uint8_t block_used[15];
  // Why the game would start with this card's slot empty, as the start
  // says it after the card's name ("" when it would insert the card).
  char refusal[320];
};

// The memory-card manager's service: one editable draft per card slot,
// checked and written back only on an explicit save, after backups. Nothing
// in this program fills it: the game description's `card_service` stays
// null and the manager stays closed.
enum ZelvarCardOp : uint32_t {
  ZELVAR_CARD_OP_OPEN = 0,
  ZELVAR_CARD_OP_REVERT = 1,
  ZELVAR_CARD_OP_COPY_SAVE = 2,
  ZELVAR_CARD_OP_DELETE_SAVE = 3,
  ZELVAR_CARD_OP_IMPORT_SAVE = 4,
  ZELVAR_CARD_OP_EXPORT_SAVE = 5,
  ZELVAR_CARD_OP_SAVE = 6,
  ZELVAR_CARD_OP_SAVE_AS = 7,
  ZELVAR_CARD_OP_SET_PRIMARY_BACKUP = 8,
  ZELVAR_CARD_OP_SET_SECONDARY_BACKUP = 9,
};

struct ZelvarLauncherCCardRequest {
  uint32_t op;
  int32_t card;
  int32_t target;
  uint32_t confirmed;
  uint64_t save;
  uint64_t revision;
  const char* path;  // never null
};

struct ZelvarLauncherCCardSave {
  const char* file_name;
  const char* title;
  const char* region;
  const char* game_id;
  const char* raw_title;
  uint64_t size_bytes;
  uint32_t block_count;
  uint32_t icon_frame_count;  // 0..3
  uint32_t icon[3][256];      // 16 x 16, red in the lowest byte, alpha in the highest
};

struct ZelvarLauncherCCardInfo {
  const char* path;
  const char* message;
  const char* note;
  int32_t loaded;
  int32_t valid;
  int32_t structure_ok;
  int32_t writable;
  int32_t dirty;
  uint32_t free_blocks;
  uint16_t used_mask;
  uint64_t revision;
  uint64_t save_count;
  const ZelvarLauncherCCardSave* saves;
};

struct ZelvarLauncherCCardService {
  uint32_t version;  // 1
  void* (*create)(void);
  void (*destroy)(void* handle);
  const ZelvarLauncherCCardInfo* (*card_info)(void* handle, int card);
  int (*execute)(void* handle, const ZelvarLauncherCCardRequest* request, char* error, size_t error_size);
  const char* (*backup_folder)(void* handle, int which);
};

// A negotiated match start, copied whole on hand-off. The lobby fills it;
// program entry turns it into the netplay configuration of the session.
struct ZelvarLauncherCNetplayLaunch {
  int32_t valid;         // 1 when the record holds a launch
  int32_t slot;          // local session slot (0 is the host)
  int32_t input_player;  // -1: the game side chooses
  char bind[64];         // local endpoint, host:port
  char peer[64];         // endpoint to dial; empty for a LAN host
  uint32_t session_id;
  int32_t input_delay;
  int32_t prediction;
  int32_t seats;
  int32_t players;       // session slots in use
  uint32_t occupied_mask;
  int32_t force_input_relay;
  int32_t force_turn;
  int32_t rollback;
  int32_t reserved;
  int32_t spectator;
  int32_t relay_slot;
  int32_t guest_memcard;   // the seat-1 player's card is slot 2 for everyone
  int32_t host_spectates;
  int32_t port_map_valid;
  int32_t port_of_slot[9];  // room seat (pad port) of each session slot, -1 none
  int32_t host_relay;
  int32_t unused;
};
static_assert(sizeof(ZelvarLauncherCNetplayLaunch) == 244, "the launch record is 244 bytes");

// The settings the launcher edits. The host hands a filled record to the
// launcher, which edits a copy and copies it back when the player confirms.
struct ZelvarLauncherCSettings {
  int32_t output_method;       // default 2
  int32_t window_scale;        // default 8
  int32_t fullscreen;          // 0 off, 1 borderless, 2 exclusive
  int32_t ignore_aspect_ratio;
  int32_t linear_filtering;
  int32_t widescreen;
  int32_t enable_audio;
  int32_t audio_freq;
  int32_t volume;              // 0..100
  int32_t input_source[8];     // 0 none, 1 keyboard, 2 gamepad, 3 mouse, 4 light gun
  int32_t deadzone[8];         // percent
  int32_t skip_launcher;
  int32_t msu1_enabled;
  char msu1_dir[512];
  int32_t pad_mode[8];
  int32_t display_aspect;
  int32_t window_size;
  int32_t renderer;
  int32_t supersampling;
  int32_t antialiasing;
  int32_t texture_filter;
  int32_t screen_model;
  int32_t frame_interpolation;
  int32_t interpolation_fps;
  int32_t spu_high_quality;
  int32_t skip_fmv;
  int32_t turbo_loads;
  int32_t language;
  char bios_path[512];
  char memcard_path[2][512];
  int32_t memcard_enabled[2];
  char audio_device[128];
  char pak_rom_path[4][512];
  char pak_save_path[4][512];
  int32_t pak_enabled[4];
  int32_t mouse_enabled;
  float mouse_sensitivity;
  int32_t mouse_invert_x;
  int32_t mouse_invert_y;
  int32_t mouse_binds[3];
  int32_t integer_scale;
  int32_t hdpack_enabled;
  char hdpack_dir[512];
  int32_t ws_cells;
  int32_t view_mode;
  char player_name[64];
  ZelvarLauncherCNetplayLaunch netplay_launch;
  char gamepad_guid[8][40];
  float gyro_sensitivity;
  int32_t sharp_scaling;
  int32_t affine_filter;
  char solar_zip[16];
  char solar_country[8];
  int32_t solar_source;
  int32_t solar_manual_step;
  int32_t solar_full_sun;
  int32_t display_layout;
  int32_t multitap;
  int32_t multitap_analog;
  int32_t assist_tools_enabled;
  int32_t player_keys[8][24];
  int32_t player_pads[8][24];  // 1000 or more: a chord, 1000 plus a button mask
  int32_t fast_forward_speed;
  int32_t shortcut_keys[16];
  int32_t shortcut_pads[16];
  int32_t rewind_depth;
  int32_t rewind_interval;
  char identity_name[64];
  char shader_path[512];
  int32_t fmv_filter;
  int32_t vsync;               // 1 on, 2 off, 3 adaptive, 4 variable refresh
  int32_t rom_patch_enabled;
  char rom_patch_path[512];
  char patched_rom_path[512];
  char patched_source_id[41];
  char patched_source_crc32[9];
  int32_t rewind_enabled;
  int32_t disc_number;         // 1-based
  int32_t virtual_stylus;
  int32_t frame_blend;
  int32_t run_ahead;
  char renderer_name[64];
  int32_t gamepad_slot[8];     // host gamepad index + 1, 0 none
  int32_t scanlines;
  int32_t scanline_strength;
  int32_t netplay_mode;
  int32_t internal_resolution;
  int32_t zapper_mouse;
  int32_t zapper_crosshair;
  int32_t render_thread;
  int32_t present_thread;
  int32_t frame_generation;
  int32_t shortcut_mode;       // 0 hold, 1 toggle
  int32_t automatic_quality;
  int32_t record_replay;
};

// The records a mod provider's feature, option and choice operations fill.
// A package author's link (package and feature records).
struct ZelvarLauncherCModAuthorLink {
  char label[64];
  char url[256];
};

struct ZelvarLauncherCModFeature {
  char package_id[96];
  char feature_id[96];
  char page[96];
  char title[128];
  char label[128];
  char description[512];
  int32_t enabled;
  int32_t option_count;
  int32_t vsync_off;  // the feature switches vsync off
  int32_t hidden;     // the manifest hides it (listed only while enabled)
  int32_t channel;    // 0 stable, 1 experimental, 2 developer
  int32_t quick;      // shown among the quick mods
  int32_t camera_bindings;  // the feature adds live camera input
  int32_t has_notice;
  char notice[256];   // the first validation diagnostic naming the feature
  char package_version[32];
  char author[96];  // the feature's author, else the package's
  ZelvarLauncherCModAuthorLink author_links[8];  // the package's
  int32_t author_link_count;
  char source_name[128];  // the package's
  char source_url[256];
};

struct ZelvarLauncherCModOption {
  char id[96];
  char label[128];
  char page[96];
  char value[128];
  char help[512];
  int32_t kind;  // 0 boolean, 1 choice, 2 integer, 3 free text, 4 input binding
  int32_t choice_count;
  int64_t minimum;
  int64_t maximum;
  int64_t step;
  int32_t disabled;  // another option switches this one off
  int32_t slider;    // an integer drawn as a slider
  char default_value[128];
  int32_t allow_wheel;  // a binding may take the mouse wheel
  int64_t display_divisor;  // a slider shows the value divided by it (> 1)
};

struct ZelvarLauncherCModChoice {
  char value[128];
  char label[128];
};

// The mod provider table: 36 pointer-sized slots, slot 0 the user pointer.
// Slots 13 to 19 are the ones the player-settings wrapper replaces.
typedef const char* (*ZelvarLauncherCModErrorFn)(void* user);
typedef int (*ZelvarLauncherCModCountFn)(void* user);
typedef int (*ZelvarLauncherCModFeatureFn)(void* user, int index, ZelvarLauncherCModFeature* feature);
typedef int (*ZelvarLauncherCModOptionFn)(void* user, const char* package, const char* feature, int index,
                                          ZelvarLauncherCModOption* option);
typedef int (*ZelvarLauncherCModChoiceFn)(void* user, const char* package, const char* feature,
                                          const char* option, int index, ZelvarLauncherCModChoice* choice);
typedef int (*ZelvarLauncherCModEnableFn)(void* user, const char* package, const char* feature, int enabled);
typedef int (*ZelvarLauncherCModSetFn)(void* user, const char* package, const char* feature, const char* option,
                                       const char* value);
// The content-import operation (provider user pointer, feature, option,
// resource, source path, media path, progress, job, error, its capacity).
typedef int (*ZelvarLauncherCModImportFn)(void* user, const char* feature, const char* option,
                                          const char* resource, const char* source, const char* media,
                                          ZelvarLauncherCProgressFn progress, void* job, char* error,
                                          size_t error_size);

// The packages the store could not load (provider user pointer; index and
// record out): slots 28 and 29, empty when the store has no such list.
struct ZelvarLauncherCModScanError {
  char name[128];   // the package's name, else its folder
  char error[512];  // why it was not installed
};
typedef int (*ZelvarLauncherCModScanErrorCountFn)(void* user);
typedef int (*ZelvarLauncherCModScanErrorFn)(void* user, int index, ZelvarLauncherCModScanError* out);
inline constexpr int kZelvarModSlotScanErrorCount = 28;
inline constexpr int kZelvarModSlotScanError = 29;

inline constexpr int kZelvarModProviderSlots = 36;
inline constexpr int kZelvarModSlotError = 13;
inline constexpr int kZelvarModSlotCount = 14;
inline constexpr int kZelvarModSlotFeature = 15;
inline constexpr int kZelvarModSlotOption = 16;
inline constexpr int kZelvarModSlotChoice = 17;
inline constexpr int kZelvarModSlotEnable = 18;
inline constexpr int kZelvarModSlotSet = 19;
// The content import sits after the preparation callbacks; a provider
// without it leaves the slot null.
inline constexpr int kZelvarModSlotImport = 35;
// Commits the selection for the medium about to be played (provider user
// pointer, medium path); 0 refuses, the error slot then says why.
inline constexpr int kZelvarModSlotCommit = 12;
typedef int (*ZelvarLauncherCModCommitFn)(void* user, const char* media_path);

// Package-level records and slots (the store view: packages, their installed
// versions, package options and the validation diagnostics of a feature).
struct ZelvarLauncherCModPackage {
  char id[96];
  char version[32];
  char name[128];
  char author[96];
  ZelvarLauncherCModAuthorLink author_links[8];
  int32_t author_link_count;
  char description[512];
  char license[64];
  char source_name[128];
  char source_url[256];
  char warning[256];
  int32_t enabled;
  int32_t option_count;
  int32_t removable;
  int32_t has_warning;
};

struct ZelvarLauncherCModVersion {
  char version[32];
  int32_t selected;
  int32_t removable;
};

struct ZelvarLauncherCModDiagnostic {
  int32_t kind;
  char subject[192];
  char message[512];
  char other_package[96];
  char other_feature[96];
};

inline constexpr int kZelvarModSlotPackageCount = 1;
inline constexpr int kZelvarModSlotPackage = 2;
inline constexpr int kZelvarModSlotPackageOption = 3;
inline constexpr int kZelvarModSlotPackageChoice = 4;
inline constexpr int kZelvarModSlotVersionCount = 5;
inline constexpr int kZelvarModSlotVersion = 6;
inline constexpr int kZelvarModSlotInstall = 7;
inline constexpr int kZelvarModSlotRemove = 8;
inline constexpr int kZelvarModSlotPackageEnable = 9;
inline constexpr int kZelvarModSlotSelectVersion = 10;
inline constexpr int kZelvarModSlotPackageSet = 11;
inline constexpr int kZelvarModSlotDiagnosticCount = 20;
inline constexpr int kZelvarModSlotDiagnostic = 21;
inline constexpr int kZelvarModSlotExtension = 22;
inline constexpr int kZelvarModSlotFileType = 23;
inline constexpr int kZelvarModSlotCommitNetplay = 24;
// Two 32-bit words: hide hidden features, then the preparation marker.
inline constexpr int kZelvarModSlotFlags = 30;
inline constexpr int kZelvarModSlotQuick = 33;

// One resource a mod feature asks the user for (a file or a folder), as the
// launcher lists it: texts cut to fit and NUL-terminated, the whole record
// zeroed first. Slot 25 counts a feature's resources, slot 26 fills one
// (user, package, feature, index, record: 1 filled, 0 none), slot 27 sets
// a resource's path (user, package, feature, resource, path: 1 ok, 0 failed
// with the error slot saying why).
struct ZelvarLauncherCModResource {
  char id[96];
  char label[128];
  char description[512];
  char path[1024];  // UTF-8
  char status[256];
  char file_patterns[128];
  char file_description[128];
  int32_t required;
  int32_t valid;
  char format[64];
  int32_t import;  // taken in by the provider's content import, not stored as a path
};
inline constexpr int kZelvarModSlotResourceCount = 25;
inline constexpr int kZelvarModSlotResource = 26;
inline constexpr int kZelvarModSlotResourceSetPath = 27;
typedef int (*ZelvarLauncherCModResourceFn)(void* user, const char* package, const char* feature, int index,
                                            ZelvarLauncherCModResource* resource);
typedef int (*ZelvarLauncherCModResourcePathFn)(void* user, const char* package, const char* feature,
                                                const char* resource, const char* path);

struct ZelvarLauncherCModProvider {
  // slots[0] is the user pointer; the others are callbacks (null: absent).
  void* slots[kZelvarModProviderSlots];
};

// One room of the lobby's list (a LAN room's id is "lan:" with the host's
// address and port).
struct ZelvarLauncherCNetplayLobby {
  char id[40];
  char name[64];
  char game[64];
  char game_version[32];  // the host's build (empty for LAN rooms)
  int32_t players;
  int32_t max_players;
  int32_t has_password;
  int32_t latency_ms;  // round trip to the host; negative: unknown
  int32_t kind;        // 1: a PSX-Link room (none in this build)
  char country[4];     // the host's two-letter country code, or empty
  int32_t allow_spectators;
  int32_t max_spectators;
  int32_t spectators;
  int32_t latency_estimated;  // latency_ms is an estimate, not a measurement
};

// One package of the room's mod plan with its install state here.
struct ZelvarLauncherCNetplayLobbyMod {
  char id[96];
  char version[32];
  char name[64];
  int32_t installed;
  char reason[96];  // why it cannot be used here (empty when installed)
  int32_t builtin;
  uint32_t size;
  char feats[192];
  // The ','-separated feature ids of this mod that use files from the
  // player's own copies of other games (empty: none, or not reported).
  char file_features[192];
};

// One mod the room needs that this player lacks.
struct ZelvarLauncherCNetplayNeedMod {
  char id[96];
  char version[32];
  char name[64];
  int32_t builtin;
};

// One seat of the room the player is in.
struct ZelvarLauncherCNetplayMember {
  int32_t slot;
  char display_name[64];
  char account[40];
  int32_t ready;
  int32_t is_host;
  int32_t latency_ms;
  int32_t is_self;
  int32_t bios_present;
  int32_t can_scph1001;
  int32_t prefer_openbios;
  int32_t is_spectator;
  // The memory-card offer: the member's launcher can bring its slot-1 card,
  // it has one, and it offers it for the match.
  int32_t card_capable;
  int32_t card_present;
  int32_t card_offered;
  char country[4];
  // What the member reported of the room's mods: whether it did at all, the
  // count of mods and of mod files it still lacks, and the ';'-separated
  // package/feature ids whose files it has to select (0 / empty: nothing
  // reported).
  int32_t mods_known;
  int32_t mods_missing;
  int32_t files_missing;
  char files_needed[192];
};

// One rule set the lobby server offers for automatch.
struct ZelvarLauncherCNetplayRuleset {
  char id[48];
  char label[64];
  char caps_summary[128];
  char game_version[48];
  int32_t max_slots;
};

// The opponent an automatch offers, and the seconds left to answer.
struct ZelvarLauncherCNetplayFound {
  char opponent_handle[64];
  char opponent_account[64];
  char opponent_country[4];
  char ruleset_label[64];
  int32_t est_rtt_ms;
  int32_t seconds_left;
};

// One line of a room's chat (or the server's).
struct ZelvarLauncherCNetplayChatMessage {
  char from[64];
  char mid[40];
  char account[40];
  char text[256];
  int32_t is_self;
  int32_t system;
  int32_t seq;
};

// One player the lobby server lists as online.
struct ZelvarLauncherCNetplayOnlinePlayer {
  char display_name[64];
  char account[40];
  char country[4];
  char lobby_name[64];
  int32_t in_room;
  int32_t hosting;
  int32_t is_self;
};

// One local IPv4 address offered for direct play.
struct ZelvarLauncherCNetplayLocalAddress {
  char address[64];         // dotted IPv4
  char interface_name[64];
};

// The netplay callbacks: slot 0 the user pointer (null here), then 124
// callbacks of the lobby glue, each taking the user pointer first.
typedef void (*ZelvarLauncherCNetplayFn)(void);
inline constexpr int kZelvarNetplaySlots = 125;
struct ZelvarLauncherCNetplayCallbacks {
  void* user;
  ZelvarLauncherCNetplayFn slot[kZelvarNetplaySlots - 1];  // slot[i - 1] is table slot i
};

// The game description the host fills (after clearing it) before the
// launcher starts.
struct ZelvarLauncherCGameInfo {
  const char* title;
  const char* region;
  int32_t rom_requirement_kind;
  int32_t rom_requirement_crc32;
  const void* rom_requirement_sha256;
  const void* rom_requirement_sha1;
  const char* rom_requirement_name;
  const void* rom_requirement_extra;
  int32_t widescreen_offered;
  int32_t player_count;
  int32_t msu1_offered;
  const void* msu1_patch_ops[2];
  const void* native_save_ops_first;
  const char* platform_name;
  const char* platform_id;
  const char* config_ini_path;
  const char* keybinds_path;
  int32_t input_sources_offered;
  int32_t pad_modes_offered;
  int32_t default_pad_mode;
  int32_t input_device_locked;
  int32_t aspect_choices;
  int32_t window_size_offered;
  int32_t renderer_choice_offered;
  int32_t supersampling_offered;
  int32_t antialiasing_offered;
  int32_t texture_filter_offered;
  int32_t screen_model_offered;
  int32_t frame_interpolation_offered;
  int32_t sample_rate_offered;
  int32_t skip_fmv_offered;
  int32_t spare_offer_flag;
  int32_t bios_choice_offered;
  int32_t deadzone_offered;
  const char* media_noun;
  const char* const* language_labels;
  int32_t language_count;
  ZelvarLauncherCDiscVerifyFn disc_verify;
  ZelvarLauncherCMemcardInspectFn memcard_inspect;
  void* opaque_host_pointer;
  const char* const* aspect_labels;
  int32_t aspect_count;
  int32_t aspect_experimental;
  const char* const* audio_device_labels;
  int32_t audio_device_count;
  const char* const* renderer_labels;
  int32_t renderer_count;
  const char* const* renderer_ids;
  const char* renderer_note;
  int32_t pak_port_count;
  const void* pak_inspect;
  int32_t bindings_side_panel;
  int32_t mouse_card_offered;
  int32_t integer_scale_offered;
  int32_t hd_textures_offered;
  const void* password_ops[4];
  int32_t password_length;
  int32_t password_flags;
  int32_t zapper_offered;
  int32_t solar_offered;
  int32_t view_modes_offered;
  int32_t netplay_offered;
  ZelvarLauncherCNetplayCallbacks* netplay;
  int32_t lan_join_at_start;
  const char* lan_join_endpoint;
  int32_t setup_required;
  ZelvarLauncherCBiosVerifyFn bios_verify;
  ZelvarLauncherCPrepareDiscFn prepare_disc;
  const char* setup_action_label;
  const char* setup_action_help;
  const char* remembered_media_file;
  ZelvarLauncherCPersistSetupFn persist_setup;
  void* persist_setup_user;
  ZelvarLauncherCModProvider* mod_provider;
  int32_t motion_offered;
  int32_t filter_offered;
  int32_t affine_filter_offered;
  const char* const* display_layouts;
  int32_t display_layout_count;
  int32_t generate_offered;
  const char* generate_label;
  const char* generate_busy_text;
  const char* generate_done_text;
  ZelvarLauncherCSetupStepFn generate;
  ZelvarLauncherCSetupStepFn rebuild;
  int32_t rebuild_offered;
  int32_t relaunch_after_rebuild;
  const char* rebuild_busy_text;
  const char* rebuild_done_text;
  ZelvarLauncherCSetupStepFn pgo_optimize;
  const char* pgo_busy_text;
  const char* pgo_done_text;
  ZelvarLauncherCSetupStepFn fmv_timing_optimize;
  const char* fmv_timing_busy_text;
  const char* fmv_timing_done_text;
  int32_t setup_forced;
  int32_t build_available;
  ZelvarLauncherCToolchainReadyFn toolchain_ready;
  ZelvarLauncherCToolchainEnsureFn toolchain_ensure;
  int32_t rewind_offered;
  int32_t vsync_offered;
  int32_t setup_host_attached;
  ZelvarLauncherCToolchainUpdateFn toolchain_update_check;
  ZelvarLauncherCToolchainNoteFn toolchain_repair_note;
  const char* aspect_extra_text_1;
  const char* aspect_extra_text_2;
  const ZelvarLauncherCSettings* defaults_settings;
  int32_t assist_tools_offered;
  const char* assist_tools_text;
  const void* assist_tools_controls;
  int32_t host_shortcuts_offered;
  const char* const* host_shortcut_labels;
  int32_t host_shortcut_count;
  int32_t identity_panel_offered;
  const void* identity_panel;
  int32_t shader_offered;
  int32_t fmv_filter_offered;
  const int32_t* host_shortcut_default_keys;  // 16 key codes
  const int32_t* host_shortcut_default_pads;  // 16 pad codes
  int32_t fast_forward_speed_min;
  int32_t fast_forward_speed_max;
  int32_t rom_patch_offered;
  const void* rom_patch_ops[3];
  const ZelvarLauncherCDisc* discs;
  int32_t disc_count;
  const char* window_icon_path;
  ZelvarLauncherCPersistDiscsFn persist_discs;
  int32_t virtual_stylus_offered;
  int32_t frame_blend_offered;
  int32_t run_ahead_offered;
  int32_t display_aspect_offered;
  int32_t host_manages_settings;
  int32_t hotkeys_offered;
  int32_t scanlines_offered;
  const void* netplay_modes;
  int32_t netplay_mode_count;
  const void* rom_picker_filters;
  int32_t rom_picker_filter_count;
  const char* rom_picker_title;
  const char* bios_file_label;
  const void* bios_picker_filters;
  int32_t bios_picker_filter_count;
  const char* bios_picker_title;
  ZelvarLauncherCBiosVerifyExFn bios_verify_ex;
  void* bios_verify_ex_user;
  int32_t persist_sidecars;
  const char* const* internal_resolution_labels;
  const int32_t* internal_resolution_values;
  int32_t internal_resolution_count;
  const char* internal_resolution_note;
  int32_t render_pipeline_offered;
  ZelvarLauncherCNetplayContextFn on_netplay_context;
  ZelvarLauncherCBiosPrepareFn bios_prepare;
  const char* bios_prepare_title;
  const char* bios_prepare_note;
  const char* bios_prepare_button;
  const char* bios_prepare_status;
  const char* bios_prepare_done_text;
  int32_t direct_shortcut;  // 1-based, 0 none
  const char* const* texture_filter_labels;
  const int32_t* texture_filter_values;
  int32_t texture_filter_count;
  const void* rom_fingerprints;
  int32_t rom_fingerprint_count;
  const void* rom_fingerprint_ops[3];
  int32_t assist_level;
  int32_t disc_selection_locked;
  const char* regional_artwork;
  int32_t quick_controls;
  int32_t linear_filter_row_hidden;
  ZelvarLauncherCCardService* card_service;
  int32_t vrr_offered;
  int32_t smooth_motion_row_hidden;
  int32_t memcard_slots;
  const void* native_save_ops_rest[2];
  int32_t ps_mouse_source_offered;
  int32_t guncon_source_offered;
  int32_t negcon_mode_offered;
  int32_t automatic_quality_offered;
  int32_t record_replay_offered;
  // The launcher is shown over a game in progress: PLAY reads RESUME, QUIT
  // GAME ends the game, closing the window resumes it.
  int32_t game_running;
  // The host's texts for the game panel and the setup wizard; each may be
  // null. The box-art picture replaces the bundled one; credits give the
  // dashboard a Credits view; the heading names the setup's generate step.
  const char* boxart_path;
  const char* credits_text;
  const char* generate_heading;
};

// Results of zelvar_launcher_run_window.
enum ZelvarLauncherResult : int {
  kZelvarLauncherPlay = 0,
  kZelvarLauncherQuit = 1,
  kZelvarLauncherPlatformFailure = 2,
  kZelvarLauncherRelaunch = 3,
  kZelvarLauncherRegionalHandoff = 4,
};
