// What every fuzz body reads and how it reports: a reader over the fuzzer's
// bytes and a verdict that keeps the first broken invariant. The bodies run
// under libFuzzer and, replaying the kept inputs, inside the ordinary test
// program; neither depends on the other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/host_machine.h"
#include "platform/types.h"

namespace umdmux {
namespace fuzz {

// Reads the input front to back; past its end every read yields zeros, so
// that any prefix of a good input is a good input too.
class ByteReader {
 public:
  ByteReader(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  u8 U8() { return pos_ < size_ ? data_[pos_++] : 0; }
  u16 U16() { return static_cast<u16>(U8() | U8() << 8); }
  u32 U32() { return U16() | static_cast<u32>(U16()) << 16; }
  u64 U64() { return U32() | static_cast<u64>(U32()) << 32; }
  std::vector<u8> Bytes(std::size_t n) {
    std::vector<u8> out(n, 0);
    Bytes(out.data(), n);
    return out;
  }
  // Copies up to n bytes of what is left; the rest of out stays as it is.
  void Bytes(u8* out, std::size_t n) {
    const std::size_t take = n < size_ - pos_ ? n : size_ - pos_;
    if (take) std::memcpy(out, data_ + pos_, take);
    pos_ += take;
  }
  std::vector<u8> Rest() { return Bytes(size_ - pos_); }
  std::size_t Left() const { return size_ - pos_; }

 private:
  const uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

// The first broken invariant, in words; empty while all hold. The words of
// a failure are made only when it is the first: a check passes a literal, or
// a callable that returns them.
class Verdict {
 public:
  bool Check(bool holds, const char* what) {
    if (!holds && first_.empty()) first_ = what;
    return holds;
  }
  template <typename Describe, typename = decltype(std::string(std::declval<Describe&>()()))>
  bool Check(bool holds, Describe describe) {
    if (!holds && first_.empty()) first_ = describe();
    return holds;
  }
  // No misuse of a simulated resource and nothing still held.
  void CheckHostClean(const char* when) {
    for (const std::string& m : host::Misuse()) Check(false, [&] { return std::string(when) + ": " + m; });
  }
  bool Ok() const { return first_.empty(); }
  const std::string& Result() const { return first_; }

 private:
  std::string first_;
};

}  // namespace fuzz
}  // namespace umdmux
