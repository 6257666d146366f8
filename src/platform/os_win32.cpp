// The Win32 backend: a thin translation of os.h onto the Windows API.
// windows.h comes last: its S_OK and E_FAIL macros would hide ours.
#include "platform/memory.h"
#include "platform/os.h"

#include <windows.h>

namespace umdmux {

namespace mem {

void* Alloc(std::size_t size) { return ::HeapAlloc(::GetProcessHeap(), HEAP_ZERO_MEMORY, size ? size : 1); }
void* AllocUnfilled(std::size_t size) { return ::HeapAlloc(::GetProcessHeap(), 0, size ? size : 1); }

void Free(void* block) {
  if (block) ::HeapFree(::GetProcessHeap(), 0, block);
}

}  // namespace mem

namespace os {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 strings pass to the W functions as they are");

// Reinterprets without converting or copying, so the result lives as long as the argument. The
// assertion above is what makes the widths agree.
static const wchar_t* Wide(const char16_t* s) { return reinterpret_cast<const wchar_t*>(s); }

ModuleHandle LoadModule(const char* path) { return ::LoadLibraryA(path); }

// The LOAD_LIBRARY_SEARCH flags came with AddDllDirectory; a system without
// them still searches the library's own directory first when asked to.
ModuleHandle LoadSystemModule(const char* path) {
  // GetModuleHandle takes no reference, so there is nothing to release afterwards.
  HMODULE kernel32 = ::GetModuleHandleA("kernel32");
  const bool searchFlags = kernel32 && ::GetProcAddress(kernel32, "AddDllDirectory");
  // Both variants rely on an absolute path: the directory searched for imports is taken from it.
  const DWORD flags =
      searchFlags ? LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32 : LOAD_WITH_ALTERED_SEARCH_PATH;
  return ::LoadLibraryExA(path, nullptr, flags);
}

void* FindExport(ModuleHandle module, const char* name) {
  return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(module), name));
}

// Drops one reference. Once the last one is gone, pointers obtained from FindExport must not be
// called any more.
void ReleaseModule(ModuleHandle module) { ::FreeLibrary(static_cast<HMODULE>(module)); }

bool IsWow64() {
  using IsWow64ProcessFn = BOOL(WINAPI*)(HANDLE, PBOOL);
  HMODULE kernel32 = ::GetModuleHandleA("kernel32");
  if (!kernel32) return false;
  auto fn = reinterpret_cast<IsWow64ProcessFn>(reinterpret_cast<void*>(::GetProcAddress(kernel32, "IsWow64Process")));
  BOOL wow64 = FALSE;
  // A missing function, a failed call and a cleared flag all give false.
  return fn && fn(::GetCurrentProcess(), &wow64) && wow64;
}

bool RegOpenMachineKey(const char16_t* subkey, RegKey* key) {
  HKEY k = nullptr;
  // The registry functions return their error code directly, so the result is compared with
  // ERROR_SUCCESS rather than read from the last error. *key is written on success only.
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, Wide(subkey), 0, KEY_QUERY_VALUE, &k) != ERROR_SUCCESS) return false;
  *key = k;
  return true;
}

bool RegReadValue(RegKey key, const char* name, u32* type, u8* data, u32* size) {
  // DWORD is unsigned long and u32 is unsigned int, so their pointers do not convert; locals carry
  // the values across. They are copied back on failure too, which hands the caller the needed size
  // when the value is longer than the capacity.
  DWORD t = 0, n = *size;
  LONG rc = ::RegQueryValueExA(static_cast<HKEY>(key), name, nullptr, &t, data, &n);
  *type = t;
  *size = n;
  return rc == ERROR_SUCCESS;
}

void RegClose(RegKey key) { ::RegCloseKey(static_cast<HKEY>(key)); }

FileHandle OpenFileForRead(const char* path) {
  // Sharing for reading only means that the open fails while another handle has the file open for
  // writing.
  HANDLE h = ::CreateFileA(path, FILE_READ_DATA, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  // CreateFile reports failure as INVALID_HANDLE_VALUE, which is not null; it is mapped here so
  // that callers can test for null.
  return h == INVALID_HANDLE_VALUE ? nullptr : h;
}

bool GetFileSize(FileHandle file, u32* high, u32* low) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(file, &info)) return false;
  *high = info.nFileSizeHigh;
  *low = info.nFileSizeLow;
  return true;
}

bool ReadFile(FileHandle file, void* buffer, u32 size, u32* read) {
  DWORD n = 0;
  // Reads from the current file position and advances it. At the end of the file the call succeeds
  // with 0 bytes, so success alone does not mean the buffer was filled.
  BOOL ok = ::ReadFile(file, buffer, size, &n, nullptr);
  *read = n;
  return ok != FALSE;
}

void CloseFile(FileHandle file) { ::CloseHandle(file); }

// 0 stands for failure, which includes a file without a version resource.
u32 VersionInfoSize(const char16_t* path) { return ::GetFileVersionInfoSizeW(Wide(path), nullptr); }

bool ReadVersionInfo(const char16_t* path, u32 size, void* block) {
  return ::GetFileVersionInfoW(Wide(path), 0, size, block) != FALSE;
}

bool QueryFixedFileVersion(const void* block, u32* versionMS, u32* versionLS) {
  VS_FIXEDFILEINFO* info = nullptr;
  UINT length = 0;
  // The root query returns a pointer into the caller's block, not a copy. The two numbers are
  // copied out below, so they stay valid after the block is freed.
  if (!::VerQueryValueW(block, L"\\", reinterpret_cast<void**>(&info), &length) || !info ||
      length < sizeof(VS_FIXEDFILEINFO))
    return false;
  *versionMS = info->dwFileVersionMS;
  *versionLS = info->dwFileVersionLS;
  return true;
}

// A null module means the executable of the process, not the library this code is linked into.
u32 GetImagePathA(char* buffer, u32 size) { return ::GetModuleFileNameA(nullptr, buffer, size); }
u32 GetImagePathW(char16_t* buffer, u32 size) {
  return ::GetModuleFileNameW(nullptr, reinterpret_cast<wchar_t*>(buffer), size);
}
// The leading :: selects the API function; without it the call would find this function and
// recurse. Read the value before making other system calls, as they may overwrite it.
u32 GetLastError() { return ::GetLastError(); }
void SetLastError(u32 code) { ::SetLastError(code); }

u32 SystemDirectory(char* buffer, u32 size) { return ::GetSystemDirectoryA(buffer, size); }

// A count of the threads in or waiting for the lock: the uncontended enter
// and leave are one interlocked operation each. A thread that finds the lock
// held waits on a semaphore, which the leaving thread releases once for it;
// without a semaphore (its creation failed), the waiter takes the release
// from a counter, yielding until it comes. Not recursive: nothing the proxy
// calls while holding it calls back into it.
struct Benaphore {
  volatile LONG count;
  volatile LONG handoffs;  // releases not yet taken, when there is no semaphore
  HANDLE semaphore;
};
static_assert(sizeof(Benaphore) <= Lock::kStorageSize && alignof(Benaphore) <= 8, "the lock fits its storage");

static Benaphore* Counted(u8* storage) { return reinterpret_cast<Benaphore*>(storage); }

Lock::Lock() : storage_() { Counted(storage_)->semaphore = ::CreateSemaphoreW(nullptr, 0, MAXLONG, nullptr); }
Lock::~Lock() {
  if (Counted(storage_)->semaphore) ::CloseHandle(Counted(storage_)->semaphore);
}
// The waits, apart from the uncontended paths so that those stay a few
// instructions.
#ifdef _MSC_VER
#define UMDMUX_NOINLINE __declspec(noinline)
#else
#define UMDMUX_NOINLINE __attribute__((noinline))
#endif

UMDMUX_NOINLINE static void AwaitRelease(Benaphore* lock) {
  if (lock->semaphore) {
    ::WaitForSingleObject(lock->semaphore, INFINITE);
    return;
  }
  for (;;) {
    const LONG handoffs = lock->handoffs;
    if (handoffs > 0 && ::InterlockedCompareExchange(&lock->handoffs, handoffs - 1, handoffs) == handoffs) return;
    ::SwitchToThread();
  }
}

UMDMUX_NOINLINE static void HandOver(Benaphore* lock) {
  if (lock->semaphore)
    ::ReleaseSemaphore(lock->semaphore, 1, nullptr);
  else
    ::InterlockedIncrement(&lock->handoffs);
}

void Lock::Enter() {
  Benaphore* lock = Counted(storage_);
  if (::InterlockedIncrement(&lock->count) != 1) AwaitRelease(lock);
}
void Lock::Leave() {
  Benaphore* lock = Counted(storage_);
  if (::InterlockedDecrement(&lock->count) != 0) HandOver(lock);
}

}  // namespace os
}  // namespace umdmux
