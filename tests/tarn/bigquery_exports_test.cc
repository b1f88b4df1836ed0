// libtarn as the host loads it: the BigQuery getter and the five entry
// points of its string-literal scanner are exported by name, and the
// exported ones work together (the record is the static one, the scanner
// serialises and restores its state).
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <tree_sitter/api.h>

#include <string>

namespace {

struct Library {
  void* handle = dlopen(TARN_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ~Library() {
    if (handle != nullptr) dlclose(handle);
  }
};

TEST(BigQueryExports, GetterAndScannerEntryPoints) {
  Library lib;
  ASSERT_NE(lib.handle, nullptr) << dlerror();
  using Getter = const TSLanguage* (*)();
  using Create = void* (*)();
  using Destroy = void (*)(void*);
  using Serialize = unsigned (*)(void*, char*);
  using Deserialize = void (*)(void*, const char*, unsigned);
  auto getter = reinterpret_cast<Getter>(dlsym(lib.handle, "tree_sitter_bigquery"));
  auto create = reinterpret_cast<Create>(dlsym(lib.handle, "tree_sitter_bigquery_external_scanner_create"));
  auto destroy = reinterpret_cast<Destroy>(dlsym(lib.handle, "tree_sitter_bigquery_external_scanner_destroy"));
  auto serialize = reinterpret_cast<Serialize>(dlsym(lib.handle, "tree_sitter_bigquery_external_scanner_serialize"));
  auto deserialize =
      reinterpret_cast<Deserialize>(dlsym(lib.handle, "tree_sitter_bigquery_external_scanner_deserialize"));
  ASSERT_NE(getter, nullptr);
  ASSERT_NE(create, nullptr);
  ASSERT_NE(destroy, nullptr);
  ASSERT_NE(serialize, nullptr);
  ASSERT_NE(deserialize, nullptr);
  EXPECT_NE(dlsym(lib.handle, "tree_sitter_bigquery_external_scanner_scan"), nullptr);
  // The runtime stays inside the library.
  EXPECT_EQ(dlsym(lib.handle, "ts_parser_new"), nullptr);

  const TSLanguage* language = getter();
  ASSERT_NE(language, nullptr);
  EXPECT_EQ(getter(), language);
  EXPECT_EQ(ts_language_version(language), 14u);

  // One open triple-quoted double-quote literal survives a round trip.
  void* scanner = create();
  ASSERT_NE(scanner, nullptr);
  const char state[] = {1, 0x22};
  deserialize(scanner, state, 2);
  char buffer[1024];
  ASSERT_EQ(serialize(scanner, buffer), 2u);
  EXPECT_EQ(std::string(buffer, 2), std::string(state, 2));
  deserialize(scanner, nullptr, 0);
  ASSERT_EQ(serialize(scanner, buffer), 1u);
  EXPECT_EQ(buffer[0], 0);
  destroy(scanner);
  destroy(nullptr);
}

}  // namespace
