#pragma once
// A throwaway PostgreSQL server for the tests of one test program: made with
// initdb (trust authentication) in a short temporary folder, listening only
// on a Unix socket there. Run as root, it runs under an unprivileged account
// (postgres, else nobody), started from a child that drops its privileges.
// Each test takes a database of its own.
#include <string>

namespace osv::enterprise::testing {

class PostgresServer {
  public:
    // The program's server, started on first use; nullptr when PostgreSQL is
    // not installed or does not start (`why` says which).
    static PostgresServer* get(std::string* why);

    // A new, empty database: its connection text.
    std::string newDatabase();

    ~PostgresServer();

  private:
    PostgresServer() = default;
    bool start(std::string* why);
    bool runAsServerUser(const std::string& command, std::string* why);

    std::string bindir_;
    std::string dir_;
    unsigned uid_ = 0;
    unsigned gid_ = 0;
    bool running_ = false;
    int databases_ = 0;
};

}  // namespace osv::enterprise::testing
