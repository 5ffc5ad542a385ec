/*
 * Scans a GPU linked list ahead of its drawing, picks out the small UI pieces of its top rank,
 * joins them into groups and gives each piece an anchor point. gpu_ws_prepass_linked_list notes a
 * content hash per node, then runs candidate, rank_filter and group_and_anchor in that order,
 * since each works on what the one before left. During execution the validate functions and
 * ws_auto_ui_item compare the hashes with what is really there, and one mismatch drops the whole
 * result. A new or dropped result bumps ws_ui_prepass_gen, which makes the lookups re-sort their
 * indices.
 */
#include "widescreen/ws_ui_prepass.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/memory.h"
#include "core/mod_memory.h"
#include "widescreen/widescreen.h"
#include "widescreen/ws_links.h"
#include "widescreen/ws_state.h"
#include "widescreen/ws_tags.h"

WsUiNode ws_ui_prepass_nodes[kWsUiNodeCap];
int ws_ui_prepass_node_count = 0;
WsUiRecord ws_ui_prepass[kWsUiRecordCap];
int ws_ui_prepass_count = 0;
int16_t ws_ui_prepass_rank = -1;
int ws_auto_ui_dense = 0;
// Starts at 1 while the sorted orders start at generation 0, so the first lookup finds its order
// stale and builds it.
uint32_t ws_ui_prepass_gen = 1;
uint32_t ws_ui_reject[kWsUiRejCount];
// Indexed by the reason given to invalidate: 1 a record's command changed, 2 node not in the walk,
// 3 header changed, 4 word count changed, 5 node content changed. A new walk clears ws_ui_reject
// but leaves these counts running.
uint32_t ws_ui_stale_why[6];
uint32_t ws_ui_stale_addr = 0;
WsUiRankDrop ws_ui_rankdrop[8];
int ws_ui_rankdrop_count = 0;

namespace {

// Sorted indices of the nodes and the records by key (then index), for
// the per-node and per-primitive bisections; rebuilt when stale.
uint16_t s_node_order[kWsUiNodeCap];
// An order is current while both its generation and its count match the result; -1 matches no
// count and so forces a rebuild.
uint32_t s_node_order_gen = 0;
int s_node_order_count = -1;
uint16_t s_record_order[kWsUiRecordCap];
uint32_t s_record_order_gen = 0;
int s_record_order_count = -1;
// The render-pass checkpoint's copy of the result.
struct PrepassCheckpoint {
  // Just the first node_count nodes and the first count records are copied; what lies behind them
  // is left over from earlier saves.
  WsUiNode nodes[kWsUiNodeCap];
  int node_count;
  WsUiRecord records[kWsUiRecordCap];
  int count;
  int16_t rank;
  int dense;
  uint32_t gen;
  int shared_copy;
};
PrepassCheckpoint s_checkpoint;
bool s_checkpoint_saved = false;
// The walk's working buffers.
WsUiRecord s_walk[kWsUiRecordCap];
// Seven integers per record: style, x, width, y, height as input, then anchor x and group as
// output of ws_ui_group_assign.
int32_t s_items[kWsUiRecordCap * 7];
// Union-find links over the record indices; an entry that is its own parent is the root that names
// its group.
int32_t s_parent[kWsUiRecordCap];

// Starts from 0 so that an address without a word does not yield an indeterminate value. The low
// two bits are dropped because guest words are aligned.
uint32_t word_at(uint32_t address) {
  uint32_t w = 0;
  ws_guest_word(address & ~3u, &w);
  return w;
}

// Moves bit 10 into the sign bit and back, discarding what is above it: 0x7FF gives -1 and 0x400
// gives -1024. A y coordinate can therefore be passed as the word shifted right by 16, with no
// mask.
int32_t sext11(uint32_t v) { return static_cast<int32_t>(v << 21) >> 21; }

int display_height() {
  WsDisplayFacts f{};
  g_ws_gpu_link->display(&f);
  return f.height > 0 ? f.height : 240;
}

// Zeroing the counts is enough to retire the result: lookups and validation return early on a zero
// record count, and the array contents are overwritten by the next walk.
void drop_result() {
  ws_ui_prepass_count = 0;
  ws_ui_prepass_node_count = 0;
  ws_ui_prepass_rank = -1;
  ws_auto_ui_dense = 0;
}

// Gives up the whole result, not just the piece that differed, because groups and anchors were
// worked out from all kept records together. With the count at 0 the later checks return early, so
// a list is invalidated at most once until a new result exists.
void invalidate(int why, uint32_t key) {
  ++ws_ui_prepass_gen;
  ++ws_ui_stale_why[why];
  ++ws_ui_reject[kWsUiRejStale];
  ws_ui_stale_addr = key;
  drop_result();
}

// Relinks visited entries to their grandparent on the way up (path halving), so repeated searches
// get shorter. Needs s_parent initialised for the indices in use.
int32_t find_root(int32_t i) {
  while (s_parent[i] != i) i = s_parent[i] = s_parent[s_parent[i]];
  return i;
}

// How far apart two ranges [a0, a0 + aw) and [b0, b0 + bw) are, 0 when they
// overlap or touch.
int32_t gap(int32_t a0, int32_t aw, int32_t b0, int32_t bw) {
  // For example [0, 10) and [14, 20) are 4 apart.
  if (b0 >= a0 + aw) return b0 - (a0 + aw);
  if (a0 >= b0 + bw) return a0 - (b0 + bw);
  return 0;
}
// Strict on both sides, so ranges that merely touch do not overlap although their gap is 0.
bool overlap(int32_t a0, int32_t aw, int32_t b0, int32_t bw) { return a0 < b0 + bw && b0 < a0 + aw; }

// Takes six times the centre so that the thirds of the screen compare without division. With W 320
// a centre of 100 gives 600, below 640, so the left edge 0; a centre of 220 gives 1320, above
// 1280, so 320; anything from 640 to 1280 gives the middle, 160.
int edge_for(int64_t six_centre, int W) {
  return six_centre < 2 * W ? 0 : six_centre > 4 * W ? W : W / 2;
}

bool contains(const WsUiRecord& a, const WsUiRecord& b) {
  return a.x <= b.x && a.y <= b.y && a.x + a.w >= b.x + b.w && a.y + a.h >= b.y + b.h;
}

// State of one walk over a list.
struct Walk {
  // Drawing area and offset as the list has set them so far, the area's edges inclusive and in
  // VRAM coordinates. They change during the walk, so a command must be judged when it is met, not
  // afterwards.
  int32_t area_left, area_right, offset_x;
  WsDisplayFacts disp;
  int32_t fbs[4];  // the display areas the game showed (VRAM x)
  int fb_count;
  int W, H, B;
  // rank counts the empty nodes passed, less one; max_rank is the highest rank at which a drawing
  // command was met, whether or not that command became a record.
  int rank, max_rank;
  int count;
};

// The VRAM x of the picture the drawing area draws into: the area itself
// when it is as wide as the displayed picture or starts at a shown display
// area; else the shown display area that holds its left edge; else the
// display's own x.
int32_t frame_origin(const Walk& w) {
  if (w.area_right - w.area_left + 1 == w.disp.width) return w.area_left;
  for (int i = 0; i < w.fb_count; ++i)
    if (w.fbs[i] == w.area_left) return w.area_left;
  // With a 320 wide picture shown at 0 and 320, an area from 400 to 499 is neither full width nor
  // at a shown start, but 400 lies in [320, 640), so the origin is 320.
  for (int i = 0; i < w.fb_count; ++i)
    if (w.area_left >= w.fbs[i] && w.area_left < w.fbs[i] + w.disp.width)
      return w.fbs[i] < 0 ? w.disp.area_x : w.fbs[i];
  return w.disp.area_x;
}

// A drawing command seen at a rank: a record when it is a small UI piece.
void candidate(Walk& w, uint32_t cmd_addr, const uint32_t* words, int n) {
  const uint32_t op = words[0] >> 24;
  // Checked before the opcode, so once the buffer is full further commands count as over the cap,
  // lines included.
  if (w.count >= kWsUiRecordCap) {
    ++ws_ui_reject[kWsUiRejCap];
    return;
  }
  // Line commands are never UI pieces here.
  if (op >= 0x40 && op < 0x60) {
    ++ws_ui_reject[kWsUiRejOpcode];
    return;
  }
  // What turns a command's x into an x within the picture: a drawing offset of 330 with the
  // picture at 320 gives 10. It is kept in the record because group_and_anchor has to undo it.
  const int32_t x_offset = w.offset_x - frame_origin(w);
  int32_t left, top, width, height;
  bool part = false;
  const bool rect = op >= 0x60;
  if (rect) {
    left = sext11(words[1]);
    top = sext11(words[1] >> 16);
    // Two opcode bits choose a fixed size of 1, 8 or 16 pixels; 0 means the size follows in its
    // own word, which comes after the texture word when there is one.
    const uint32_t size_kind = op & 0x18;
    if (size_kind == 0x08) {
      width = height = 1;
    } else if (size_kind == 0x10) {
      width = height = 8;
    } else if (size_kind == 0x18) {
      width = height = 16;
    } else if (op & 4) {
      width = n > 3 ? static_cast<int32_t>(words[3] & 0x3FF) : 0;
      height = n > 3 ? static_cast<int32_t>((words[3] >> 16) & 0x1FF) : 0;
    } else {
      const uint32_t size = n > 2 ? words[2] : 0;
      // An untextured size saturates instead of wrapping: a width field of 0x400 becomes 1023,
      // where the textured mask above would make it 0.
      width = (size & 0xFC00) ? 1023 : static_cast<int32_t>(size & 0x3FF);
      height = size > 0x1FFFFFFu ? 511 : static_cast<int32_t>((size >> 16) & 0x1FF);
    }
    if (width == 0 || height == 0) {
      ++ws_ui_reject[kWsUiRejDegenerate];
      return;
    }
  } else {
    const bool quad = op & 8, textured = op & 4, shaded = op & 0x10;
    // Words from one vertex to the next. The first colour sits in the command word, so the first
    // vertex is word 1 either way: opcode 0x2C has vertices at 1, 3, 5, 7 and 0x3C at 1, 4, 7, 10.
    const int stride = 1 + (textured ? 1 : 0) + (shaded ? 1 : 0);
    const int nv = quad ? 4 : 3;
    int32_t xs[4], ys[4];
    for (int k = 0; k < nv; ++k) {
      const int idx = 1 + k * stride;
      const uint32_t v = idx < n ? words[idx] : 0;
      xs[k] = sext11(v);
      ys[k] = sext11(v >> 16);
    }
    if (quad) {
      if (!ws_axis_aligned_quad(xs, ys)) {
        // Counted, yet still recorded: slanted quads and triangles become parts, which cannot
        // start a group of kept pieces but survive in rank_filter when kept pieces enclose them.
        ++ws_ui_reject[kWsUiRejNotAxis];
        part = true;
      }
    } else {
      part = true;
    }
    left = *std::min_element(xs, xs + nv);
    top = *std::min_element(ys, ys + nv);
    width = *std::max_element(xs, xs + nv) - left;
    height = *std::max_element(ys, ys + nv) - top;
  }
  const int32_t sx = left + x_offset - w.B;
  const int W = w.W, H = w.H;
  // Refuses what looks like a backdrop or large window. At 320x240 that is a piece reaching within
  // 5 pixels of both sides, one wider than 160 and taller than 60, or one at least 80 wide and 120
  // tall.
  if ((sx <= W / 64 && sx + width >= W - W / 64) || (width > W / 2 && height > H / 4) ||
      (width >= W / 4 && height >= H / 2)) {
    ++ws_ui_reject[kWsUiRejTooBig];
    return;
  }
  WsUiRecord& r = s_walk[w.count++];
  r = WsUiRecord{};
  r.x = sx;
  r.w = width;
  r.y = r.dbg_y = top;
  r.h = r.dbg_h = height;
  r.rank = static_cast<int16_t>(w.rank);
  // Keyed by the command's own address, not its node's, since one node can hold several commands
  // and ws_auto_ui_item looks up by command.
  r.key = psx_gpu_packet_key(cmd_addr);
  r.opcode = static_cast<uint8_t>(op);
  r.part = part;
  r.full_area = w.area_right - w.area_left + 1 >= w.disp.width;
  r.x_offset = x_offset;
  r.word_count = static_cast<uint32_t>(n);
  r.hash = ws_content_hash(words, n);
  // Style: the 24-pixel band of its centre with its CLUT (and texture page).
  const int32_t cy = top + height / 2;
  // Bands sit in bits 3 to 7 and repeat after 32: a centre at y 100 is band 4, value 32. Centres
  // above the screen share band 0.
  const uint32_t band = cy < 0 ? 0 : ((static_cast<uint32_t>(cy) / 24) << 3) & 0xFF;
  uint32_t c = 0, p = 0;
  const bool textured_poly = !rect && (op & 4);
  if (rect || textured_poly) {
    // Word 2 carries the CLUT in its upper half for textured rectangles and for both flat and
    // shaded textured polygons.
    if (n > 2) c = (words[2] >> 16) * 0x9E3779B1u;
    if (textured_poly) {
      const int stride = 2 + ((op & 0x10) ? 1 : 0);
      // The texture page is in the second vertex's texture word: word 4 for a flat textured
      // polygon, word 5 for a shaded one.
      const int page_word = 1 + stride + 1;
      if (page_word < n) p = ((words[page_word] >> 16) << 11) & 0xFF800u;
    }
  }
  const uint32_t family = (rect && cy >= 0) ? 2 : 1;
  const uint32_t style = band ^ c ^ p;
  // Keeps the style non-zero: equal values would cancel to 0, so they become 1.
  r.style = style == family ? 1 : style ^ family;
}

// Keeps the top-ranked records, their backing panels and the parts they
// enclose; the rest are dropped (the first 8 logged).
void rank_filter(Walk& w) {
  const int n = w.count;
  if (n == 0) return;
  static uint8_t keep[kWsUiRecordCap];
  std::memset(keep, 0, static_cast<size_t>(n));
  // The highest rank below the top one that holds a whole piece. Pieces there are kept just when
  // they belong to something already kept; lower ranks are dropped. If the top rank yielded no
  // whole piece, nothing can be kept.
  int r2 = -1;
  for (int i = 0; i < n; ++i) {
    const WsUiRecord& r = s_walk[i];
    if (r.part) continue;
    if (r.rank == w.max_rank)
      keep[i] = 1;
    else if (r.rank < w.max_rank)
      r2 = std::max(r2, static_cast<int>(r.rank));
  }
  if (r2 >= 0) {
    const int H = w.H == 0 ? 60 : w.H;
    // Repeats until a pass adds nothing, because a piece kept late in one pass can bring in a
    // neighbour that was already looked at.
    bool added = true;
    while (added) {
      added = false;
      for (int i = 0; i < n; ++i) {
        const WsUiRecord& r = s_walk[i];
        if (keep[i] || r.part || r.rank != r2) continue;
        // The mask ignores the shading and the lowest two bits, so this matches untextured quads,
        // flat or shaded, and untextured rectangles of free size.
        const bool panel = (r.opcode & 0xEC) == 0x28 || (r.opcode >= 0x60 && r.opcode <= 0x63);
        const bool small = r.w <= w.W / 4 && r.h <= H / 4;
        for (int k = 0; k < n && !keep[i]; ++k) {
          const WsUiRecord& o = s_walk[k];
          if (!keep[k] || o.part) continue;
          if ((panel && contains(r, o)) ||
              (small && overlap(r.x, r.w, o.x, o.w) && gap(r.y, r.h, o.y, o.h) < 5)) {
            keep[i] = 1;
            added = true;
            ++ws_ui_reject[kWsUiRejBackingPanels];
          }
        }
      }
    }
  }
  for (int i = 0; i < n; ++i) {
    const WsUiRecord& r = s_walk[i];
    if (!r.part || r.rank != w.max_rank) continue;
    bool any = false;
    // Bounding box of the kept whole pieces that overlap the part. Together they may enclose it
    // though none does alone: a part over x 10 to 20 fits pieces over 0 to 15 and 15 to 30. Parts
    // do not vouch for other parts.
    int32_t ux0 = 0, uy0 = 0, ux1 = 0, uy1 = 0;
    for (int k = 0; k < n; ++k) {
      const WsUiRecord& o = s_walk[k];
      if (!keep[k] || o.part || !overlap(r.x, r.w, o.x, o.w) || !overlap(r.y, r.h, o.y, o.h)) continue;
      if (!any) {
        ux0 = o.x, uy0 = o.y, ux1 = o.x + o.w, uy1 = o.y + o.h;
        any = true;
      } else {
        ux0 = std::min(ux0, o.x), uy0 = std::min(uy0, o.y);
        ux1 = std::max(ux1, o.x + o.w), uy1 = std::max(uy1, o.y + o.h);
      }
    }
    if (any && ux0 <= r.x && uy0 <= r.y && ux1 >= r.x + r.w && uy1 >= r.y + r.h) {
      keep[i] = 1;
      ++ws_ui_reject[kWsUiRejEnclosedParts];
    }
  }
  int kept = 0, dropped = 0;
  for (int i = 0; i < n; ++i) {
    const WsUiRecord& r = s_walk[i];
    if (keep[i]) {
      // Copies in list order, which ws_ui_group_assign relies on for its rule about consecutive
      // pieces.
      ws_ui_prepass[kept++] = r;
      continue;
    }
    if (ws_ui_rankdrop_count < 8) ws_ui_rankdrop[ws_ui_rankdrop_count++] = {r.x, r.y, r.w, r.h, r.rank, r.opcode};
    ++dropped;
  }
  ws_ui_prepass_count = kept;
  ws_ui_reject[kWsUiRejRank] = static_cast<uint32_t>(dropped);
  ws_ui_prepass_rank = static_cast<int16_t>(w.max_rank);
}

void group_and_anchor(const Walk& w) {
  const int n = ws_ui_prepass_count;
  if (n == 0) return;
  // With 32 or more pieces, and no GTE game mode configured, grouping is given up and pieces are
  // anchored singly.
  ws_auto_ui_dense = n >= 32 && !ws_gte_game_mode_cfg ? 1 : 0;
  for (int i = 0; i < n; ++i) {
    const WsUiRecord& r = ws_ui_prepass[i];
    int32_t* it = &s_items[7 * i];
    it[0] = static_cast<int32_t>(r.style), it[1] = r.x, it[2] = r.w, it[3] = r.y, it[4] = r.h;
  }
  ws_ui_group_assign(s_items, n, w.W, ws_auto_ui_dense, ws_auto_ui_in_place);
  for (int i = 0; i < n; ++i) {
    WsUiRecord& r = ws_ui_prepass[i];
    // Reverses candidate's conversion, from picture x back to the command's own x: screen anchor
    // 320 with base 0 and x_offset 10 gives 310.
    r.anchor_x = w.B + s_items[7 * i + 5] - r.x_offset;
    r.group = s_items[7 * i + 6];
  }
  // Anchor y: the group's top in the upper half of the screen, else its
  // bottom.
  const int half = (w.H == 0 ? 240 : w.H) / 2;
  // Group numbers are record indices, so trying 0 to n - 1 finds them all; numbers that are no
  // group's root are skipped.
  for (int g = 0; g < n; ++g) {
    int32_t top = 0, bottom = 0;
    bool any = false;
    for (int i = 0; i < n; ++i) {
      const WsUiRecord& r = ws_ui_prepass[i];
      if (r.group != g) continue;
      top = any ? std::min(top, r.y) : r.y;
      bottom = any ? std::max(bottom, r.y + r.h) : r.y + r.h;
      any = true;
    }
    if (!any) continue;
    // At height 240, a group from 8 to 24 has its middle at 16 and is anchored at 8; one from 200
    // to 230 is anchored at 230.
    const int32_t ay = (top + bottom) / 2 < half ? top : bottom;
    for (int i = 0; i < n; ++i)
      if (ws_ui_prepass[i].group == g) ws_ui_prepass[i].anchor_y = ay;
  }
}

// Sorts indices and leaves the entries in place. Ties go by index, so among duplicate keys bisect
// returns the one met first in the list. Indices are stored in 16 bits, which limits how far the
// caps can grow.
void build_order(uint16_t* order, int count, const uint32_t* (*key_of)(int)) {
  for (int i = 0; i < count; ++i) order[i] = static_cast<uint16_t>(i);
  std::sort(order, order + count, [key_of](uint16_t a, uint16_t b) {
    const uint32_t ka = *key_of(a), kb = *key_of(b);
    return ka != kb ? ka < kb : a < b;
  });
}

const uint32_t* node_key(int i) { return &ws_ui_prepass_nodes[i].key; }
const uint32_t* record_key(int i) { return &ws_ui_prepass[i].key; }

// The first entry of `order` whose key is `key`, or -1.
int bisect(const uint16_t* order, int count, uint32_t key, const uint32_t* (*key_of)(int)) {
  const uint16_t* it =
      std::lower_bound(order, order + count, key, [key_of](uint16_t i, uint32_t k) { return *key_of(i) < k; });
  return it != order + count && *key_of(*it) == key ? *it : -1;
}

}  // namespace

void ws_ui_group_assign(int32_t* items, int count, int W, int dense, int in_place) {
  if (count <= 0) return;
  if (dense) {
    for (int i = 0; i < count; ++i) {
      // The middle of the screen as anchor and a group of its own for each piece.
      items[7 * i + 5] = W >> 1;
      items[7 * i + 6] = i;
    }
    return;
  }
  // s_parent has room for this many; items past the cap get no anchor or group written.
  const int n = std::min(count, kWsUiRecordCap);
  for (int i = 0; i < n; ++i) s_parent[i] = i;
  for (int i = 0; i < n; ++i) {
    const int32_t* a = &items[7 * i];
    for (int k = i + 1; k < n; ++k) {
      const int32_t* b = &items[7 * k];
      const bool xo = overlap(a[1], a[2], b[1], b[2]);
      const int32_t hgap = gap(a[1], a[2], b[1], b[2]);
      const int32_t vgap = gap(a[3], a[4], b[3], b[4]);
      const bool same = a[0] == b[0];
      // Three ways to join: overlapping in x and either less than 5 pixels apart vertically or of
      // one style; side by side in one style at most 24 pixels apart; or consecutive in the list
      // and close in both directions, whatever the style. Joins chain, so two distant pieces can
      // share a group through those between them.
      if ((xo && (vgap < 5 || same)) || (same && !xo && hgap <= 24) || (k == i + 1 && hgap <= 24 && vgap < 5)) {
        const int32_t ri = find_root(i), rk = find_root(k);
        // The group number is whichever index ends up as root, not necessarily the lowest member.
        if (ri != rk) s_parent[rk] = ri;
      }
    }
  }
  for (int g = 0; g < n; ++g) {
    if (find_root(g) != g) continue;
    int32_t left = 0, right = 0;
    bool any = false;
    for (int i = 0; i < n; ++i) {
      if (find_root(i) != g) continue;
      left = any ? std::min(left, items[7 * i + 1]) : items[7 * i + 1];
      right = any ? std::max(right, items[7 * i + 1] + items[7 * i + 2]) : items[7 * i + 1] + items[7 * i + 2];
      any = true;
    }
    // Three times left plus right is six times the centre, as edge_for wants. A group from 10 to
    // 60 at W 320 gives 210, below 640, and goes to the left edge. In place, the group's own
    // middle is the anchor instead.
    const int32_t anchor = in_place ? left + (right - left) / 2 : edge_for(3LL * left + 3LL * right, W);
    for (int i = 0; i < n; ++i)
      if (find_root(i) == g) {
        items[7 * i + 5] = anchor;
        items[7 * i + 6] = g;
      }
  }
}

int ws_ui_anchor_for_bounds(int x, int w, int W) { return edge_for(6LL * x + 3LL * w, W); }

void gpu_ws_prepass_linked_list(uint32_t address) {
  // Done before the early return below, so a list that needs no squash still retires the previous
  // list's result.
  ++ws_ui_prepass_gen;
  drop_result();
  std::memset(ws_ui_reject, 0, sizeof ws_ui_reject);
  ws_ui_rankdrop_count = 0;
  if (!ws_auto_ui_squash || ws_xnum == ws_xden || ws_shown_native_43()) return;
  Walk w{};
  g_ws_gpu_link->draw_area(&w.area_left, nullptr, &w.area_right, nullptr);
  w.offset_x = ws_gpu_draw_offset_x();
  g_ws_gpu_link->display(&w.disp);
  w.fb_count = ws_gpu_framebuffers(w.fbs);
  w.W = ws_disp_w();
  w.H = display_height();
  w.B = ws_local_base();
  // Drawing before the first empty node stays at rank -1 and is not considered at all.
  w.rank = w.max_rank = -1;
  uint32_t addr = psx_mod_gpu_dma_resolve_address(address);
  int nodes = 0;
  for (;;) {
    // Also ends a list that links back into itself. A partial result is not used, as the top rank
    // is unknown until the end has been reached.
    if (nodes >= kWsUiNodeCap) {
      ++ws_ui_reject[kWsUiRejCap];
      ++ws_ui_prepass_gen;
      drop_result();
      return;
    }
    const uint32_t header = word_at(addr);
    const uint32_t count = header >> 24;
    // The count is the header's top byte, at most 255, so the buffer cannot overflow.
    uint32_t words[256];
    for (uint32_t i = 0; i < count; ++i) words[i] = word_at(addr + 4 + 4 * i);
    // Empty nodes are noted too, because validation treats a node missing here as a change to the
    // list.
    WsUiNode& node = ws_ui_prepass_nodes[nodes++];
    node = WsUiNode{psx_gpu_packet_key(addr), header, count, ws_content_hash(words, static_cast<int>(count))};
    if (count == 0) {
      ++w.rank;
    } else {
      for (uint32_t i = 0; i < count;) {
        const uint32_t op = words[i] >> 24;
        const int n = ws_gpu_command_word_count(op);
        // An unknown length, a command running past its node or an image upload ends this node's
        // parse, since what follows can't be split into commands reliably. The walk goes on with
        // the next node.
        if (n < 1 || i + static_cast<uint32_t>(n) > count || (op >= 0xA0 && op <= 0xBF)) break;
        if (op >= 0x20 && op <= 0x7F && w.rank != -1) {
          // Raised before candidate judges the command, so a large piece on top still pushes the
          // pieces of lower ranks down.
          w.max_rank = std::max(w.max_rank, w.rank);
          candidate(w, addr + 4 + 4 * i, &words[i], n);
        } else if (op == 0xE3) {
          // Area and offset commands take effect for the commands after them, in later nodes too.
          // Just the x parts matter here.
          w.area_left = static_cast<int32_t>(words[i] & 0x3FF);
        } else if (op == 0xE4) {
          w.area_right = static_cast<int32_t>(words[i] & 0x3FF);
        } else if (op == 0xE5) {
          w.offset_x = sext11(words[i]);
        }
        i += static_cast<uint32_t>(n);
      }
    }
    // A link field of all ones ends the list.
    if ((header & 0xFFFFFF) == 0xFFFFFF) break;
    addr = psx_mod_gpu_dma_resolve_address(header & 0xFFFFFF);
  }
  ws_ui_prepass_node_count = nodes;
  rank_filter(w);
  group_and_anchor(w);
}

const WsUiNode* ws_ui_prepass_find_node(uint32_t key) {
  const int n = ws_ui_prepass_node_count;
  // Sorting waits for the first lookup after a change, so a result nobody asks about costs no
  // sort.
  if (s_node_order_gen != ws_ui_prepass_gen || s_node_order_count != n) {
    build_order(s_node_order, n, node_key);
    s_node_order_gen = ws_ui_prepass_gen;
    s_node_order_count = n;
  }
  const int i = bisect(s_node_order, n, key, node_key);
  return i < 0 ? nullptr : &ws_ui_prepass_nodes[i];
}

void gpu_ws_validate_linked_list_header(uint32_t address, uint32_t header) {
  // With no records there is nothing a changed list could spoil, so the check is skipped.
  if (ws_ui_prepass_count == 0) return;
  const uint32_t key = psx_gpu_packet_key(psx_mod_gpu_dma_resolve_address(address));
  const WsUiNode* node = ws_ui_prepass_find_node(key);
  if (!node)
    invalidate(2, key);
  else if (node->header != header)
    invalidate(3, key);
}

void gpu_ws_validate_linked_list_node(uint32_t address, uint32_t node_words) {
  if (ws_ui_prepass_count == 0) return;
  const uint32_t resolved = psx_mod_gpu_dma_resolve_address(address);
  const uint32_t key = psx_gpu_packet_key(resolved);
  const WsUiNode* node = ws_ui_prepass_find_node(key);
  if (!node) {
    invalidate(2, key);
    return;
  }
  if (node->word_count != node_words) {
    invalidate(4, key);
    return;
  }
  uint32_t words[256];
  // Equal to node_words here, which has just matched a count taken from one header byte.
  const uint32_t n = std::min<uint32_t>(node_words, 255);
  for (uint32_t i = 0; i < n; ++i) words[i] = word_at(resolved + 4 + 4 * i);
  // Guest memory is read again, so a packet rewritten in place after the walk is noticed even when
  // its header is unchanged.
  if (ws_content_hash(words, static_cast<int>(n)) != node->hash) invalidate(5, key);
}

const WsUiRecord* ws_auto_ui_item() {
  if (!ws_auto_ui_squash || ws_ui_prepass_count == 0) return nullptr;
  int32_t source;
  const uint32_t* words;
  int count;
  ws_gpu_command(&source, &words, &count);
  // A source of -1 means the command has no guest address to look up.
  if (source == -1) return nullptr;
  const int n = ws_ui_prepass_count;
  if (s_record_order_gen != ws_ui_prepass_gen || s_record_order_count != n) {
    build_order(s_record_order, n, record_key);
    s_record_order_gen = ws_ui_prepass_gen;
    s_record_order_count = n;
  }
  const uint32_t key = psx_gpu_packet_key(static_cast<uint32_t>(source));
  const int i = bisect(s_record_order, n, key, record_key);
  if (i < 0) return nullptr;
  const WsUiRecord& r = ws_ui_prepass[i];
  // The address alone does not prove it is the same command; the words must match those seen in
  // the walk.
  if (r.word_count != static_cast<uint32_t>(count) || r.hash != ws_content_hash(words, count)) {
    invalidate(1, key);
    return nullptr;
  }
  ++ws_auto_ui_candidate_count;
  // Points into the shared array, so it is good until the next walk or restore overwrites the
  // records.
  return &r;
}

int psx_ws_ui_groups_json(char* buffer, int size) {
  if (!buffer || size <= 0) return 0;
  buffer[0] = '\0';
  int len = 0;
  // Appends when the whole text fits; entries that would not fit are left out.
  auto add = [&](const char* fmt, auto... args) {
    const int n = std::snprintf(buffer + len, static_cast<size_t>(size - len), fmt, args...);
    // Puts the terminator back where the text ended, removing the cut-off piece snprintf left.
    if (n < 0 || n >= size - len) {
      buffer[len] = '\0';
      return false;
    }
    len += n;
    return true;
  };
  const int active = ws_xnum != ws_xden && !ws_shown_native_43();
  add("\"active\":%d,\"squash\":%d,\"dense\":%d,\"rank\":%d,\"disp_x\":%d,\"disp_w\":%d,\"join_gap\":24,", active,
      ws_auto_ui_squash, ws_auto_ui_dense, ws_ui_prepass_rank, ws_local_base(), ws_disp_w());
  add("\"rejected\":{\"opcode\":%u,\"not_axis\":%u,\"degenerate\":%u,\"too_big\":%u,\"cap\":%u,\"rank\":%u,"
      "\"stale\":%u},\"stale_why\":[%u,%u,%u,%u,%u],\"stale_addr\":\"0x%08X\",\"backing_panels\":%u,"
      "\"enclosed_parts\":%u,\"n\":%d,",
      ws_ui_reject[kWsUiRejOpcode], ws_ui_reject[kWsUiRejNotAxis], ws_ui_reject[kWsUiRejDegenerate],
      ws_ui_reject[kWsUiRejTooBig], ws_ui_reject[kWsUiRejCap], ws_ui_reject[kWsUiRejRank],
      ws_ui_reject[kWsUiRejStale], ws_ui_stale_why[1], ws_ui_stale_why[2], ws_ui_stale_why[3], ws_ui_stale_why[4],
      ws_ui_stale_why[5], ws_ui_stale_addr, ws_ui_reject[kWsUiRejBackingPanels], ws_ui_reject[kWsUiRejEnclosedParts],
      ws_ui_prepass_count);
  add("\"rank_dropped\":[");
  // Stops while some room is left, so that the closing brackets and the items list can still
  // follow.
  for (int i = 0; i < ws_ui_rankdrop_count && size - len >= 120; ++i) {
    const WsUiRankDrop& d = ws_ui_rankdrop[i];
    add("%s{\"op\":\"%02x\",\"rank\":%d,\"x\":%d,\"w\":%d,\"y\":%d,\"h\":%d}", i ? "," : "", d.opcode, d.rank, d.x,
        d.w, d.y, d.h);
  }
  add("],\"items\":[");
  for (int i = 0; i < ws_ui_prepass_count && size - len >= 220; ++i) {
    const WsUiRecord& r = ws_ui_prepass[i];
    const int32_t cy = r.dbg_y + r.dbg_h / 2;
    // Mind the names: "key" prints the style and "src" the record's address key, while "root" is
    // the group.
    add("%s{\"i\":%d,\"op\":\"%02x\",\"key\":\"%08x\",\"root\":%d,\"x\":%d,\"w\":%d,\"y\":%d,\"h\":%d,\"band\":%d,"
        "\"family\":%d,\"anchor\":%d,\"src\":\"%08x\"}",
        i ? "," : "", i, r.opcode, r.style, r.group, r.x, r.w, r.dbg_y, r.dbg_h, cy < 0 ? 0 : (cy / 24) & 31,
        r.opcode < 0x60 ? 1 : 2, r.anchor_x, r.key);
  }
  add("]");
  // Length including the terminator. The text is a run of members without surrounding braces, for
  // the caller to embed.
  return len + 1;
}

void ws_ui_prepass_clear() {
  ++ws_ui_prepass_gen;
  drop_result();
  ws_auto_ui_candidate_count = ws_auto_ui_transform_count = 0;
}

void ws_ui_prepass_checkpoint_save() {
  PrepassCheckpoint& c = s_checkpoint;
  // Clamped because the counts size the copies below.
  c.node_count = std::clamp(ws_ui_prepass_node_count, 0, kWsUiNodeCap);
  c.count = std::clamp(ws_ui_prepass_count, 0, kWsUiRecordCap);
  std::memcpy(c.nodes, ws_ui_prepass_nodes, sizeof(WsUiNode) * static_cast<size_t>(c.node_count));
  std::memcpy(c.records, ws_ui_prepass, sizeof(WsUiRecord) * static_cast<size_t>(c.count));
  c.rank = ws_ui_prepass_rank;
  c.dense = ws_auto_ui_dense;
  c.gen = ws_ui_prepass_gen;
  c.shared_copy = ws_shared_ui_copy;
  s_checkpoint_saved = true;
}

int ws_ui_prepass_checkpoint_restore() {
  // The saved flag stays set, so one save can be restored repeatedly.
  if (!s_checkpoint_saved) return 0;
  const PrepassCheckpoint& c = s_checkpoint;
  std::memcpy(ws_ui_prepass_nodes, c.nodes, sizeof(WsUiNode) * static_cast<size_t>(c.node_count));
  std::memcpy(ws_ui_prepass, c.records, sizeof(WsUiRecord) * static_cast<size_t>(c.count));
  ws_ui_prepass_node_count = c.node_count;
  ws_ui_prepass_count = c.count;
  ws_ui_prepass_rank = c.rank;
  ws_auto_ui_dense = c.dense;
  // Sets the generation back, so it may equal that of an order sorted for other contents; the
  // generation alone can't show the orders are stale.
  ws_ui_prepass_gen = c.gen;
  ws_shared_ui_copy = c.shared_copy;
  // The sorted indices were built for whatever the pass left; rebuild them.
  s_node_order_count = -1;
  s_record_order_count = -1;
  return 1;
}
