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

// The arrays of the tree's lists come from the same cache, by the array's
// size: up to the largest class a freed array is kept and the next array
// of that size takes it back; a larger one goes to the general allocator.
// (A thread of its own per size, so the cache starts empty.)
TEST(BoxPool, NodeListArraysAreCachedBySize) {
  const size_t largest = box_pool::kMaxPooled / sizeof(Expr);
  struct Case {
    size_t elements;
    bool cached;
  };
  for (const Case c : {Case{1, true}, Case{3, true}, Case{8, true}, Case{largest, true},
                       Case{largest + 1, false}}) {
    size_t cached_after_free = 0;
    bool reused = false;
    std::thread([&] {
      const void* first = nullptr;
      {
        std::vector<Expr> list;
        list.reserve(c.elements);
        first = list.data();
      }
      cached_after_free = box_pool::cached_blocks();
      std::vector<Expr> again;
      again.reserve(c.elements);
      reused = again.data() == first;
      again.resize(c.elements, Expr::identifier("x"));  // the whole array is usable
      EXPECT_EQ(again.back(), Expr::identifier("x"));
    }).join();
    EXPECT_EQ(cached_after_free, c.cached ? 1u : 0u) << c.elements << " elements";
    if (c.cached) {
      EXPECT_TRUE(reused) << c.elements << " elements";
    }
  }
}

// A parse keeps its lists in cached arrays; a list grown past the largest
// class and a tree copied, compared and freed on another thread stay sound.
TEST(BoxPool, LongListsAndCopiedTreesStaySound) {
  std::string sql = "SELECT ";
  for (int i = 0; i < 200; ++i) sql += (i ? ", f(a" : "f(a") + std::to_string(i) + ", b) AS c" + std::to_string(i);
  sql += " FROM t1, t2 JOIN t3 ON t2.a = t3.a ORDER BY 1, 2, 3";
  auto parsed = Parser::parse_sql(postgres_dialect(), sql);
  ASSERT_TRUE(parsed.ok());
  const std::string printed = to_sql((*parsed)[0]);
  ASSERT_EQ((*parsed)[0].query->select()->projection.size(), 200u);
  std::vector<Statement> copies;
  std::thread([&] {
    copies = *parsed;
    EXPECT_EQ(copies, *parsed);
  }).join();
  parsed = Err(ParserError{});
  EXPECT_EQ(to_sql(copies[0]), printed);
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
