// The one allocator of the logic: every block is zero-filled. The host
// backend counts live blocks and can be told to fail the Nth allocation, so
// that every "no memory" path is reachable from a test.
#pragma once

#include <new>

#include "platform/types.h"

namespace umdmux {
namespace mem {

void* Alloc(std::size_t size);  // zero-filled, null when no memory
void Free(void* block);         // null is ignored

template <typename T, typename... Args>
T* New(Args&&... args) {
  void* block = Alloc(sizeof(T));
  return block ? new (block) T(static_cast<Args&&>(args)...) : nullptr;
}

template <typename T>
void Delete(T* object) {
  if (object) {
    object->~T();
    Free(object);
  }
}

// Owner of one per-call buffer: freed on every way out of the scope.
class Buffer {
 public:
  explicit Buffer(std::size_t size) : data_(static_cast<u8*>(Alloc(size))) {}
  ~Buffer() { Free(data_); }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;

  u8* get() const { return data_; }
  explicit operator bool() const { return data_ != nullptr; }

 private:
  u8* data_;
};

// Owner of one per-call buffer of a size known only at the call: on the
// stack up to kInlineBytes, kept below the stack-probe threshold, and on the
// heap beyond. Zero-filled either way; null only when a heap block cannot be
// had. A buffer of ordinary size thus costs no allocator call.
class CallBuffer {
 public:
  static constexpr std::size_t kInlineBytes = 3584;

  explicit CallBuffer(std::size_t size) : data_(inline_) {
    if (size <= kInlineBytes)
      std::memset(inline_, 0, size);
    else
      data_ = static_cast<u8*>(Alloc(size));
  }
  ~CallBuffer() {
    if (data_ != inline_) Free(data_);
  }
  CallBuffer(const CallBuffer&) = delete;
  CallBuffer& operator=(const CallBuffer&) = delete;

  u8* get() const { return data_; }
  explicit operator bool() const { return data_ != nullptr; }

 private:
  u8* data_;
  alignas(8) u8 inline_[kInlineBytes];
};

}  // namespace mem
}  // namespace umdmux
