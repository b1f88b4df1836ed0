#include "codegen/codegen_service.h"

#include <gtest/gtest.h>

#include "metadata_lineage/hosted_service.h"

namespace quayside::codegen {
namespace {

using quayside::testing::HostedService;
using quayside::testing::KeelServer;

constexpr const char* kMethod = "/com.quorvane.semanticlayer.codegen.CodegenService/GenerateSql";

class CodegenServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    service_ = std::make_unique<CodegenService>(hosted_.validator(), quayside::testing::thread_runner());
    hosted_.start(service_.get());
  }

  grpc::Status call(const wire::GenerateSqlRequest& request, wire::GenerateSqlResponse* response,
                    std::optional<std::string> authorization = "Bearer tok-good") {
    auto stub = wire::CodegenService::NewStub(hosted_.channel());
    grpc::ClientContext context;
    if (authorization) context.AddMetadata("authorization", *authorization);
    return stub->GenerateSql(&context, request, response);
  }

  static wire::GenerateSqlRequest simple_request() {
    wire::GenerateSqlRequest request;
    auto* d = request.mutable_query()->add_dimensions();
    d->set_entity("orders");
    d->set_field("region");
    auto* m = request.mutable_query()->add_measures();
    m->set_entity("orders");
    m->set_field("revenue");
    auto* c = request.mutable_query()->add_filters()->mutable_condition();
    c->mutable_field()->set_entity("orders");
    c->mutable_field()->set_field("status");
    c->mutable_operator_()->mutable_contains()->add_values("50%");
    request.mutable_query()->mutable_limit()->set_fetch(5);
    return request;
  }

  KeelServer keel_;
  HostedService hosted_{keel_};
  std::unique_ptr<CodegenService> service_;
};

TEST_F(CodegenServiceTest, AnswersTheGeneratedText) {
  wire::GenerateSqlResponse first, second;
  auto status = call(simple_request(), &first);
  ASSERT_TRUE(status.ok()) << status.error_message();
  EXPECT_EQ(first.sql(),
            "SELECT orders.region, MEASURE(orders.revenue)\nFROM orders\n"
            "WHERE (orders.status LIKE '%50\\%%' ESCAPE '\\')\nGROUP BY 1\nLIMIT 5");
  // The layer reference is never read.
  auto with_layer = simple_request();
  with_layer.mutable_layer_reference()->set_project_fqn("no-such-project");
  ASSERT_TRUE(call(with_layer, &second).ok());
  EXPECT_EQ(first.SerializeAsString(), second.SerializeAsString());
}

TEST_F(CodegenServiceTest, RefusalsAndTheirStatuses) {
  struct Case {
    const char* label;
    wire::GenerateSqlRequest request;
    std::optional<std::string> authorization;
    grpc::StatusCode code;
    std::string message;
  };
  wire::GenerateSqlRequest only_layer;
  only_layer.mutable_layer_reference()->set_project_fqn("p");
  wire::GenerateSqlRequest empty_query;
  empty_query.mutable_query();
  wire::GenerateSqlRequest bad_filter = simple_request();
  bad_filter.mutable_query()->add_filters();
  wire::GenerateSqlRequest empty_range = simple_request();
  auto* range = empty_range.mutable_query()->add_filters()->mutable_condition();
  range->mutable_field()->set_entity("orders");
  range->mutable_operator_()->mutable_in_date_range();
  const std::vector<Case> cases = {
      {"no header", simple_request(), std::nullopt, grpc::StatusCode::UNAUTHENTICATED,
       "Missing or invalid authorization header"},
      {"lower-case prefix", simple_request(), "bearer tok-good", grpc::StatusCode::UNAUTHENTICATED,
       "Missing or invalid authorization header"},
      {"prefix without blank", simple_request(), "Bearer", grpc::StatusCode::UNAUTHENTICATED,
       "Missing or invalid authorization header"},
      {"empty token", simple_request(), "Bearer ", grpc::StatusCode::UNAUTHENTICATED, "Invalid or expired token"},
      {"unknown token", simple_request(), "Bearer tok-bad", grpc::StatusCode::UNAUTHENTICATED,
       "Invalid or expired token"},
      {"no query", only_layer, "Bearer tok-good", grpc::StatusCode::INVALID_ARGUMENT, "'query' must be provided"},
      {"bad filter item", bad_filter, "Bearer tok-good", grpc::StatusCode::INVALID_ARGUMENT,
       "FilterItem must have a filter set"},
      {"empty query", empty_query, "Bearer tok-good", grpc::StatusCode::INTERNAL,
       "Failed to generate SQL: SQL generation error: Query must have at least one dimension or measure"},
      {"empty date range", empty_range, "Bearer tok-good", grpc::StatusCode::INTERNAL,
       "Failed to generate SQL: SQL generation error: InDateRange requires at least one date value"},
  };
  for (const auto& c : cases) {
    wire::GenerateSqlResponse response;
    auto status = call(c.request, &response, c.authorization);
    EXPECT_EQ(status.error_code(), c.code) << c.label;
    EXPECT_EQ(status.error_message(), c.message) << c.label;
  }
}

TEST_F(CodegenServiceTest, FrameworkAnswersBeforeTheTokenCheck) {
  // Field 1 (query) as a varint: a wrong wire type.
  auto undecodable = hosted_.call_raw(kMethod, std::string("\x08\x01", 2), std::nullopt);
  EXPECT_EQ(undecodable.error_code(), grpc::StatusCode::INTERNAL);
  auto other = hosted_.call_raw("/com.quorvane.semanticlayer.codegen.CodegenService/Generate", "", std::nullopt);
  EXPECT_EQ(other.error_code(), grpc::StatusCode::UNIMPLEMENTED);
  auto too_large = hosted_.call_raw(kMethod, std::string(4 * 1024 * 1024 + 16, '\0'), "Bearer tok-good");
  EXPECT_NE(too_large.error_code(), grpc::StatusCode::OK);
  EXPECT_TRUE(keel_.requests_to("/auth/validate").empty());
}

TEST_F(CodegenServiceTest, DeepestWireTreeIsAnswered) {
  wire::FilterItem item;
  auto* c = item.mutable_condition();
  c->mutable_field()->set_entity("o");
  c->mutable_field()->set_field("a");
  c->mutable_operator_()->mutable_is_null();
  for (int i = 0; i < 47; ++i) {
    wire::FilterItem group;
    *group.mutable_and_()->add_filters() = item;
    item = group;
  }
  wire::GenerateSqlRequest request;
  request.mutable_query()->add_dimensions()->set_entity("o");
  *request.mutable_query()->add_filters() = item;
  wire::GenerateSqlResponse response;
  auto status = call(request, &response);
  ASSERT_TRUE(status.ok()) << status.error_message();
  EXPECT_EQ(response.sql(), "SELECT o.\"\"\nFROM o\nWHERE (" + std::string(47, '(') + "o.a IS NULL" +
                                std::string(47, ')') + ")");
}

}  // namespace
}  // namespace quayside::codegen
