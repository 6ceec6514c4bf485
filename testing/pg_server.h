// A PostgreSQL server of the test program's own (testing/pg_server.sh: initdb and pg_ctl in a
// temporary folder, on a free loopback port), started on first use and stopped at exit.
#pragma once

#include <string>

#include "tempdir.h"

namespace vektest {

class PgServer {
 public:
  // The process's server (started by the first call).
  static PgServer& Get();
  bool Running() const { return port > 0; }
  // pg_server.sh stop / restart (the same port).
  void Stop();
  void Restart();
  // A connection string for `db` as the "callbot" role, with or without its password.
  std::string Dsn(const std::string& db, bool withPassword = true) const;
  // A new empty database; its name.
  std::string NewDatabase();

  TempDir dir;
  int port = 0;
  std::string password;

 private:
  PgServer();
  std::string Run(const char* what, int* status);
  int databases_ = 0;
};

}  // namespace vektest
