// A record that ends right where a no-access page begins, so that a copy
// reading or writing one byte too many faults instead of passing. One
// implementation per OS: guarded_buffer_posix.cpp, guarded_buffer_win32.cpp.
#pragma once

#include <cstddef>

#include "platform/types.h"

namespace umdmux {
namespace peers {

class GuardedBuffer {
 public:
  // size bytes, zero-filled, whose last byte is followed by the guard page.
  explicit GuardedBuffer(std::size_t size);
  ~GuardedBuffer();
  GuardedBuffer(const GuardedBuffer&) = delete;
  GuardedBuffer& operator=(const GuardedBuffer&) = delete;

  u8* data() const { return data_; }
  std::size_t size() const { return size_; }
  // The first byte that faults.
  const u8* end() const { return data_ + size_; }

 private:
  void* base_ = nullptr;   // the mapping: the pages of the record, then the guard page
  std::size_t mapped_ = 0;
  u8* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace peers
}  // namespace umdmux
