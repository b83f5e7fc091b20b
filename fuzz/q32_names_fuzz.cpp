// The core path library's name functions on paths from outside (file names
// in requests, lists, typed paths). Inputs sit in buffers of exactly the size
// the callers have (260 for a path a function changes in place, 261 for one
// it only reads), outputs in buffers of exactly their room: the functions may
// read and write only inside them. The parts they cut out put the path back
// together.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/q32/q32krnld.h"

namespace {

constexpr std::size_t kInputField = Q32_MAX_PATH + 1;

// The text in a buffer of `size` bytes, zero-filled after it; a text of the
// buffer's size or longer fills it without a terminating zero.
std::vector<char> field(const std::string& text, std::size_t size) {
    std::vector<char> b(size, '\0');
    std::memcpy(b.data(), text.data(), std::min(text.size(), size));
    return b;
}

std::string textOf(const std::vector<char>& b) {
    return std::string(b.data(), strnlen(b.data(), b.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const int room = in.ConsumeIntegralInRange(-1, 300);
    std::string name = in.ConsumeRandomLengthString(300);
    std::string path = in.ConsumeRemainingBytesAsString();

    const std::vector<char> input = field(path, kInputField);
    const bool readable = strnlen(input.data(), input.size()) < input.size();
    const std::string p = textOf(input);

    std::vector<char> folder(Q32_MAX_PATH), file(Q32_MAX_PATH), ext(Q32_MAX_PATH), wild(256);
    std::vector<char> extRoom(room > 0 ? static_cast<std::size_t>(room) : 0);
    const int gotFolder = NameReturnPath(input.data(), folder.data());
    const int gotFile = NameReturnFileEx(input.data(), file.data());
    const int gotExt = NameReturnExtension(input.data(), ext.data());
    const int gotExtRoom =
        NameReturnExtensionEx(input.data(), extRoom.empty() ? nullptr : extRoom.data(), room);
    const int gotWild = NameUnWildcard(input.data(), wild.data());
    if (!readable) OSV_FUZZ_CHECK(!gotFolder && !gotFile && !gotExt && !gotExtRoom && !gotWild);

    // Outputs are zero-terminated inside their room; a failed one is empty.
    for (const auto* b : {&folder, &file, &ext, &wild})
        OSV_FUZZ_CHECK(strnlen(b->data(), b->size()) < b->size());
    if (gotWild) {
        // One plain name: no wildcard left, and what is left of the last
        // component, in its order.
        const std::string w = textOf(wild);
        const std::string last = p.substr(p.rfind('/') == std::string::npos ? 0 : p.rfind('/') + 1);
        OSV_FUZZ_CHECK(!w.empty() && w.find_first_of("*?") == std::string::npos);
        std::size_t at = 0;
        for (char c : w) {
            at = last.find(c, at);
            OSV_FUZZ_CHECK(at != std::string::npos);
            ++at;
        }
    }
    if (gotExtRoom) OSV_FUZZ_CHECK(gotExt && textOf(extRoom) == textOf(ext));

    if (gotFile) {
        // The file name is where the path ends; the folder where it starts.
        const std::string f = textOf(file);
        OSV_FUZZ_CHECK(f.find('/') == std::string::npos && p.size() >= f.size() &&
                       p.compare(p.size() - f.size(), f.size(), f) == 0);
    }
    if (gotFolder) OSV_FUZZ_CHECK(p.compare(0, std::strlen(folder.data()), folder.data()) == 0);

    // The extension and the rest of the name make the name again.
    if (gotExt) {
        std::vector<char> stripped = field(path, Q32_MAX_PATH);
        if (NameStripExtension(stripped.data())) {
            const std::string e = textOf(ext), s = textOf(stripped);
            OSV_FUZZ_CHECK(s == p || s + "." + e == p);
        }
    }

    // Folder and file joined again give the path, when it has no doubled
    // separators to lose.
    if (gotFolder && gotFile && p.find("//") == std::string::npos) {
        std::vector<char> joined = folder;
        if (NameAppendFile(joined.data(), file.data()))
            OSV_FUZZ_CHECK(textOf(joined) == p);
        else
            OSV_FUZZ_CHECK(p.size() + 1 > Q32_MAX_PATH);
    }

    // Appending any name to the path in place: exactly one '/' between them,
    // or refused with the path left as it was.
    {
        std::vector<char> target = field(path, Q32_MAX_PATH);
        const std::vector<char> nameField = field(name, kInputField);
        const std::string before = textOf(target), n = textOf(nameField);
        if (NameAppendFile(target.data(), nameField.data())) {
            std::string tail = n;
            tail.erase(0, tail.find_first_not_of('/') == std::string::npos ? tail.size()
                                                                           : tail.find_first_not_of('/'));
            const std::string expected =
                before.empty() || before.back() == '/' ? before + tail : before + "/" + tail;
            OSV_FUZZ_CHECK(textOf(target) == expected);
        } else {
            OSV_FUZZ_CHECK(textOf(target) == before);
        }
    }
    return 0;
}
