/*
 * Flattens a frame's draw data into a byte string and compares it with the previous call's, using
 * two member buffers that trade places after each comparison.
 */
#include "launcher/ui/launcher_frame_memo.h"

#include <cstring>

namespace {

template <typename T>
void put(std::vector<unsigned char>& out, const T& value) {
  const size_t at = out.size();
  out.resize(at + sizeof value);
  std::memcpy(out.data() + at, &value, sizeof value);
}

void put_bytes(std::vector<unsigned char>& out, const void* bytes, size_t size) {
  // An empty ImVector may have null Data, which memcpy must not receive even for zero bytes.
  if (!size) return;
  const size_t at = out.size();
  out.resize(at + size);
  std::memcpy(out.data() + at, bytes, size);
}

}  // namespace

bool LauncherFrameMemo::repeats(const ImDrawData* data, int pixel_width, int pixel_height) {
  if (!data || !data->Valid) {
    // The next valid frame then counts as new, even if it equals the bytes still in last_.
    valid_ = false;
    return false;
  }
  // Every value that decides a pixel, field by field (no padding bytes).
  std::vector<unsigned char>& out = next_;
  out.clear();
  put(out, pixel_width);
  put(out, pixel_height);
  put(out, data->DisplayPos);
  put(out, data->DisplaySize);
  put(out, data->FramebufferScale);
  put(out, data->CmdListsCount);
  for (int n = 0; n < data->CmdListsCount; ++n) {
    const ImDrawList* list = data->CmdLists[n];
    // The counts go before the contents, so the same bytes split differently between buffers or
    // lists cannot compare equal.
    put(out, list->VtxBuffer.Size);
    put(out, list->IdxBuffer.Size);
    put(out, list->CmdBuffer.Size);
    put_bytes(out, list->VtxBuffer.Data, static_cast<size_t>(list->VtxBuffer.Size) * sizeof(ImDrawVert));
    put_bytes(out, list->IdxBuffer.Data, static_cast<size_t>(list->IdxBuffer.Size) * sizeof(ImDrawIdx));
    for (const ImDrawCmd& cmd : list->CmdBuffer) {
      put(out, cmd.ClipRect);
      put(out, cmd.TextureId);
      put(out, cmd.VtxOffset);
      put(out, cmd.IdxOffset);
      put(out, cmd.ElemCount);
      put(out, cmd.UserCallback);
      put(out, cmd.UserCallbackData);
    }
  }
  // The size test comes first so memcmp stays inside both buffers.
  const bool same = valid_ && out.size() == last_.size() && std::memcmp(out.data(), last_.data(), out.size()) == 0;
  // The older buffer becomes the next call's scratch space and keeps its capacity.
  last_.swap(next_);
  valid_ = true;
  return same;
}
