/*
 * Commits the record's pages and one more as a single zeroed region, then makes the last page
 * no-access.
 */
#include "peers/guarded_buffer.h"

#include <windows.h>

#include <cstdlib>

namespace umdmux {
namespace peers {

GuardedBuffer::GuardedBuffer(std::size_t size) : size_(size) {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  const std::size_t page = info.dwPageSize;
  const std::size_t recordPages = (size + page - 1) / page;
  mapped_ = (recordPages + 1) * page;
  base_ = VirtualAlloc(nullptr, mapped_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (!base_) std::abort();
  u8* guard = static_cast<u8*>(base_) + recordPages * page;
  DWORD previous;
  if (!VirtualProtect(guard, page, PAGE_NOACCESS, &previous)) std::abort();
  data_ = guard - size;
}

// MEM_RELEASE frees the whole region and demands size 0 and the address VirtualAlloc returned,
// hence base_, not data_.
GuardedBuffer::~GuardedBuffer() { VirtualFree(base_, 0, MEM_RELEASE); }

}  // namespace peers
}  // namespace umdmux
