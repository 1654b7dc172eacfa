// The command-line tool's global allocation functions: blocks of 8 MiB and more come from their
// own mappings advised for huge pages, everything else from malloc.
//
// A large document makes the JSON parser allocate an index several times the document's size;
// touched 4 KiB at a time that costs tens of thousands of page faults, more time than the
// canonicalisation itself. Replacing the allocation functions is the one way to reach the
// parser's own allocations. Only the executable does this; the library leaves allocation alone.
#include <sys/mman.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>

#include "cli/input.h"

namespace {

constexpr std::size_t kLarge = std::size_t{8} << 20;
constexpr int kSlots = 32;

struct Block {
  void* data;
  std::size_t size;
};

// The live large blocks, so `operator delete` can tell them from malloc's.
Block blocks[kSlots];
std::atomic<int> live{0};
std::mutex blocks_mutex;

void* map_large(std::size_t size) {
  std::lock_guard lock(blocks_mutex);
  for (Block& b : blocks) {
    if (b.data != nullptr) continue;
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    quillmar::cli::advise_huge_pages(p, size);
    b = {p, size};
    live.fetch_add(1, std::memory_order_relaxed);
    return p;
  }
  return nullptr;  // every slot taken: malloc serves it
}

bool unmap_large(void* p) {
  if (live.load(std::memory_order_relaxed) == 0) return false;
  std::lock_guard lock(blocks_mutex);
  for (Block& b : blocks) {
    if (b.data != p) continue;
    munmap(b.data, b.size);
    b = {nullptr, 0};
    live.fetch_sub(1, std::memory_order_relaxed);
    return true;
  }
  return false;
}

}  // namespace

void* operator new(std::size_t size) {
  if (size >= kLarge) {
    if (void* p = map_large(size)) return p;
  }
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

void operator delete(void* p) noexcept {
  if (p == nullptr || unmap_large(p)) return;
  std::free(p);
}

// Every other form goes through the two above, so that each block is freed by the function that
// matches how it was allocated, whichever form the caller (or the parser library) used.
void* operator new[](std::size_t size) { return operator new(size); }

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return operator new(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }

void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { operator delete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { operator delete(p); }
