#pragma once
// A host menu's 640 x 480 ARGB picture, double-buffered between the main
// thread, which draws it, and a render thread that presents an in-between
// frame by itself: the main thread draws into the unpublished buffer and
// publishes it only when it is finished; a fetch from any other thread gets a
// copy of the published buffer taken under a small lock (valid until that
// thread's next fetch) and never redraws.

#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "base/zero_pages.h"

namespace psx_menu {

inline constexpr int kPictureW = 640, kPictureH = 480;

// The thread that runs the host (the thread that initialised the program).
bool on_main_thread();

class PublishedPicture {
 public:
  uint32_t* back() { return px_[1 - front_].data(); }
  void publish() {
    std::lock_guard<std::mutex> lock(mu_);
    front_ = 1 - front_;
    // The next drawing starts from the picture just shown, so a partial
    // redraw keeps what it does not touch.
    px_[1 - front_] = px_[front_];
  }
  const uint32_t* front() const { return px_[front_].data(); }
  const uint32_t* copy_for_other_thread() {
    thread_local std::vector<uint32_t> copy;
    std::lock_guard<std::mutex> lock(mu_);
    copy.assign(px_[front_].begin(), px_[front_].end());
    return copy.data();
  }

 private:
  // Both start black without being written: a program that never shows the
  // menu never touches their pages.
  using Pixels = std::vector<uint32_t, psx::ZeroedAllocator<uint32_t>>;
  Pixels px_[2] = {Pixels(kPictureW * kPictureH), Pixels(kPictureW * kPictureH)};
  int front_ = 0;
  std::mutex mu_;
};

}  // namespace psx_menu
