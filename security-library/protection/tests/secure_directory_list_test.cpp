// The protected-folder list: its layout and digest (checked by OpenSSL's
// MD5), what each change does to the records, the status codes, the agent's
// notification, two writers at once, and a writer killed at random moments.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/win/message_box.h"
#include "platform/win/message_loop.h"
#include "platform/win/messages.h"
#include "platform/win/registry.h"
#include "platform/win/short_name.h"
#include "platform/win/testing/child_process.h"
#include "platform/win/testing/kill_loop.h"
#include "platform/win/testing/scripted_message_boxes.h"
#include "platform/win/testing/temp_root.h"
#include "platform/win/window.h"
#include "security-library/kernel/library_sections.h"
#include "security-library/protection/product_directory.h"
#include "security-library/protection/secure_directory_list.h"
#include "security-library/protection/secure_directory_record.h"

namespace osv::kvx::testing {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Tests the protected-folder list through its public calls and, separately, by parsing the file's
// bytes, so that the library is not its own witness. The fixture points the product directory at a
// temporary folder, where the library then finds its list. A test makes or writes a list, runs a
// change, and compares the records, the digest and the status code. The later tests add other
// threads and processes: an agent window that counts notifications, two writers at once, and a
// writer that is killed. In the calls checked here, the return value and the code in tdKVXVALIDATE
// have to be read together.
Bytes readBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The stream is a temporary, so it is flushed and closed when the statement ends and the library's
// next read sees the whole file.
void writeBytes(const fs::path& p, const Bytes& b) {
    std::ofstream(p, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// One record as the test reads it, straight from the bytes.
struct Row {
    // 1 for a folder, 2 for the record that ends the list.
    int type;
    // 0 for a newly added folder, 1 after EncryptTypeChanged, 2 after LabelChanged.
    int state;
    std::string longPath;
    std::string shortPath;
    bool operator==(const Row&) const = default;
};

// A record is 526 bytes: type and state as 16-bit numbers with the low byte first, the long path
// at offset 4 and the short one at 4 + 261 = 265. Reading stops at the end record or where less
// than a whole record is left, so the digest is never taken for one. The paths must be
// zero-terminated, since they are read up to their zero.
std::vector<Row> rowsOf(const Bytes& b) {
    std::vector<Row> rows;
    for (std::size_t at = 0; at + 526 <= b.size(); at += 526) {
        const char* p = reinterpret_cast<const char*>(b.data() + at);
        rows.push_back({b[at] | (b[at + 1] << 8), b[at + 2] | (b[at + 3] << 8), std::string(p + 4),
                        std::string(p + 265)});
        if (rows.back().type == 2) break;
    }
    return rows;
}

class DirectoryListTest : public ::testing::Test {
  protected:
    // The library looks up its product directory in the registry, so this value has to be written
    // before a test touches the list.
    void SetUp() override {
        product = root.dir() / "product";
        fs::create_directories(product);
        win::Registry::create(win::RegRoot::LocalMachine, kProductKey)
            .writeString("Directory", product.string());
    }

    fs::path listFile() const { return product / "SECURDIR.LST"; }

    // Creates an empty list, answering its question.
    void createEmpty() {
        // Without an answer of Yes the list would not be made; the script lasts for this call
        // alone.
        osv::testing::ScriptedMessageBoxes yes({win::kIdYes});
        CKVXSecureDirectoryList list;
        tdKVXVALIDATE st{};
        ASSERT_EQ(list.CreateSecureDirFile(&st), 1);
    }
    // A new list object for each call, so the change has to go through the file and not through
    // state kept in memory. The third argument 0 leaves the agent unnotified. A failed ASSERT here
    // returns from the helper, not from the test that called it.
    void add(const std::string& path) {
        CKVXSecureDirectoryList list;
        tdKVXVALIDATE st{};
        ASSERT_EQ(list.Add(path.c_str(), 0, 0, &st), 1) << path << ": " << st.code;
    }
    // The folders, long paths, in file order.
    std::vector<std::string> folders() const {
        std::vector<std::string> out;
        for (const Row& r : rowsOf(readBytes(listFile())))
            if (r.type == 1) out.push_back(r.longPath);
        return out;
    }
    // Return value and code together: {1, 0} for a whole list, {0, 106} for a digest that doesn't
    // match, {0, 103} for a list that is missing or cut short.
    std::pair<int, int> isValid() {
        CKVXSecureDirectoryList list;
        tdKVXVALIDATE st{};
        const int r = list.IsValid(&st);
        return {r, st.code};
    }

    osv::testing::TempRoot root;
    // Holds no answers; a test that expects the question makes its own instance with the answer to
    // give.
    osv::testing::ScriptedMessageBoxes boxes;
    // Declared after root, which therefore outlives it.
    fs::path product;
};

// The layout, byte by byte, and the digest as OpenSSL computes it over all
// but the last 16 bytes.
TEST_F(DirectoryListTest, LayoutAndDigest) {
    createEmpty();
    Bytes b = readBytes(listFile());
    ASSERT_EQ(b.size(), 542u) << "a list of no folders: the end record and the digest";
    EXPECT_EQ(rowsOf(b), (std::vector<Row>{{2, 0, "", ""}}));

    // This folder really exists, so it can have a short alias; /nowhere/Data does not, and its
    // short path stays empty.
    const fs::path real = root.dir() / "Quarterly Reports";
    fs::create_directory(real);
    add(real.string());
    add("/nowhere/Data");
    b = readBytes(listFile());
    // Two folders and the end record, then the digest: 1594 bytes.
    ASSERT_EQ(b.size(), 3u * 526 + 16);
    const std::vector<Row> rows = rowsOf(b);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].longPath, real.string());
    // The alias of the folder itself; the aliases of the temporary folders
    // above it change as other tests come and go beside them.
    EXPECT_EQ(fs::path(rows[0].shortPath).filename(), fs::path(win::shortPathName(real.string())).filename())
        << "the platform's 8.3 alias";
    // The first six letters without the space, in capitals, and ~1 as the first alias of that form
    // in its folder.
    EXPECT_EQ(fs::path(rows[0].shortPath).filename(), "QUARTE~1");
    EXPECT_NE(rows[0].shortPath, rows[0].longPath);
    EXPECT_EQ(rows[1], (Row{1, 0, "/nowhere/Data", ""})) << "no short form for a folder that is not there";
    EXPECT_EQ(rows[2], (Row{2, 0, "", ""}));
    // Every byte past each path's terminator is zero.
    for (std::size_t r = 0; r < 3; ++r)
        for (std::size_t i = 4 + rows[r].longPath.size(); i < 265; ++i)
            ASSERT_EQ(b[r * 526 + i], 0) << r << "/" << i;

    unsigned char md5[16];
    unsigned int md5Size = 0;
    // The digest covers the end record as well: 1578 of the 1594 bytes.
    ASSERT_EQ(EVP_Digest(b.data(), b.size() - 16, md5, &md5Size, EVP_md5(), nullptr), 1);
    ASSERT_EQ(md5Size, 16u);
    EXPECT_TRUE(std::equal(md5, md5 + 16, b.end() - 16));
    EXPECT_EQ(isValid(), std::make_pair(1, 0));
    // The encoder is given just the two folders and must add the end record and the digest itself
    // to match the file.
    EXPECT_EQ(encodeDirectoryList({{1, 0, real.string(), rows[0].shortPath}, {1, 0, "/nowhere/Data", ""}}),
              b);
}

// What each change leaves, from a list of C-like folders.
TEST_F(DirectoryListTest, Changes) {
    struct Case {
        const char* name;
        std::function<std::pair<int, int>(CKVXSecureDirectoryList&, tdKVXVALIDATE*)> change;
        int result;
        int code;
        // The end record is checked and taken off before this comparison.
        std::vector<Row> after;  // folders only
    };
    // /c/Data/Sub lies inside /c/data once case is ignored, while /c/Database merely begins with
    // the same letters. A change that matched plain prefixes would wrongly catch it.
    const std::vector<Row> start = {
        {1, 0, "/c/data", ""}, {1, 0, "/c/Data/Sub", ""}, {1, 0, "/c/Database", ""}};
    // Wraps a call that returns an int. The second number of the pair is a filler that is not
    // compared; the code is checked through the status struct.
    auto call = [](auto f) {
        return [f](CKVXSecureDirectoryList& l, tdKVXVALIDATE* s) { return std::make_pair(f(l, s), 0); };
    };
    // Renaming /C/DATA to /d/Work turns /c/Data/Sub into /d/Work/Sub: the matched part is replaced
    // and the rest keeps its spelling. Removing an unknown folder returns 1 with code 102, so the
    // return value alone doesn't tell whether anything was removed. The 2 handed to Add does not
    // appear in the new record, whose state is 0.
    const std::vector<Case> cases = {
        {"adding a listed folder in another case keeps one record",
         call([](auto& l, auto* s) { return l.Add("/C/DATA", 0, 0, s); }), 1, 0, start},
        {"adding a new folder appends it",
         call([](auto& l, auto* s) { return l.Add("/c/New", 2, 0, s); }),
         1,
         0,
         {start[0], start[1], start[2], {1, 0, "/c/New", ""}}},
        {"removing an unknown folder is 102 and changes nothing",
         call([](auto& l, auto* s) { return l.Remove("/c/Dat", s); }), 1, 102, start},
        {"removing ignores case and leaves the folder's subfolders",
         call([](auto& l, auto* s) { return l.Remove("/C/Data", s); }),
         1,
         0,
         {start[1], start[2]}},
        {"an empty path removes nothing", call([](auto& l, auto* s) { return l.Remove("", s); }), 1, 102,
         start},
        {"an empty path is not added", call([](auto& l, auto* s) { return l.Add("", 0, 0, s); }), 0, 104,
         start},
        {"renaming moves the folder and its subfolders, not a longer name",
         call([](auto& l, auto* s) { return l.Rename("/C/DATA", "/d/Work", s); }),
         1,
         0,
         {{1, 0, "/d/Work", ""}, {1, 0, "/d/Work/Sub", ""}, start[2]}},
        {"renaming an empty path is refused",
         call([](auto& l, auto* s) { return l.Rename("", "/d/Work", s); }), 0, 104, start},
        {"a state change marks every record naming the folder",
         call([](auto& l, auto* s) { return l.LabelChanged("/c/DATA/sub", s); }),
         1,
         0,
         {start[0], {1, 2, "/c/Data/Sub", ""}, start[2]}},
        {"a path too long for a record is refused",
         call([](auto& l, auto* s) { return l.Add(std::string(261, 'x').c_str(), 0, 0, s); }), 0, 104, start},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<DirectoryRecord> records;
        for (const Row& r : start)
            records.push_back({static_cast<std::int16_t>(r.type), static_cast<std::int16_t>(r.state),
                               r.longPath, r.shortPath});
        // Every case starts from the same freshly written list, so none depends on what an earlier
        // one did.
        writeBytes(listFile(), encodeDirectoryList(records));
        CKVXSecureDirectoryList list;
        tdKVXVALIDATE st{};
        // No case expects -1, so a call that succeeds without setting the code is caught.
        st.code = -1;
        EXPECT_EQ(c.change(list, &st).first, c.result);
        EXPECT_EQ(st.code, c.code);
        std::vector<Row> rows = rowsOf(readBytes(listFile()));
        ASSERT_FALSE(rows.empty());
        EXPECT_EQ(rows.back(), (Row{2, 0, "", ""}));
        rows.pop_back();
        EXPECT_EQ(rows, c.after);
        // The list has to be valid after refused changes too, and after a real one this shows that
        // the digest was renewed.
        EXPECT_EQ(isValid(), std::make_pair(1, 0));
    }
}

// The state changes, and a pass's marks read back through the enumeration.
TEST_F(DirectoryListTest, EnumerationAndStates) {
    createEmpty();
    add("/a");
    add("/b");
    // One object serves the whole test, because the open enumeration and its position belong to
    // it.
    CKVXSecureDirectoryList list;
    tdKVXVALIDATE st{};
    ASSERT_EQ(list.EncryptTypeChanged("/A", &st), 1);
    ASSERT_EQ(list.LabelChanged("/b", &st), 1);
    char longPath[261];
    char shortPath[261];
    // 9 is neither of the states set above, so the check below proves that GetFirst filled it in.
    std::uint16_t state = 9;
    ASSERT_EQ(list.GetFirst(longPath, shortPath, &state, &st), 1);
    EXPECT_STREQ(longPath, "/a");
    EXPECT_EQ(state, 1);

    // Nothing else runs while the enumeration is open, and it goes on after.
    EXPECT_EQ(list.IsSecure("/a", &st), 0);
    EXPECT_EQ(st.code, 105);
    EXPECT_EQ(list.IsValid(&st), 0);
    EXPECT_EQ(st.code, 105);
    EXPECT_EQ(list.DirInSync("/a", &st), 0) << "a change would lose the records already read";
    EXPECT_EQ(st.code, 105);

    // The three refused calls did not move the position: the next record is still /b.
    ASSERT_EQ(list.GetNext(longPath, shortPath, &state, &st), 1);
    EXPECT_STREQ(longPath, "/b");
    EXPECT_EQ(state, 2);
    // Running out of records returns 0 with code 101 and clears the path, so the last folder can't
    // be mistaken for another one.
    EXPECT_EQ(list.GetNext(longPath, shortPath, &state, &st), 0);
    EXPECT_EQ(st.code, 101);
    EXPECT_STREQ(longPath, "");
    // The state pointer may be null. Code 102 here means that no enumeration is open any more,
    // unlike the 101 at the end itself.
    EXPECT_EQ(list.GetNext(longPath, shortPath, nullptr, &st), 0);
    EXPECT_EQ(st.code, 102) << "the end closed the list";
    // The same call that got 105 during the enumeration goes through now that it is closed.
    ASSERT_EQ(list.DirInSync("/a", &st), 1);
    EXPECT_EQ(list.IsSecure("/A", &st), 1);
    EXPECT_EQ(st.code, 0);
    // A folder that isn't listed gives 0 with code 0; the code is what separates that answer from
    // a refusal such as 105.
    EXPECT_EQ(list.IsSecure("/c", &st), 0);
    EXPECT_EQ(st.code, 0);
    EXPECT_EQ(list.IsSecure("", &st), 0);
}

// Damaged and missing lists.
TEST_F(DirectoryListTest, DamagedLists) {
    createEmpty();
    add("/a");
    add("/b");
    const Bytes whole = readBytes(listFile());
    struct Case {
        const char* name;
        std::function<void()> damage;
        int valid;
        int validCode;
        // -1 stands for a list on which GetFirst itself already fails.
        int enumerationCode;  // after the first folder
        int changeCode;       // of an Add
    };
    // The digest is looked at by IsValid, while enumeration and Add go by the records. An altered
    // digest therefore gives 106 from IsValid alone, and a cut inside the digest 103 from IsValid
    // alone. A cut at byte 626 leaves one whole record and 100 bytes of the next, so the first
    // folder is read, GetNext gives 103 and Add 104.
    const std::vector<Case> cases = {
        {"a digest byte altered",
         [&] {
             Bytes b = whole;
             b.back() ^= 1;
             writeBytes(listFile(), b);
         },
         0, 106, 0, 0},
        {"a record altered",
         [&] {
             // Byte 5 is the second character of the first path, so /a is no longer spelled the
             // same while the record's shape stays intact.
             Bytes b = whole;
             b[5] ^= 1;
             writeBytes(listFile(), b);
         },
         0, 106, 0, 0},
        {"cut before the end record",
         [&] { writeBytes(listFile(), Bytes(whole.begin(), whole.begin() + 526 + 100)); }, 0, 103, 103, 104},
        {"cut in the digest", [&] { writeBytes(listFile(), Bytes(whole.begin(), whole.end() - 3)); }, 0, 103,
         0, 0},
        {"no list", [&] { fs::remove(listFile()); }, 0, 103, -1, 107},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.damage();
        // Empty bytes stand for a missing file, so a list made despite the declined question would
        // show up as a difference.
        const Bytes before = fs::exists(listFile()) ? readBytes(listFile()) : Bytes{};
        EXPECT_EQ(isValid(), std::make_pair(c.valid, c.validCode));
        CKVXSecureDirectoryList list;
        tdKVXVALIDATE st{};
        char l[261];
        char s[261];
        const int first = list.GetFirst(l, s, nullptr, &st);
        if (c.enumerationCode == -1) {
            EXPECT_EQ(first, 0);
            EXPECT_EQ(st.code, 103);
        } else {
            ASSERT_EQ(first, 1);
            EXPECT_EQ(list.GetNext(l, s, nullptr, &st), c.enumerationCode == 0 ? 1 : 0);
            EXPECT_EQ(st.code, c.enumerationCode);
        }
        // The first object may still have its enumeration open and would answer a change with 105,
        // so Add goes through a second one.
        CKVXSecureDirectoryList other;
        osv::testing::ScriptedMessageBoxes no({win::kIdNo});
        const int added = other.Add("/c", 0, 0, &st);  // the box is declined: no list made
        EXPECT_EQ(st.code, c.changeCode);
        if (c.changeCode != 0) {
            EXPECT_EQ(added, 0);
            EXPECT_EQ(fs::exists(listFile()) ? readBytes(listFile()) : Bytes{}, before) << "left as it was";
        }
        // Puts the undamaged list back for the next case, whatever Add did to this one.
        writeBytes(listFile(), whole);
    }
}

// Add without a list asks first: No leaves none (107), Yes makes it.
TEST_F(DirectoryListTest, AddAsksBeforeMakingTheList) {
    CKVXSecureDirectoryList list;
    tdKVXVALIDATE st{};
    {
        osv::testing::ScriptedMessageBoxes no({win::kIdNo});
        EXPECT_EQ(list.Add("/a", 0, 0, &st), 0);
        EXPECT_EQ(st.code, 107);
        // The question is put once; a No is not asked again.
        ASSERT_EQ(no.shown().size(), 1u);
        EXPECT_EQ(no.shown()[0].caption, "Ostrival Quivane Agent");
        EXPECT_EQ(no.shown()[0].text, "Quivane directory list does not exist. Create it now?");
        // The low four bits of a message box style choose the buttons; icon and other flags lie
        // above them and are not checked.
        EXPECT_EQ(no.shown()[0].style & 0xF, win::kMbYesNo);
    }
    // The earlier script has gone out of scope by now, and declining has left no file behind.
    EXPECT_FALSE(fs::exists(listFile()));
    osv::testing::ScriptedMessageBoxes yes({win::kIdYes});
    EXPECT_EQ(list.Add("/a", 0, 0, &st), 1);
    EXPECT_EQ(folders(), std::vector<std::string>{"/a"});
}

// The agent's window has handled the folder-list command before Add (with
// notify), Remove and Rename return; Add without notify and the state
// changes do not send it.
TEST_F(DirectoryListTest, TheAgentHearsOfMembershipChanges) {
    constexpr std::uint16_t kFolderListCommand = 13133;
    // A window's messages are handled on the thread that created it, so the thread makes the
    // window and passes the handle back through the promise.
    std::promise<win::Hwnd> handle;
    std::atomic<int> heard{0};
    std::thread windowThread([&] {
        win::Window window("KORVID", "",
                           [&](win::Hwnd, win::Msg msg, win::WParam wp, win::LParam) -> win::LResult {
                               if (msg == win::kWmCommand && wp == kFolderListCommand) ++heard;
                               // Command 1 is the test's own signal to leave the message loop.
                               if (msg == win::kWmCommand && wp == 1) win::postQuitMessage(0);
                               return 0;
                           });
        handle.set_value(window.handle());
        win::runMessageLoop();
    });
    const win::Hwnd hwnd = handle.get_future().get();
    // The library has to know the window and the command number before the first step, or there
    // would be nobody to notify.
    registerAgentCommand(AgentCommand::SecureDir, hwnd, kFolderListCommand);
    createEmpty();

    struct Step {
        const char* name;
        std::function<int(CKVXSecureDirectoryList&, tdKVXVALIDATE*)> change;
        // A running total over the steps, not the count of one step.
        int heardAfter;
    };
    // Remove sends the command even when the folder is no longer listed: the last step raises the
    // total from 3 to 4.
    const std::vector<Step> steps = {
        {"Add with notify", [](auto& l, auto* s) { return l.Add("/a", 0, 1, s); }, 1},
        {"Add without", [](auto& l, auto* s) { return l.Add("/b", 0, 0, s); }, 1},
        {"state change", [](auto& l, auto* s) { return l.LabelChanged("/b", s); }, 1},
        {"Rename", [](auto& l, auto* s) { return l.Rename("/b", "/c", s); }, 2},
        {"Remove", [](auto& l, auto* s) { return l.Remove("/c", s); }, 3},
        {"Remove of nothing", [](auto& l, auto* s) { return l.Remove("/c", s); }, 4},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        CKVXSecureDirectoryList list;
        tdKVXVALIDATE st{};
        EXPECT_EQ(step.change(list, &st), 1);
        // The counter is read at once, without waiting. A notification that was merely queued
        // could arrive after this check, so the call has to return after the window has handled
        // it. These checks are EXPECT because leaving the test here would destroy a thread that
        // was not joined, which ends the program.
        EXPECT_EQ(heard.load(), step.heardAfter) << "counted before the call returned";
    }
    // Posted after the last step, so that the loop ends and the join can return.
    win::postMessage(hwnd, win::kWmCommand, 1, 0);
    windowThread.join();
}

// The helper program's first argument picks its job: "add" takes a path prefix and a count,
// "churn" a seed.
std::string childPath() {
    return OSV_BINARY_DIR "/security-library/protection/kvx_directory_list_child";
}

// Two processes add 50 folders each at the same moment: every change holds
// the list's lock from read to replace, so no addition is lost.
TEST_F(DirectoryListTest, TwoWritersLoseNothing) {
    createEmpty();
    osv::testing::ChildProcess one({childPath(), "add", "/one", "50"});
    // Both children are started before either is waited for, so that their changes overlap.
    osv::testing::ChildProcess two({childPath(), "add", "/two", "50"});
    EXPECT_EQ(one.wait(), 0) << one.output();
    EXPECT_EQ(two.wait(), 0) << two.output();
    // How the two writers interleave differs from run to run, so both sides are sorted before they
    // are compared.
    std::vector<std::string> got = folders();
    std::sort(got.begin(), got.end());
    std::vector<std::string> expected;
    for (const char* prefix : {"/one", "/two"})
        for (int i = 0; i < 50; ++i) expected.push_back(std::string(prefix) + "/F" + std::to_string(i));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(got, expected);
    EXPECT_EQ(isValid(), std::make_pair(1, 0));
}

// A writer killed at random moments, again and again: the list is always
// there, whole, with a matching digest; the records are ones the writer
// wrote. Tens of runs here; bench/folder-list-kill-loop runs
// hundreds (OSV_KILL_RUNS, OSV_KILL_SEED to repeat one).
TEST_F(DirectoryListTest, KillLoopLeavesAWholeList) {
    const auto [runs, seed] = osv::testing::killLoopSettings(20);
    // Printed with any failure, so that the run can be repeated with the same seed.
    SCOPED_TRACE("OSV_KILL_SEED=" + std::to_string(seed));
    std::mt19937 gen(seed);
    // Milliseconds between the child's "ready" and the kill.
    std::uniform_int_distribution<int> delay(0, 40);

    // Made once: each run goes on from the list that the last killed writer left, so damage would
    // carry into the next round.
    createEmpty();
    std::set<Bytes> seen;
    for (int run = 0; run < runs; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        // The child's seed and the delay come from the same generator, so one seed fixes both
        // sequences.
        osv::testing::ChildProcess child({childPath(), "churn", std::to_string(gen())});
        // Waiting for this line keeps the child's start-up out of the delay, so the kill falls
        // while it is changing the list.
        ASSERT_EQ(child.readLine(std::chrono::seconds(30)), "ready");
        std::this_thread::sleep_for(std::chrono::milliseconds(delay(gen)));
        child.kill(SIGKILL);
        child.wait();
        // An error the child reported before it was killed counts as a failure as well.
        EXPECT_EQ(child.output().find("failed"), std::string::npos) << child.output();
        ASSERT_TRUE(fs::exists(listFile())) << "the list is never missing";
        ASSERT_EQ(isValid(), std::make_pair(1, 0));
        const std::vector<std::string> now = folders();
        // rfind from position 0 returns 0 just when the path begins with /churn/F, the form of the
        // names the writer adds.
        for (const std::string& f : now) EXPECT_EQ(f.rfind("/churn/F", 0), 0u) << f;
        seen.insert(readBytes(listFile()));
    }
    // Without this check the loop would also pass if each child were killed before its first
    // change.
    EXPECT_GT(seen.size(), 1u) << "the writer never got to change the list";
}

}  // namespace
}  // namespace osv::kvx::testing
