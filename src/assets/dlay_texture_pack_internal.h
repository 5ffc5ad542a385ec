#pragma once
// The D-layout pack object, shared by its parts: loading (dlay_texture_pack.cpp)
// and VRAM tracking, matching and dumps (dlay_texture_tracking.cpp).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "assets/dlay_texture_pack.h"
#include "assets/texture_decode_cache.h"

struct DlayRect {
  std::uint32_t x = 0, y = 0, w = 0, h = 0;
};

// One way draws sampled a source (colour mode, palette, CLUT position).
struct DlayUsage {
  DlayRect rect;  // relative to the source
  std::uint16_t palette[256] = {};
  std::uint64_t palette_hash = 0;
  std::uint16_t palette_count = 0, clut_x = 0, clut_y = 0;
  std::uint8_t mode = 0;
  bool semi = false;
};

// A snapshot of the words one upload carried.
struct DlaySource {
  DlayRect rect;
  std::uint64_t hash = 0;
  std::vector<std::uint16_t> snapshot;
  std::vector<DlayUsage> usages;
  std::uint8_t capture_kind = 0;  // 0 an upload ("texupload"), 1 a whole texture page ("texpage")
  bool drawn = false, dirty = false;
  std::uint64_t held_pass = 0;  // the last retirement pass that found it held
};

// A page snapshot that later draws of the same page, mode and CLUT reuse.
struct DlayPageSource {
  std::shared_ptr<DlaySource> source;
  std::uint8_t mode = 0;
  std::uint16_t clut_x = 0, clut_y = 0;
};

struct DlayUpload {
  std::shared_ptr<DlaySource> source;
  DlayRect rect;
  std::uint32_t splits = 0;
};

// The two halves of a VRAM copy converted to a write: the source rectangle
// of the upload it lands inside, captured anew once the copy is done.
struct DlayPendingCopy {
  DlayRect source_rect, upload_rect;
  std::uint32_t splits = 0;
};

// Writes dump PNGs away from the drawing thread, in the order queued. The
// drawing thread builds each image and waits for room (at most 8 jobs and
// 32 MiB waiting or being written); a failed write is kept in `error` and
// stops later dumps. Stopping writes what is still queued, then joins.
struct DlayDumpWorker {
  struct Job {
    std::string root, name;  // written to <root>/dumps/<name>.png
    std::vector<std::uint8_t> rgba;
    std::uint32_t width = 0, height = 0;
  };
  static constexpr std::size_t kMaxJobs = 8;
  static constexpr std::uint64_t kMaxBytes = 32u << 20;
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<Job> queue;
  std::uint64_t pending_bytes = 0;
  bool busy = false, stop = false;
  std::string error;
  std::thread thread;
  ~DlayDumpWorker();
  void run();
};

// A region hash of VRAM (texture-page entries), kept until the region is written.
struct DlayRectHash {
  DlayRect rect;
  std::uint64_t hash = 0;
  const std::uint16_t* vram = nullptr;
};

// The answer to one draw query, kept until its page area or CLUT row is
// written or the uploads change.
struct DlayMatchCache {
  HdTextureDrawQuery query{};
  int semi = 0, result = 0;
  std::vector<DlayTextureMatch> matches;
};

struct DlayTexturePack {
  std::string root;
  std::filesystem::path replacements_dir, dumps_dir;
  std::string warnings, info_text, last_error;
  std::vector<DlayTextureEntry> entries;
  std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> upload_index[3];
  struct PageRegion {
    std::uint32_t x, y, w, h;
    std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> by_hash;
  };
  std::unordered_map<std::uint64_t, PageRegion> page_index[3];
  std::unordered_map<std::string, std::uint32_t> by_name;
  DlayTextureOptions options;
  std::uint64_t warning_count = 0, ambiguous_count = 0, dumps_queued = 0;

  // VRAM tracking (dlay_texture_tracking.cpp).
  std::vector<DlayUpload> uploads;
  std::vector<DlayPageSource> page_sources;  // while dumping whole texture pages
  std::deque<std::shared_ptr<DlaySource>> sources;  // oldest first
  std::uint64_t snapshot_bytes = 0, usage_count = 0, revision = 1;
  std::vector<DlayPendingCopy> pending_copies;
  bool copy_in_progress = false;
  std::deque<DlayRectHash> rect_hashes;    // oldest first, at most max_hash_cache_entries
  std::deque<DlayMatchCache> match_cache;  // oldest first, at most 256
  bool budget_noted = false;               // the matching budget warning was given
  // Dumps owed by sources whose records changed are queued about once a
  // second (looked at every 256th dumped draw), so a long session leaves its
  // files before the sources are finalized.
  std::uint32_t draws_since_checkpoint = 0;
  std::chrono::steady_clock::time_point next_checkpoint = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  DlayDumpWorker dump_worker;
  // Dumps already written by name, oldest first (at most 8192 remembered).
  std::unordered_set<std::string> dump_names;
  std::deque<std::string> dump_order;
  // Images decode on demand on the shared cache's worker.
  TextureDecodeCache cache{512};

  void warn(const std::string& text) {
    ++warning_count;
    if (warnings.size() <= 2047) {
      if (!warnings.empty()) warnings += "; ";
      warnings += text;
    }
  }

  // False when the name was already there (the alias or file is dropped).
  bool add_entry(const DlayTextureKey& key, const std::string& path) {
    const std::string name = dlay_texture_canonical_name(key);
    auto found = by_name.find(name);
    if (found != by_name.end()) {
      DlayTextureEntry& e = entries[found->second];
      if (!e.ambiguous) {
        e.ambiguous = true;
        ++ambiguous_count;
      }
      return false;
    }
    if (entries.size() >= kDlayMaxFiles) throw std::runtime_error("texture replacement entry limit (262144) exceeded");
    const auto pos = static_cast<std::uint32_t>(entries.size());
    by_name.emplace(name, pos);
    if (key.kind == 1) {
      const std::uint64_t region = static_cast<std::uint64_t>(key.x) << 48 | static_cast<std::uint64_t>(key.y) << 32 |
                                   static_cast<std::uint64_t>(key.rect_w) << 16 | key.rect_h;
      auto& r = page_index[key.mode][region];
      r.x = key.x;
      r.y = key.y;
      r.w = key.rect_w;
      r.h = key.rect_h;
      r.by_hash[key.texture_hash].push_back(pos);
    } else {
      upload_index[key.mode][key.texture_hash].push_back(pos);
    }
    entries.push_back({key, path, false});
    return true;
  }
};

