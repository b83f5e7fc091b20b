#include "agent/setup/workstation_setup.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/win/attributes.h"
#include "platform/win/machine_root.h"
#include "platform/win/message_box.h"
#include "platform/win/registry.h"
#include "platform/win/secure_memory.h"
#include "platform/win/unique_fd.h"
#include "security-library/kvx.h"
#include "security-library/protection/directory_rule.h"
#include "security-library/protection/korvid.h"
#include "security-library/protection/product_directory.h"
#include "security-library/protection/secure_directory_list.h"

namespace osv::setup {
namespace {

namespace fs = std::filesystem;

std::string statusText(const char* what, const tdKVXVALIDATE& status) {
    return std::string(what) + " (status " + std::to_string(status.code) + ", reason " +
           std::to_string(status.reason) + ").";
}

// The product directory the folder list and the agent's files live in.
void ensureProductDirectory() {
    const fs::path product = win::MachineRoot::current().productDir();
    fs::create_directories(product);
    win::Registry key = win::Registry::create(win::RegRoot::LocalMachine, osv::kvx::kProductKey);
    const std::optional<std::string> directory = key.readString(osv::kvx::kProductDirectoryValue);
    if (!directory || directory->empty()) key.writeString(osv::kvx::kProductDirectoryValue, product.string());
}

// A label handle constructed for its life.
class LabelHandle {
  public:
    LabelHandle() {
        tdKVXVALIDATE status{};
        constructed_ = KVXLabelConstructor(&file_, &status) == 1;
    }
    ~LabelHandle() {
        tdKVXVALIDATE status{};
        if (constructed_) KVXLabelDestructor(&file_, &status);
    }
    LabelHandle(const LabelHandle&) = delete;
    LabelHandle& operator=(const LabelHandle&) = delete;
    bool constructed() const { return constructed_; }
    tdKVXFILE* get() { return &file_; }

  private:
    tdKVXFILE file_{};
    bool constructed_ = false;
};

// Whether the folder's rule names the current user: nullopt when there is no
// readable rule.
std::optional<bool> ruleNamesCurrentUser(const fs::path& folder) {
    tdKVXFILE rule{};
    if (KORVID_ReadDirectoryRule(folder.c_str(), &rule) != 1) return std::nullopt;
    tdKVXVALIDATE status{};
    const bool member = KVXLabelIsCurrentUserMember(&rule, &status) == 1;
    KVXLabelDestructor(&rule, &status);
    return member;
}

// A new rule of the current user, written read-only; nothing is left behind
// when it fails. Written through its descriptor: a rule's full path may be
// longer than a label handle's name holds.
std::string writeRule(const fs::path& folder) {
    const std::string path = osv::kvx::ruleFilePath(folder.string());
    win::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd) return "The folder's rule cannot be made: " + std::string(std::strerror(errno)) + ".";
    tdKVXVALIDATE status{};
    bool written = false;
    {
        LabelHandle rule;
        rule.get()->fileHandle = fd.get();
        written = rule.constructed() && KVXLabelNew(rule.get(), &status) == 1 &&
                  KVXLabelWrite(rule.get(), &status) == 1 && ::fsync(fd.get()) == 0;
    }
    fd.reset();
    if (!written) {
        ::unlink(path.c_str());
        return statusText("The folder's rule cannot be written", status);
    }
    win::setReadOnly(path, true);
    return {};
}

// Boxes the list asks while the set-up runs: the set-up was asked to protect
// a folder, so it agrees to make the folder list; anything else is written
// out and gets its default answer.
class SetupBoxes {
  public:
    SetupBoxes() {
        previous_ = win::setMessageBoxHandler([](const win::MessageBoxRequest& request) {
            if ((request.style & win::kMbTypeMask) == win::kMbYesNo) return static_cast<int>(win::kIdYes);
            std::fprintf(stderr, "%s: %s\n", request.caption.c_str(), request.text.c_str());
            return win::defaultAnswer(request.style);
        });
    }
    ~SetupBoxes() { win::setMessageBoxHandler(std::move(previous_)); }
    SetupBoxes(const SetupBoxes&) = delete;
    SetupBoxes& operator=(const SetupBoxes&) = delete;

  private:
    win::MessageBoxHandler previous_;
};

}  // namespace

LibrarySession::LibrarySession() {
    start();
}

LibrarySession::~LibrarySession() {
    tdKVXVALIDATE status{};
    KVXTerm(&status);
}

void LibrarySession::start() {
    tdKVXVALIDATE status{};
    const int started = KVXIntlInit(1, &status);
    // A root that cannot be written starts the library without its
    // databases, as a workstation not installed yet does: told apart here.
    startProblem_ = started == 1 ? std::string() : win::MachineRoot::current().writeProblem();
    // The installation names its primary user as the last to log on; the
    // name is there to read without a logon.
    char last[100] = {};
    tdKVXVALIDATE read{};
    installed_ = started == 1 && KVXUserLastLog(last, &read) == 1 && last[0] != 0;
}

void LibrarySession::restart() {
    tdKVXVALIDATE status{};
    KVXTerm(&status);
    start();
}

std::string installWorkstation(LibrarySession& session, const InstallRequest& request) {
    ensureProductDirectory();
    win::SecureBytes block = installationBlock(request);
    tdKVXVALIDATE status{};
    const int result = KVXCreateNewKernel(block.data(), &status);
    if (result != 1) return statusText("The installation failed", status);
    session.restart();
    if (!session.installed()) return "The installation left no users.";
    return {};
}

void setReencryptionDelay(std::uint32_t seconds) {
    win::Registry::create(win::RegRoot::LocalMachine, std::string(osv::kvx::kProductKey) + "\\AUTOCRYPT")
        .writeDword("TIMEOUT", seconds);
}

std::size_t minimumPasswordLength() {
    tdKVXWSCONFIG config{};
    tdKVXVALIDATE status{};
    if (KVXWSConfigGet(&config, &status) != 1) return 6;
    return config.minPasswordLength;
}

std::string logOn(std::string_view name, std::string_view password) {
    win::Wiped<tdKVXLOGON> request;
    if (name.size() > kMaxNameBytes || password.size() > kMaxPasswordBytes)
        return "The user name or password is too long.";
    std::memcpy(request->name, name.data(), name.size());
    std::memcpy(request->password, password.data(), password.size());
    tdKVXVALIDATE status{};
    if (KVXUserAuthenticate(&request.get(), &status) == 1) return {};
    // A password that should or must change still logs the user on.
    if (status.code == 27) return {};
    if (status.code == 9 && status.reason == 20) return "A user is logged on already.";
    if (status.code == 9) return "The user name or password is not correct.";
    return statusText("The logon failed", status);
}

std::optional<std::string> currentUser() {
    tdKVXUSER user{};
    tdKVXVALIDATE status{};
    if (KVXUserGetCurrent(&user, &status) != 1 || user.name[0] == 0) return std::nullopt;
    return std::string(user.name, strnlen(user.name, sizeof user.name));
}

bool folderProtected(const fs::path& folder) {
    CKVXSecureDirectoryList list;
    tdKVXVALIDATE status{};
    if (list.IsSecure(folder.c_str(), &status) != 1) return false;
    return ruleNamesCurrentUser(folder).has_value();
}

std::string protectFolder(const fs::path& folder) {
    // The folder list and the driver know folders by their full paths only.
    if (!folder.is_absolute()) return folder.string() + " is not a full path.";
    std::error_code ec;
    if (fs::exists(folder, ec) && !fs::is_directory(folder, ec)) return folder.string() + " is not a folder.";
    if (!fs::exists(folder, ec)) {
        if (!fs::create_directories(folder, ec) && ec)
            return "The folder cannot be made: " + ec.message() + ".";
        fs::permissions(folder, fs::perms::owner_all, ec);
    }
    const std::optional<bool> member = ruleNamesCurrentUser(folder);
    if (member && !*member)
        return "The folder already has a rule that does not name you; it is left as it is.";
    if (!member) {
        if (fs::exists(osv::kvx::ruleFilePath(folder.string()), ec))
            return "The folder's rule cannot be read; it is left as it is.";
        if (std::string problem = writeRule(folder); !problem.empty()) return problem;
    }
    SetupBoxes boxes;
    CKVXSecureDirectoryList list;
    tdKVXVALIDATE status{};
    if (list.IsSecure(folder.c_str(), &status) == 1) return {};
    if (list.Add(folder.c_str(), 0, 1, &status) != 1 || status.code != 0)
        return statusText("The folder cannot be listed", status);
    return {};
}

}  // namespace osv::setup
