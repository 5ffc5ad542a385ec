#pragma once
// The CD codecs of CHD hunks. Internal to the CHD reader.

#include <cstdint>
#include <memory>

namespace PS1 {

class ChdCdCodecs {
 public:
  ChdCdCodecs();
  ~ChdCdCodecs();
  ChdCdCodecs(const ChdCdCodecs&) = delete;
  ChdCdCodecs& operator=(const ChdCdCodecs&) = delete;

  // True for the codec tags decompress() takes.
  static bool known(uint32_t tag);
  // Decompresses one hunk of `hunk_bytes` (a whole number of 2,448-byte
  // frames) compressed with `tag` into `dest`. Frames stored without sync and
  // parity get them back and are counted in *ecc_restored. A ChdError.
  int decompress(uint32_t tag, const uint8_t* src, uint32_t src_len, uint8_t* dest, uint32_t hunk_bytes,
                 uint64_t* ecc_restored);

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace PS1
