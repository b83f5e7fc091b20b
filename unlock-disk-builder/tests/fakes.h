/*
 * Simulates diskettes in memory so that copies and builds can run, fail and be inspected without
 * real drives. The state of a diskette lives in one shared FakeMedium; volumes and files are thin
 * views of it, so a test sees their effects at once and can change failures between calls.
 * FakeDrives keeps a medium per disk number, insertDisk selects the current one, and labels,
 * formats and newly opened volumes refer to that one. Drives, UI and logged message boxes hold
 * references to the EventLog, which must outlive them.
 */
#pragma once
// Fakes of the builder's tests: an in-memory volume that injects failures,
// fake drives whose diskettes are such volumes, a scripted build UI, and one
// event log that message boxes, drives and UI write into, in order.
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/q32/drive_table.h"
#include "platform/win/message_box.h"
#include "platform/win/testing/scripted_message_boxes.h"
#include "platform/win/text.h"
#include "unlock-disk-builder/build_ui.h"
#include "unlock-disk-builder/drive_access.h"

namespace osv::tobrinel::testing {

using Bytes = std::vector<std::uint8_t>;
using q32::VolumeStatus;

// Tests compare these strings exactly, for example "insert 1", "format 1 quick first" or "label 1
// not ready", so changing a wording breaks the expectations built on it.
struct EventLog {
    std::vector<std::string> events;
    void add(std::string e) { events.push_back(std::move(e)); }
};

// As the map's order it makes "Target.bin" and "TARGET.BIN" the same key. The spelling that was
// inserted first stays as the key and is what find and list return.
struct NoCaseLess {
    bool operator()(const std::string& a, const std::string& b) const { return win::compareNoCase(a, b) < 0; }
};

// The contents of one medium and the failures it injects.
struct FakeMedium {
    // Indexing with [] adds an empty file when the name is absent, so tests should check count or
    // empty first.
    std::map<std::string, Bytes, NoCaseLess> files;
    std::map<std::string, win::FileTimes, NoCaseLess> times;
    std::uint64_t capacity = 1457664;
    std::string label;
    bool floppy = true;
    // Injected failures.
    std::optional<VolumeStatus> createFails;
    // Counts down with each failed create and has no effect while createFails is unset. The large
    // default amounts to failing every time.
    int createFailuresLeft = 1 << 30;        // how many creates fail with createFails
    std::optional<VolumeStatus> writeFails;  // every write fails with this, nothing written
    std::optional<std::size_t>
        failAfterBytes;  // a write past this many bytes of a file fails with writeFailsAt
    // Used together with failAfterBytes. Setting it to Ok gives a short write that reports
    // success.
    VolumeStatus writeFailsAt = VolumeStatus::DiskFull;
    std::optional<VolumeStatus> flushFails;
    // Changes the answer of freeBytes alone; writes still go by capacity, so a test can make the
    // two disagree.
    std::optional<std::uint64_t> reportedFree;  // what freeBytes says, when set
    int flushes = 0;
    int creates = 0;
    // A running total that removing or formatting does not reduce, so it shows data that was
    // written and later deleted.
    std::uint64_t bytesWritten = 0;
    // Adds up exact file sizes without rounding to clusters, unlike a real FAT volume.
    std::uint64_t used() const {
        std::uint64_t n = 0;
        for (const auto& [name, data] : files) n += data.size();
        return n;
    }
};

// Holds a name instead of the data and looks the contents up in the medium on each access. Several
// open files of one name therefore see the same bytes, but each has its own position.
class FakeFile : public q32::VolumeFile {
  public:
    FakeFile(std::shared_ptr<FakeMedium> m, std::string name) : m_(std::move(m)), name_(std::move(name)) {}
    // Stores as much as capacity and failAfterBytes allow and reports that count along with the
    // status, so a failed write can still leave data behind. writeFails is tested before the file
    // is touched and stores nothing.
    VolumeStatus write(std::span<const std::uint8_t> data, std::size_t& written) override {
        written = 0;
        if (m_->writeFails) return *m_->writeFails;
        Bytes& f = m_->files[name_];
        // Clamped to zero because the subtraction is unsigned and a test may set a capacity below
        // what is already used.
        std::size_t room =
            static_cast<std::size_t>(m_->capacity > m_->used() ? m_->capacity - m_->used() : 0);
        std::size_t n = data.size();
        VolumeStatus st = VolumeStatus::Ok;
        // Growth alone needs room; overwriting existing bytes does not. With 57344 bytes in the
        // file, the position at its end, 4096 to write and 2656 free, n becomes 2656 and the
        // status DiskFull.
        if (pos_ + n > f.size() && pos_ + n - f.size() > room) {
            n = static_cast<std::size_t>(f.size() + room > pos_ ? f.size() + room - pos_ : 0);
            st = VolumeStatus::DiskFull;
        }
        // Works on the n left by the capacity check and replaces its status. With a limit of 5000,
        // a position of 4096 and a 4096-byte block, n becomes 904.
        if (m_->failAfterBytes && pos_ + n > *m_->failAfterBytes) {
            n = *m_->failAfterBytes > pos_ ? *m_->failAfterBytes - pos_ : 0;
            st = m_->writeFailsAt;
        }
        // Has to come before the copy, which writes through f.begin() and needs the space to
        // exist. A gap left by seeking past the end is filled with zeros.
        if (f.size() < pos_ + n) f.resize(pos_ + n);
        std::copy_n(data.begin(), n, f.begin() + static_cast<std::ptrdiff_t>(pos_));
        pos_ += n;
        written = n;
        m_->bytesWritten += n;
        return st;
    }
    // The end of the file is reported as Ok with got at 0, not as an error.
    VolumeStatus read(std::span<std::uint8_t> out, std::size_t& got) override {
        const Bytes& f = m_->files[name_];
        got = pos_ < f.size() ? std::min(out.size(), f.size() - pos_) : 0;
        std::copy_n(f.begin() + static_cast<std::ptrdiff_t>(pos_), got, out.begin());
        pos_ += got;
        return VolumeStatus::Ok;
    }
    VolumeStatus seek(std::uint64_t offset) override {
        pos_ = offset;
        return VolumeStatus::Ok;
    }
    std::uint64_t position() const override { return pos_; }
    std::uint64_t size() const override { return m_->files[name_].size(); }
    // Counted before the injected failure is returned, so failed flushes are in the total too.
    VolumeStatus flush() override {
        ++m_->flushes;
        return m_->flushFails.value_or(VolumeStatus::Ok);
    }
    VolumeStatus setTimes(const win::FileTimes& t) override {
        m_->times[name_] = t;
        return VolumeStatus::Ok;
    }
    VolumeStatus close() override { return VolumeStatus::Ok; }

  private:
    std::shared_ptr<FakeMedium> m_;
    std::string name_;
    std::size_t pos_ = 0;
};

class FakeVolume : public q32::Volume {
  public:
    // Without a log the volume works silently. The disk number appears in the create and remove
    // events and has no other effect.
    explicit FakeVolume(std::shared_ptr<FakeMedium> m, char drive = 'A', EventLog* log = nullptr,
                        unsigned disk = 0)
        : m_(std::move(m)), drive_(drive), log_(log), disk_(disk) {}
    bool isFloppy() const override { return m_->floppy; }
    std::string displayPath(std::string_view name) const override {
        return std::string(1, drive_) + ":\\" + std::string(name);
    }
    // An injected failure returns before anything is logged or changed, so an existing file keeps
    // its contents; creates still counts the attempt. On success an existing file of that name is
    // emptied.
    VolumeStatus create(std::string_view name, std::unique_ptr<q32::VolumeFile>& file) override {
        ++m_->creates;
        if (m_->createFails && m_->createFailuresLeft > 0) {
            --m_->createFailuresLeft;
            return *m_->createFails;
        }
        if (log_) log_->add("create " + std::to_string(disk_) + " " + std::string(name));
        m_->files[std::string(name)] = {};
        file = std::make_unique<FakeFile>(m_, std::string(name));
        return VolumeStatus::Ok;
    }
    VolumeStatus open(std::string_view name, bool, std::unique_ptr<q32::VolumeFile>& file) override {
        if (!m_->files.count(std::string(name))) return VolumeStatus::NotFound;
        file = std::make_unique<FakeFile>(m_, std::string(name));
        return VolumeStatus::Ok;
    }
    VolumeStatus setAttributes(std::string_view, std::uint32_t) override { return VolumeStatus::Ok; }
    // The event is logged even if there is no such file. Times recorded for the name stay in the
    // medium.
    VolumeStatus remove(std::string_view name) override {
        if (log_) log_->add("remove " + std::to_string(disk_) + " " + std::string(name));
        return m_->files.erase(std::string(name)) ? VolumeStatus::Ok : VolumeStatus::NotFound;
    }
    VolumeStatus find(std::string_view name, q32::VolumeEntry& e) override {
        auto it = m_->files.find(std::string(name));
        if (it == m_->files.end()) return VolumeStatus::NotFound;
        e = q32::VolumeEntry{};
        e.name = e.shortName = it->first;
        e.size = it->second.size();
        return VolumeStatus::Ok;
    }
    // Entries come in the map's order, by name without regard to case, and not in order of
    // creation.
    VolumeStatus list(std::vector<q32::VolumeEntry>& entries) override {
        entries.clear();
        for (const auto& [name, data] : m_->files) {
            q32::VolumeEntry e;
            e.name = e.shortName = name;
            e.size = data.size();
            entries.push_back(e);
        }
        return VolumeStatus::Ok;
    }
    VolumeStatus freeBytes(std::uint64_t& bytes) override {
        bytes = m_->reportedFree.value_or(m_->capacity > m_->used() ? m_->capacity - m_->used() : 0);
        return VolumeStatus::Ok;
    }
    VolumeStatus label(std::string& label) override {
        label = m_->label;
        return VolumeStatus::Ok;
    }

  private:
    std::shared_ptr<FakeMedium> m_;
    char drive_;
    EventLog* log_;
    unsigned disk_;
};

// Floppy drive A: (and fixed drive C: on a folder) whose diskettes are fake media.
class FakeDrives : public DriveAccess {
  public:
    explicit FakeDrives(EventLog& log, std::uint32_t type = 4, std::uint64_t capacity = 1457664)
        : log_(log), type_(type), capacity_(capacity) {}

    std::uint32_t driveType(char letter) override {
        return letter == 'A' ? q32::kDriveTypeFloppy : letter == 'C' ? q32::kDriveTypeFixed : 0;
    }
    std::uint32_t floppyType(char letter) override { return letter == 'A' ? type_ : 0; }
    std::optional<std::string> driveFolder(char letter) override {
        if (letter == 'C' && !cFolder.empty()) return cFolder;
        return std::nullopt;
    }
    // Looking up the medium creates it on first insertion. Inserting the same number again brings
    // back the same diskette with its files.
    void insertDisk(char, unsigned disk) override {
        log_.add("insert " + std::to_string(disk));
        current_ = disk;
        medium(disk);
    }
    // While notReady is above zero a read uses up one count, logs the failure and leaves label
    // unchanged. With notReady at 2, the third read succeeds.
    int readLabel(char, std::string& label) override {
        auto& m = medium(current_);
        if (notReady > 0) {
            --notReady;
            log_.add("label " + std::to_string(current_) + " not ready");
            return q32::kErrorNotReady;
        }
        label = m.label;
        log_.add("label " + std::to_string(current_) + (label.empty() ? "" : " " + label));
        return 0;
    }
    // Logs before deciding the outcome, so a cancelled format appears in the log as well. A
    // completed one replaces files and label but keeps the medium's counters and injected
    // failures.
    int format(const q32::FormatRequest& r, const q32::FormatCallbacks& cb) override {
        log_.add(std::string("format ") + std::to_string(current_) +
                 (r.mode == q32::kFormatQuick ? " quick" : " full") + (r.firstDisk ? " first" : ""));
        // Takes effect if the caller passed a cancelled callback, which is tested for but not
        // called. The flag clears itself, so a repeated format goes through, and the diskette is
        // left as it was.
        if (cancelFormat && cb.cancelled) {
            cancelFormat = false;
            return q32::kFormatCancelled;
        }
        auto& m = medium(current_);
        m.files.clear();
        m.label = r.label;
        // Stands in for the system files on a first disk; its size counts against the capacity, so
        // systemBytes sets how much room is lost.
        if (r.firstDisk) m.files["IO.SYS"] = Bytes(systemBytes, 0);
        if (cb.progress) cb.progress(100);
        return q32::kFormatOk;
    }
    // The volume shares ownership of the current medium and stays on that diskette even if another
    // is inserted later.
    std::unique_ptr<q32::Volume> openFloppy(char letter) override {
        medium(current_);
        return std::make_unique<FakeVolume>(media_[current_], letter, &log_, current_);
    }

    std::unique_ptr<q32::Volume> openFolder(const std::string& folder) override {
        // Without a fake medium the real folder volume is used, so files end up on disk.
        if (!folderMedium) return q32::openFolderVolume(folder);
        folderMedium->floppy = false;
        return std::make_unique<FakeVolume>(folderMedium, 'C', &log_, 1);
    }

    // Creates the diskette on demand with the drive's capacity, which lets a test prepare disk 2
    // before it is inserted. The reference holds until reset.
    FakeMedium& medium(unsigned disk) {
        auto& m = media_[disk];
        if (!m) {
            m = std::make_shared<FakeMedium>();
            m->capacity = capacity_;
        }
        return *m;
    }
    // Unlike medium(), asking here does not create the diskette.
    bool has(unsigned disk) const { return media_.count(disk) != 0; }
    // Empty drive, no diskettes, no injected failures.
    void reset() {
        // cFolder and folderMedium are not reset, nor are the drive's type and capacity. A volume
        // that is still open keeps its old medium alive.
        media_.clear();
        current_ = 0;
        notReady = 0;
        cancelFormat = false;
        systemBytes = 0;
    }

    int notReady = 0;           // the next label reads that report "not ready"
    bool cancelFormat = false;  // the next format is cancelled
    std::size_t systemBytes = 0;
    std::string cFolder;
    std::shared_ptr<FakeMedium> folderMedium;  // a folder destination's fake medium, when set

  private:
    EventLog& log_;
    std::uint32_t type_;
    std::uint64_t capacity_;
    unsigned current_ = 0;
    std::map<unsigned, std::shared_ptr<FakeMedium>> media_;
};

// A build UI that answers from scripts and logs the questions.
class ScriptedUi : public BuildUi {
  public:
    explicit ScriptedUi(EventLog& log) : log_(log) {}
    // The question is logged before the script is consulted, and an empty script answers Yes, so a
    // test that expects no question must check the log.
    ReplaceAnswer askReplace(const ReplaceFiles& f) override {
        log_.add("replace " + f.existingName);
        if (replaceAnswers.empty()) return ReplaceAnswer::Yes;
        auto a = replaceAnswers.front();
        replaceAnswers.pop_front();
        return a;
    }
    FolderFullAnswer askFolderFull(const std::string&) override {
        log_.add("folder full");
        if (folderFullAnswers.empty()) return FolderFullAnswer::GoBack;
        auto a = folderFullAnswers.front();
        folderFullAnswers.pop_front();
        return a;
    }
    // A queued nullopt and an empty queue both mean that no folder was picked.
    std::optional<std::string> pickFolder(const std::string& start) override {
        log_.add("pick " + start);
        if (picks.empty()) return std::nullopt;
        auto p = picks.front();
        picks.pop_front();
        return p;
    }
    void progressOpen(bool) override { ++opens; }
    void progressClose() override { ++closes; }
    void progressTitle(const std::string&) override {}
    void progressStatus(int, const std::string&) override {}
    void progressRange(std::uint32_t) override {}
    void progressSet(std::uint32_t) override {}
    void progressStep(std::uint32_t d) override { steps += d; }
    // Once the poll count reaches the limit each further poll also says cancel. The count belongs
    // to the UI, so it runs on across several copies.
    bool pollCancel() override {
        ++polls;
        if (cancelAtPoll && polls >= *cancelAtPoll) return true;
        return false;
    }

    std::deque<ReplaceAnswer> replaceAnswers;
    std::deque<FolderFullAnswer> folderFullAnswers;
    std::deque<std::optional<std::string>> picks;
    std::optional<int> cancelAtPoll;
    int polls = 0;
    int opens = 0;
    int closes = 0;
    std::uint64_t steps = 0;

  private:
    EventLog& log_;
};

// Message boxes answered from a script (osv_testing), each also logged as
// "box <text>" in the event log, in order with the other events.
class LoggedBoxes {
  public:
    // boxes is declared first and so is built before this body runs; the handler found in place is
    // kept in previous_ and receives each request after logging. The lambda captures this, so the
    // object must stay where it was built.
    LoggedBoxes(EventLog& log, std::initializer_list<int> answers = {}) : boxes(answers) {
        previous_ = win::setMessageBoxHandler([this, &log](const win::MessageBoxRequest& r) {
            log.add("box " + r.text);
            return previous_(r);
        });
    }
    // Runs before boxes is destroyed, so the wrapper that points into this object is gone by then.
    // Nested instances must end in reverse order.
    ~LoggedBoxes() { win::setMessageBoxHandler(std::move(previous_)); }
    osv::testing::ScriptedMessageBoxes boxes;

  private:
    win::MessageBoxHandler previous_;
};

}  // namespace osv::tobrinel::testing
