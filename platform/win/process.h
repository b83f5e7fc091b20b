#pragma once
#include <sys/types.h>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win/export.h"

namespace osv::win {

// Windows show states, with their values. Linux has no way to start a program
// hidden or minimized: the mode is handed to the program (startupShowMode())
// and a program with windows honours it itself.
enum class ShowMode : int {
    Hide = 0,
    Normal = 1,
    ShowMinimized = 2,
    ShowMaximized = 3,
    ShowNoActivate = 4,
    Show = 5,
    Minimize = 6,
    ShowMinNoActive = 7,
    ShowNA = 8,
    Restore = 9,
    Default = 10,
};

// Windows error numbers that program starts report.
inline constexpr int kErrorFileNotFound = 2;
inline constexpr int kErrorPathNotFound = 3;
inline constexpr int kErrorAccessDenied = 5;
inline constexpr int kErrorNotEnoughMemory = 8;
inline constexpr int kErrorBadFormat = 11;
inline constexpr int kErrorDirectory = 267;  // the working folder is not usable
inline constexpr int kShellNoAssociation = 31;

// A program path as the system writes it ("MIRKA.EXE", "<dir>\Korvid.exe"):
// backslashes are separators, a name without a folder lies in the product
// folder (then on PATH), and "X.EXE" is the installed program `x`, matched
// ignoring case. Sets `error` (2 or 3, 5 when not executable) on failure.
OSV_WIN_API std::optional<std::filesystem::path> resolveProgram(std::string_view name, int* error = nullptr);

// A started program. Dropping it without waiting is what the system does
// with its process handles: the program runs on and is reaped when it ends.
class OSV_WIN_API Process {
  public:
    explicit Process(pid_t pid) : pid_(pid) {}
    ~Process();
    Process(Process&& other) noexcept;
    Process& operator=(Process&& other) noexcept;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t pid() const { return pid_; }
    // The exit code (128 + signal when killed), or nullopt when it has not
    // ended within the timeout.
    std::optional<int> wait(std::chrono::milliseconds timeout = std::chrono::milliseconds(-1));

  private:
    pid_t pid_ = -1;
};

// Starts a program (resolved as above) with its own arguments, no shell in
// between, in `workingDir` (the caller's folder when empty). nullopt with a
// Windows error number in `error` on failure.
OSV_WIN_API std::optional<Process> startProgram(std::string_view program,
                                                const std::vector<std::string>& args = {},
                                                const std::filesystem::path& workingDir = {},
                                                ShowMode show = ShowMode::Normal, int* error = nullptr);

// The shell's verbs: "open" (or none) of a program starts it with the
// parameters (split at blanks, double quotes group); "open" or "explore" of
// any other existing file or folder hands it to xdg-open. Returns a value above
// 32 on success, else 2, 3, 5, 8 or 31 (no program for it), as ShellExecute.
OSV_WIN_API std::intptr_t shellExecute(std::string_view verb, std::string_view file,
                                       std::string_view parameters, const std::filesystem::path& directory,
                                       ShowMode show);

// A command line "PROGRAM args": above 31 on success, else 2, 3, 5, 8 or 11,
// as WinExec.
OSV_WIN_API std::uint32_t winExec(std::string_view commandLine, ShowMode show);

// The show mode this program was started with by the calls above, Default
// when it was started otherwise.
OSV_WIN_API ShowMode startupShowMode();

// Splits a parameter string at blanks; double quotes group blanks into one
// argument. No other character is special.
OSV_WIN_API std::vector<std::string> splitCommandLine(std::string_view line);

}  // namespace osv::win
