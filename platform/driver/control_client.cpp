/*
 * Turns each ControlClient call into one request and one answer on the control socket. A call
 * builds an Exchange, whose constructor puts the command number first, appends its arguments to w,
 * and lets send() connect, write and read. send() takes the status and error text off the front of
 * the answer, so the reader it returns stands at the payload; finish() then insists that nothing
 * is left over. The order of the arguments must match what ControlServer::answer reads for the
 * same command.
 */
#include "platform/driver/control_client.h"

#include "platform/driver/control_protocol.h"
#include "platform/driver/device_names.h"
#include "platform/driver/socket_io.h"
#include "platform/win/peer_trust.h"

namespace osv::driver {

namespace {

class Exchange {
  public:
    explicit Exchange(ControlCommand command) { w.u32(static_cast<std::uint32_t>(command)); }

    // The reader is given the address and size of reply_, which is a member so that the bytes
    // outlast this function. Keep the Exchange alive while its reader is in use, and send only
    // once, as w is taken here.
    MessageReader send() {
        std::string refusal;
        UniqueFd fd = win::connectTrusted(controlSocketPath(), &refusal);
        // Both cases come back without a descriptor; only the refusal text tells a listener that
        // was turned down from a service that is not there.
        if (!fd && !refusal.empty()) throw ControlError("will not talk to the control socket: " + refusal);
        if (!fd) throw ControlError("osvskd is not running for this machine root");
        if (!writeMessage(fd.get(), w.take()) || readMessage(fd.get(), reply_) != ReadResult::kMessage)
            throw ControlError("osvskd did not answer");
        MessageReader r(reply_.data(), reply_.size());
        const bool ok = r.u8() != 0;
        std::string error = r.text();
        // Damage is tested before the status, because a cut-off answer could otherwise pass for a
        // refusal with an unreliable text.
        if (!r.ok()) throw ControlError("osvskd gave a damaged answer");
        if (!ok) throw ControlError("osvskd refused: " + error);
        return r;
    }

    MessageWriter w;

  private:
    Bytes reply_;
};

// The payload is read while the arguments are evaluated, so atEnd() looks at the reader after it.
// Calls without a payload pass 0 and drop the result.
template <class T>
T finish(MessageReader& r, T value) {
    if (!r.atEnd()) throw ControlError("osvskd gave a damaged answer");
    return value;
}

}  // namespace

Verdict ControlClient::open(const std::string& path, const std::string& program) const {
    Exchange x(ControlCommand::kOpen);
    // An empty program is sent as it is; the server then uses the name of the process at this end.
    x.w.text(path).text(program);
    MessageReader r = x.send();
    return finish(r, readVerdict(r));
}

void ControlClient::close(const std::string& path) const {
    Exchange x(ControlCommand::kClose);
    x.w.text(path);
    MessageReader r = x.send();
    finish(r, 0);
}

Verdict ControlClient::rename(const std::string& from, const std::string& to) const {
    Exchange x(ControlCommand::kRename);
    x.w.text(from).text(to);
    MessageReader r = x.send();
    return finish(r, readVerdict(r));
}

Verdict ControlClient::copy(const std::string& from, const std::string& to) const {
    Exchange x(ControlCommand::kCopy);
    x.w.text(from).text(to);
    MessageReader r = x.send();
    return finish(r, readVerdict(r));
}

Verdict ControlClient::remove(const std::string& path) const {
    Exchange x(ControlCommand::kRemove);
    x.w.text(path);
    MessageReader r = x.send();
    return finish(r, readVerdict(r));
}

DriverSnapshot ControlClient::status() const {
    Exchange x(ControlCommand::kStatus);
    MessageReader r = x.send();
    return finish(r, readSnapshot(r));
}

void ControlClient::setBootLock(std::string_view name, std::string_view password,
                                bool oneTimeResponse) const {
    Exchange x(ControlCommand::kBootLock);
    x.w.text(name).text(password).u8(oneTimeResponse ? 1 : 0);
    MessageReader r = x.send();
    finish(r, 0);
}

void ControlClient::addActivity(std::uint32_t count) const {
    Exchange x(ControlCommand::kActivity);
    x.w.u32(count);
    MessageReader r = x.send();
    finish(r, 0);
}

std::vector<WindowPost> ControlClient::notifications() const {
    Exchange x(ControlCommand::kNotifications);
    MessageReader r = x.send();
    return finish(r, readPosts(r));
}

StreamOutcome ControlClient::stream(const StreamQuestion& question) const {
    Exchange x(ControlCommand::kStream);
    writeStreamQuestion(x.w, question);
    MessageReader r = x.send();
    return finish(r, readStreamOutcome(r));
}

void ControlClient::stop() const {
    Exchange x(ControlCommand::kStop);
    MessageReader r = x.send();
    finish(r, 0);
}

bool ControlClient::serviceAnswers() {
    try {
        // A whole status exchange has to succeed: a refusal or a damaged answer counts as no
        // service too. Exceptions other than ControlError pass through.
        ControlClient{}.status();
        return true;
    } catch (const ControlError&) {
        return false;
    }
}

}  // namespace osv::driver
