#include "sqlparser/box.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sqlparser/parser.h"
#include "sqlparser/printer.h"

namespace quayside::sqlparser {
namespace {

// A recursive value like the tree's nodes: a name and an optional child.
struct Node {
  std::string name;
  std::optional<Box<Node>> child;
  bool operator==(const Node&) const = default;
};

TEST(Box, CopiesDeeplyAndComparesByValue) {
  Box<Node> a(Node{"a", Box<Node>(Node{"b", std::nullopt})});
  Box<Node> copy = a;
  EXPECT_EQ(copy, a);
  EXPECT_NE(copy.get(), a.get());
  EXPECT_NE((*copy->child).get(), (*a->child).get());
  (*copy->child)->name = "changed";
  EXPECT_EQ((*a->child)->name, "b");
  EXPECT_FALSE(copy == a);

  Box<Node> assigned;
  assigned = a;
  EXPECT_EQ(assigned, a);
  assigned = assigned;  // self-assignment keeps the value
  EXPECT_EQ(assigned, a);
}

TEST(Box, MoveTakesTheBlockAndLeavesAnEmptyBox) {
  Box<Node> a(Node{"a", std::nullopt});
  Node* held = a.get();
  Box<Node> b = std::move(a);
  EXPECT_EQ(b.get(), held);
  EXPECT_EQ(a.get(), nullptr);  // NOLINT(bugprone-use-after-move)
  EXPECT_TRUE(a == Box<Node>(std::move(a)));  // two empty boxes are equal

  Box<Node> c(Node{"c", std::nullopt});
  c = std::move(b);
  EXPECT_EQ(c.get(), held);
  EXPECT_EQ(c->name, "a");
}

// Replacing a box by part of its own contents must not read the part after
// the old contents are gone (a rewrite that hoists a child does this).
TEST(Box, AssignsFromInsideItsOwnContents) {
  Box<Node> parent(
      Node{"parent", Box<Node>(Node{"child", Box<Node>(Node{"grandchild", std::nullopt})})});
  parent = std::move(*parent->child);
  EXPECT_EQ(parent->name, "child");
  ASSERT_TRUE(parent->child.has_value());
  EXPECT_EQ((*parent->child)->name, "grandchild");

  parent = Node(**parent->child);  // by value, from inside
  EXPECT_EQ(parent->name, "grandchild");
  EXPECT_FALSE(parent->child.has_value());
}

TEST(BoxPool, FreedBlocksAreReusedOnTheSameThread) {
  std::vector<void*> first;
  {
    std::vector<Box<Node>> boxes;
    for (int i = 0; i < 100; ++i) boxes.emplace_back(Node{"n", std::nullopt});
    for (auto& b : boxes) first.push_back(b.get());
  }
  EXPECT_GE(box_pool::cached_blocks(), 100u);
  std::vector<Box<Node>> again;
  for (int i = 0; i < 100; ++i) again.emplace_back(Node{"m", std::nullopt});
  size_t reused = 0;
  for (auto& b : again) reused += std::find(first.begin(), first.end(), b.get()) != first.end();
  EXPECT_EQ(reused, 100u);
}

// A block's class is fixed by its size: a cached block of one class is never
// handed out for a larger type.
TEST(BoxPool, ClassesDoNotMix) {
  struct Big {
    char bytes[200];
    bool operator==(const Big&) const = default;
  };
  struct Small {
    char bytes[8];
    bool operator==(const Small&) const = default;
  };
  void* small_block = nullptr;
  {
    Box<Small> s;
    small_block = s.get();
  }
  Box<Big> b;
  EXPECT_NE(static_cast<void*>(b.get()), small_block);
  b->bytes[199] = 'x';
}

// The cache keeps a bounded number of blocks: freeing a huge tree returns
// the surplus to the general allocator. (A thread of its own, so the cache
// starts empty.)
TEST(BoxPool, KeepsABoundedNumberOfFreeBlocks) {
  size_t cached = 0;
  std::thread([&] {
    { std::vector<Box<Node>> boxes(50000); }
    cached = box_pool::cached_blocks();
  }).join();
  const size_t limit =
      box_pool::kCachedBytesPerClass / box_pool::class_bytes(box_pool::class_of(sizeof(Node)));
  EXPECT_EQ(cached, limit);
}

// Trees made on one thread and destroyed on others (and the reverse): each
// block joins the freeing thread's cache, and every cache is emptied when
// its thread ends (the leak checker of the sanitizer build sees the rest).
TEST(BoxPool, TreesCrossThreads) {
  const std::string sql = "SELECT a + b * c, f(x, y) FROM t WHERE a IN (SELECT b FROM u) AND NOT c";
  std::vector<Statement> made;
  for (int i = 0; i < 8; ++i) made.push_back((*Parser::parse_sql(postgres_dialect(), sql))[0]);
  const std::string expected = to_sql(made[0]);

  std::vector<Statement> returned(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      Statement mine = std::move(made[i]);
      EXPECT_EQ(to_sql(mine), expected);
      mine = Statement{};  // frees this thread's tree here
      // A tree made here and handed back to the main thread.
      returned[i] = (*Parser::parse_sql(postgres_dialect(), sql))[0];
      for (int k = 0; k < 20; ++k) {
        auto again = Parser::parse_sql(postgres_dialect(), sql);
        EXPECT_EQ(to_sql((*again)[0]), expected);
      }
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& s : returned) EXPECT_EQ(to_sql(s), expected);
  returned.clear();
  auto after = Parser::parse_sql(postgres_dialect(), sql);
  EXPECT_EQ(to_sql((*after)[0]), expected);
}

}  // namespace
}  // namespace quayside::sqlparser
