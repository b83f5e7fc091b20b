// The set-up program's answers as they come through a pipe: any bytes, read
// a line at a time, then checked as a primary user's name, a new password and
// its confirmation, a folder to protect and a re-encryption delay. Each line
// is exactly what was sent before its newline (or refused, keeping nothing);
// what the checks accept fits the fields the installation and the folder list
// hold.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "agent/setup/answer_source.h"
#include "agent/setup/setup_checks.h"
#include "fuzz/fuzz_support.h"

namespace {

bool hasControl(const std::string& text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return true;
    return false;
}

void checkName(const std::string& name) {
    if (!osv::setup::primaryNameProblem(name).empty()) return;
    OSV_FUZZ_CHECK(!name.empty() && name.size() <= osv::setup::kMaxNameBytes);
    OSV_FUZZ_CHECK(!hasControl(name));
}

void checkPassword(const std::string& password, const std::string& confirmation) {
    if (!osv::setup::newPasswordProblem(password, confirmation, 6).empty()) return;
    OSV_FUZZ_CHECK(password == confirmation);
    OSV_FUZZ_CHECK(password.size() >= 6 && password.size() <= osv::setup::kMaxPasswordBytes);
}

void checkFolder(const std::string& given) {
    const osv::setup::FolderChoice choice =
        osv::setup::chooseFolder(given, "/home/user", "/work/here", "/home/user/.local/share/ostrival");
    if (!choice.problem.empty()) return;
    const std::string path = choice.path.string();
    OSV_FUZZ_CHECK(choice.path.is_absolute());
    OSV_FUZZ_CHECK(path.size() > 1 && path.size() <= osv::setup::kMaxFolderBytes);
    OSV_FUZZ_CHECK(path.back() != '/');
    OSV_FUZZ_CHECK(choice.path.lexically_normal() == choice.path);
    OSV_FUZZ_CHECK(!hasControl(path));
}

void checkDelay(const std::string& text) {
    const std::optional<std::uint32_t> delay = osv::setup::parseDelay(text);
    if (!delay) return;
    OSV_FUZZ_CHECK(*delay <= 86400);
    OSV_FUZZ_CHECK(std::stoul(text) == *delay);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // What a pipe holds without a reader.
    if (size > 60000) return 0;
    int fds[2];
    if (::pipe(fds) != 0) return 0;
    const int sink = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    for (std::size_t at = 0; at < size;) {
        const ssize_t n = ::write(fds[1], data + at, size - at);
        if (n <= 0) break;
        at += static_cast<std::size_t>(n);
    }
    ::close(fds[1]);

    const std::string sent(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> lines;
    {
        auto answers = osv::setup::answersFromDescriptor(fds[0], sink);
        std::size_t from = 0;
        for (int i = 0; i < 64; ++i) {
            const bool secret = i % 2 == 1;
            std::optional<osv::monitor::TerminalLine> line = answers->ask("? ", secret);
            if (!line) {
                OSV_FUZZ_CHECK(from >= sent.size());
                break;
            }
            OSV_FUZZ_CHECK(line->complete());
            const std::size_t end = std::min(sent.find('\n', from), sent.size());
            std::string expected = sent.substr(from, end - from);
            from = end + 1;
            const std::string text(line->text().data(), line->text().size());
            if (!line->usable()) {
                OSV_FUZZ_CHECK(text.empty());
                continue;
            }
            if (!expected.empty() && expected.back() == '\r') expected.pop_back();
            OSV_FUZZ_CHECK(text == expected);
            lines.push_back(text);
        }
    }
    ::close(fds[0]);
    ::close(sink);

    for (std::size_t i = 0; i < lines.size(); ++i) {
        checkName(lines[i]);
        checkPassword(lines[i], i + 1 < lines.size() ? lines[i + 1] : lines[i]);
        checkFolder(lines[i]);
        checkDelay(lines[i]);
    }
    return 0;
}
