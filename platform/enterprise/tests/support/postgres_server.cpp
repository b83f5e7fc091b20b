#include "platform/enterprise/tests/support/postgres_server.h"

#include <grp.h>
#include <libpq-fe.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

namespace fs = std::filesystem;

namespace osv::enterprise::testing {

namespace {

std::string findBindir() {
    if (FILE* p = ::popen("pg_config --bindir 2>/dev/null", "r")) {
        std::array<char, 512> buf{};
        std::string out;
        while (std::fgets(buf.data(), buf.size(), p)) out += buf.data();
        ::pclose(p);
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
        if (!out.empty() && fs::exists(fs::path(out) / "initdb") && fs::exists(fs::path(out) / "pg_ctl"))
            return out;
    }
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/usr/lib/postgresql", ec)) {
        const fs::path bin = e.path() / "bin";
        if (fs::exists(bin / "initdb") && fs::exists(bin / "pg_ctl")) return bin.string();
    }
    return {};
}

// Quotes a text for the shell.
std::string quoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

}  // namespace

PostgresServer* PostgresServer::get(std::string* why) {
    static std::unique_ptr<PostgresServer> server;
    static std::string failure;
    static bool tried = false;
    if (!tried) {
        tried = true;
        auto s = std::unique_ptr<PostgresServer>(new PostgresServer());
        if (s->start(&failure)) server = std::move(s);
    }
    if (!server && why) *why = failure;
    return server.get();
}

bool PostgresServer::runAsServerUser(const std::string& command, std::string* why) {
    const pid_t pid = ::fork();
    if (pid < 0) {
        *why = "fork failed";
        return false;
    }
    if (pid == 0) {
        if (::geteuid() == 0) {
            if (::setgroups(0, nullptr) != 0 || ::setgid(gid_) != 0 || ::setuid(uid_) != 0) ::_exit(126);
        }
        ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
    *why = "\"" + command.substr(0, 120) + "\" failed; see " + dir_;
    return false;
}

bool PostgresServer::start(std::string* why) {
    bindir_ = findBindir();
    if (bindir_.empty()) {
        *why = "PostgreSQL is not installed (no initdb and pg_ctl; scripts/setup installs postgresql)";
        return false;
    }
    // Short: the socket's path must fit a socket address.
    char tmpl[] = "/tmp/osvpg-XXXXXX";
    if (!::mkdtemp(tmpl)) {
        *why = "no temporary folder";
        return false;
    }
    dir_ = tmpl;
    uid_ = ::getuid();
    gid_ = ::getgid();
    if (::geteuid() == 0) {
        const passwd* pw = ::getpwnam("postgres");
        if (!pw) pw = ::getpwnam("nobody");
        if (!pw) {
            *why = "running as root without an unprivileged account for the server";
            return false;
        }
        uid_ = pw->pw_uid;
        gid_ = pw->pw_gid;
        if (::chown(dir_.c_str(), uid_, gid_) != 0) {
            *why = "cannot hand the server's folder to its account";
            return false;
        }
    }
    const std::string data = dir_ + "/data";
    if (!runAsServerUser(quoted(bindir_ + "/initdb") + " -A trust -U osv -E UTF8 --locale=C --no-sync -D " +
                             quoted(data) + " > " + quoted(dir_ + "/initdb.log") + " 2>&1",
                         why))
        return false;
    if (!runAsServerUser(quoted(bindir_ + "/pg_ctl") + " -D " + quoted(data) + " -l " +
                             quoted(dir_ + "/server.log") + " -w -t 60 -o " +
                             quoted("-k " + dir_ + " -c listen_addresses= -p 5432 -c fsync=off") +
                             " start > " + quoted(dir_ + "/pg_ctl.log") + " 2>&1",
                         why))
        return false;
    running_ = true;
    return true;
}

std::string PostgresServer::newDatabase() {
    const std::string base = "host=" + dir_ + " port=5432 user=osv";
    const std::string name = "t" + std::to_string(::getpid()) + "_" + std::to_string(++databases_);
    PGconn* c = PQconnectdb((base + " dbname=postgres").c_str());
    if (PQstatus(c) == CONNECTION_OK) PQclear(PQexec(c, ("CREATE DATABASE " + name).c_str()));
    PQfinish(c);
    return base + " dbname=" + name;
}

PostgresServer::~PostgresServer() {
    std::string ignored;
    if (running_)
        runAsServerUser(quoted(bindir_ + "/pg_ctl") + " -D " + quoted(dir_ + "/data") +
                            " -m immediate -w stop > /dev/null 2>&1",
                        &ignored);
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

}  // namespace osv::enterprise::testing
