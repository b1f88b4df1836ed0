#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "metadata/model.h"
#include "metadata/relationship_graph.h"

namespace quayside::metadata {
namespace {

struct Decl {
  std::string from;
  std::string name;
  std::string to;
  JoinType type;
};

RelationshipGraph graph_of(const std::vector<std::string>& names, const std::vector<Decl>& decls) {
  std::vector<Entity> entities;
  for (const auto& name : names) {
    Entity e;
    e.name = name;
    for (const auto& d : decls) {
      if (d.from != name) continue;
      e.relationships.push_back(Relationship{d.name, std::nullopt, d.type,
                                             d.from + ".id = " + d.to + ".id", d.from, d.to, {}});
    }
    entities.push_back(std::move(e));
  }
  return RelationshipGraph::build(entities);
}

// "rel:from>to:Type" per hop, to compare paths compactly.
std::string hops(const RelationshipPath& path) {
  std::string out;
  for (const auto& e : path.edges) {
    if (!out.empty()) out += " ";
    out += e.relationship_name + ":" + e.from_entity + ">" + e.to_entity + ":" +
           std::string(debug_name(e.join_type));
  }
  return out;
}

std::vector<std::string> outcome(const PathResolution& r) {
  if (r.is_no_path()) return {"NoPath"};
  if (const auto* p = r.unique_path()) return {"Unique", hops(*p)};
  std::vector<std::string> out{"Ambiguous"};
  for (const auto& p : std::get<PathResolution::Ambiguous>(r.value).paths) out.push_back(hops(p));
  return out;
}

constexpr auto M1 = JoinType::ManyToOne;
constexpr auto _1M = JoinType::OneToMany;
constexpr auto _11 = JoinType::OneToOne;

struct PathCase {
  std::string name;
  std::vector<std::string> entities;
  std::vector<Decl> decls;
  std::string from;
  std::string to;
  bool allow_reverse;
  std::vector<std::string> expected;
};

TEST(RelationshipGraphTest, PathOutcomes) {
  const std::vector<PathCase> cases = {
      {"one hop forward", {"a", "b"}, {{"a", "r", "b", M1}}, "a", "b", false,
       {"Unique", "r:a>b:ManyToOne"}},
      {"reverse not allowed", {"a", "b"}, {{"a", "r", "b", M1}}, "b", "a", false, {"NoPath"}},
      {"reverse mirrors join type", {"a", "b"}, {{"a", "r", "b", M1}}, "b", "a", true,
       {"Unique", "r:b>a:OneToMany"}},
      {"mirrored declarations merge into the forward edge",
       {"a", "b"}, {{"a", "ab", "b", M1}, {"b", "ba", "a", _1M}}, "a", "b", true,
       {"Unique", "ab:a>b:ManyToOne"}},
      {"mirrored declarations from the other side", {"a", "b"},
       {{"a", "ab", "b", M1}, {"b", "ba", "a", _1M}}, "b", "a", true,
       {"Unique", "ba:b>a:OneToMany"}},
      {"two names between the same pair", {"a", "b"}, {{"a", "y", "b", M1}, {"a", "x", "b", M1}},
       "a", "b", false, {"Ambiguous", "x:a>b:ManyToOne", "y:a>b:ManyToOne"}},
      {"join rank orders alternatives before name", {"a", "b"},
       {{"a", "a_many", "b", _1M}, {"a", "z_one", "b", _11}}, "a", "b", false,
       {"Ambiguous", "z_one:a>b:OneToOne", "a_many:a>b:OneToMany"}},
      {"chain backwards needs reverse", {"a", "b", "e"}, {{"a", "ab", "b", _1M}, {"b", "be", "e", _1M}},
       "e", "a", false, {"NoPath"}},
      {"chain backwards with reverse", {"a", "b", "e"},
       {{"a", "ab", "b", _1M}, {"b", "be", "e", _1M}}, "e", "a", true,
       {"Unique", "be:e>b:ManyToOne ab:b>a:ManyToOne"}},
      {"one hop beats two hops", {"a", "b", "c"},
       {{"a", "ab", "b", M1}, {"b", "bc", "c", M1}, {"a", "ac", "c", M1}}, "a", "c", false,
       {"Unique", "ac:a>c:ManyToOne"}},
      {"two two-hop routes", {"a", "b", "c", "d"},
       {{"a", "ac", "c", M1}, {"a", "ab", "b", M1}, {"b", "bd", "d", M1}, {"c", "cd", "d", M1}},
       "a", "d", false, {"Ambiguous", "ab:a>b:ManyToOne bd:b>d:ManyToOne",
                         "ac:a>c:ManyToOne cd:c>d:ManyToOne"}},
      {"unknown start", {"a", "b"}, {{"a", "r", "b", M1}}, "zz", "b", true, {"NoPath"}},
      {"unknown end", {"a", "b"}, {{"a", "r", "b", M1}}, "a", "zz", true, {"NoPath"}},
      {"same entity", {"a"}, {}, "a", "a", false, {"Unique", ""}},
      {"names differing in case are different entities", {"a", "A"}, {{"a", "r", "A", M1}}, "a",
       "A", false, {"Unique", "r:a>A:ManyToOne"}},
      {"equal hops count once", {"a", "b", "c"},
       {{"a", "r", "b", M1}, {"b", "s", "c", M1}}, "a", "c", false,
       {"Unique", "r:a>b:ManyToOne s:b>c:ManyToOne"}},
      {"through an entity outside the graph", {"a", "b"},
       {{"a", "ax", "x", M1}, {"b", "bx", "x", M1}}, "a", "b", true,
       {"Unique", "ax:a>x:ManyToOne bx:x>b:OneToMany"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RelationshipGraph graph = graph_of(c.entities, c.decls);
    EXPECT_EQ(outcome(graph.resolve_path(c.from, c.to, c.allow_reverse)), c.expected);
  }
}

// Answers are remembered per graph: a second question, the other direction,
// names whose concatenations coincide and a copy each get their own answer.
TEST(RelationshipGraphTest, RememberedAnswersStayApart) {
  const RelationshipGraph graph =
      graph_of({"a", "ab", "b", "bc", "c"}, {{"a", "r", "bc", M1}, {"ab", "s", "c", M1}});
  const std::vector<std::tuple<std::string, std::string, bool, std::vector<std::string>>> asks = {
      {"a", "bc", true, {"Unique", "r:a>bc:ManyToOne"}},
      {"bc", "a", true, {"Unique", "r:bc>a:OneToMany"}},
      {"bc", "a", false, {"NoPath"}},
      {"ab", "c", false, {"Unique", "s:ab>c:ManyToOne"}},
      {"a", "bc", false, {"Unique", "r:a>bc:ManyToOne"}},
      {"bc", "a", true, {"Unique", "r:bc>a:OneToMany"}},
      {"ab", "c", false, {"Unique", "s:ab>c:ManyToOne"}},
  };
  for (const auto& [from, to, reverse, expected] : asks) {
    EXPECT_EQ(outcome(graph.resolve_path(from, to, reverse)), expected) << from << " -> " << to;
  }
  // A graph built anew from other relationships answers from its own edges.
  const RelationshipGraph copy = graph;
  const RelationshipGraph other = graph_of({"a", "bc"}, {{"a", "t", "bc", _11}});
  EXPECT_EQ(outcome(copy.resolve_path("a", "bc", true)), (std::vector<std::string>{"Unique", "r:a>bc:ManyToOne"}));
  EXPECT_EQ(outcome(other.resolve_path("a", "bc", true)), (std::vector<std::string>{"Unique", "t:a>bc:OneToOne"}));
}

// An entity list may hold one relationship twice (scope graphs are built
// from arbitrary entity lists); equal paths are listed once, whatever their
// number.
TEST(RelationshipGraphTest, RepeatedDeclarationsYieldOnePath) {
  Entity a;
  a.name = "a";
  for (int i = 0; i < 3000; ++i) {
    a.relationships.push_back(Relationship{"r", std::nullopt, M1, "a.x = b.x", "a", "b", {}});
  }
  a.relationships.push_back(Relationship{"s", std::nullopt, M1, "a.y = b.y", "a", "b", {}});
  Entity b;
  b.name = "b";
  const auto graph = RelationshipGraph::build({a, b});
  EXPECT_EQ(outcome(graph.resolve_path("a", "b", false)),
            (std::vector<std::string>{"Ambiguous", "r:a>b:ManyToOne", "s:a>b:ManyToOne"}));
  EXPECT_EQ(graph.adjacency(false).at("a").size(), 3001u);
}

TEST(RelationshipGraphTest, EntitiesAlongAPath) {
  const auto graph = graph_of({"a", "b", "c"}, {{"a", "ab", "b", M1}, {"b", "bc", "c", M1}});
  const auto r = graph.resolve_path("a", "c", false);
  ASSERT_TRUE(r.is_unique());
  EXPECT_EQ(r.unique_path()->entities("a"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(graph.resolve_path("a", "a", false).unique_path()->entities("a"),
            std::vector<std::string>{"a"});
}

TEST(RelationshipGraphTest, BuildSortsDeclaredEdgesAndIgnoresRecordedSource) {
  Entity a;
  a.name = "a";
  a.relationships.push_back(Relationship{"z", std::nullopt, M1, "e", "not_a", "c", {}});
  a.relationships.push_back(Relationship{"y", std::nullopt, M1, "e", "not_a", "b", {}});
  a.relationships.push_back(Relationship{"x", std::nullopt, M1, "e", "not_a", "c", {}});
  Entity b;
  b.name = "b";
  const auto graph = RelationshipGraph::build({a, b});
  EXPECT_EQ(graph.entities(), (std::set<std::string>{"a", "b"}));
  ASSERT_EQ(graph.declared_edges().at("a").size(), 3u);
  EXPECT_EQ(graph.declared_edges().at("a")[0].relationship_name, "y");
  EXPECT_EQ(graph.declared_edges().at("a")[1].relationship_name, "x");
  EXPECT_EQ(graph.declared_edges().at("a")[2].from_entity, "a");
  EXPECT_TRUE(graph.declared_edges().at("b").empty());
}

TEST(RelationshipGraphTest, InferDeclaredRoot) {
  const auto forward = graph_of({"customers", "orders"}, {{"orders", "c", "customers", M1}});
  EXPECT_EQ(forward.infer_declared_root({"orders", "customers"}), "orders");
  // Only a fanning-out declaration: customers is the fallback, orders reaches nothing.
  const auto fan = graph_of({"customers", "orders"}, {{"customers", "o", "orders", _1M}});
  EXPECT_EQ(fan.infer_declared_root({"orders", "customers"}), "customers");
  EXPECT_EQ(fan.infer_declared_root({}), std::nullopt);
  EXPECT_EQ(fan.infer_declared_root({"orders"}), "orders");
  const auto disconnected = graph_of({"a", "b"}, {});
  EXPECT_EQ(disconnected.infer_declared_root({"a", "b"}), std::nullopt);
  // An ambiguous candidate is a fallback; a later clean one wins.
  const auto mixed = graph_of({"a", "b", "c"}, {{"a", "x", "b", M1},
                                                {"a", "y", "b", M1},
                                                {"a", "ac", "c", M1},
                                                {"b", "bc", "c", M1},
                                                {"b", "ba", "a", M1}});
  EXPECT_EQ(mixed.infer_declared_root({"a", "b", "c"}), "b");
}

// A lattice of n layers of width w where every node joins every node of the
// next layer has w^(n-1) shortest paths between its ends. The search must
// stop collecting alternatives instead of enumerating them all.
TEST(RelationshipGraphTest, DenseModelsDoNotEnumerateEveryPath) {
  constexpr int kLayers = 14;
  constexpr int kWidth = 6;
  std::vector<std::string> names{"start", "end"};
  std::vector<Decl> decls;
  auto node = [](int layer, int i) { return "n" + std::to_string(layer) + "_" + std::to_string(i); };
  for (int layer = 0; layer < kLayers; ++layer) {
    for (int i = 0; i < kWidth; ++i) {
      names.push_back(node(layer, i));
      if (layer == 0) decls.push_back({"start", "s" + std::to_string(i), node(0, i), M1});
      if (layer == kLayers - 1) decls.push_back({node(layer, i), "e", "end", M1});
      if (layer + 1 < kLayers) {
        for (int j = 0; j < kWidth; ++j) {
          decls.push_back({node(layer, i), "r" + std::to_string(j), node(layer + 1, j), M1});
        }
      }
    }
  }
  const auto graph = graph_of(names, decls);
  for (bool reverse : {false, true}) {
    const auto r = graph.resolve_path("start", "end", reverse);
    ASSERT_TRUE(r.is_ambiguous());
    const auto& paths = std::get<PathResolution::Ambiguous>(r.value).paths;
    EXPECT_EQ(paths.size(), RelationshipGraph::kMaxAlternatives);
    EXPECT_EQ(paths.front().edges.size(), static_cast<size_t>(kLayers + 1));
    // The first alternatives are those of the breadth-first order.
    EXPECT_EQ(paths[0].edges[0].relationship_name, "s0");
    EXPECT_EQ(paths[0].edges[kLayers - 1].to_entity, node(kLayers - 1, 0));
    EXPECT_EQ(paths[1].edges[kLayers - 1].to_entity, node(kLayers - 1, 1));
  }
  EXPECT_TRUE(graph.infer_declared_root({"start", "end"}).has_value());
}

// The breadth-first search over all simple paths, written out plainly, as
// the reference for the bounded search on small random models.
PathResolution reference_resolve(const RelationshipGraph& graph, const std::string& from,
                                 const std::string& to, bool allow_reverse) {
  if (!graph.entities().count(from) || !graph.entities().count(to)) return {PathResolution::NoPath{}};
  if (from == to) return {PathResolution::Unique{}};
  const Adjacency& adjacency = graph.adjacency(allow_reverse);
  struct State {
    std::string at;
    RelationshipPath path;
    std::set<std::string> seen;
  };
  std::deque<State> queue{{from, {}, {from}}};
  std::vector<RelationshipPath> found;
  std::optional<size_t> shortest;
  while (!queue.empty()) {
    State state = std::move(queue.front());
    queue.pop_front();
    if (shortest && state.path.edges.size() >= *shortest) break;
    const auto it = adjacency.find(state.at);
    if (it == adjacency.end()) continue;
    for (const auto& edge : it->second) {
      if (state.seen.count(edge.to_entity)) continue;
      RelationshipPath extended = state.path;
      extended.edges.push_back(edge);
      if (edge.to_entity == to) {
        if (!shortest) shortest = extended.edges.size();
        const bool duplicate = std::any_of(found.begin(), found.end(), [&](const auto& p) {
          return std::equal(p.edges.begin(), p.edges.end(), extended.edges.begin(),
                            extended.edges.end(),
                            [](const auto& a, const auto& b) { return a.same_hop(b); });
        });
        if (extended.edges.size() == *shortest && !duplicate) found.push_back(extended);
        continue;
      }
      if (shortest && extended.edges.size() >= *shortest) continue;
      State next{edge.to_entity, std::move(extended), state.seen};
      next.seen.insert(edge.to_entity);
      queue.push_back(std::move(next));
    }
  }
  if (found.empty()) return {PathResolution::NoPath{}};
  if (found.size() == 1) return {PathResolution::Unique{found.front()}};
  return {PathResolution::Ambiguous{found}};
}

TEST(RelationshipGraphTest, MatchesThePlainBreadthFirstSearchOnRandomModels) {
  std::mt19937 rng(7);
  const std::vector<std::string> names = {"a", "b", "c", "d", "e", "f"};
  const JoinType types[] = {M1, _1M, _11};
  for (int round = 0; round < 300; ++round) {
    std::vector<Decl> decls;
    const int count = static_cast<int>(rng() % 12);
    for (int i = 0; i < count; ++i) {
      decls.push_back({names[rng() % names.size()], "r" + std::to_string(rng() % 3),
                       rng() % 10 == 0 ? std::string("outside") : names[rng() % names.size()],
                       types[rng() % 3]});
    }
    const auto graph = graph_of(names, decls);
    for (const auto& from : names) {
      for (const auto& to : names) {
        for (bool reverse : {false, true}) {
          const auto expected = reference_resolve(graph, from, to, reverse);
          if (expected.is_ambiguous() &&
              std::get<PathResolution::Ambiguous>(expected.value).paths.size() >
                  RelationshipGraph::kMaxAlternatives) {
            continue;
          }
          ASSERT_EQ(outcome(graph.resolve_path(from, to, reverse)), outcome(expected))
              << from << " -> " << to << (reverse ? " with reverse" : "");
        }
      }
    }
  }
}

}  // namespace
}  // namespace quayside::metadata

namespace quayside::metadata {
namespace {

// Copies and moves of a graph answer exactly as the original, whichever
// direction is asked for first and from which copy; an empty graph knows
// no entity and no path.
TEST(RelationshipGraphTest, CopiesAndMovesAnswerAsTheOriginal) {
  const std::vector<std::string> names = {"a", "b", "c", "d"};
  const std::vector<Decl> decls = {{"a", "ab", "b", M1}, {"b", "bc", "c", M1}, {"d", "dc", "c", M1},
                                   {"a", "ad", "d", _1M}};
  const RelationshipGraph original = graph_of(names, decls);
  const RelationshipGraph reference = graph_of(names, decls);
  RelationshipGraph copy = original;
  RelationshipGraph source = graph_of(names, decls);
  RelationshipGraph moved = std::move(source);
  RelationshipGraph assigned;
  assigned = moved;
  // A moved-from graph still answers: moving copies.
  for (const RelationshipGraph* graph :
       std::vector<const RelationshipGraph*>{&copy, &original, &moved, &source, &assigned}) {
    for (bool reverse : {true, false}) {
      for (const auto& from : names) {
        for (const auto& to : names) {
          SCOPED_TRACE(from + (reverse ? " <> " : " -> ") + to);
          EXPECT_EQ(outcome(graph->resolve_path(from, to, reverse)),
                    outcome(reference.resolve_path(from, to, reverse)));
        }
      }
      EXPECT_EQ(graph->adjacency(reverse), reference.adjacency(reverse));
    }
    EXPECT_EQ(graph->entities(), reference.entities());
    EXPECT_EQ(graph->declared_edges(), reference.declared_edges());
  }
  const RelationshipGraph empty;
  EXPECT_TRUE(empty.entities().empty());
  EXPECT_TRUE(empty.adjacency(true).empty());
  EXPECT_TRUE(empty.resolve_path("a", "b", false).is_no_path());
}

}  // namespace
}  // namespace quayside::metadata
