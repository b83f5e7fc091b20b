/*
 * Carries the control socket's structures field by field, with a write and a read function for
 * each. The messages hold no field names or tags, so the two halves of a pair must keep the same
 * order and widths, and a change to one needs the same change in the other. Lists of varying
 * length go as a count followed by their entries. The read functions report no failure themselves:
 * the client and the server find a short or overlong message afterwards through the reader.
 */
#include "platform/driver/control_protocol.h"

namespace osv::driver {

void writeVerdict(MessageWriter& w, const Verdict& v) {
    w.u8(v.allowed).u8(v.requested).u32(v.result).text(v.reason);
}

Verdict readVerdict(MessageReader& r) {
    Verdict v;
    v.allowed = r.u8() != 0;
    v.requested = r.u8() != 0;
    // The result travels as a 32-bit word and only its low 16 bits are kept: 0x10005 would come
    // back as 5.
    v.result = static_cast<std::uint16_t>(r.u32());
    v.reason = r.text();
    return v;
}

void writeSnapshot(MessageWriter& w, const DriverSnapshot& s) {
    // The pid is sent as its unsigned bit pattern and cast back by readSnapshot, so -1 travels as
    // 4294967295 and returns as -1.
    w.u32(s.status).u8(s.agentConnected).u32(static_cast<std::uint32_t>(s.agentPid)).u32(s.agentWindow);
    w.u8(s.kernelEnabled).u8(s.autoDecrypt).u8(s.autoEncrypt).u8(s.inputEnabled).u8(s.daemonRunning);
    w.u8(s.protectionEnabled).u8(s.scanRunning).u8(s.bootLockPresent);
    w.u32(s.delaySeconds).u32(s.config).u32(s.activity).u32(s.reloadGeneration);
    w.u32(static_cast<std::uint32_t>(s.folders.size()));
    for (const auto& [first, second] : s.folders) w.text(first).text(second);
    w.u32(static_cast<std::uint32_t>(s.files.size()));
    for (const auto& f : s.files)
        w.text(f.path).u32(static_cast<std::uint32_t>(f.openCount)).u8(f.pending).u8(f.encrypting);
    // The queued and waiting numbers go without a count. Both sides walk the container as
    // DriverSnapshot declares it, so changing its length changes the layout of the message.
    for (auto q : s.queued) w.u32(q);
    for (auto q : s.waiting) w.u32(q);
    w.u32(s.withAgent);
    w.u32(static_cast<std::uint32_t>(s.neverDecrypt.size()));
    for (const auto& p : s.neverDecrypt) w.text(p);
    w.u32(static_cast<std::uint32_t>(s.overrides.size()));
    for (const auto& o : s.overrides)
        w.u32(static_cast<std::uint32_t>(o.pid)).text(o.path).u32(static_cast<std::uint32_t>(o.depth));
    w.text(s.eventSources);
    w.u32(static_cast<std::uint32_t>(s.stranded.size()));
    for (const auto& p : s.stranded) w.text(p);
    w.u32(static_cast<std::uint32_t>(s.watched.size()));
    for (const auto& p : s.watched) w.text(p);
}

DriverSnapshot readSnapshot(MessageReader& r) {
    DriverSnapshot s;
    s.status = r.u32();
    s.agentConnected = r.u8() != 0;
    s.agentPid = static_cast<pid_t>(r.u32());
    s.agentWindow = r.u32();
    s.kernelEnabled = r.u8() != 0;
    s.autoDecrypt = r.u8() != 0;
    s.autoEncrypt = r.u8() != 0;
    s.inputEnabled = r.u8() != 0;
    s.daemonRunning = r.u8() != 0;
    s.protectionEnabled = r.u8() != 0;
    s.scanRunning = r.u8() != 0;
    s.bootLockPresent = r.u8() != 0;
    s.delaySeconds = r.u32();
    s.config = r.u32();
    s.activity = r.u32();
    s.reloadGeneration = r.u32();
    // The count comes from the message, so ok() is tested before each entry: a huge count stops
    // soon after the bytes run out. With a count of 3 and bytes for one entry, the second read
    // fails, its incomplete entry is still added, and the loop ends with two. The caller must
    // therefore discard the snapshot when the reader has failed.
    for (std::uint32_t n = r.u32(); n > 0 && r.ok(); --n) {
        // Two named values fix the order of the reads; as two arguments of one call they could be
        // evaluated in either order and swap the pair.
        std::string first = r.text();
        std::string second = r.text();
        s.folders.emplace_back(std::move(first), std::move(second));
    }
    for (std::uint32_t n = r.u32(); n > 0 && r.ok(); --n) {
        PendingFileInfo f;
        f.path = r.text();
        f.openCount = static_cast<int>(r.u32());
        f.pending = r.u8() != 0;
        f.encrypting = r.u8() != 0;
        s.files.push_back(std::move(f));
    }
    // These loops fill the elements a fresh snapshot already has, and add none.
    for (auto& q : s.queued) q = r.u32();
    for (auto& q : s.waiting) q = r.u32();
    s.withAgent = r.u32();
    for (std::uint32_t n = r.u32(); n > 0 && r.ok(); --n) s.neverDecrypt.push_back(r.text());
    for (std::uint32_t n = r.u32(); n > 0 && r.ok(); --n) {
        FileOverrideInfo o;
        o.pid = static_cast<pid_t>(r.u32());
        o.path = r.text();
        o.depth = static_cast<int>(r.u32());
        s.overrides.push_back(std::move(o));
    }
    s.eventSources = r.text();
    for (std::uint32_t n = r.u32(); n > 0 && r.ok(); --n) s.stranded.push_back(r.text());
    for (std::uint32_t n = r.u32(); n > 0 && r.ok(); --n) s.watched.push_back(r.text());
    return s;
}

void writePosts(MessageWriter& w, const std::vector<WindowPost>& posts) {
    w.u32(static_cast<std::uint32_t>(posts.size()));
    for (const auto& p : posts) w.u32(p.window).u32(p.message).u32(p.wParam).u32(p.lParam);
}

std::vector<WindowPost> readPosts(MessageReader& r) {
    std::vector<WindowPost> posts;
    for (std::uint32_t n = r.u32(); n > 0 && r.ok(); --n) {
        WindowPost p;
        p.window = r.u32();
        p.message = r.u32();
        p.wParam = r.u32();
        p.lParam = r.u32();
        posts.push_back(p);
    }
    return posts;
}

void writeStreamQuestion(MessageWriter& w, const StreamQuestion& q) {
    // inputLength is a word of its own and is not taken from the size of data.
    // ControlServer::answer puts the decoded question to fitsStreamMessage before the core gets
    // it.
    w.u32(q.code).bytes(q.label).bytes(q.data).u32(q.inputLength).u32(q.outputRoom);
}

StreamQuestion readStreamQuestion(MessageReader& r) {
    StreamQuestion q;
    q.code = r.u32();
    q.label = r.bytes();
    q.data = r.bytes();
    q.inputLength = r.u32();
    q.outputRoom = r.u32();
    return q;
}

// All four fields are written even when answered is false, so the reader needs no branch.
void writeStreamOutcome(MessageWriter& w, const StreamOutcome& o) {
    w.u8(o.answered).u32(o.result).bytes(o.output).bytes(o.label);
}

StreamOutcome readStreamOutcome(MessageReader& r) {
    StreamOutcome o;
    o.answered = r.u8() != 0;
    o.result = static_cast<std::uint16_t>(r.u32());
    o.output = r.bytes();
    o.label = r.bytes();
    return o;
}

}  // namespace osv::driver
