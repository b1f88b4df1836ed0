// Runs the warehouse golden tables and writes every golden output, one
// "platform<TAB>sql" line each, to the file named by WAREHOUSE_GOLDEN_FILE
// for the independent parser check.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "warehouse_golden.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  int status = RUN_ALL_TESTS();
  if (const char* path = std::getenv("WAREHOUSE_GOLDEN_FILE")) {
    std::ofstream out(path, std::ios::trunc);
    for (const auto& [key, sql] : quayside::sql::platform::testing::golden_outputs()) out << key << '\t' << sql << '\n';
  }
  return status;
}
