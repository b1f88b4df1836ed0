# Libraries from Debian 12 that the layers call. Found once, here, so that
# every layer links the same imported targets.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(CURL REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(yaml-cpp REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(CLI11 CONFIG REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n data)
find_package(Protobuf REQUIRED)
find_package(gRPC CONFIG REQUIRED)
find_package(FlatBuffers CONFIG REQUIRED)
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
pkg_check_modules(LZ4 REQUIRED IMPORTED_TARGET liblz4)
# The ABI 14 header tree_sitter/parser.h that the generated grammars are
# written against (libtree-sitter-dev, a system include directory); the
# runtime itself is built from a pinned npm package (tarn-parsers/runtime).
find_path(TARN_GRAMMAR_HEADER_DIR tree_sitter/parser.h REQUIRED)
pkg_check_modules(LIBPQ REQUIRED IMPORTED_TARGET libpq)
# The server's process allocator (and the benchmarks', so that they measure
# the server's configuration). The sanitizers bring their own allocator.
option(QUAYSIDE_JEMALLOC "Link jemalloc as the process allocator of the server and the benchmarks" ON)
if(QUAYSIDE_JEMALLOC AND NOT QUAYSIDE_SANITIZE)
  pkg_check_modules(JEMALLOC REQUIRED IMPORTED_TARGET jemalloc)
endif()

find_program(QUAYSIDE_PROTOC protoc REQUIRED)
find_program(QUAYSIDE_GRPC_CPP_PLUGIN grpc_cpp_plugin REQUIRED)
find_program(QUAYSIDE_FLATC flatc REQUIRED)

if(QUAYSIDE_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(QUAYSIDE_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
