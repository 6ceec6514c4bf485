/*
 * Runs one PostgreSQL server for the whole process by way of a script, and creates numbered
 * databases on it. The first Get starts the server and registers its clean-up at exit; later calls
 * return the same object. A name from NewDatabase goes into Dsn to form the connection string.
 */
#include "pg_server.h"

#include <libpq-fe.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>

namespace vektest {

namespace {

// Held for the whole of NewDatabase, so names stay distinct and databases are created one at a
// time.
std::mutex mu;

// The server is stopped and its folder (about 90 MB of cluster) removed: the server object lives
// for the whole process, so its TempDir is never destroyed.
void StopAtExit() {
  PgServer& pg = PgServer::Get();
  if (pg.Running()) pg.Stop();
  std::error_code ec;
  std::filesystem::remove_all(pg.dir.path(), ec);
}

}  // namespace

PgServer& PgServer::Get() {
  // A local static is initialised once even when several threads call first.
  static auto* server = [] {
    auto* s = new PgServer();  // kept for the process; stopped at exit
    std::atexit(StopAtExit);
    return s;
  }();
  return *server;
}

PgServer::PgServer() {
  int status = 0;
  std::string out = Run("start", &status);
  // The script's output starts with the port; atoi stops at the first non-digit, so "5433\n" gives
  // 5433.
  port = status == 0 ? std::atoi(out.c_str()) : 0;
  if (!Running()) std::fprintf(stderr, "PostgreSQL did not start: %s\n", out.c_str());
  password = ReadWholeFile(dir.path() / "password");
}

std::string PgServer::Run(const char* what, int* status) {
  // Error text joins the output, so a failed start can be reported with its cause.
  std::string cmd = std::string(PG_SERVER_SCRIPT) + " " + what + " " + dir.str() + " 2>&1";
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return "popen failed";
  char buf[512];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  *status = pclose(p);
  return out;
}

void PgServer::Stop() {
  int status = 0;
  Run("stop", &status);
}

void PgServer::Restart() {
  int status = 0;
  Run("restart", &status);
}

std::string PgServer::Dsn(const std::string& db, bool withPassword) const {
  return "host=127.0.0.1 port=" + std::to_string(port) + " user=callbot dbname=" + db +
         (withPassword ? " password=" + password : "");
}

std::string PgServer::NewDatabase() {
  std::lock_guard lock(mu);
  std::string name = "t" + std::to_string(++databases_);
  PGconn* admin = PQconnectdb(Dsn("postgres").c_str());
  if (PQstatus(admin) == CONNECTION_OK) {
    PQclear(PQexec(admin, ("CREATE DATABASE " + name).c_str()));
  } else {
    std::fprintf(stderr, "PostgreSQL: %s\n", PQerrorMessage(admin));
  }
  // libpq needs PQfinish even after a failed connection, to free the object.
  PQfinish(admin);
  return name;
}

}  // namespace vektest
