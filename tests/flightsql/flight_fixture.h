#pragma once

// A whole Flight SQL server for integration and peer tests: the test keel
// server (layers "sales" with tenancy and "crm" of project "shop", the auth
// API with fixture users, the query API over the PostgreSQL fixture), the
// real metadata provider, executor, engine and semantic compiler, and
// FlightSqlService on a loopback gRPC port.
//
// Users: "ana"/"ana-pw" (token "tok-ana", tenant "acme", every domain) and
// "bo"/"bo-pw" (token "tok-bo", tenant "acme", domain "emea" only).

#include <memory>
#include <string>

#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>

#include "flightsql/engine_adapter.h"
#include "flightsql/flight_server.h"
#include "metadata/http_reader/http_metadata_reader.h"
#include "metadata/provider/metadata_provider.h"
#include "sql/engine/http_query_executor.h"
#include "sql/semantic_compiler/install/install.h"
#include "support/keel_auth_api.h"
#include "support/keel_query_api.h"
#include "support/keel_server.h"
#include "support/postgres.h"

namespace quayside::flightsql::testing {

// Rows of flightsql_it.orders: (id, tenant_id, region, quantity).
inline const char* kFixtureSql = R"sql(
DROP SCHEMA IF EXISTS flightsql_it CASCADE;
CREATE SCHEMA flightsql_it;
CREATE TABLE flightsql_it.orders (id integer, tenant_id text, region text, quantity integer);
INSERT INTO flightsql_it.orders VALUES
  (1, 'acme', 'north', 5), (2, 'acme', 'south', 12), (3, 'globex', 'north', 40),
  (4, 'acme', 'north', 20), (5, 'globex', 'south', 1), (6, 'acme', 'east', 8);
CREATE TABLE flightsql_it.accounts (id integer, name text);
INSERT INTO flightsql_it.accounts VALUES (1, 'Alpha'), (2, 'Beta');
)sql";

class FlightFixture {
 public:
  explicit FlightFixture(const std::string& fixtures_dir = "tests/flightsql/fixtures/") : auth_api(keel) {
    // Each test case runs as its own process, in parallel: the first one
    // creates the (fixed) data under a lock, the others find it there.
    quayside::testing::PgConnection pg;
    pg.exec("SELECT pg_advisory_lock(7301)");
    if (pg.query("SELECT count(*) FROM pg_namespace WHERE nspname = 'flightsql_it'")[0][0] != "1") pg.exec(kFixtureSql);
    pg.exec("SELECT pg_advisory_unlock(7301)");
    for (const char* name : {"sales", "crm"}) {
      quayside::testing::LayerFixture layer;
      layer.project = "shop";
      layer.layer_name = name;
      layer.name = name;
      layer.platform = "postgres";
      layer.is_default = std::string(name) == "sales";
      keel.add_layer_from_folder(layer, fixtures_dir + name);
    }
    quayside::testing::CallerAccess ana;
    ana.tenants["acme"] = {"Acme", "acme"};
    ana.granted_domains = "*";
    keel.set_caller("tok-ana", ana);
    quayside::testing::CallerAccess bo;
    bo.tenants["acme"] = {"Acme", "acme"};
    bo.granted_domains = "emea";
    keel.set_caller("tok-bo", bo);
    keel.require_known_token(true);
    auth_api.add_user({"ana", "ana-pw", "tok-ana", "user-ana"});
    auth_api.add_user({"bo", "bo-pw", "tok-bo", "user-bo"});
    quayside::testing::install_query_api(keel, {.dsn = quayside::testing::postgres_dsn(), .search_path = std::nullopt});

    auto reader = metadata::HttpMetadataReader::create(keel.base_url());
    provider = std::make_shared<metadata::MetadataProvider>(
        metadata::MetadataProvider::with_cache_max_entries(std::move(reader).value(), 10));
    auto executor = sql::engine::HttpQueryExecutor::create(keel.base_url(), {}).value();
    engine = std::make_shared<sql::engine::Engine>(
        provider, executor, sql::engine::SessionOptions{sql::semantic_compiler::entity_generation_rule_factory()});
    auth = AuthClient::create(keel.base_url()).value();
    service = std::make_shared<FlightSqlService>(make_flight_engine(engine), provider, auth);
    frame = std::make_unique<FlightServer>(service);
    grpc::ServerBuilder builder;
    builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
    FlightServer::configure(builder);
    builder.RegisterCallbackGenericService(frame->generic_service());
    server = builder.BuildAndStart();
  }

  ~FlightFixture() {
    if (server) {
      server->Shutdown();
      server->Wait();
    }
  }

  std::string address() const { return "127.0.0.1:" + std::to_string(port); }

  quayside::testing::KeelServer keel;
  quayside::testing::KeelAuthApi auth_api;
  std::shared_ptr<metadata::MetadataProvider> provider;
  std::shared_ptr<sql::engine::Engine> engine;
  std::shared_ptr<AuthClient> auth;
  std::shared_ptr<FlightSqlService> service;
  std::unique_ptr<FlightServer> frame;
  std::unique_ptr<grpc::Server> server;
  int port = 0;
};

}  // namespace quayside::flightsql::testing
