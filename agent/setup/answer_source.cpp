/*
 * Gives one answer per call, from the terminal or byte by byte from a descriptor; openAnswerSource
 * picks by whether standard input is a terminal. Answers from a descriptor are written after their
 * prompt unless secret, so the output reads like a typed session.
 */
#include "agent/setup/answer_source.h"

#include <errno.h>
#include <unistd.h>

#include <string>

#include "platform/monitor/terminal.h"

namespace osv::setup {
namespace {

class TerminalAnswers : public AnswerSource {
  public:
    explicit TerminalAnswers(std::unique_ptr<monitor::Terminal> terminal) : terminal_(std::move(terminal)) {}
    std::optional<monitor::TerminalLine> ask(std::string_view prompt, bool secret) override {
        return terminal_->ask(prompt, secret);
    }

  private:
    std::unique_ptr<monitor::Terminal> terminal_;
};

class DescriptorAnswers : public AnswerSource {
  public:
    DescriptorAnswers(int fd, int promptFd) : fd_(fd), promptFd_(promptFd) {}
    std::optional<monitor::TerminalLine> ask(std::string_view prompt, bool secret) override {
        write(prompt);
        monitor::TerminalLine line;
        bool any = false;
        char c = 0;
        for (;;) {
            const ssize_t n = ::read(fd_, &c, 1);
            // A signal that interrupts the read is not the end of the input; other errors are
            // treated as one.
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            any = true;
            if (line.take(c)) break;
        }
        // The last byte read may belong to a password.
        win::secureWipe(&c, sizeof c);
        // What was typed is not shown; the next prompt starts on a line of its own.
        if (secret || !any) write("\n");
        if (!line.complete()) {
            if (!any) return std::nullopt;
            // A last line without its line end still counts as an answer; nullopt is for input
            // that ends before the first byte.
            line.finish();
        }
        if (!secret) {
            write(std::string_view(line.text().data(), line.text().size()));
            write("\n");
        }
        return line;
    }

  private:
    void write(std::string_view text) {
        while (!text.empty()) {
            const ssize_t n = ::write(promptFd_, text.data(), text.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            // A write may take part of the text: with 8 of 20 bytes written, the loop goes on with
            // the other 12.
            text.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    int fd_;
    int promptFd_;
};

}  // namespace

std::unique_ptr<AnswerSource> openAnswerSource() {
    if (::isatty(STDIN_FILENO)) {
        std::unique_ptr<monitor::Terminal> terminal = monitor::Terminal::open();
        if (!terminal) return nullptr;
        return std::make_unique<TerminalAnswers>(std::move(terminal));
    }
    return answersFromDescriptor(STDIN_FILENO, STDOUT_FILENO);
}

std::unique_ptr<AnswerSource> answersFromDescriptor(int fd, int promptFd) {
    return std::make_unique<DescriptorAnswers>(fd, promptFd);
}

}  // namespace osv::setup
