#include "hearth/node_pool.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "hearth/expr.h"
#include "hearth/logical_plan.h"

namespace quayside::hearth {
namespace {

// `a + 1 + 2 + ... + n`: one chain of n binary nodes over n literals.
ExprPtr chain(int n) {
  ExprPtr e = col("t.a");
  for (int i = 1; i <= n; ++i) e = binary(e, Operator::Plus, lit(i));
  return e;
}

TEST(NodePoolTest, NodesSurviveBeingFreedAndReusedAcrossThreads) {
  // Expressions built on worker threads are freed on this one, and this
  // thread's freed blocks are handed out again; every tree built keeps its
  // exact shape. (Under the address sanitizer, a kept block is poisoned,
  // so a node used after it was freed fails here.)
  const ExprPtr reference = chain(50);
  for (int round = 0; round < 3; ++round) {
    std::vector<ExprPtr> built(4);
    std::vector<std::thread> workers;
    for (size_t w = 0; w < built.size(); ++w) {
      workers.emplace_back([&built, w] {
        for (int k = 0; k < 20; ++k) built[w] = chain(50);  // earlier trees freed on the worker
      });
    }
    for (auto& t : workers) t.join();  // the workers' lists are emptied as they end
    for (const auto& e : built) {
      ASSERT_TRUE(e->equals(*reference));
      EXPECT_EQ(e->hash(), reference->hash());
      EXPECT_EQ(e->schema_name(), reference->schema_name());
    }
    built.clear();  // freed here, then reused by the next chains
    auto again = chain(50);
    EXPECT_TRUE(again->equals(*reference));
  }
}

TEST(NodePoolTest, MoreFreedNodesThanAListKeepsGoBackToTheSystem) {
  // Dropping a tree of far more nodes than a list keeps, then building
  // more, leaves every node intact (the leak checker sees the rest).
  for (int size : {10, 3000}) {
    auto big = chain(size);
    auto* b = big->as<BinaryExpr>();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->right->as<Literal>()->value, ScalarValue::int64(size));
    big.reset();
    auto next = chain(size);
    EXPECT_TRUE(next->equals(*chain(size)));
  }
}

TEST(NodePoolTest, NodesOutlivingTheirThreadsListsAreFreedSafely) {
  // A node still held when its thread's lists are gone (a static, freed
  // after the main thread's thread-locals at exit) goes straight back to
  // the system; so does one built on a thread that has ended.
  static ExprPtr kept_past_exit = chain(5);
  ExprPtr from_ended_thread;
  std::thread([&] { from_ended_thread = chain(5); }).join();
  EXPECT_TRUE(from_ended_thread->equals(*kept_past_exit));
  auto plan = LogicalPlan::make_with_schema(EmptyRelation{true}, QualifiedSchema::empty());
  ASSERT_TRUE(plan.ok());
  EXPECT_EQ((*plan)->schema()->size(), 0u);
}

}  // namespace
}  // namespace quayside::hearth
