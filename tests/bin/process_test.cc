#include <gtest/gtest.h>

#include <future>
#include <regex>

#include "bin/server_process.h"
#include "metadata_service.grpc.pb.h"
#include "support/keel_auth_api.h"
#include "support/keel_server.h"
#include "version/version_info.h"

namespace quayside::testing {
namespace {

namespace wire = ::com::quorvane::semanticlayer::metadata;
using Status = grpc::health::v1::HealthCheckResponse;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(ServerProcessTest, VersionIsPrintedBeforeAnythingElse) {
  // The program's own record, which may be newer than this test's.
  const std::regex build_info(R"(\d+\.\d+\.\d+ \(([0-9a-f]{8}|unknown)(-dirty)? on \S+ built \S+ with \S+ \S+ for \S+\)\n)");
  const auto& info = version::VersionInfo::current();
  for (const auto& arguments : std::vector<std::vector<std::string>>{
           {"--version"}, {"-V"}, {"--log-level", "--version"}, {"--bogus", "-V"}}) {
    ServerProcess server(arguments);
    EXPECT_EQ(server.wait(), 0);
    EXPECT_TRUE(std::regex_match(server.out(), build_info)) << server.out();
    EXPECT_TRUE(server.out().starts_with(info.version + " (")) << server.out();
    EXPECT_TRUE(contains(server.out(), " with " + info.compiler_name + " " + info.compiler_version + " for " +
                                           info.target_triple + ")\n"));
    EXPECT_EQ(server.err(), "");
  }
}

TEST(ServerProcessTest, CommandLineErrorsExitTwoAndHelpExitsZero) {
  ServerProcess missing({"--port", "1"});
  EXPECT_EQ(missing.wait(), 2);
  EXPECT_TRUE(missing.err().starts_with("error: the following required arguments were not provided:\n"));
  EXPECT_EQ(missing.out(), "");

  ServerProcess help({"--help"});
  EXPECT_EQ(help.wait(), 0);
  EXPECT_TRUE(help.out().starts_with("Quayside SQL FlightSQL Server\n"));
}

TEST(ServerProcessTest, ABadKeelAddressEndsStartUpAfterTheStartUpLines) {
  ServerProcess server({"--keel-server-address", "ftp://keel.example"});
  EXPECT_EQ(server.wait(), 1);
  const std::string err = server.err();
  EXPECT_TRUE(contains(err, "INFO  quayside_server] Starting Quayside FlightSQL Server\n")) << err;
  EXPECT_TRUE(contains(err, "] Keel Server Address: 'ftp://keel.example'\n"));
  EXPECT_TRUE(contains(err, "] Metadata cache: max 1000 entries\n"));
  EXPECT_TRUE(err.ends_with(
      "Error: \"Failed to create HTTP reader: Invalid path: Invalid URL: ftp://keel.example\"\n"))
      << err;
}

TEST(ServerProcessTest, CredentialsInTheKeelAddressAreNeverShown) {
  ServerProcess server({"--keel-server-address", "ftp://ops:s3cret@keel.example", "--metadata-cache-max-entries", "0"});
  EXPECT_EQ(server.wait(), 1);
  EXPECT_FALSE(contains(server.err(), "s3cret")) << server.err();
  EXPECT_TRUE(contains(server.err(), "Keel Server Address: 'ftp://***@keel.example'"));
  EXPECT_TRUE(contains(server.err(), "] Metadata cache: disabled\n"));
}

TEST(ServerProcessTest, APortInUseIsATransportError) {
  KeelServer keel;
  int port = free_loopback_port();
  ServerProcess first({"--keel-server-address", keel.base_url(), "--host", "127.0.0.1", "--port", std::to_string(port)});
  ASSERT_TRUE(wait_until_serving(port)) << first.err();
  ServerProcess second({"--keel-server-address", keel.base_url(), "--host", "127.0.0.1", "--port", std::to_string(port)});
  EXPECT_EQ(second.wait(), 1);
  const std::string err = second.err();
  EXPECT_TRUE(contains(err, "] Server running. Press Ctrl+C to shutdown.\n")) << err;
  EXPECT_TRUE(contains(err, "INFO  semantic::flightsql::flight_service] Listening on 127.0.0.1:" +
                                std::to_string(port) + "\n"));
  EXPECT_TRUE(err.ends_with("Error: transport error: Address already in use (os error 98)\n")) << err;
  first.signal(SIGTERM);
  EXPECT_EQ(first.wait(), 0);
}

class ServingProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LayerFixture layer;
    layer.project = "sample";
    layer.layer_name = "retail";
    keel_.add_layer_from_folder(layer, "tools/keel_server/sample/layer");
    auth_.add_token("tok-ana", "u-ana");
    CallerAccess access;
    access.granted_domains = "*";
    keel_.set_caller("tok-ana", access);
    port_ = free_loopback_port();
  }

  std::unique_ptr<ServerProcess> start(std::vector<std::string> extra = {}) {
    std::vector<std::string> arguments = {"--keel-server-address", keel_.base_url(), "--host", "127.0.0.1", "--port",
                                          std::to_string(port_)};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    auto server = std::make_unique<ServerProcess>(arguments);
    EXPECT_TRUE(wait_until_serving(port_)) << server->err();
    return server;
  }

  grpc::Status get_metadata(const std::string& token, wire::GetMetadataResponse* response) {
    auto channel = grpc::CreateChannel("127.0.0.1:" + std::to_string(port_), grpc::InsecureChannelCredentials());
    auto stub = wire::MetadataService::NewStub(channel);
    grpc::ClientContext context;
    context.AddMetadata("authorization", "Bearer " + token);
    wire::GetMetadataRequest request;
    request.mutable_layer_reference()->set_project_fqn("sample");
    request.mutable_layer_reference()->set_layer_name("retail");
    return stub->GetMetadata(&context, request, response);
  }

  KeelServer keel_;
  KeelAuthApi auth_{keel_};
  int port_ = 0;
};

TEST_F(ServingProcessTest, GetMetadataValidatesTheTokenWithTheKeelServer) {
  auto server = start();
  wire::GetMetadataResponse response;
  auto status = get_metadata("tok-ana", &response);
  ASSERT_TRUE(status.ok()) << status.error_message() << "\n" << server->err();
  const auto& layer = response.metadata().layers(0);
  EXPECT_EQ(layer.name(), "retail");
  ASSERT_EQ(layer.domains_size(), 2);
  EXPECT_EQ(layer.domains(1).name(), "catalog");
  EXPECT_EQ(layer.domains(0).entities_size(), 4);
  EXPECT_EQ(keel_.requests_to("/auth/validate").size(), 1u);

  status = get_metadata("tok-unknown", &response);
  EXPECT_EQ(status.error_code(), grpc::StatusCode::UNAUTHENTICATED);
  EXPECT_EQ(status.error_message(), "Invalid or expired token");
  server->signal(SIGINT);
  EXPECT_EQ(server->wait(), 0);
  EXPECT_TRUE(contains(server->err(), "] SIGINT received, shutting down\n"));
}

TEST_F(ServingProcessTest, SigtermFlipsHealthThenDrainsAndStops) {
  auto server = start({"--shutdown-grace-period-secs", "3"});
  EXPECT_EQ(check_health(port_), Status::SERVING);
  grpc::Status not_found;
  auto channel = grpc::CreateChannel("127.0.0.1:" + std::to_string(port_), grpc::InsecureChannelCredentials());
  {
    auto stub = grpc::health::v1::Health::NewStub(channel);
    grpc::ClientContext context;
    grpc::health::v1::HealthCheckRequest request;
    request.set_service("arrow.flight.protocol.FlightService");
    grpc::health::v1::HealthCheckResponse response;
    not_found = stub->Check(&context, request, &response);
  }
  EXPECT_EQ(not_found.error_code(), grpc::StatusCode::NOT_FOUND);
  EXPECT_EQ(not_found.error_message(), "service not registered");

  server->signal(SIGTERM);
  std::optional<Status::ServingStatus> seen;
  for (int i = 0; i < 300 && seen != Status::NOT_SERVING; ++i) {
    seen = check_health(port_);
    if (seen != Status::NOT_SERVING) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(seen, Status::NOT_SERVING);
  server->signal(SIGINT);  // a second signal during the grace period changes nothing
  EXPECT_EQ(server->wait(), 0);
  const std::string err = server->err();
  auto at = [&](const std::string& line) { return err.find(line); };
  EXPECT_LT(at("] SIGTERM received, shutting down\n"), at("] Draining for 3s before shutting down\n"));
  EXPECT_LT(at("] Draining for 3s before shutting down\n"), at("] Server stopped\n"));
  EXPECT_NE(at("] Server stopped\n"), std::string::npos) << err;
}

TEST_F(ServingProcessTest, ACallInProgressFinishesBeforeTheProcessEnds) {
  auto server = start();
  keel_.script(ScriptedResponse::delay_by("/metadata/layers/sample", std::chrono::milliseconds(1500)));
  auto call = std::async(std::launch::async, [this] {
    wire::GetMetadataResponse response;
    return get_metadata("tok-ana", &response);
  });
  for (int i = 0; i < 500 && keel_.requests_to("/metadata/layers/sample").empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(keel_.requests_to("/metadata/layers/sample").empty());
  server->signal(SIGTERM);
  auto status = call.get();
  EXPECT_TRUE(status.ok()) << status.error_message();
  EXPECT_EQ(server->wait(), 0);
}

TEST_F(ServingProcessTest, LogFileGetsEveryRecordAndStartsPrivate) {
  auto log_file = std::filesystem::temp_directory_path() /
                  ("quayside-process-log-" + std::to_string(::getpid())) / "sub" / "server.log";
  std::filesystem::remove_all(log_file.parent_path().parent_path());
  auto server = start({"--log-file", log_file.string(), "--log-level", "debug"});
  server->signal(SIGTERM);
  EXPECT_EQ(server->wait(), 0);
  EXPECT_TRUE(server->err().starts_with("Logging to both console and file: " + log_file.string() + " (appended)\n"));
  std::ifstream in(log_file);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_TRUE(contains(text.str(), "INFO  quayside_server] Server stopped\n"));
  EXPECT_EQ(std::filesystem::status(log_file).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  std::filesystem::remove_all(log_file.parent_path().parent_path());
}

}  // namespace
}  // namespace quayside::testing
