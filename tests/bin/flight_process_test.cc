#include <gtest/gtest.h>

#include <google/protobuf/any.pb.h>

#include <fstream>
#include <future>
#include <sstream>

#include "Flight.grpc.pb.h"
#include "FlightSql.pb.h"
#include "bin/server_process.h"
#include "support/keel_auth_api.h"
#include "support/keel_query_api.h"
#include "support/keel_server.h"
#include "support/postgres.h"
#include "util/base64.h"

namespace quayside::testing {
namespace {

namespace flight = ::arrow::flight::protocol;

// The real server over the sample layer and data, with a Flight SQL client
// from the published protocol's generated stubs.
class FlightProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PgConnection pg;
    std::ifstream in("tools/keel_server/sample/data.sql");
    std::stringstream data;
    data << in.rdbuf();
    pg.exec("DROP SCHEMA IF EXISTS retail CASCADE");
    pg.exec(data.str());

    LayerFixture layer;
    layer.project = "sample";
    layer.layer_name = "retail";
    keel_.add_layer_from_folder(layer, "tools/keel_server/sample/layer");
    auth_.add_user({.user = "ana", .password = "pw", .token = "tok-ana", .owner_id = "u-ana"});
    CallerAccess access;
    access.granted_domains = "*";
    access.tenants.emplace("acme", TenantBinding{"Acme", "acme"});
    keel_.set_caller("tok-ana", access);
    install_query_api(keel_, {.dsn = postgres_dsn()});

    port_ = free_loopback_port();
    server_ = std::make_unique<ServerProcess>(std::vector<std::string>{
        "--keel-server-address", keel_.base_url(), "--host", "127.0.0.1", "--port", std::to_string(port_)});
    ASSERT_TRUE(wait_until_serving(port_)) << server_->err();
    stub_ = flight::FlightService::NewStub(
        grpc::CreateChannel("127.0.0.1:" + std::to_string(port_), grpc::InsecureChannelCredentials()));
  }

  void add_headers(grpc::ClientContext& context) {
    context.AddMetadata("project", "sample");
    context.AddMetadata("semantic-layer", "retail");
    context.AddMetadata("tenant", "acme");
  }

  std::string login() {
    grpc::ClientContext context;
    add_headers(context);
    context.AddMetadata("authorization", "Basic " + util::base64_encode(std::string("ana:pw")));
    auto stream = stub_->Handshake(&context);
    stream->Write(flight::HandshakeRequest());
    stream->WritesDone();
    flight::HandshakeResponse response;
    std::string token;
    while (stream->Read(&response)) token = response.payload();
    EXPECT_TRUE(stream->Finish().ok());
    return token;
  }

  // GetFlightInfo, then DoGet of its ticket: the status and the number of
  // FlightData messages.
  std::pair<grpc::Status, int> run(const std::string& token, const std::string& sql) {
    flight::sql::CommandStatementQuery command;
    command.set_query(sql);
    google::protobuf::Any any;
    any.PackFrom(command);
    flight::FlightDescriptor descriptor;
    descriptor.set_type(flight::FlightDescriptor::CMD);
    descriptor.set_cmd(any.SerializeAsString());
    flight::FlightInfo info;
    {
      grpc::ClientContext context;
      add_headers(context);
      context.AddMetadata("authorization", "Bearer " + token);
      auto status = stub_->GetFlightInfo(&context, descriptor, &info);
      if (!status.ok()) return {status, 0};
    }
    grpc::ClientContext context;
    add_headers(context);
    context.AddMetadata("authorization", "Bearer " + token);
    auto reader = stub_->DoGet(&context, info.endpoint(0).ticket());
    flight::FlightData data;
    int messages = 0;
    while (reader->Read(&data)) ++messages;
    return {reader->Finish(), messages};
  }

  KeelServer keel_;
  KeelAuthApi auth_{keel_};
  int port_ = 0;
  std::unique_ptr<ServerProcess> server_;
  std::unique_ptr<flight::FlightService::Stub> stub_;
};

constexpr const char* kQuery =
    "SELECT customers.country AS country, MEASURE(order_items.revenue) AS revenue FROM customers, order_items "
    "GROUP BY 1 ORDER BY 1";

TEST_F(FlightProcessTest, ALongFlightSqlCallFinishesDuringTheDrain) {
  const std::string token = login();
  ASSERT_FALSE(token.empty()) << server_->err();
  auto [quick, quick_messages] = run(token, kQuery);
  ASSERT_TRUE(quick.ok()) << quick.error_message() << "\n" << server_->err();
  EXPECT_EQ(quick_messages, 2);  // the schema, then one batch of three rows

  // The next result is held back by the keel server; the process is told
  // to stop while the call waits for it.
  keel_.script(ScriptedResponse::delay_by("/query", std::chrono::milliseconds(2000)));
  auto call = std::async(std::launch::async, [&] { return run(token, kQuery); });
  for (int i = 0; i < 500 && keel_.requests_to("/query").size() < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(keel_.requests_to("/query").size(), 2u);
  server_->signal(SIGTERM);
  auto [status, messages] = call.get();
  EXPECT_TRUE(status.ok()) << status.error_message();
  EXPECT_EQ(messages, 2);
  EXPECT_EQ(server_->wait(), 0);
  EXPECT_NE(server_->err().find("] Server stopped\n"), std::string::npos);
}

}  // namespace
}  // namespace quayside::testing
