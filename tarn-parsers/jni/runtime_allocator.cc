#include "runtime_allocator.h"

#include <dlfcn.h>
#include <tree_sitter/api.h>

#include <cstdlib>

namespace tarn::jni {
namespace {

BlockFunctions blocks{std::malloc, std::calloc, std::realloc, std::free};
bool installed = false;
bool fast = false;

// mimalloc's entry points, resolved once from the privately loaded library.
void* (*mi_malloc_fn)(std::size_t);
void* (*mi_calloc_fn)(std::size_t, std::size_t);
void* (*mi_realloc_fn)(void*, std::size_t);
void (*mi_free_fn)(void*);

// The runtime has no error path for exhausted memory, so a failed
// non-empty allocation ends the process as its own default allocator does.
void* FastMalloc(std::size_t size) {
  void* block = mi_malloc_fn(size);
  if (block == nullptr && size > 0) std::abort();
  return block;
}

void* FastCalloc(std::size_t count, std::size_t size) {
  void* block = mi_calloc_fn(count, size);
  if (block == nullptr && count > 0 && size > 0) std::abort();
  return block;
}

void* FastRealloc(void* block, std::size_t size) {
  void* resized = mi_realloc_fn(block, size);
  if (resized == nullptr && size > 0) std::abort();
  return resized;
}

void FastFree(void* block) { mi_free_fn(block); }

bool ResolveMimalloc() {
  // RTLD_LOCAL: the library's own malloc and free (it exports both) must not
  // take over the symbols of the rest of the process.
  void* library = dlopen("libmimalloc.so.2", RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return false;
  mi_malloc_fn = reinterpret_cast<void* (*)(std::size_t)>(dlsym(library, "mi_malloc"));
  mi_calloc_fn = reinterpret_cast<void* (*)(std::size_t, std::size_t)>(dlsym(library, "mi_calloc"));
  mi_realloc_fn = reinterpret_cast<void* (*)(void*, std::size_t)>(dlsym(library, "mi_realloc"));
  mi_free_fn = reinterpret_cast<void (*)(void*)>(dlsym(library, "mi_free"));
  if (mi_malloc_fn == nullptr || mi_calloc_fn == nullptr || mi_realloc_fn == nullptr || mi_free_fn == nullptr) {
    // Never unloaded: a library that ran its initialisers stays.
    return false;
  }
  return true;
}

}  // namespace

const BlockFunctions& RuntimeBlocks() { return blocks; }

bool InstallRuntimeAllocator() {
  if (installed) return fast;
  installed = true;
  if (!ResolveMimalloc()) return false;
  blocks = {FastMalloc, FastCalloc, FastRealloc, FastFree};
  ts_set_allocator(blocks.malloc, blocks.calloc, blocks.realloc, blocks.free);
  fast = true;
  return true;
}

}  // namespace tarn::jni
