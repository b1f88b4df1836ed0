#pragma once

// A small engine for service tests: sessions whose catalog, scope, tenant
// and parameters come from the request, statements parsed by the real SQL
// parser, results served from memory, and every call recorded.

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "arrow/builder.h"
#include "flightsql/auth_client.h"
#include "flightsql/engine_port.h"
#include "hearth/session/session.h"
#include "hearth/sql_planner.h"

namespace quayside::flightsql::testing {

struct FakeState {
  std::mutex mutex;
  // Notified whenever a result stream is let go.
  std::condition_variable changed;
  // Layers of the project, by catalog name; a missing one is not found.
  std::set<std::string> layers = {"sales", "crm"};
  // A layer whose model names another catalog.
  std::map<std::string, std::string> renamed;
  std::string default_layer = "sales";
  arrow::SchemaPtr result_schema =
      arrow::schema({arrow::field("region", arrow::utf8()), arrow::field("revenue", arrow::int64())});
  std::vector<arrow::RecordBatchPtr> result_batches;
  // Repeats result_batches without end: only the caller can stop such a result.
  bool endless_result = false;
  // The result fails with an execution error once this many batches were served.
  std::optional<std::size_t> fail_after_batches;
  // The result waits, once this many batches were served, until the test
  // clears it (and `changed` is notified), or for at most two minutes.
  std::optional<std::size_t> hold_after_batches;
  // What the engine was asked.
  std::vector<std::string> generated;  // statement texts
  std::vector<std::optional<hearth::ParamValues>> params;
  std::vector<std::string> executed;     // warehouse SQL
  std::vector<context::Context> sessions;  // contexts sessions were created with
  std::vector<bool> raised_at_creation;    // whether each one's cancellation was already raised
  // What the server did with results: batches it pulled, and streams it still holds.
  std::size_t batches_pulled = 0;
  int open_streams = 0;
  std::vector<BrowsedCatalog> catalogs;
  std::vector<LayerSummary> summaries;
  std::optional<error::SemanticError> resolve_error;
};

// Serves result_batches (endlessly if asked) and records the pulls and the
// stream's release, so tests see when the server stops reading a result.
class RecordingStream final : public hearth::RecordBatchStream {
 public:
  RecordingStream(std::shared_ptr<FakeState> state, arrow::SchemaPtr schema, std::vector<arrow::RecordBatchPtr> batches,
                  bool endless)
      : state_(std::move(state)), schema_(std::move(schema)), batches_(std::move(batches)), endless_(endless),
        inner_(hearth::memory_stream(schema_, batches_)) {
    ++state_->open_streams;  // the caller holds state_->mutex
    fail_after_ = state_->fail_after_batches;
  }
  ~RecordingStream() override {
    {
      std::lock_guard lock(state_->mutex);
      --state_->open_streams;
    }
    state_->changed.notify_all();
  }

  arrow::SchemaPtr schema() const override { return inner_->schema(); }

  hearth::Result<std::optional<arrow::RecordBatchPtr>> next() override {
    if (fail_after_ && served_ == *fail_after_) return hearth::exec_err("the warehouse went away");
    {
      std::unique_lock lock(state_->mutex);
      state_->changed.wait_for(lock, std::chrono::minutes(2), [this] {
        return !state_->hold_after_batches || served_ < *state_->hold_after_batches;
      });
    }
    ++served_;
    auto next = inner_->next();
    if (next && !*next && endless_ && !batches_.empty()) {
      inner_ = hearth::memory_stream(schema_, batches_);
      next = inner_->next();
    }
    if (next && *next) {
      std::lock_guard lock(state_->mutex);
      ++state_->batches_pulled;
    }
    return next;
  }

 private:
  std::shared_ptr<FakeState> state_;
  arrow::SchemaPtr schema_;
  std::vector<arrow::RecordBatchPtr> batches_;
  bool endless_;
  hearth::RecordBatchStreamPtr inner_;
  std::optional<std::size_t> fail_after_;
  std::size_t served_ = 0;
};

class FakeSession final : public FlightSession {
 public:
  FakeSession(std::shared_ptr<FakeState> state, std::string catalog, std::string scope,
              std::optional<std::string> tenant, std::map<std::string, std::string> params)
      : state_(std::move(state)), catalog_(std::move(catalog)), scope_(std::move(scope)), tenant_(std::move(tenant)),
        params_(std::move(params)) {}

  const std::string& catalog_name() const override { return catalog_; }
  const std::string& scope_name() const override { return scope_; }
  const std::optional<std::string>& tenant() const override { return tenant_; }
  std::map<std::string, std::string> canonical_connection_params() const override { return params_; }

  hearth::Result<std::vector<hearth::TableReference>> table_references(std::string_view sql) const override {
    hearth::SessionState session;
    QUAYSIDE_ASSIGN_OR_RETURN(auto statement, session.sql_to_statement(sql));
    return hearth::collect_table_references(statement);
  }

  // "$name" placeholders typed Int64; "$untyped" has no type.
  hearth::Result<std::vector<std::pair<std::string, arrow::DataTypePtr>>> placeholder_types(
      std::string_view sql) const override {
    QUAYSIDE_TRY(table_references(sql));
    std::vector<std::pair<std::string, arrow::DataTypePtr>> out;
    std::set<std::string> seen;
    for (size_t i = 0; i < sql.size(); ++i) {
      if (sql[i] != '$') continue;
      size_t end = i + 1;
      while (end < sql.size() && (std::isalnum(static_cast<unsigned char>(sql[end])) || sql[end] == '_')) ++end;
      if (end == i + 1) continue;
      std::string name(sql.substr(i, end - i));
      i = end - 1;
      if (!seen.insert(name).second) continue;
      out.emplace_back(name, name == "$untyped" ? nullptr : arrow::int64());
    }
    return out;
  }

  SemanticResult<ResolvedQuery> resolve_query(std::string_view sql,
                                              const std::optional<hearth::ParamValues>&) override {
    std::lock_guard lock(state_->mutex);
    if (state_->resolve_error) return Err(*state_->resolve_error);
    return ResolvedQuery{"SELECT /*warehouse*/ " + std::string(sql), state_->result_schema};
  }

  SemanticResult<std::string> generate_sql_with_params(std::string_view sql,
                                                       const std::optional<hearth::ParamValues>& params) override {
    std::lock_guard lock(state_->mutex);
    state_->generated.emplace_back(sql);
    state_->params.push_back(params);
    return "WAREHOUSE " + std::string(sql);
  }

  SemanticResult<hearth::RecordBatchStreamPtr> execute_resolved(const std::string& sql,
                                                                const arrow::SchemaPtr& schema) override {
    std::lock_guard lock(state_->mutex);
    state_->executed.push_back(sql);
    return hearth::RecordBatchStreamPtr(
        std::make_unique<RecordingStream>(state_, schema, state_->result_batches, state_->endless_result));
  }

 private:
  std::shared_ptr<FakeState> state_;
  std::string catalog_, scope_;
  std::optional<std::string> tenant_;
  std::map<std::string, std::string> params_;
};

class FakeEngine final : public FlightEngine {
 public:
  explicit FakeEngine(std::shared_ptr<FakeState> state) : state_(std::move(state)) {}

  SemanticResult<std::unique_ptr<FlightSession>> create_session(context::Context context,
                                                                context::LayerReference layer) override {
    std::lock_guard lock(state_->mutex);
    state_->sessions.push_back(context);
    state_->raised_at_creation.push_back(context.cancellation && context.cancellation->cancelled());
    std::string name = layer.layer_name.value_or(state_->default_layer);
    if (!state_->layers.contains(name)) return Err(error::SemanticError(error::SemanticError::LayerNotFound{name}));
    if (context.requested_domain == "forbidden") {
      return Err(error::SemanticError(error::SemanticError::DomainNotAuthorized{"forbidden"}));
    }
    std::string catalog = state_->renamed.contains(name) ? state_->renamed[name] : name;
    return std::unique_ptr<FlightSession>(std::make_unique<FakeSession>(
        state_, catalog, context.requested_domain.value_or("main"), context.requested_tenant,
        context.connection_params));
  }

  SemanticResult<std::vector<LayerSummary>> list_project_layers(const context::Context&,
                                                                const context::LayerReference&) override {
    std::lock_guard lock(state_->mutex);
    return state_->summaries;
  }

  SemanticResult<std::vector<BrowsedCatalog>> browse_catalogs(const context::Context&, const context::LayerReference&,
                                                              const std::optional<std::string>& catalog) override {
    std::lock_guard lock(state_->mutex);
    std::vector<BrowsedCatalog> out;
    for (const auto& c : state_->catalogs) {
      if (!catalog || c.name == *catalog) out.push_back(c);
    }
    return out;
  }

 private:
  std::shared_ptr<FakeState> state_;
};

// Logins and validations from fixed tables, counted.
class FakeAuth final : public AuthenticationClient {
 public:
  std::map<std::pair<std::string, std::string>, std::string> logins;  // (user, password) -> token
  std::map<std::string, std::string> owners;                          // token -> owner id
  std::optional<AuthError> failure;
  mutable int validations = 0;
  mutable int login_calls = 0;

  Result<std::string, AuthError> login(const std::string& user, const std::string& password) const override {
    ++login_calls;
    if (failure) return Err(*failure);
    auto it = logins.find({user, password});
    if (it == logins.end()) return Err(AuthError::authentication_failed("invalid credentials"));
    return it->second;
  }
  Result<TokenValidation, AuthError> validate_token(const std::string& token) const override {
    ++validations;
    if (failure) return Err(*failure);
    auto it = owners.find(token);
    if (it == owners.end()) return TokenValidation::invalid();
    return TokenValidation::valid_for(it->second);
  }
};

inline arrow::RecordBatchPtr region_revenue_batch(std::vector<std::string> regions, std::vector<int64_t> revenue,
                                                  const arrow::SchemaPtr& schema) {
  auto r = arrow::make_builder(arrow::utf8());
  auto v = arrow::make_builder(arrow::int64());
  for (size_t i = 0; i < regions.size(); ++i) {
    static_cast<arrow::BinaryBuilder&>(*r).append(regions[i]);
    static_cast<arrow::PrimitiveBuilder&>(*v).append<int64_t>(revenue[i]);
  }
  return arrow::RecordBatch::make(schema, {r->finish(), v->finish()}).value();
}

}  // namespace quayside::flightsql::testing
