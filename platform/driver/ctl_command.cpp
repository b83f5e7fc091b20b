/*
 * Turns the words after "ctl" into one call on a ControlClient, and the outcome into text and an
 * exit status. runCtl matches a command name together with its exact argument count, makes paths
 * absolute before they leave this process, and returns from the first branch that fits. Calls that
 * bring back a Verdict end in printVerdict, so the exit status tells allowed from denied, while a
 * status call goes through printStatus. Whatever fits no branch reaches the end, where usage and
 * status 64 are given.
 */
#include "platform/driver/ctl_command.h"

#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "platform/driver/control_client.h"
#include "platform/driver/records.h"
#include "platform/win/secure_memory.h"
#include "platform/win/terminal_echo.h"

namespace osv::driver {

namespace {

// Standard input with the terminal's echo off while a secret is typed, the
// prompt on standard error; nothing changes when input is not a terminal.
class QuietTerminal {
  public:
    QuietTerminal() {
        // The prompt depends on active(), so a script that pipes the password in gets no stray
        // text.
        if (echoOff_.active()) std::cerr << "password: " << std::flush;
    }

  private:
    // TCSAFLUSH makes a mode change drop input that was typed but not yet read, so keys hit too
    // early do not end up in the password.
    win::EchoOff echoOff_{STDIN_FILENO, ECHO, ECHONL, TCSAFLUSH};
};

// Scripts branch on these values, so they must agree with the last line of kUsage. A denied
// verdict (1) stays distinct from a call that failed (2).
constexpr int kExitOk = 0;
constexpr int kExitDenied = 1;
constexpr int kExitError = 2;
constexpr int kExitUsage = 64;

const char* const kUsage =
    "usage: osvskd ctl COMMAND ...\n"
    "  open PATH [--program NAME]  a program opens PATH; waits for the verdict\n"
    "  close PATH                  the program closed PATH\n"
    "  rename OLD NEW              a program renames OLD to NEW; waits for the verdict\n"
    "  copy SRC DST                a program made DST as a copy of SRC\n"
    "  remove PATH                 a program removes PATH; waits for the verdict\n"
    "  status                      the driver's state\n"
    "  bootlock NAME [--otp]       credentials typed at the boot lock (password on standard input)\n"
    "  activity [COUNT]            the user typed or moved the mouse\n"
    "  notifications               window messages the driver posted\n"
    "  stop                        stop the service\n"
    "Exit status: 0 allowed or done, 1 denied, 2 service not running or error, 64 usage.\n";

// Paths go to the service absolute and in normal form, as file events do.
std::string absolutePath(const std::string& p) {
    std::error_code ec;
    // The error_code overload does not report failure by throwing; if the current folder cannot be
    // read, the path goes out as it was typed.
    auto abs = std::filesystem::absolute(p, ec);
    if (ec) return p;
    // Works on the text alone, so links are not resolved and a path that does not exist yet, such
    // as a rename's target, is fine. A trailing slash survives it, hence the loop: in /home/u,
    // "docs/../a/" becomes "/home/u/a/" and then "/home/u/a". The size test keeps "/" itself.
    std::string s = abs.lexically_normal().string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

int printVerdict(const Verdict& v) {
    std::cout << (v.allowed ? "allowed" : "denied") << ' ' << v.reason;
    // The result is printed only for a verdict an agent was asked for; otherwise the number would
    // carry no answer.
    if (v.requested) std::cout << " result=" << v.result;
    std::cout << '\n';
    return v.allowed ? kExitOk : kExitDenied;
}

// The order must match the index of the snapshot's queued and waiting counts, and i must be below
// 5.
const char* queueName(std::size_t i) {
    static const char* const kNames[] = {"encrypt", "decrypt", "access", "folder", "stream"};
    return kNames[i];
}

void printStatus(const DriverSnapshot& s) {
    static const char* const kStatusText[] = {"all files secured", "files await re-encryption",
                                              "files are being re-encrypted", "checking the system"};
    auto yes = [](bool b) { return b ? "on" : "off"; };
    // A status beyond the four texts prints "?" instead of reading past the table; status 1 prints
    // "1 (files await re-encryption)".
    std::cout << "status: " << s.status << " (" << (s.status < 4 ? kStatusText[s.status] : "?") << ")\n";
    // printf and cout are mixed here; their output keeps its order because the C++ streams are
    // synchronized with stdio by default.
    if (s.agentConnected)
        std::printf("agent: pid %d, window 0x%08x\n", static_cast<int>(s.agentPid), s.agentWindow);
    else
        std::cout << "agent: none\n";
    std::cout << "kernel: " << yes(s.kernelEnabled) << "\nautomatic decryption: " << yes(s.autoDecrypt)
              << "\nautomatic encryption: " << yes(s.autoEncrypt) << "\ninput: " << yes(s.inputEnabled)
              << "\ndaemon: " << yes(s.daemonRunning) << "\nprotection: " << yes(s.protectionEnabled)
              << "\nscan running: " << yes(s.scanRunning) << "\nre-encryption delay: " << s.delaySeconds
              << " s\nconfiguration: " << s.config << "\nactivity: " << s.activity
              << "\nboot-lock credentials: " << (s.bootLockPresent ? "waiting" : "none")
              << "\nreload generation: " << s.reloadGeneration << '\n';
    std::cout << "queued:";
    for (std::size_t i = 0; i < s.queued.size(); ++i) std::cout << ' ' << queueName(i) << '=' << s.queued[i];
    std::cout << "\nready calls waiting:";
    for (std::size_t i = 0; i < s.waiting.size(); ++i)
        std::cout << ' ' << queueName(i) << '=' << s.waiting[i];
    std::cout << "\nwith the agent: " << s.withAgent << '\n';
    std::cout << "event sources: " << s.eventSources << '\n';
    for (const auto& path : s.stranded) std::cout << "refused until an agent connects: " << path << '\n';
    for (const auto& [first, second] : s.folders)
        std::cout << "folder: " << first << (second.empty() ? "" : " | " + second) << '\n';
    for (const auto& path : s.watched) std::cout << "watched by the kernel: " << path << '\n';
    for (const auto& f : s.files)
        std::cout << "file: " << f.path << " open=" << f.openCount << (f.pending ? " pending" : "")
                  << (f.encrypting ? " encrypting" : "") << '\n';
    for (const auto& p : s.neverDecrypt) std::cout << "never decrypt: " << p << '\n';
    for (const auto& o : s.overrides)
        std::cout << "override: pid " << o.pid << ' ' << o.path << " depth=" << o.depth << '\n';
}

}  // namespace

int runCtl(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    // With no command at all the usage goes to standard error with status 64; asking for help
    // prints the same text to standard output with status 0.
    if (args.empty()) {
        std::cerr << kUsage;
        return kExitUsage;
    }
    const std::string& command = args[0];
    if (command == "--help" || command == "-h" || command == "help") {
        std::cout << kUsage;
        return kExitOk;
    }
    // Counts the words after the command, and exactly: need(1) holds for "close a" and fails for
    // "close a b", which then falls through to the usage message.
    auto need = [&](std::size_t n) { return args.size() == n + 1; };
    ControlClient ctl;
    try {
        if (command == "open" && (need(1) || (need(3) && args[2] == "--program")))
            return printVerdict(ctl.open(absolutePath(args[1]), need(3) ? args[3] : std::string()));
        if (command == "close" && need(1)) {
            ctl.close(absolutePath(args[1]));
            return kExitOk;
        }
        if (command == "rename" && need(2))
            return printVerdict(ctl.rename(absolutePath(args[1]), absolutePath(args[2])));
        if (command == "copy" && need(2))
            return printVerdict(ctl.copy(absolutePath(args[1]), absolutePath(args[2])));
        if (command == "remove" && need(1)) return printVerdict(ctl.remove(absolutePath(args[1])));
        if (command == "status" && need(0)) {
            printStatus(ctl.status());
            return kExitOk;
        }
        if (command == "bootlock" && (need(1) || (need(2) && args[2] == "--otp"))) {
            // The password comes on standard input, never on the command
            // line, where every user of the machine could read it.
            // Typed on a terminal it is not echoed, and it is wiped after use.
            win::SecureString password;
            {
                // The inner block ends the quiet period before the password is sent, so the
                // terminal does not stay silent while the service is called.
                QuietTerminal quiet;
                // c is an int so that EOF stays distinct from the byte 0xFF. Only the first line
                // is read, and input that ends without a newline counts as a full line.
                for (int c; (c = std::getchar()) != EOF && c != '\n';)
                    password.push_back(static_cast<char>(c));
            }
            // Input with CRLF line ends leaves one carriage return behind: "abc\r\n" must give
            // "abc".
            if (!password.empty() && password.back() == '\r') password.pop_back();
            ctl.setBootLock(args[1], std::string_view(password.data(), password.size()), need(2));
            return kExitOk;
        }
        if (command == "activity" && (need(0) || need(1))) {
            // No count means one. std::stoul throws on text without a number, which the last
            // handler turns into status 64.
            ctl.addActivity(need(1) ? static_cast<std::uint32_t>(std::stoul(args[1])) : 1);
            return kExitOk;
        }
        if (command == "notifications" && need(0)) {
            for (const auto& p : ctl.notifications())
                std::printf("window=0x%08x message=0x%04x wParam=%u lParam=%u\n", p.window, p.message,
                            p.wParam, p.lParam);
            return kExitOk;
        }
        if (command == "stop" && need(0)) {
            ctl.stop();
            return kExitOk;
        }
    } catch (const ControlError& e) {
        // Stays ahead of the general handler: a ControlError ends in status 2, while other
        // exceptions, such as those of std::stoul, count as bad arguments and end in 64.
        std::cerr << "osvskd ctl: " << e.what() << '\n';
        return kExitError;
    } catch (const std::exception& e) {
        std::cerr << "osvskd ctl: " << e.what() << '\n';
        return kExitUsage;
    }
    static const char* const kCommands[] = {"open",   "close",    "rename",   "copy",          "remove",
                                            "status", "bootlock", "activity", "notifications", "stop"};
    // Tells a mistyped command from a known one with wrong arguments. A command added above must
    // be listed here too, or its misuse is reported as unknown.
    const bool known = std::find(std::begin(kCommands), std::end(kCommands), command) != std::end(kCommands);
    std::cerr << "osvskd ctl: " << (known ? "wrong arguments for " : "unknown command ") << command << '\n'
              << kUsage;
    return kExitUsage;
}

}  // namespace osv::driver
