// The allocator libtarn gives its runtime: mimalloc, loaded so that only the
// runtime uses it, installed before the first runtime block; the counting
// hooks of the allocation tracker over it, and the text the runtime hands
// out released through the allocator that made it. Every case installs
// first (installing again changes nothing), so the cases hold in one
// process as in their own.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <jni.h>
#include <tree_sitter/api.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "../../tarn-parsers/jni/allocation_tracker.h"
#include "../../tarn-parsers/jni/runtime_allocator.h"
#include "tracker_natives.h"

extern "C" {
const TSLanguage* tree_sitter_tarn(void);
}

namespace tarn::jni {
namespace {

// Whether mimalloc's heap of this thread holds `block` (the install has
// loaded the library; RTLD_NOLOAD never loads it).
bool InMimallocHeap(const void* block) {
  void* library = dlopen("libmimalloc.so.2", RTLD_LAZY | RTLD_NOLOAD | RTLD_LOCAL);
  if (library == nullptr) return false;
  auto owned = reinterpret_cast<bool (*)(const void*)>(dlsym(library, "mi_check_owned"));
  bool answer = owned != nullptr && owned(block);
  dlclose(library);
  return answer;
}

class RuntimeAllocator : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!InstallRuntimeAllocator()) GTEST_SKIP() << "libmimalloc.so.2 is not installed";
  }
};

TEST_F(RuntimeAllocator, ServesTheRuntimeAndLeavesTheProcessMallocAlone) {
  EXPECT_TRUE(InstallRuntimeAllocator());
  EXPECT_NE(RuntimeBlocks().malloc, &std::malloc);
  // The library exports malloc and free itself: loaded privately, the name
  // malloc still means the C library's everywhere else.
  void* library = dlopen("libmimalloc.so.2", RTLD_LAZY | RTLD_NOLOAD | RTLD_LOCAL);
  ASSERT_NE(library, nullptr);
  for (const char* name : {"malloc", "free", "realloc", "calloc"}) {
    EXPECT_NE(dlsym(RTLD_DEFAULT, name), dlsym(library, name)) << name;
  }
  dlclose(library);
  void* own = std::malloc(64);
  EXPECT_FALSE(InMimallocHeap(own));
  std::free(own);

  void* block = RuntimeBlocks().malloc(64);
  EXPECT_TRUE(InMimallocHeap(block));
  RuntimeBlocks().free(block);
}

TEST_F(RuntimeAllocator, BlockFunctionsBehaveAsTheCLibrarys) {
  const BlockFunctions& blocks = RuntimeBlocks();
  auto* zeros = static_cast<unsigned char*>(blocks.calloc(1000, 3));
  ASSERT_NE(zeros, nullptr);
  for (int i = 0; i < 3000; ++i) ASSERT_EQ(zeros[i], 0) << i;
  std::memset(zeros, 'x', 3000);
  auto* grown = static_cast<unsigned char*>(blocks.realloc(zeros, 1 << 20));
  ASSERT_NE(grown, nullptr);
  EXPECT_EQ(grown[0], 'x');
  EXPECT_EQ(grown[2999], 'x');
  void* fresh = blocks.realloc(nullptr, 16);
  EXPECT_NE(fresh, nullptr);
  blocks.free(fresh);
  blocks.free(grown);
  blocks.free(nullptr);
}

TEST_F(RuntimeAllocator, TrackerCountsBlocksOfTheFastAllocator) {
  // Blocks made before the tracker's hooks go in are freed through them.
  TSParser* early = ts_parser_new();
  ts_parser_set_language(early, tree_sitter_tarn());
  Start();
  Stop();
  EXPECT_TRUE(_tsAllocatorInstalled.load());
  ts_parser_delete(early);
  // From a clean count, a parser and its tree are counted and released.
  int64_t base = _tsLiveAllocations.load();
  TSParser* parser = ts_parser_new();
  ts_parser_set_language(parser, tree_sitter_tarn());
  std::string text = "#+const a = [1, 2][0]; #+end\nplain text\n";
  TSTree* tree = ts_parser_parse_string(parser, nullptr, text.data(), static_cast<uint32_t>(text.size()));
  ASSERT_NE(tree, nullptr);
  EXPECT_GT(_tsLiveAllocations.load(), base);
  char* printed = ts_node_string(ts_tree_root_node(tree));
  EXPECT_TRUE(InMimallocHeap(printed));
  EXPECT_NE(std::string(printed).find("source_file"), std::string::npos) << printed;
  _freeTreeSitterMemory(printed);
  ts_tree_delete(tree);
  ts_parser_delete(parser);
  EXPECT_EQ(_tsLiveAllocations.load(), base);
}

TEST_F(RuntimeAllocator, RuntimeTextIsReleasedByItsOwnAllocatorBeforeAnyScope) {
  // Without the tracker's hooks the runtime uses the fast allocator
  // directly; its text must not go to the C library's free.
  if (_tsAllocatorInstalled.load()) GTEST_SKIP() << "the tracker's hooks are in (cases share this process)";
  TSParser* parser = ts_parser_new();
  ts_parser_set_language(parser, tree_sitter_tarn());
  std::string text = "plain text\n";
  TSTree* tree = ts_parser_parse_string(parser, nullptr, text.data(), static_cast<uint32_t>(text.size()));
  char* printed = ts_node_string(ts_tree_root_node(tree));
  EXPECT_TRUE(InMimallocHeap(printed));
  _freeTreeSitterMemory(printed);
  ts_tree_delete(tree);
  ts_parser_delete(parser);
  EXPECT_EQ(_tsLiveAllocations.load(), 0);
}

}  // namespace
}  // namespace tarn::jni
