/*
 * Maps the record's pages and one more in a single anonymous mapping, then revokes access to the
 * last.
 */
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>

#include "peers/guarded_buffer.h"

namespace umdmux {
namespace peers {

GuardedBuffer::GuardedBuffer(std::size_t size) : size_(size) {
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::size_t recordPages = (size + page - 1) / page;
  mapped_ = (recordPages + 1) * page;
  base_ = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base_ == MAP_FAILED) std::abort();
  u8* guard = static_cast<u8*>(base_) + recordPages * page;
  if (mprotect(guard, page, PROT_NONE) != 0) std::abort();
  // With 4096-byte pages, 160 bytes start at offset 3936; size 0 puts data() on the guard itself.
  data_ = guard - size;
}

GuardedBuffer::~GuardedBuffer() { munmap(base_, mapped_); }

}  // namespace peers
}  // namespace umdmux
