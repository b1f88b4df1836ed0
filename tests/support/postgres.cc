#include "support/postgres.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace quayside::testing {

std::string postgres_dsn() {
  const char* dsn_file = std::getenv("QUAYSIDE_PG_DSN_FILE");
  if (dsn_file == nullptr) {
    throw std::runtime_error("QUAYSIDE_PG_DSN_FILE is not set: run this test through ctest");
  }
  std::ifstream in(dsn_file);
  std::string dsn;
  if (!in || !std::getline(in, dsn) || dsn.empty()) {
    throw std::runtime_error(std::string("no PostgreSQL fixture running (") + dsn_file + ")");
  }
  return dsn;
}

PgConnection::PgConnection() : conn_(PQconnectdb(postgres_dsn().c_str()), PQfinish) {
  if (PQstatus(conn_.get()) != CONNECTION_OK) {
    throw std::runtime_error(std::string("cannot connect to PostgreSQL: ") + PQerrorMessage(conn_.get()));
  }
}

std::vector<PgRow> PgConnection::query(const std::string& sql) {
  std::unique_ptr<PGresult, void (*)(PGresult*)> result(PQexec(conn_.get(), sql.c_str()), PQclear);
  ExecStatusType status = PQresultStatus(result.get());
  if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
    throw std::runtime_error(std::string("PostgreSQL: ") + PQresultErrorMessage(result.get()) + "\nSQL: " + sql);
  }
  std::vector<PgRow> rows;
  int row_count = PQntuples(result.get());
  int column_count = PQnfields(result.get());
  rows.reserve(row_count);
  for (int r = 0; r < row_count; ++r) {
    PgRow row;
    row.reserve(column_count);
    for (int c = 0; c < column_count; ++c) {
      if (PQgetisnull(result.get(), r, c)) {
        row.emplace_back(std::nullopt);
      } else {
        row.emplace_back(std::string(PQgetvalue(result.get(), r, c), PQgetlength(result.get(), r, c)));
      }
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

void PgConnection::use_fresh_schema(const std::string& name) {
  // Test cases of one file run as parallel processes and often share a schema
  // name: the session-level lock makes them take turns, each holding the
  // schema until its connection closes.
  exec("SELECT pg_advisory_lock(hashtext('" + name + "'))");
  exec("DROP SCHEMA IF EXISTS \"" + name + "\" CASCADE; CREATE SCHEMA \"" + name + "\"; SET search_path TO \"" +
       name + "\"");
}

}  // namespace quayside::testing
