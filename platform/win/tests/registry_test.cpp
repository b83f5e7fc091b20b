#include "platform/win/registry.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "platform/win/machine_root.h"
#include "platform/win/testing/child_process.h"
#include "platform/win/testing/temp_root.h"

extern char** environ;

using osv::win::currentUserName;
using osv::win::Registry;
using osv::win::RegistryError;
using osv::win::RegistryTransaction;
using osv::win::RegRoot;
using osv::win::RegType;
using osv::win::RegValue;
using Bytes = std::vector<std::uint8_t>;

namespace {

constexpr const char* kKvx = "Software\\Quenlark\\Ostrival\\KVX\\";

// Starts the helper program with the given arguments; its pid.
pid_t spawnChild(std::vector<std::string> args) {
    args.insert(args.begin(), OSV_REGISTRY_CHILD);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    int rc = ::posix_spawn(&pid, OSV_REGISTRY_CHILD, nullptr, nullptr, argv.data(), environ);
    EXPECT_EQ(rc, 0);
    return pid;
}

int waitChild(pid_t pid) {
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

RegistryError::Code errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const RegistryError& e) {
        return e.code();
    }
    ADD_FAILURE() << "no RegistryError";
    return RegistryError::Code::Store;
}

// For its life, the machine root cannot be written by the helper program:
// every file and folder loses its write bits, and where the tests run as root
// (who ignores them) the tree goes to another user, whom the helper becomes.
class ReadOnlyRoot {
  public:
    static constexpr uid_t kOtherUser = 65534;

    // With filesToo false only the folders lose their write bits: the store
    // file could be written, but nothing can be made beside it.
    explicit ReadOnlyRoot(const std::filesystem::path& dir, bool filesToo = true)
        : dir_(dir), asRoot_(::geteuid() == 0), filesToo_(filesToo) {
        apply(false);
    }
    ~ReadOnlyRoot() { apply(true); }

    // Runs the registry helper with the given arguments as the reader.
    osv::testing::RunResult run(std::vector<std::string> args) const {
        if (asRoot_) args.insert(args.begin(), {"as", std::to_string(kOtherUser)});
        args.insert(args.begin(), OSV_REGISTRY_CHILD);
        return osv::testing::run(args);
    }

  private:
    void apply(bool writable) const {
        std::vector<std::filesystem::path> all{dir_};
        for (const auto& e : std::filesystem::recursive_directory_iterator(dir_)) all.push_back(e.path());
        for (const auto& p : all) {
            struct stat st {};
            if (::lstat(p.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) continue;
            if (asRoot_) {
                uid_t owner = writable ? 0 : kOtherUser;
                EXPECT_EQ(::lchown(p.c_str(), owner, owner), 0) << p;
            }
            mode_t mode = st.st_mode & 07777;
            bool keep = writable || (!filesToo_ && !S_ISDIR(st.st_mode));
            EXPECT_EQ(::chmod(p.c_str(), keep ? (mode | S_IWUSR) : (mode & ~0222u)), 0) << p;
        }
    }

    std::filesystem::path dir_;
    bool asRoot_;
    bool filesToo_;
};

// Whether this process holds a POSIX lock on the file (what /proc/locks says).
bool holdsPosixLock(const std::filesystem::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return false;
    std::ifstream locks("/proc/locks");
    std::string line;
    const std::string pid = std::to_string(::getpid());
    const std::string inode = ":" + std::to_string(st.st_ino);
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string n, kind, advisory, access, owner, id;
        fields >> n >> kind >> advisory >> access >> owner >> id;
        if (kind == "POSIX" && owner == pid && id.size() > inode.size() &&
            id.compare(id.size() - inode.size(), inode.size(), inode) == 0)
            return true;
    }
    return false;
}

}  // namespace

TEST(Registry, ValuesOfEachTypeReadBackAndMissingOnesAreNullopt) {
    osv::testing::TempRoot root;
    EXPECT_FALSE(Registry::open(RegRoot::LocalMachine, kKvx));
    Registry kvx = Registry::create(RegRoot::LocalMachine, kKvx);

    kvx.writeString("Product", "/opt/ostrival/data/");
    kvx.writeDword("Delay", 0x12345678);
    kvx.writeBinary("Formatting", Bytes{0x02});
    kvx.writeBinary("Four", Bytes{0x59, 0x06, 0, 0});
    kvx.writeString("", "default text");
    kvx.writeBinary("Empty", Bytes{});

    Registry again = *Registry::open(RegRoot::LocalMachine, "Software\\Quenlark\\Ostrival\\KVX");
    EXPECT_EQ(again.readString("Product"), "/opt/ostrival/data/");
    EXPECT_EQ(again.readDword("Delay"), 0x12345678u);
    EXPECT_EQ(again.readBinary("Formatting"), Bytes{0x02});
    EXPECT_EQ(again.readString(""), "default text");
    EXPECT_EQ(again.readBinary("Empty"), Bytes{});
    // Four bytes of binary read as a number, as a 4-byte query does.
    EXPECT_EQ(again.readDword("Four"), 0x0659u);

    // Missing values and values of another type are both "cannot be read".
    EXPECT_EQ(again.readString("Root"), std::nullopt);
    EXPECT_EQ(again.readString("Delay"), std::nullopt);
    EXPECT_EQ(again.readDword("Product"), std::nullopt);
    EXPECT_EQ(again.readDword("Formatting"), std::nullopt);
    EXPECT_EQ(again.readBinary("Delay"), std::nullopt);

    // A write replaces the value whatever its type was.
    again.writeString("Delay", "20");
    EXPECT_EQ(again.readDword("Delay"), std::nullopt);
    EXPECT_EQ(again.readString("Delay"), "20");
    // Strings end at their first zero byte.
    again.writeString("Cut", std::string_view("abc\0def", 7));
    EXPECT_EQ(again.readString("Cut"), "abc");

    EXPECT_TRUE(again.deleteValue("PRODUCT"));
    EXPECT_FALSE(again.deleteValue("Product"));
    EXPECT_EQ(kvx.readString("Product"), std::nullopt);
}

TEST(Registry, NamesCompareIgnoringCaseAndKeepTheirSpelling) {
    osv::testing::TempRoot root;
    Registry key = Registry::create(RegRoot::LocalMachine, "Software\\Ärger\\Σigma");
    key.writeString("HotKey", "x");
    key.writeString("Ñame", "y");

    struct Case {
        const char* path;
        const char* value;
    };
    for (auto c : {Case{"SOFTWARE\\ÄRGER\\ΣIGMA", "HOTKEY"}, Case{"software\\ärger\\σigma", "hotkey"},
                   Case{"Software\\äRGER\\σIGMA", "ñAME"}}) {
        auto k = Registry::open(RegRoot::LocalMachine, c.path);
        ASSERT_TRUE(k) << c.path;
        EXPECT_EQ(k->id(), key.id()) << c.path;
        EXPECT_TRUE(k->readString(c.value)) << c.value;
    }
    // Simple mapping only: "ß" has no single upper-case letter, so it stays apart from "SS".
    Registry::create(RegRoot::LocalMachine, "Software\\Straße");
    EXPECT_FALSE(Registry::open(RegRoot::LocalMachine, "Software\\STRASSE"));

    // Writing under another spelling updates the value, which keeps its first name.
    key.writeString("HOTKEY", "z");
    auto values = key.enumValues();
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[0].name, "HotKey");
    EXPECT_EQ(key.readString("hotkey"), "z");

    // Creating under another spelling finds the key and keeps its spelling.
    bool created = true;
    Registry::create(RegRoot::LocalMachine, "SOFTWARE\\ÄRGER", &created);
    EXPECT_FALSE(created);
    // Listed by the code points of the upper-cased names: 'S' comes before 'Ä'.
    EXPECT_EQ(Registry::open(RegRoot::LocalMachine, "Software")->enumSubkeys(),
              (std::vector<std::string>{"Straße", "Ärger"}));
}

TEST(Registry, CreateTellsWhetherTheKeyWasNew) {
    osv::testing::TempRoot root;
    bool created = false;
    Registry a = Registry::create(RegRoot::LocalMachine, "Software\\Quenlark\\Ostrival\\AUTOCRYPT", &created);
    EXPECT_TRUE(created);
    // A parent that had to be made does not count: only the key itself.
    Registry::create(RegRoot::LocalMachine, "Software\\Quenlark", &created);
    EXPECT_FALSE(created);
    Registry b =
        Registry::create(RegRoot::LocalMachine, "Software\\Quenlark\\Ostrival\\AUTOCRYPT\\", &created);
    EXPECT_FALSE(created);
    EXPECT_EQ(a.id(), b.id());
    Registry c = a.createSubkey("Inner", &created);
    EXPECT_TRUE(created);
    EXPECT_EQ(c.fullName(), "HKEY_LOCAL_MACHINE\\Software\\Quenlark\\Ostrival\\AUTOCRYPT\\Inner");
    EXPECT_EQ(a.openSubkey("INNER")->id(), c.id());
    EXPECT_FALSE(a.openSubkey("Other"));
}

TEST(Registry, DeletingATreeLeavesStaleHandlesThatRefuseWrites) {
    osv::testing::TempRoot root;
    Registry top = Registry::create(RegRoot::LocalMachine, "Software\\Quenlark");
    Registry deep = top.createSubkey("Ostrival\\KVX\\Deeper");
    deep.writeDword("N", 1);
    top.writeString("Keep", "me");
    Registry::create(RegRoot::LocalMachine, "Software\\QuenlarkOther").writeDword("N", 2);

    EXPECT_TRUE(Registry::deleteKeyTree(RegRoot::LocalMachine, "software\\quenlark\\ostrival"));
    EXPECT_FALSE(Registry::deleteKeyTree(RegRoot::LocalMachine, "Software\\Quenlark\\Ostrival"));
    EXPECT_FALSE(Registry::open(RegRoot::LocalMachine, "Software\\Quenlark\\Ostrival\\KVX"));
    EXPECT_EQ(top.readString("Keep"), "me");
    EXPECT_TRUE(top.enumSubkeys().empty());
    EXPECT_EQ(Registry::open(RegRoot::LocalMachine, "Software\\QuenlarkOther")->readDword("N"), 2u);

    EXPECT_FALSE(deep.exists());
    EXPECT_EQ(deep.readDword("N"), std::nullopt);
    EXPECT_TRUE(deep.enumValues().empty());
    EXPECT_EQ(errorOf([&] { deep.writeDword("N", 3); }), RegistryError::Code::KeyDeleted);
    EXPECT_EQ(errorOf([&] { deep.createSubkey("X"); }), RegistryError::Code::KeyDeleted);

    // A key made again under the same name is a new key: the stale handle
    // never reaches it.
    Registry fresh = Registry::create(RegRoot::LocalMachine, "Software\\Quenlark\\Ostrival\\KVX\\Deeper");
    EXPECT_NE(fresh.id(), deep.id());
    EXPECT_FALSE(deep.exists());

    EXPECT_TRUE(top.deleteSubkeyTree("Ostrival"));
    EXPECT_FALSE(fresh.exists());
}

TEST(Registry, BadPathsAndPredefinedKeysAreRefused) {
    osv::testing::TempRoot root;
    EXPECT_EQ(errorOf([] { Registry::open(RegRoot::LocalMachine, "Software\\\\X"); }),
              RegistryError::Code::BadName);
    EXPECT_EQ(errorOf([] { Registry::create(RegRoot::LocalMachine, "A\\\\B"); }),
              RegistryError::Code::BadName);
    for (auto r : {RegRoot::LocalMachine, RegRoot::Users, RegRoot::CurrentUser})
        for (const char* p : {"", "\\"})
            EXPECT_EQ(errorOf([&] { Registry::deleteKeyTree(r, p); }), RegistryError::Code::BadName);
    EXPECT_TRUE(Registry::open(RegRoot::LocalMachine));
    EXPECT_TRUE(Registry::open(RegRoot::Users, ""));
}

TEST(Registry, CurrentUserIsTheLinuxUserUnderUsers) {
    osv::testing::TempRoot root;
    std::string user = currentUserName();
    ASSERT_FALSE(user.empty());
    auto cu = Registry::open(RegRoot::CurrentUser);
    ASSERT_TRUE(cu);  // exists from the first look, like a loaded user hive
    Registry hot = Registry::create(RegRoot::CurrentUser, "SOFTWARE\\Quenlark\\Ostrival\\ALICE");
    hot.writeDword("HOTKEY", 0x0659);
    auto viaUsers = Registry::open(RegRoot::Users, user + "\\Software\\Quenlark\\Ostrival\\Alice");
    ASSERT_TRUE(viaUsers);
    EXPECT_EQ(viaUsers->readDword("HotKey"), 0x0659u);
    EXPECT_EQ(Registry::open(RegRoot::Users)->enumSubkeys(), std::vector<std::string>{user});
    EXPECT_EQ(hot.fullName(), "HKEY_CURRENT_USER\\SOFTWARE\\Quenlark\\Ostrival\\ALICE");
}

TEST(Registry, ValuesListInWriteOrderAndSubkeysSorted) {
    osv::testing::TempRoot root;
    Registry k = Registry::create(RegRoot::LocalMachine, "Software\\Order");
    k.writeString("zeta", "1");
    k.writeDword("Alpha", 2);
    k.writeString("", "d");
    k.writeString("mid", "3");
    k.writeDword("ZETA", 9);  // an update keeps its place
    std::vector<std::string> names;
    for (const auto& v : k.enumValues()) names.push_back(v.name);
    EXPECT_EQ(names, (std::vector<std::string>{"zeta", "Alpha", "", "mid"}));
    EXPECT_EQ(k.enumValues()[0].type, RegType::Dword);

    for (const char* s : {"beta", "Alpha", "gamma", "DELTA"}) k.createSubkey(s);
    EXPECT_EQ(k.enumSubkeys(), (std::vector<std::string>{"Alpha", "beta", "DELTA", "gamma"}));
}

TEST(Registry, TransactionCommitsOrRollsBackAllItsWrites) {
    osv::testing::TempRoot root;
    Registry k = Registry::create(RegRoot::LocalMachine, "Software\\Tx");
    {
        RegistryTransaction tx;
        k.writeDword("A", 1);
        k.createSubkey("Sub").writeDword("B", 2);
        EXPECT_EQ(k.readDword("A"), 1u);  // visible inside the transaction
    }
    EXPECT_EQ(k.readDword("A"), std::nullopt);
    EXPECT_FALSE(k.openSubkey("Sub"));
    {
        RegistryTransaction tx;
        EXPECT_EQ(errorOf([] { RegistryTransaction inner; }), RegistryError::Code::Nested);
        k.writeDword("A", 1);
        tx.commit();
    }
    EXPECT_EQ(k.readDword("A"), 1u);
}

TEST(Registry, DamagedStoreIsReportedAndLeftAsItWas) {
    osv::testing::TempRoot root;
    auto file = root.root().registryFile();
    std::string junk(4096, 'x');
    std::ofstream(file, std::ios::binary) << junk;
    EXPECT_EQ(errorOf([] { Registry::open(RegRoot::LocalMachine, "Software"); }), RegistryError::Code::Store);
    std::ifstream in(file, std::ios::binary);
    std::string after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(after, junk);
}

TEST(Registry, ThreadsWritingAtOnceLoseNothing) {
    osv::testing::TempRoot root;
    constexpr int kThreads = 4, kRounds = 50;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            Registry own = Registry::create(RegRoot::LocalMachine, "Software\\T" + std::to_string(t));
            for (int i = 0; i < kRounds; ++i) {
                own.writeDword(std::to_string(i), static_cast<std::uint32_t>(i));
                RegistryTransaction tx;
                Registry shared = Registry::create(RegRoot::LocalMachine, "Software\\Shared");
                shared.writeDword("Counter", shared.readDword("Counter").value_or(0) + 1);
                tx.commit();
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(Registry::open(RegRoot::LocalMachine, "Software\\Shared")->readDword("Counter"),
              static_cast<std::uint32_t>(kThreads * kRounds));
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(
            Registry::open(RegRoot::LocalMachine, "Software\\T" + std::to_string(t))->enumValues().size(),
            static_cast<std::size_t>(kRounds));
}

// A connection in write-ahead mode keeps a lock on the store while it is open;
// another thread's first use of the store must not drop it (closing any
// descriptor of the file drops every POSIX lock the process holds on it).
TEST(Registry, AnotherThreadsFirstUseKeepsThisProcesssLockOnTheStore) {
    osv::testing::TempRoot root;
    Registry key = Registry::create(RegRoot::LocalMachine, "Software\\Quenlark");
    key.writeDword("A", 1);
    const auto store = root.root().registryFile();
    ASSERT_TRUE(holdsPosixLock(store));
    std::thread([] {
        EXPECT_EQ(Registry::open(RegRoot::LocalMachine, "Software\\Quenlark")->readDword("A"), 1u);
    }).join();
    EXPECT_TRUE(holdsPosixLock(store));
    key.writeDword("A", 2);
    EXPECT_TRUE(holdsPosixLock(store));
}

// Programs whose threads come and go, beside short programs, on one store:
// no write fails and the store stays whole.
TEST(Registry, ThreadsComingAndGoingInSeveralProcessesKeepTheStoreWhole) {
    osv::testing::TempRoot root;
    constexpr int kProcs = 3, kRounds = 25, kShort = 12;
    std::vector<pid_t> pids;
    for (int p = 0; p < kProcs; ++p)
        pids.push_back(spawnChild({"churn", std::to_string(p), std::to_string(kRounds)}));
    for (int i = 0; i < kShort; ++i)
        EXPECT_EQ(waitChild(spawnChild({"set", "Software\\Short", "V" + std::to_string(i), "x"})), 0);
    for (pid_t pid : pids) EXPECT_EQ(waitChild(pid), 0);

    auto shared = Registry::open(RegRoot::LocalMachine, "Software\\Stress");
    ASSERT_TRUE(shared);
    EXPECT_EQ(shared->readDword("Counter"), static_cast<std::uint32_t>(kProcs * kRounds * 3));
    EXPECT_EQ(Registry::open(RegRoot::LocalMachine, "Software\\Short")->enumValues().size(),
              static_cast<std::size_t>(kShort));

    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(root.root().registryFile().c_str(), &db, SQLITE_OPEN_READONLY, nullptr),
              SQLITE_OK);
    sqlite3_busy_timeout(db, 10000);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "ok");
    sqlite3_finalize(st);
    sqlite3_close(db);
}

// Several programs start at once on a fresh machine root: they race to lay
// out the store, write their own keys and update one shared counter.
TEST(Registry, ProcessesWritingAtOnceLoseNothing) {
    osv::testing::TempRoot root;
    constexpr int kProcs = 6, kRounds = 60;
    std::vector<pid_t> pids;
    for (int p = 0; p < kProcs; ++p)
        pids.push_back(spawnChild({"write", std::to_string(p), std::to_string(kRounds)}));
    for (pid_t pid : pids) EXPECT_EQ(waitChild(pid), 0);

    auto shared = Registry::open(RegRoot::LocalMachine, "Software\\Stress");
    ASSERT_TRUE(shared);
    EXPECT_EQ(shared->readDword("Counter"), static_cast<std::uint32_t>(kProcs * kRounds));
    for (int p = 0; p < kProcs; ++p) {
        auto own = shared->openSubkey("Proc" + std::to_string(p));
        ASSERT_TRUE(own);
        auto values = own->enumValues();
        ASSERT_EQ(values.size(), static_cast<std::size_t>(kRounds));
        EXPECT_EQ(own->readDword("N" + std::to_string(kRounds - 1)), static_cast<std::uint32_t>(kRounds - 1));
    }
}

TEST(Registry, ExactlyOneOfSeveralProcessesCreatesAKey) {
    osv::testing::TempRoot root;
    Registry::create(RegRoot::LocalMachine, "Software");  // the store exists; the race is on the key
    constexpr int kProcs = 8;
    std::vector<pid_t> pids;
    for (int p = 0; p < kProcs; ++p)
        pids.push_back(spawnChild({"create", "Software\\Quenlark\\Ostrival\\MIRKA"}));
    int created = 0, existed = 0;
    for (pid_t pid : pids) {
        int rc = waitChild(pid);
        created += rc == 10;
        existed += rc == 11;
    }
    EXPECT_EQ(created, 1);
    EXPECT_EQ(existed, kProcs - 1);
    EXPECT_EQ(Registry::open(RegRoot::LocalMachine, "Software\\Quenlark\\Ostrival")->enumSubkeys(),
              std::vector<std::string>{"MIRKA"});
}

// A machine root that cannot be written (a copy on read-only media, another
// user's root shared for reading) still reads its registry; every write says
// that the store is read-only and changes nothing.
TEST(Registry, ReadOnlyRootStillReadsItsRegistryAndSaysSoOnWrites) {
    osv::testing::TempRoot root;
    // Written from a thread whose connection closes when it ends, so that no
    // log of the store is left beside it: the reader cannot make one.
    std::thread([] {
        Registry::create(RegRoot::LocalMachine, "Software\\Quenlark").writeString("Product", "/opt/osv/");
    }).join();
    const std::string store = root.root().registryFile().string();
    EXPECT_FALSE(std::filesystem::exists(store + "-wal"));

    const std::string readOnlyError =
        "error " + std::to_string(static_cast<int>(RegistryError::Code::ReadOnly));
    {
        ReadOnlyRoot foldersOnly(root.dir(), false);
        EXPECT_EQ(foldersOnly.run({"read", "Software\\Quenlark", "Product"}).output, "/opt/osv/\n");
        auto write = foldersOnly.run({"set", "Software\\Quenlark", "Product", "changed"});
        EXPECT_EQ(write.output.rfind(readOnlyError, 0), 0u) << write.output;
    }

    ReadOnlyRoot readOnly(root.dir());
    auto read = readOnly.run({"read", "Software\\Quenlark", "Product"});
    EXPECT_EQ(read.status, 0) << read.output;
    EXPECT_EQ(read.output, "/opt/osv/\n");
    EXPECT_EQ(readOnly.run({"read", "Software\\Nowhere", "Product"}).output, "missing\n");
    auto write = readOnly.run({"set", "Software\\Quenlark", "Product", "changed"});
    EXPECT_EQ(write.status, 1);
    EXPECT_EQ(write.output.rfind(readOnlyError, 0), 0u) << write.output;
    EXPECT_NE(write.output.find("read-only"), std::string::npos) << write.output;

    if (::geteuid() == 0) {
        // The owner keeps writing while the reader reads: what it commits
        // sits in the log, which the reader shares without writing it.
        Registry key = *Registry::open(RegRoot::LocalMachine, "Software\\Quenlark");
        key.writeString("Product", "/srv/osv/");
        EXPECT_TRUE(std::filesystem::exists(store + "-wal"));
        EXPECT_EQ(readOnly.run({"read", "Software\\Quenlark", "Product"}).output, "/srv/osv/\n");
        EXPECT_EQ(readOnly.run({"set", "Software\\Quenlark", "Product", "x"}).status, 1);
    }
    EXPECT_EQ(Registry::open(RegRoot::LocalMachine, "Software\\Quenlark")->readString("Product"),
              ::geteuid() == 0 ? "/srv/osv/" : "/opt/osv/");
}
