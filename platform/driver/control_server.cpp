/*
 * Answers the requests that arrive on the control socket. start() creates the socket server, which
 * hands each connection to serve(); that loop reads a message, passes its body to answer() and
 * writes back what it returns. answer() decodes the arguments and refuses a malformed request
 * before acting on it. File events then go to sink_, while the other commands use the core, the
 * notifier or the stop callback.
 */
#include "platform/driver/control_server.h"

#include "platform/driver/control_protocol.h"
#include "platform/driver/device_names.h"
#include "platform/driver/process_info.h"

namespace osv::driver {

// The core and the notifier are held by reference and must outlive this object. sink_ starts at
// the core, so it is never null.
ControlServer::ControlServer(DriverCore& core, const RecordingNotifier& notifier,
                             std::function<void()> requestStop)
    : core_(core), notifier_(notifier), requestStop_(std::move(requestStop)), sink_(&core) {}

// The connection handler holds this object's address, so serving is stopped while the members are
// still whole.
ControlServer::~ControlServer() {
    stop();
}

void ControlServer::start(FileEventSink& sink) {
    // The sink is set before the server starts, so that no request from the socket goes to the
    // earlier one.
    sink_ = &sink;
    server_ = std::make_unique<SocketServer>(
        std::vector{controlSocketPath()}, [this](int fd, const PeerCredentials& peer) { serve(fd, peer); });
    server_->start();
}

void ControlServer::stopAccepting() {
    if (server_) server_->stopAccepting();
}

void ControlServer::stop() {
    if (server_) server_->stop();
}

// One connection may carry several requests in turn. It ends when a read gives anything but a
// message or when a reply cannot be written.
void ControlServer::serve(int fd, const PeerCredentials& peer) {
    Bytes body;
    for (;;) {
        const ReadResult got = readMessage(fd, body, kMaxControlMessage);
        if (got == ReadResult::kTooLarge) {
            // The refusal has the usual form, so the client reports the reason; the test below
            // then ends the connection.
            MessageWriter w;
            w.u8(0).text("request too large");
            writeMessage(fd, w.take());
        }
        if (got != ReadResult::kMessage || !writeMessage(fd, answer(body, peer))) break;
    }
}

Bytes ControlServer::answer(const Bytes& body, const PeerCredentials& peer) {
    MessageReader r(body.data(), body.size());
    const auto command = static_cast<ControlCommand>(r.u32());
    MessageWriter reply;
    // A refusal uses a fresh writer, which drops the success header and anything else already put
    // in reply.
    auto refuse = [&](std::string_view why) {
        MessageWriter w;
        w.u8(0).text(why);
        return w.take();
    };
    // The program a file event comes from is the one on the other end of
    // the socket; only the name it goes by for the never-decrypt table may
    // be given (a program can only lose decryption by it).
    auto opener = [&](std::string program) {
        return Opener{peer.pid, program.empty() ? programName(peer.pid) : std::move(program), peer.uid};
    };
    // Success is written ahead as status 1 and an empty error text, the two fields the client's
    // send() takes off before the payload.
    reply.u8(1).text("");
    switch (command) {
        case ControlCommand::kOpen: {
            std::string path = r.text();
            std::string program = r.text();
            // The check comes before the event, so a request with missing or surplus bytes has no
            // effect on the sink.
            if (!r.atEnd()) return refuse("bad request");
            writeVerdict(reply, sink_->open(opener(std::move(program)), path));
            break;
        }
        case ControlCommand::kClose: {
            std::string path = r.text();
            if (!r.atEnd()) return refuse("bad request");
            sink_->close(path);
            break;
        }
        case ControlCommand::kRename:
        case ControlCommand::kCopy: {
            std::string from = r.text();
            std::string to = r.text();
            if (!r.atEnd()) return refuse("bad request");
            // No name can be given for these events: the empty one makes opener look it up from
            // the peer's pid.
            writeVerdict(reply, command == ControlCommand::kRename ? sink_->rename(opener({}), from, to)
                                                                   : sink_->copy(opener({}), from, to));
            break;
        }
        case ControlCommand::kRemove: {
            std::string path = r.text();
            if (!r.atEnd()) return refuse("bad request");
            writeVerdict(reply, sink_->remove(opener({}), path));
            break;
        }
        case ControlCommand::kStatus:
            if (!r.atEnd()) return refuse("bad request");
            writeSnapshot(reply, core_.snapshot());
            break;
        case ControlCommand::kBootLock: {
            // The client writes both with text(), so text() and bytes() must keep the same
            // encoding.
            Bytes name = r.bytes();
            Bytes password = r.bytes();
            const bool otp = r.u8() != 0;
            if (!r.atEnd()) return refuse("bad request");
            auto view = [](const Bytes& b) {
                return std::string_view(reinterpret_cast<const char*>(b.data()), b.size());
            };
            // The longest text is one byte less than the field: 127 bytes pass and 128 are
            // refused.
            if (name.size() >= kBootLockFieldWidth || password.size() >= kBootLockFieldWidth)
                return refuse("name and password are at most 127 bytes each");
            // A reader that stops at the first zero would see a shorter name or password than the
            // one sent.
            if (view(name).find('\0') != std::string_view::npos ||
                view(password).find('\0') != std::string_view::npos)
                return refuse("name and password cannot hold a zero byte");
            core_.setBootLockLogon(view(name), view(password), otp);
            break;
        }
        case ControlCommand::kActivity: {
            std::uint32_t count = r.u32();
            if (!r.atEnd()) return refuse("bad request");
            core_.addActivity(count);
            break;
        }
        case ControlCommand::kNotifications:
            if (!r.atEnd()) return refuse("bad request");
            writePosts(reply, notifier_.posts());
            break;
        case ControlCommand::kStream: {
            StreamQuestion q = readStreamQuestion(r);
            if (!r.atEnd()) return refuse("bad request");
            // atEnd() only shows that the fields were complete; the question's size is tested
            // separately before the core takes it.
            if (!fitsStreamMessage(q)) return refuse("stream request too large");
            writeStreamOutcome(reply, core_.stream(q));
            break;
        }
        case ControlCommand::kStop:
            if (!r.atEnd()) return refuse("bad request");
            // The callback runs before serve() writes the reply, so it must only ask for the stop:
            // waiting here for this connection to end would be waiting for itself.
            requestStop_();
            break;
        default:
            return refuse("unknown command");
    }
    return reply.take();
}

}  // namespace osv::driver
