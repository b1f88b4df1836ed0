#pragma once

// The real quayside_server started as a child process, with its standard
// output and error captured in files, for tests of what a user sees.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <grpcpp/grpcpp.h>

#include "grpc/health/v1/health.grpc.pb.h"

extern char** environ;

namespace quayside::testing {

// A loopback port nobody listens on right now.
int free_loopback_port();

class ServerProcess {
 public:
  explicit ServerProcess(const std::vector<std::string>& arguments);
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  void signal(int number) { ::kill(pid_, number); }
  // The exit status, or nothing when the process is still running after
  // `limit` (it is then killed).
  std::optional<int> wait(std::chrono::seconds limit = std::chrono::seconds(60));

  std::string out() const { return read(dir_ / "stdout"); }
  std::string err() const { return read(dir_ / "stderr"); }
  const std::filesystem::path& dir() const { return dir_; }

 private:
  static std::string read(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::filesystem::path dir_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// Health Check of the empty name; absent when the call itself failed.
std::optional<grpc::health::v1::HealthCheckResponse::ServingStatus> check_health(int port,
                                                                                 grpc::Status* status = nullptr);

// Polls the health service until it answers (at most `limit`).
bool wait_until_serving(int port, std::chrono::seconds limit = std::chrono::seconds(60));

}  // namespace quayside::testing
