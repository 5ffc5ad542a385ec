#pragma once
// A ZIP writer for the archive tests: stored or deflated entries (zlib's raw
// deflate), with every field the reader looks at open to forgery. The
// program itself never writes archives.

#include <zlib.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace zip_test {

struct Entry {
  Entry(std::string entry_name, std::string entry_data) : name(std::move(entry_name)), data(std::move(entry_data)) {}
  std::string name;
  std::string data;
  uint16_t method = 0;  // 0 stored, 8 deflated
  uint16_t flags = 0;
  // Forgeries: when set, these replace what the data says.
  bool crc_set = false;
  uint32_t crc = 0;
  bool sizes_set = false;
  uint32_t compressed_size = 0;
  uint32_t uncompressed_size = 0;
  std::string payload;  // the stored bytes when not empty (else computed)
};

inline std::string raw_deflate(const std::string& data, int level = 9) {
  z_stream z{};
  deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, data.size()) + 16, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

inline std::string raw_inflate(const std::string& stream, std::size_t size) {
  z_stream z{};
  inflateInit2(&z, -15);
  std::string out(size, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
  z.avail_in = static_cast<uInt>(stream.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = inflate(&z, Z_FINISH);
  inflateEnd(&z);
  return rc == Z_STREAM_END ? out : std::string("<zlib failed>");
}

inline void put16(std::string& s, uint32_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>((v >> 8) & 0xFF));
}
inline void put32(std::string& s, uint32_t v) {
  put16(s, v & 0xFFFF);
  put16(s, v >> 16);
}

// The whole archive: local headers and payloads, the central directory, the
// end record (its entry count forged when `count` is not negative).
inline std::string build(const std::vector<Entry>& entries, const std::string& comment = "", long count = -1) {
  std::string out, central;
  for (const Entry& e : entries) {
    const std::string payload =
        !e.payload.empty() ? e.payload : (e.method == 8 ? raw_deflate(e.data) : e.data);
    const uint32_t crc = e.crc_set ? e.crc
                                   : static_cast<uint32_t>(::crc32(0L, reinterpret_cast<const Bytef*>(e.data.data()),
                                                                   static_cast<uInt>(e.data.size())));
    const uint32_t csize = e.sizes_set ? e.compressed_size : static_cast<uint32_t>(payload.size());
    const uint32_t usize = e.sizes_set ? e.uncompressed_size : static_cast<uint32_t>(e.data.size());
    const uint32_t offset = static_cast<uint32_t>(out.size());
    put32(out, 0x04034b50u);
    put16(out, 20);
    put16(out, e.flags);
    put16(out, e.method);
    put32(out, 0);
    put32(out, crc);
    put32(out, csize);
    put32(out, usize);
    put16(out, static_cast<uint32_t>(e.name.size()));
    put16(out, 0);
    out += e.name;
    out += payload;
    put32(central, 0x02014b50u);
    put16(central, 20);
    put16(central, 20);
    put16(central, e.flags);
    put16(central, e.method);
    put32(central, 0);
    put32(central, crc);
    put32(central, csize);
    put32(central, usize);
    put16(central, static_cast<uint32_t>(e.name.size()));
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put32(central, 0);
    put32(central, offset);
    central += e.name;
  }
  const uint32_t dir_offset = static_cast<uint32_t>(out.size());
  out += central;
  put32(out, 0x06054b50u);
  put16(out, 0);
  put16(out, 0);
  const uint32_t n = count >= 0 ? static_cast<uint32_t>(count) : static_cast<uint32_t>(entries.size());
  put16(out, n);
  put16(out, n);
  put32(out, static_cast<uint32_t>(central.size()));
  put32(out, dir_offset);
  put16(out, static_cast<uint32_t>(comment.size()));
  out += comment;
  return out;
}

// Bits least significant first, as DEFLATE packs them.
class BitWriter {
 public:
  void bits(uint32_t value, int count) {
    for (int i = 0; i < count; ++i) {
      if (fill_ == 0) bytes_.push_back('\0');
      if ((value >> i) & 1) bytes_.back() = static_cast<char>(bytes_.back() | (1 << fill_));
      fill_ = (fill_ + 1) & 7;
    }
  }
  // A Huffman code: most significant bit first.
  void code(uint32_t value, int length) {
    for (int i = length - 1; i >= 0; --i) bits((value >> i) & 1, 1);
  }
  void align() { fill_ = 0; }
  std::string& bytes() { return bytes_; }

 private:
  std::string bytes_;
  int fill_ = 0;
};

}  // namespace zip_test
