// The book of open and plaintext files: when a file becomes due for
// re-encryption, what the agent's answers make of it, and how it follows
// renames. Time is given, never read.
#include "platform/driver/pending_files.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace osv::driver {
namespace {

using Clock = PendingFiles::Clock;
using std::chrono::seconds;

// Drives the PendingFiles book with made-up times and requests and checks when a file may go to
// the agent. A file is marked pending and its opens are counted; closed sets the due time after
// the last one, and due lists what may go. startRequest then holds the file back until
// requestAnswered or requestDropped settles the request. Renames, removals and folder moves carry
// this state along or clear it. The last test compares the book's counts with its full listing
// after random steps.
const Clock::time_point t0 = Clock::time_point{} + std::chrono::hours(1);
constexpr seconds kDelay{20};
const std::string kFile = "/data/Secret/report.txt";

// Keeps the order in which list gives the files. The folder test compares the result with sorted
// paths, so list has to go in path order.
std::vector<std::string> paths(const PendingFiles& files) {
    std::vector<std::string> out;
    for (const auto& f : files.list()) out.push_back(f.path);
    return out;
}

TEST(PendingFiles, APlaintextFileGoesToTheAgentOnlyWhenClosedIdleAndDue) {
    // The defaults describe a file that is due, so each refused case shows what held it back. The
    // path that is too long is also forced, which shows that forcing does not lift the length
    // limit.
    struct Case {
        std::string name;
        bool pending = true;
        int openCount = 0;
        bool busy = false;
        bool forced = false;
        bool automatic = true;
        std::size_t pathLength = kFile.size();
        seconds dueIn{0};  // from t0, when asked at t0
        bool due = true;
    };
    const Case cases[] = {
        {"closed and its time has come"},
        {"its time has not come", true, 0, false, false, true, kFile.size(), seconds(1), false},
        {"still open", true, 1, false, false, true, kFile.size(), seconds(0), false},
        {"a request under way", true, 0, true, false, true, kFile.size(), seconds(0), false},
        {"automatic encryption off", true, 0, false, false, false, kFile.size(), seconds(0), false},
        {"forced although automatic encryption is off", true, 0, false, true, false, kFile.size(), seconds(0),
         true},
        {"a path no request can carry", true, 0, false, true, true, kMaxPathText + 1, seconds(0), false},
        {"the longest path a request carries", true, 0, false, false, true, kMaxPathText, seconds(0), true},
        {"not plaintext", false, 0, false, false, true, kFile.size(), seconds(0), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PendingFiles files;
        // The slash counts towards the length, so the path has exactly pathLength bytes and the
        // two long cases sit right at the limit and one byte past it.
        const std::string path = "/" + std::string(c.pathLength - 1, 'p');
        // Pending and busy are set through markPending and startRequest because the book counts
        // those states; the other fields are written straight into the entry. The reference is
        // used again after markPending, so that call must not invalidate it.
        PendingFiles::Entry& e = files.entry(path);
        if (c.pending) files.markPending(path);
        e.openCount = c.openCount;
        e.forced = c.forced;
        e.due = t0 + c.dueIn;
        if (c.busy) files.startRequest(path, std::make_shared<DriverRequest>());
        EXPECT_EQ(files.due(t0, c.automatic), c.due ? std::vector{path} : std::vector<std::string>{});
        // The next time looked at is the file's own whenever it could go at all.
        const bool couldGo = c.due || c.dueIn > seconds(0);
        // With dueIn at one second, due is empty at t0 but nextDue still answers t0 + 1 s. A file
        // that is open, busy, too long, not pending or switched off gives no time, since the
        // passing of time alone would not release it.
        EXPECT_EQ(files.nextDue(c.automatic), couldGo ? std::optional(t0 + c.dueIn) : std::nullopt);
    }
}

TEST(PendingFiles, TheDelayStartsWhenTheLastOpenEnds) {
    PendingFiles files;
    files.makePending(kFile, t0);
    files.entry(kFile).openCount = 2;
    EXPECT_FALSE(files.closed(kFile, t0 + seconds(5), kDelay)) << "still open once";
    // This second close ends the last open, so due becomes 7 s + 20 s = 27 s after t0: nothing is
    // listed at 26 s, and the file is at 27 s.
    EXPECT_TRUE(files.closed(kFile, t0 + seconds(7), kDelay));
    EXPECT_EQ(files.find(kFile)->due, t0 + seconds(7) + kDelay);
    EXPECT_TRUE(files.due(t0 + seconds(26), true).empty());
    EXPECT_EQ(files.due(t0 + seconds(27), true), std::vector{kFile});

    // "Encrypt everything now": a closed file is due at once, an open one
    // as soon as it is closed, even with automatic encryption off.
    const std::string open = "/data/Secret/open.txt";
    files.makePending(open, t0);
    files.entry(open).openCount = 1;
    // At 10 s the closed file is listed although its own time was 27 s, and the open one is passed
    // over. The close at 15 s then makes that one due at 15 s, without the 20 s delay.
    files.forceAll(t0 + seconds(10));
    EXPECT_EQ(files.due(t0 + seconds(10), false), std::vector{kFile});
    EXPECT_TRUE(files.closed(open, t0 + seconds(15), kDelay));
    EXPECT_EQ(files.find(open)->due, t0 + seconds(15));

    // True from closed means that a pending file has lost its last open. An untracked path and a
    // file with nothing pending both give false.
    EXPECT_FALSE(files.closed("/untracked", t0, kDelay));
    const std::string plain = "/data/Secret/plain.txt";
    files.entry(plain).openCount = 1;
    EXPECT_FALSE(files.closed(plain, t0, kDelay));
    EXPECT_EQ(files.find(plain), nullptr) << "a closed file with nothing pending is forgotten";
}

TEST(PendingFiles, MakingPendingKeepsTheTimeOfAnOpenOrBusyFile) {
    PendingFiles files;
    files.makePending(kFile, t0 + seconds(3));
    EXPECT_EQ(files.find(kFile)->due, t0 + seconds(3));
    files.entry(kFile).openCount = 1;
    // The file was closed at the first call, which set 3 s. Now that it is open, the 9 s are
    // ignored, but the file stays pending.
    files.makePending(kFile, t0 + seconds(9));
    EXPECT_EQ(files.find(kFile)->due, t0 + seconds(3)) << "open: its close sets the time";
    EXPECT_TRUE(files.isPending(kFile));
}

// An encrypt request for the file, handed to the agent and answered.
std::shared_ptr<DriverRequest> encryptRequest(PendingFiles& files, RequestQueues& queues,
                                              std::uint16_t status) {
    FileRequest record;
    record.firstPath = kFile;
    // The entry and the caller share this one request object, and requestAnswered accepts an
    // answer only for the request the entry holds. The status is written by hand in place of the
    // agent.
    auto request = queues.submit(Queue::kEncrypt, record);
    files.startRequest(kFile, request);
    request->answer.status = status;
    return request;
}

TEST(PendingFiles, EncryptAnswersEndTheWaitOrRetryAfterTheDelay) {
    struct Case {
        std::uint16_t status;
        bool done;
    };
    // Success is not the only end: a file that is missing or empty, for example, stops waiting
    // too, and its entry goes because no open keeps it. The two failure statuses leave the file
    // pending for another try.
    const Case cases[] = {
        {result::kSuccess, true},        {result::kNotFound, true},       {result::kEmptyFile, true},
        {result::kSelfDecrypting, true}, {result::kEncryptFailed, false}, {result::kFailure, false},
        {result::kNotMember, true},      {result::kNoLabel, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        PendingFiles files;
        RequestQueues queues;
        files.makePending(kFile, t0);
        files.entry(kFile).forced = true;
        auto request = encryptRequest(files, queues, c.status);
        EXPECT_EQ(files.statusWord(kFile), 2u | 4u);
        ASSERT_TRUE(files.requestAnswered(*request, t0 + seconds(1), kDelay));
        if (c.done) {
            EXPECT_EQ(files.find(kFile), nullptr) << "nothing left to track";
        } else {
            const PendingFiles::Entry* e = files.find(kFile);
            ASSERT_NE(e, nullptr);
            EXPECT_TRUE(e->pending);
            EXPECT_TRUE(e->forced);
            EXPECT_FALSE(e->busy);
            // Answered at 1 s with a delay of 20 s, the file is due again at 21 s. As forced is
            // kept, the retry goes out even with automatic encryption off.
            EXPECT_EQ(e->due, t0 + seconds(1) + kDelay);
        }
    }
}

TEST(PendingFiles, OnlyTheFilesOwnEncryptRequestCounts) {
    PendingFiles files;
    RequestQueues queues;
    files.makePending(kFile, t0);
    auto old = encryptRequest(files, queues, result::kSuccess);
    // The second request takes the place of the first in the entry. A late success for the old one
    // must not clear the pending mark while the current one is still under way.
    auto current = encryptRequest(files, queues, result::kSuccess);
    EXPECT_FALSE(files.requestAnswered(*old, t0, kDelay)) << "no longer the file's";
    EXPECT_TRUE(files.isPending(kFile));

    FileRequest record;
    record.firstPath = kFile;
    auto decrypt = queues.submit(Queue::kDecrypt, record);
    decrypt->answer.status = result::kSuccess;
    // A decrypt request takes the same busy slot, here replacing the encrypt request. Neither
    // requestAnswered nor requestDropped empties the slot for it, so the file stays held back
    // until the request is ended another way.
    files.startRequest(kFile, decrypt);
    EXPECT_FALSE(files.requestAnswered(*decrypt, t0, kDelay)) << "left to the open that waits for it";
    files.requestDropped(*decrypt, t0);
    EXPECT_EQ(files.find(kFile)->busy, decrypt);
}

TEST(PendingFiles, ADroppedEncryptRequestLeavesTheFileDueAtOnce) {
    PendingFiles files;
    RequestQueues queues;
    files.makePending(kFile, t0);
    auto request = encryptRequest(files, queues, 0);
    // A drop adds no delay, unlike a failed answer: dropped at 4 s, the file is due at 4 s.
    files.requestDropped(*request, t0 + seconds(4));
    const PendingFiles::Entry* e = files.find(kFile);
    ASSERT_NE(e, nullptr);
    EXPECT_TRUE(e->pending);
    EXPECT_FALSE(e->busy);
    EXPECT_EQ(files.due(t0 + seconds(4), true), std::vector{kFile});
}

TEST(PendingFiles, ARenamedFileTakesItsBookAlong) {
    struct Case {
        std::string name;
        int openCount;
        bool pending;
        bool staysProtected;
        bool trackedAfter;  // at the new path
        bool pendingAfter;
    };
    // Leaving protection clears the pending mark but not the open count. An entry therefore lives
    // on at the new path only while the file is open, and with neither left the book forgets it.
    const Case cases[] = {
        {"pending, within protection", 0, true, true, true, true},
        {"pending, out of protection", 0, true, false, false, false},
        {"open and pending, out of protection", 1, true, false, true, false},
        {"open, plain", 1, false, true, true, false},
    };
    const std::string to = "/data/Secret/renamed.txt";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PendingFiles files;
        files.entry(kFile).openCount = c.openCount;
        if (c.pending) files.markPending(kFile);
        EXPECT_TRUE(files.renamed(kFile, to, c.staysProtected));
        EXPECT_EQ(files.find(kFile), nullptr);
        const PendingFiles::Entry* e = files.find(to);
        ASSERT_EQ(e != nullptr, c.trackedAfter);
        if (e) {
            EXPECT_EQ(e->openCount, c.openCount);
            EXPECT_EQ(e->pending, c.pendingAfter);
        } else {
            EXPECT_TRUE(files.empty());
        }
    }
    PendingFiles files;
    EXPECT_FALSE(files.renamed(kFile, to, true)) << "nothing tracked";
    EXPECT_TRUE(files.empty());

    // What was tracked at the target gives way to what follows the file.
    files.entry(to).openCount = 7;
    files.makePending(kFile, t0);
    EXPECT_TRUE(files.renamed(kFile, to, true));
    // The 7 opens noted at the target are replaced, not added to: the count comes from the renamed
    // file, which has none.
    EXPECT_EQ(files.find(to)->openCount, 0);
    EXPECT_TRUE(files.isPending(to));
}

TEST(PendingFiles, FilesBelowAFolderFollowItOrGoWithIt) {
    const std::string folder = "/data/Secret";
    // The target's files: "/a.txt" still fits a request, "/bb.txt" is one byte too long.
    const std::string longTarget = "/" + std::string(kMaxPathText - 7, 'n');
    struct Case {
        std::string name;
        std::optional<std::string> to;
        std::vector<std::string> after;
    };
    // longTarget has 1 + kMaxPathText - 7 bytes, which is kMaxPathText - 6. The 6 bytes of
    // "/a.txt" fill the limit exactly, the 7 of "/bb.txt" pass it by one, and "/sub/c.txt" is
    // longer still. Those two files are dropped from the book, not left at their old paths.
    const Case cases[] = {
        {"renamed",
         "/data/Moved",
         {"/data/Moved/a.txt", "/data/Moved/bb.txt", "/data/Moved/sub/c.txt", "/data/Secret/busy.txt",
          "/data/SecretOther/d.txt"}},
        {"removed", std::nullopt, {"/data/Secret/busy.txt", "/data/SecretOther/d.txt"}},
        {"renamed where one path gets too long",
         longTarget,
         {"/data/Secret/busy.txt", "/data/SecretOther/d.txt", longTarget + "/a.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PendingFiles files;
        for (const char* p : {"/data/Secret/a.txt", "/data/Secret/bb.txt", "/data/Secret/sub/c.txt",
                              "/data/Secret/busy.txt", "/data/SecretOther/d.txt"})
            files.makePending(p, t0);
        files.startRequest("/data/Secret/busy.txt", std::make_shared<DriverRequest>());
        // The busy file keeps its old path in every case. A bare prefix test would also catch
        // /data/SecretOther, so a path counts as below the folder only when a slash follows the
        // folder's name.
        files.moveBelow(folder, c.to);
        EXPECT_EQ(paths(files), c.after);
    }
}

TEST(PendingFiles, StatusWordsAndThePendingFilesByIndex) {
    PendingFiles files;
    RequestQueues queues;
    files.makePending("/d/b.txt", t0);
    files.entry("/d/a.txt").openCount = 1;
    files.makePending("/d/c.txt", t0);
    files.entry("/d/c.txt").openCount = 1;
    files.makePending(kFile, t0);
    encryptRequest(files, queues, 0);
    // Being decrypted or checked for a program: in use already.
    for (auto [path, queue] :
         {std::pair{"/d/decrypting.txt", Queue::kDecrypt}, {"/d/checking.txt", Queue::kAccess}})
        files.startRequest(path, queues.submit(queue, FileRequest{}));

    struct Case {
        std::string path;
        std::uint32_t word;
    };
    // The word is a sum: 1 for open or in use, 2 for pending, 4 for an encrypt request under way.
    // c.txt is open and pending, 1 + 2 = 3; kFile is pending with its request out, 2 + 4 = 6.
    const Case cases[] = {{"/d/a.txt", 1}, {"/d/b.txt", 2},          {"/d/c.txt", 3},       {kFile, 6},
                          {"/d/none", 0},  {"/d/decrypting.txt", 1}, {"/d/checking.txt", 1}};
    for (const Case& c : cases) EXPECT_EQ(files.statusWord(c.path), c.word) << c.path;
    EXPECT_TRUE(files.anyEncrypting());
    EXPECT_TRUE(files.anyPending());

    std::vector<std::string> pending;
    // The index counts pending files alone, and a null pointer past the last one ends the loop.
    // kFile comes last because in "/d/" and "/data" the slash sorts before the a.
    for (std::uint32_t i = 0; const std::string* p = files.pendingAt(i); ++i) pending.push_back(*p);
    EXPECT_EQ(pending, (std::vector<std::string>{"/d/b.txt", "/d/c.txt", kFile}))
        << "in path order, open-only skipped";

    EXPECT_TRUE(files.removed("/d/b.txt"));
    EXPECT_EQ(files.find("/d/b.txt"), nullptr);
    // Removal takes the pending mark from c.txt, but its open keeps the entry, so the word falls
    // from 3 to 1.
    EXPECT_TRUE(files.removed("/d/c.txt"));
    EXPECT_FALSE(files.isPending("/d/c.txt"));
    EXPECT_EQ(files.statusWord("/d/c.txt"), 1u) << "still open";
    EXPECT_FALSE(files.removed("/d/none"));
}

// The status asks anyPending and anyEncrypting after every control call, and
// the book keeps both as counts. Whatever the sequence of opens, closes,
// requests, answers, renames and removals, they must say what the files'
// own states say.
TEST(PendingFiles, TheStatusCountsFollowEveryTransition) {
    const std::vector<std::string> names = {"/data/Secret/a", "/data/Secret/b", "/data/Secret/sub/c",
                                            "/data/Other/d"};
    const std::uint16_t answers[] = {
        result::kSuccess, result::kNotFound, result::kEmptyFile, result::kSelfDecrypting, 0, 10};
    // Each run takes a new seed, and a failure prints it. Putting that number here in place of
    // random_device replays the same steps.
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };

    PendingFiles files;
    RequestQueues queues;
    std::vector<std::shared_ptr<DriverRequest>> requests;  // every request made, answered or not
    Clock::time_point now = t0;
    for (int step = 0; step < 5000; ++step) {
        const std::string& path = names[pick(names.size())];
        const std::string& other = names[pick(names.size())];
        now += seconds(1);
        switch (pick(12)) {
            case 0:
                files.makePending(path, now + kDelay);
                break;
            case 1:
                files.markPending(path);
                break;
            case 2:
                ++files.entry(path).openCount;
                break;
            case 3:
                // This can hit an untracked path or a file with no open counted; the counts have
                // to hold then as well.
                files.closed(path, now, kDelay);
                break;
            case 4: {
                FileRequest record;
                record.firstPath = path;
                auto request = queues.submit(pick(3) == 0 ? Queue::kDecrypt : Queue::kEncrypt, record);
                // The status is set before the request starts, so it is there whichever later step
                // hands the answer in.
                request->answer.status = answers[pick(std::size(answers))];
                requests.push_back(request);
                files.startRequest(path, request);
                break;
            }
            case 5:
                // The request is picked from all made so far, so it may belong to another path, be
                // replaced or have ended already. Such a request must not change a count twice.
                if (!requests.empty()) files.endRequest(path, *requests[pick(requests.size())]);
                break;
            case 6:
                if (!requests.empty()) files.requestAnswered(*requests[pick(requests.size())], now, kDelay);
                break;
            case 7:
                if (!requests.empty()) files.requestDropped(*requests[pick(requests.size())], now);
                break;
            case 8:
                // Both names may be the same, so a file renamed onto itself comes up too.
                files.renamed(path, other, pick(2) == 0);
                break;
            case 9:
                files.removed(path);
                break;
            case 10:
                // A move creates paths such as /data/Other/a that are not in names. New requests
                // for them come only from the forceAll step, which takes its paths from due.
                files.moveBelow("/data/Secret",
                                pick(2) == 0 ? std::optional<std::string>("/data/Other") : std::nullopt);
                break;
            case 11:
                files.forceAll(now);
                // startRequest changes the book while this loop runs, so the list from due must be
                // a copy and not a view of the entries.
                for (const std::string& p : files.due(now, true)) {
                    FileRequest record;
                    record.firstPath = p;
                    auto request = queues.submit(Queue::kEncrypt, record);
                    request->answer.status = answers[pick(std::size(answers))];
                    requests.push_back(request);
                    files.startRequest(p, request);
                }
                break;
        }
        // Worked out afresh from the listing after each step, so a count that drifts stops the
        // test at the step that caused it.
        bool pending = false;
        bool encrypting = false;
        for (const PendingFileInfo& f : files.list()) {
            pending = pending || f.pending;
            encrypting = encrypting || f.encrypting;
        }
        ASSERT_EQ(files.anyPending(), pending) << "after step " << step;
        ASSERT_EQ(files.anyEncrypting(), encrypting) << "after step " << step;
    }
}

}  // namespace
}  // namespace osv::driver
