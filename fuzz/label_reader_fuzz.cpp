// A label as anyone may put it at the start of a file: the whole input is
// the file (or, for the memory reader, a buffer exactly as long).
//
// What must hold: both readers stay inside the bytes and refuse with a label
// code (2, 7, 15, 16 or 37), never with another; a file whose header carries
// the label text gets the memory reader's answer; what the file reader
// accepts the memory reader accepts. A label read far enough to be checked,
// signed again by the current user, is written at its own length (never
// shorter than it was), zero after part B, and reads back with the same
// members and the same entries.
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/win/testing/temp_root.h"
#include "security-library/core/status.h"
#include "security-library/kernel/tests/support/test_workstation.h"
#include "security-library/protection/label.h"

using namespace osv::kvx;
using namespace osv::kvx::testing;

namespace {

struct Setup {
    Setup() : ws(std::make_unique<TestWorkstation>()) {
        ws->installSigner();
        path = (root.dir() / "label.bin").string();
    }
    osv::testing::TempRoot root;
    std::unique_ptr<TestWorkstation> ws;
    std::string path;
};

Setup& setup() {
    static Setup s;
    return s;
}

template <class F>
std::pair<int, int> outcome(F&& f) {
    try {
        f();
        return {0, 0};
    } catch (const CKVXException& e) {
        return {e.code, e.reason};
    }
}

bool labelCode(int code) {
    return code == 0 || code == kValidate || code == kBadArea || code == kNoLabel || code == kBadSignature ||
           code == kLabelUs;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 70000) return 0;
    Setup& s = setup();
    CKVXKernel& kernel = s.ws->kernel();

    // Exactly `size` bytes on the heap, so that a read past them shows.
    std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[size ? size : 1]);
    if (size) std::memcpy(exact.get(), data, size);
    CKVXLABEL fromBuffer;
    const auto buffered = outcome([&] { fromBuffer.ReadFromBuffer(kernel, exact.get(), size); });
    OSV_FUZZ_CHECK(labelCode(buffered.first));

    {
        std::ofstream out(s.path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    CKVXLABEL fromFile;
    const auto filed = outcome([&] { fromFile.Read(kernel, s.path); });
    OSV_FUZZ_CHECK(labelCode(filed.first));
    if (filed.first == 0) OSV_FUZZ_CHECK(buffered.first == 0);
    if (size >= label::kHeaderSize) {
        const char* text = reinterpret_cast<const char*>(data + label::kTextAt);
        if (std::string(text, strnlen(text, label::kTextSize)) == CKVXLABEL().SignatureText.Get())
            OSV_FUZZ_CHECK(filed == buffered);
    }

    // Read as far as the signature: sign it again and read it back.
    if (buffered.first != 0 && buffered.first != kBadSignature) return 0;
    const std::uint32_t readLength = fromBuffer.LabelLength;
    const std::size_t entries = fromBuffer.AccessList.Size();
    std::vector<std::uint8_t> image;
    const auto written = outcome([&] { image = fromBuffer.WriteToBuffer(kernel); });
    OSV_FUZZ_CHECK(written.first == 0);
    OSV_FUZZ_CHECK(image.size() == fromBuffer.LabelLength && fromBuffer.LabelLength >= readLength);
    const std::size_t partBEnd = label::kHeaderSize + fromBuffer.PartALength + fromBuffer.PartBLength;
    for (std::size_t i = partBEnd; i < image.size(); ++i) OSV_FUZZ_CHECK(image[i] == 0);
    OSV_FUZZ_CHECK(fromBuffer.AccessList.Size() == entries);

    CKVXLABEL again;
    OSV_FUZZ_CHECK(outcome([&] { again.ReadFromBuffer(kernel, image.data(), image.size()); }) ==
                   std::make_pair(0, 0));
    std::uint8_t first[label::kHeaderSize], second[label::kHeaderSize];
    fromBuffer.BuildHeader(first);
    again.BuildHeader(second);
    OSV_FUZZ_CHECK(std::memcmp(first, second, sizeof first) == 0);
    OSV_FUZZ_CHECK(again.AccessList.PartB() == fromBuffer.AccessList.PartB());
    return 0;
}
