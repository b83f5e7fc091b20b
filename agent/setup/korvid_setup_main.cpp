// korvid-setup: installs the workstation of the machine root with a primary
// user asked for on the terminal (or read from standard input when that is
// not a terminal), and makes ~/Protected, or the folder --folder names, a
// protected folder with a rule for that user. On an installed workstation it
// only adds the folder, or says it is protected already.
//
// Exit status: 0 done or nothing to do, 1 failed, 64 usage.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

#include "agent/setup/answer_source.h"
#include "agent/setup/product_folder.h"
#include "agent/setup/setup_checks.h"
#include "agent/setup/workstation_setup.h"
#include "platform/win/machine_root.h"
#include "platform/win/program_main.h"
#include "platform/win/secure_memory.h"

namespace {

namespace fs = std::filesystem;
using osv::monitor::TerminalLine;
using osv::win::SecureString;

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 64;
// Wrong answers allowed before the set-up gives up.
constexpr int kTries = 3;

constexpr const char* kUsage =
    "usage: korvid-setup [--folder DIR] [--delay SECONDS]\n"
    "       korvid-setup --check-logon\n"
    "       korvid-setup --product\n"
    "Installs the workstation of the machine root (OSTRIVAL_ROOT, else ~/.local/share/ostrival) with a\n"
    "primary user, and protects DIR (default ~/Protected) for that user. Names and passwords are asked\n"
    "on the terminal, or read a line each from standard input when it is not a terminal.\n"
    "--delay sets how long after the last close a file is protected again (the agent reads it when it\n"
    "starts); with it alone, an installed workstation is left otherwise as it is.\n"
    "--check-logon asks a user name and password and says whether they log on (exit status 0 or 1),\n"
    "as a boot lock checks them before it hands them on; the logon ends with the program.\n"
    "--product links the build's programs and libraries into the product folder (the installation\n"
    "does it too), so that the workstation starts what was built last.\n";

// The command line as parsed. An optional left empty means the option was not given; that is how
// parse refuses a second --folder and how run tells a lone --delay from a request to protect a
// folder.
struct Arguments {
    std::optional<std::string> folder;
    std::optional<std::uint32_t> delay;
    bool checkLogon = false;
    bool product = false;
    bool help = false;
    bool bad = false;
};

// Reads on after a wrong option instead of stopping there, so that a --help behind it is still
// seen; programMain looks at help before bad.
Arguments parse(int argc, char** argv) {
    Arguments a;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            a.help = true;
        } else if (arg == "--folder" && i + 1 < argc && !a.folder) {
            // The next word is taken whatever it looks like: "--folder --product" names a folder
            // called "--product". As the last word, or given a second time, the option matches no
            // branch but the final one and counts as wrong.
            a.folder = argv[++i];
        } else if (arg.rfind("--folder=", 0) == 0 && !a.folder) {
            // Nine is the length of "--folder=", so "--folder=/srv/a" gives "/srv/a". An empty
            // value still counts as given.
            a.folder = arg.substr(9);
        } else if (arg == "--check-logon") {
            a.checkLogon = true;
        } else if (arg == "--product") {
            a.product = true;
        } else if (arg == "--delay" && i + 1 < argc && !a.delay) {
            a.delay = osv::setup::parseDelay(argv[++i]);
            // A delay that parseDelay does not accept comes back as nullopt. An earlier fault is
            // kept, so a good delay cannot clear it.
            a.bad = a.bad || !a.delay;
        } else {
            a.bad = true;
        }
    }
    // The two side modes use neither folder nor delay, and they exclude each other because run
    // would serve only the first it tests.
    if ((a.checkLogon || a.product) && (a.folder || a.delay)) a.bad = true;
    if (a.checkLogon && a.product) a.bad = true;
    return a;
}

SecureString textOf(const TerminalLine& line) {
    return SecureString(line.text().data(), line.text().size());
}

// One answer; nullopt at the end of the input.
std::optional<SecureString> ask(osv::setup::AnswerSource& answers, const char* prompt, bool secret) {
    // An unusable line is not charged as a wrong answer: the same question is put again until a
    // usable line comes or the input ends.
    for (;;) {
        std::optional<TerminalLine> line = answers.ask(prompt, secret);
        if (!line) return std::nullopt;
        if (line->usable()) return textOf(*line);
        std::cout << "That line is too long or holds a zero byte.\n";
    }
}

// Handed out by askNewUser only when both parts have passed their checks, so a caller does not
// meet a name without its password.
struct Credentials {
    SecureString name;
    SecureString password;
};

// The new primary user's name and password (asked twice).
std::optional<Credentials> askNewUser(osv::setup::AnswerSource& answers, std::size_t minLength) {
    Credentials c;
    // Name and password have kTries attempts each, counted apart. The loop needs no condition of
    // its own: it ends at the break or, on the third refusal (i is 2, so i + 1 equals kTries),
    // with nullopt.
    for (int i = 0;; ++i) {
        std::optional<SecureString> name = ask(answers, "Primary user name: ", false);
        if (!name) return std::nullopt;
        const std::string problem = osv::setup::primaryNameProblem(*name);
        if (problem.empty()) {
            c.name = std::move(*name);
            break;
        }
        std::cout << problem << '\n';
        if (i + 1 == kTries) return std::nullopt;
    }
    for (int i = 0;; ++i) {
        std::optional<SecureString> password = ask(answers, "Password: ", true);
        if (!password) return std::nullopt;
        // Asked even when the first entry is already too short, because newPasswordProblem judges
        // both entries and the minimum length together. A refusal starts again with both.
        std::optional<SecureString> again = ask(answers, "Confirm password: ", true);
        if (!again) return std::nullopt;
        const std::string problem = osv::setup::newPasswordProblem(*password, *again, minLength);
        if (problem.empty()) {
            c.password = std::move(*password);
            return c;
        }
        std::cout << problem << '\n';
        if (i + 1 == kTries) return std::nullopt;
    }
}

// Logs a user of the installed workstation on; false after kTries failures
// or at the end of the input.
bool askLogOn(osv::setup::AnswerSource& answers) {
    std::cout << "Log on as the user the folder is protected for.\n";
    for (int i = 0; i < kTries; ++i) {
        // The name is asked again in each round, since it may have been the wrong part.
        std::optional<SecureString> name = ask(answers, "User name: ", false);
        if (!name) return false;
        std::optional<SecureString> password = ask(answers, "Password: ", true);
        if (!password) return false;
        const std::string problem = osv::setup::logOn(*name, *password);
        if (problem.empty()) return true;
        std::cout << problem << '\n';
    }
    return false;
}

// One logon with the name and password asked, in this process only: the
// library's stop takes the user out of the shared block again.
int checkLogon() {
    osv::setup::LibrarySession library;
    // A library that failed to start and a workstation never set up both end here; startProblem
    // tells them apart.
    if (!library.installed()) {
        if (!library.startProblem().empty())
            std::cerr << "korvid-setup: " << library.startProblem() << '\n';
        else
            std::cerr << "korvid-setup: the workstation is not installed.\n";
        return kExitFailed;
    }
    std::unique_ptr<osv::setup::AnswerSource> answers = osv::setup::openAnswerSource();
    if (!answers) return kExitFailed;
    std::optional<SecureString> name = ask(*answers, "User name: ", false);
    // Without a name the password is not asked for. An unset password therefore covers the end of
    // the input at either question, and past the next check both optionals hold a value.
    std::optional<SecureString> password = name ? ask(*answers, "Password: ", true) : std::nullopt;
    if (!password) return kExitFailed;
    const std::string problem = osv::setup::logOn(*name, *password);
    if (!problem.empty()) {
        std::cerr << problem << '\n';
        return kExitFailed;
    }
    return 0;
}

// The build's programs and libraries linked into the product folder; false
// after saying what is missing or wrong.
bool fillProduct() {
    const fs::path folder = osv::setup::currentProductFolder();
    const std::vector<fs::path> files = osv::setup::readProductList(OSV_PRODUCT_LIST);
    // A list without entries cannot be told from an unreadable one and gets the same message.
    if (files.empty()) {
        std::cerr << "korvid-setup: the build's list " << OSV_PRODUCT_LIST << " cannot be read.\n";
        return false;
    }
    const std::vector<std::string> problems = osv::setup::fillProductFolder(folder, files);
    // Each problem is printed, not just the first, and a single one is enough to make the result
    // false.
    for (const std::string& problem : problems) std::cerr << "korvid-setup: " << problem << '\n';
    if (problems.empty())
        std::cout << "Product folder: " << folder.string() << " (" << files.size()
                  << " programs and files)\n";
    return problems.empty();
}

// The side modes leave at once. Otherwise the steps are: choose the folder, store the delay, start
// the library, ask about a folder open to others, install or log on, and protect the folder last.
// Protecting comes after the logon because the rule is made for the user who is then current.
int run(const Arguments& args) {
    if (args.checkLogon) return checkLogon();
    if (args.product) return fillProduct() ? 0 : kExitFailed;
    std::error_code ec;
    // With the error code passed in, a working directory that cannot be found gives an empty path
    // instead of an exception. A missing HOME likewise becomes an empty string, and chooseFolder
    // gets both as they are.
    const fs::path cwd = fs::current_path(ec);
    const char* home = std::getenv("HOME");
    const osv::win::MachineRoot& root = osv::win::MachineRoot::current();
    const osv::setup::FolderChoice folder =
        osv::setup::chooseFolder(args.folder, home ? home : "", cwd, root.dir());
    if (!folder.problem.empty()) {
        std::cerr << "korvid-setup: " << folder.problem << '\n';
        // An unusable folder counts as a usage error, and leaving here means that the delay has
        // not been stored yet.
        return kExitUsage;
    }
    std::cout << "Machine root: " << root.dir().string() << '\n';

    if (args.delay) {
        // Stored before the library session begins, so the new delay stays even when a later step
        // fails or the user declines.
        osv::setup::setReencryptionDelay(*args.delay);
        std::cout << "Re-encryption delay: " << *args.delay << " s\n";
    }

    osv::setup::LibrarySession library;
    std::unique_ptr<osv::setup::AnswerSource> answers;
    // Opens the source at the first question and keeps it for the later ones, so a run that has
    // nothing to ask leaves the terminal and standard input alone. The result can be null, with
    // the message already printed, so callers only have to check it and leave.
    const auto needAnswers = [&]() -> osv::setup::AnswerSource* {
        if (!answers) answers = osv::setup::openAnswerSource();
        if (!answers) std::cerr << "korvid-setup: run it in the foreground of its terminal to answer.\n";
        return answers.get();
    };

    if (!library.startProblem().empty()) {
        std::cerr << "korvid-setup: " << library.startProblem() << '\n';
        return kExitFailed;
    }

    // A folder others may enter is asked about before anything is done.
    if (!(args.delay && !args.folder) && !osv::setup::folderProtected(folder.path)) {
        if (const auto open = osv::setup::folderOpenToOthers(folder.path)) {
            std::cout << *open << '\n';
            osv::setup::AnswerSource* source = needAnswers();
            if (!source) return kExitFailed;
            // Put once, with no second try: "y" or "Yes" goes on, while an empty line, "no" or the
            // end of the input declines. A script that feeds the answers needs a line for this
            // question ahead of the names and passwords.
            const std::optional<TerminalLine> yes = source->ask("Protect it anyway? [y/N] ", false);
            const SecureString answer = yes ? textOf(*yes) : SecureString();
            // The test for empty comes first, as an empty answer has no first character to
            // compare.
            if (answer.empty() || (answer.data()[0] != 'y' && answer.data()[0] != 'Y')) {
                std::cerr << "korvid-setup: the folder was not protected.\n";
                return kExitFailed;
            }
        }
    }

    if (!library.installed()) {
        std::cout
            << "The workstation is not installed here yet. It gets a primary user, who may do everything.\n";
        osv::setup::AnswerSource* source = needAnswers();
        if (!source) return kExitFailed;
        // Three refused answers and the end of the input both come back as nullopt, before
        // installWorkstation has been called.
        std::optional<Credentials> user = askNewUser(*source, osv::setup::minimumPasswordLength());
        if (!user) {
            std::cerr << "korvid-setup: nothing was installed.\n";
            return kExitFailed;
        }
        // The password goes in as a view into user, not as a plain string. That object has to
        // outlive the call, and it serves again for the logon below.
        const std::string problem = osv::setup::installWorkstation(
            library, {.name = std::string(user->name.data(), user->name.size()),
                      .password = std::string_view(user->password.data(), user->password.size()),
                      .databaseDir = root.databaseDir(),
                      .productDir = root.productDir()});
        if (!problem.empty()) {
            std::cerr << "korvid-setup: " << problem << '\n';
            return kExitFailed;
        }
        std::cout << "Installed the workstation.\n";
        // The result is not used: fillProduct prints its own problems, and the set-up goes on to
        // the logon without the links. A later run with --product repeats just this step.
        fillProduct();
        // Installing alone is not relied on to make the new user current; this logon does for a
        // fresh workstation what askLogOn does for an installed one.
        if (const std::string logon = osv::setup::logOn(user->name, user->password); !logon.empty()) {
            std::cerr << "korvid-setup: the new user cannot log on: " << logon << '\n';
            return kExitFailed;
        }
    } else {
        std::cout << "The workstation is installed.\n";
        // A lone --delay is finished here, as the value was stored above; no logon is asked for.
        if (args.delay && !args.folder) return 0;
        // Looked at before the logon, so that running again for the same folder asks for no
        // password.
        if (osv::setup::folderProtected(folder.path)) {
            std::cout << "Protected folder: " << folder.path.string() << " (protected already)\n";
            return 0;
        }
        // Questions are asked only when the library names no current user; otherwise the folder is
        // protected for the one it names.
        if (!osv::setup::currentUser()) {
            osv::setup::AnswerSource* source = needAnswers();
            if (!source) return kExitFailed;
            if (!askLogOn(*source)) {
                std::cerr << "korvid-setup: nobody logged on; the folder was not protected.\n";
                return kExitFailed;
            }
        }
    }

    // The name serves the closing message only; protectFolder is not given it.
    const std::string user = osv::setup::currentUser().value_or("?");
    // Looked at once more, because an install or a logon may lie between this point and the
    // earlier check.
    if (osv::setup::folderProtected(folder.path)) {
        std::cout << "Protected folder: " << folder.path.string() << " (protected already)\n";
        return 0;
    }
    if (const std::string problem = osv::setup::protectFolder(folder.path); !problem.empty()) {
        std::cerr << "korvid-setup: " << folder.path.string() << ": " << problem << '\n';
        return kExitFailed;
    }
    std::cout << "Protected folder: " << folder.path.string() << " (rule for " << user << ")\n";
    return 0;
}

}  // namespace

static int programMain(int argc, char** argv) {
    // Prompts are written straight to their descriptor: what is said between
    // them must be out first.
    std::cout.setf(std::ios::unitbuf);
    const Arguments args = parse(argc, argv);
    // Help that was asked for goes to standard output with status 0; the same text after a wrong
    // command line goes to standard error with status 64.
    if (args.help) {
        std::cout << kUsage;
        return 0;
    }
    if (args.bad) {
        std::cerr << kUsage;
        return kExitUsage;
    }
    // By the time the handler prints, the stack of run has been unwound, so its library session
    // and credentials are already destroyed.
    try {
        return run(args);
    } catch (const std::exception& e) {
        std::cerr << "korvid-setup: " << e.what() << '\n';
        return kExitFailed;
    }
}

int main(int argc, char** argv) {
    return osv::win::runMain(argv[0], [&] { return programMain(argc, argv); });
}
