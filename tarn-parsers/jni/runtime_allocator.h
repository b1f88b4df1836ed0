// Where the runtime's blocks come from. libtarn hands its private copy of
// the runtime a faster general allocator (mimalloc, loaded privately so that
// the process's own malloc stays the C library's) before anything allocates;
// without that library the C library's functions serve as before.
#pragma once

#include <cstddef>

namespace tarn::jni {

struct BlockFunctions {
  void* (*malloc)(std::size_t size);
  void* (*calloc)(std::size_t count, std::size_t size);
  void* (*realloc)(void* block, std::size_t size);
  void (*free)(void* block);
};

// The functions behind every runtime block: the C library's until
// InstallRuntimeAllocator replaces them. They never change after that.
const BlockFunctions& RuntimeBlocks();

// Loads mimalloc without exporting it to the process and gives its
// functions to the runtime. Call it once, before the runtime allocates
// anything (libtarn does so while it is being loaded); later calls change
// nothing. Answers whether mimalloc serves the runtime.
bool InstallRuntimeAllocator();

}  // namespace tarn::jni
