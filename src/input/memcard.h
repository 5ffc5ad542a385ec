#pragma once
// The two memory cards as files on the host: card 1 and card 2, each a raw
// 131,072-byte image (1,024 sectors of 128 bytes), normally card1.mcd and
// card2.mcd in the card folder.
//
// A changed image is published to its file whole and atomically (temporary
// file written and synchronised to disk, then renamed over the card) as soon
// as the game finishes writing a sector, so the status byte the game gets
// tells the truth about the file. Making the renames durable too (fsync of
// the card's folder) waits until no card write has come for 30 host frames,
// and happens at once at memcard_flush_all, rebinds, replay begin and
// shutdown.
//
// Bytes a card file holds after the image (extension bytes, up to 131,072)
// are kept and written back after it; a file with more than that, or one an
// installed extension codec refused, is never overwritten. Missing cards are
// created formatted; a card file that exists but cannot be read is left alone
// and the slot stays empty. A card that is a symbolic link is saved into the
// file the link leads to (the link stays); a saved card keeps its file's
// mode; a read-only card is never written. A card file too short to hold an
// image, one too long to keep whole, one with a header of another card
// format in front of the image, a read-only card and a save that failed (a
// full disk) are named on standard error and on screen, and the game sees
// its writes fail. A failed save stays in memory and is tried again.
//
// A bound card file is locked for this process (".<name>.lock" beside it):
// a card file another program has bound is refused, the slot stays empty
// and the player is told why.
//
// Slots are 0 (card 1) and 1 (card 2); other slots are refused with -1 (0
// where the result is a flag). Everything runs on the emulation thread,
// except memcard_summary_path and memcard_format_file, which touch no slot
// and serve the launcher.

#include <cstdint>

inline constexpr uint32_t kMemcardBytes = 131072;
inline constexpr uint32_t kMemcardSectorBytes = 128;
inline constexpr uint32_t kMemcardSectors = 1024;
inline constexpr uint32_t kMemcardMaxExtension = 131072;

// One card of the bind table: its file (null or empty: the default name in
// the folder) and whether the slot is used at all.
struct MemcardBind {
  const char* path;
  int32_t enabled;
};
struct MemcardSlotPaths {
  MemcardBind card[2];
};

// Binds and loads both slots: each enabled slot takes its own path, else
// "<folder>/card<n>.mcd" (with a folder), else stays unbound. A card file that
// does not exist is created formatted. Does nothing while replay cards are in
// use. A null table means both cards at their default paths.
void memcard_init_slots(const char* folder, const MemcardSlotPaths* binds);
void memcard_init(const char* folder);

int memcard_is_present(int slot);
// 0 and the sector copied; -1 (output untouched) when the card is absent or
// the sector is above 1023.
int memcard_read_sector(int slot, uint32_t sector, uint8_t out[128]);
// 0, the sector stored and the image marked changed; -1 as above.
int memcard_write_sector(int slot, uint32_t sector, const uint8_t data[128]);
// Publishes a changed image to its file (not while replay cards are in use).
// Returns the slot's last flush result: 0 success, -1 an I/O failure or no
// memory, -2 refused (extension bytes that could not be kept, or a codec
// that refused the card).
int memcard_flush(int slot);
// memcard_flush for card 1, then card 2, then makes everything published
// durable.
void memcard_flush_all();
int memcard_last_flush_result(int slot);
// For the end of the run (and before a card's image is dropped by a new
// binding): a card whose changes still cannot reach its own file (a full
// disk, a read-only card) is tried once more and else written whole to
// another file, beside the card, else in the temporary folder, else in the
// home folder, which is named on standard error and on screen so that the
// save can still be copied where it belongs. The number of cards whose own
// file does not hold their changes.
int memcard_keep_unsaved();

// A freshly formatted card image (131,072 bytes).
void memcard_format(uint8_t* image);
// Writes a formatted card file at the path (atomically); 0 or -1.
int memcard_format_file(const char* path);

// The extension codec: load (slot, image, extension or null, length) returns
// a negative value to reject the card; save (slot, image, output, capacity
// 131,072) returns the extension length it wrote (above the capacity or
// negative: refused).
using MemcardExtensionLoadFn = int (*)(int slot, const uint8_t* image, const uint8_t* extension,
                                       uint32_t length);
using MemcardExtensionSaveFn = int64_t (*)(int slot, const uint8_t* image, uint8_t* out,
                                           uint32_t capacity);
// Installs both, or clears both when either is null. Cards loaded before the
// codec cannot be written back until they are reloaded through it.
void memcard_set_extension_codec(MemcardExtensionLoadFn load, MemcardExtensionSaveFn save);
int memcard_extension_codec_active();

// Netplay's card transfer.
int memcard_export_raw(int slot, uint8_t* out);
// Replaces the image and publishes it; the flush result. -1 when the slot has
// no path or no input, and during netplay unless the slot's file lies in the
// folder of the last memcard_rebind_dir (the match's private card folder).
int memcard_import_raw(int slot, const uint8_t* image);

// Replays carry their own cards (card 1 then card 2, 131,072 bytes each;
// presence bit 0 card 1, bit 1 card 2). While they are in use nothing is ever
// written to a file.
int memcard_replay_supported();
int memcard_replay_begin(const uint8_t* images, uint32_t presence);
void memcard_replay_end();

// Moves the cards into a folder ("<folder>/card<n>.mcd"): present cards are
// published there; an absent card only takes its new path. 0 or -1.
int memcard_rebind_dir(const char* folder);
// Changes the paths of the slots whose argument is not empty. 0 or -1.
int memcard_rebind_paths(const char* path1, const char* path2);
// Changes one slot's path (an empty path unbinds the slot); the image is not
// reloaded. 0 or -1.
int memcard_rebind_path(int slot, const char* path);
// Reloads both cards from their paths.
void memcard_reload_bound();
// Names netplay's private card folder without moving the cards (the host's
// folder for a guest's card); empty or null forgets it. A peer's card is
// imported only into a slot whose file lies directly in that folder.
void memcard_set_sandbox_dir(const char* folder);

// What the launcher shows of a card file.
struct MemcardSummary {
  uint32_t exists;
  uint32_t valid_header;
  uint32_t used_entries;
  uint32_t total_entries;  // always 15
  uint8_t used[15];
  int64_t mtime;   // seconds
  uint64_t size;   // bytes
  // Why a start leaves the slot empty with this file in it, in the words
  // it says after the card's name and path ("is 100 bytes, not a card image
  // of 131072; ..."); "" when it would insert the card.
  char refusal[320];
};
// 0 after filling the summary (cleared when the file is missing); -1
// without an output.
int memcard_summary_path(const char* path, MemcardSummary* out);

// The debug server's view: path, first two bytes, present and dirty flags
// (outputs optional). 0, or -1 for other slots.
int memcard_debug_info(int slot, const char** path, uint8_t header[2], int* present, int* dirty);
// Copies up to `length` image bytes from `offset` (cut at the image end);
// the count, 0 when absent, without output or length, or past the image.
uint32_t memcard_debug_read_buffer(int slot, uint32_t offset, uint32_t length, uint8_t* out);

// Once per host frame: makes the renames of published files durable once no
// card write has come for 30 frames.
void memcard_idle_sync_tick();
// Makes every rename not yet durable durable now.
void memcard_sync_pending();
// Card files whose rename is not yet durable (0..2).
int memcard_sync_pending_count();
