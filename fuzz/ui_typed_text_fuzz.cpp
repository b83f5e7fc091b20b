// Text typed or pasted into the dialogs' edit controls: an edit judged against
// a length limit and a character filter, and a number typed into a spin's
// edit. A judged edit never ends over its limit, never keeps a refused
// character, and keeps the old text when it refuses; a typed number is taken
// only when it lies in the range, and the answer word then carries it.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/ui/edit_rules.h"
#include "platform/ui/up_down_model.h"

using namespace osv::ui;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const std::size_t limit = in.ConsumeIntegralInRange<std::size_t>(0, 64);
    const bool asciiOnly = in.ConsumeBool();
    const int lower = in.ConsumeIntegralInRange(-32768, 32767);
    const int upper = in.ConsumeIntegralInRange(lower, 32767);
    const std::string before = in.ConsumeRandomLengthString(80);
    const std::string after = in.ConsumeRemainingBytesAsString();

    EditRules rules;
    rules.maxBytes = limit;
    if (asciiOnly) rules.accepts = isAsciiCharacter;
    const EditDecision d = judgeEdit(rules, before, after);
    if (d.kind == EditDecision::Refused) OSV_FUZZ_CHECK(d.text == before);
    if (d.kind == EditDecision::Accepted) OSV_FUZZ_CHECK(d.text == after);
    if (d.kind != EditDecision::Refused) {
        OSV_FUZZ_CHECK(d.cursor <= d.text.size());
        // What the edit ends with is within the limit unless it only shrank.
        if (limit && d.text.size() > limit) OSV_FUZZ_CHECK(d.text.size() <= before.size());
        if (asciiOnly && d.text != before && d.text.size() > before.size())
            for (std::size_t i = 0; i < d.text.size(); ++i)
                if (static_cast<unsigned char>(d.text[i]) >= 0x80)
                    OSV_FUZZ_CHECK(before.find(d.text.substr(i, 1)) != std::string::npos);
    }

    UpDownModel spin;
    spin.setRange(lower, upper);
    int value = 0;
    if (spin.parse(after, &value)) OSV_FUZZ_CHECK(value >= lower && value <= upper);
    spin.setText(after);
    const std::uint32_t word = spin.answer();
    OSV_FUZZ_CHECK(UpDownModel::answerPosition(word) >= lower && UpDownModel::answerPosition(word) <= upper);
    if (!UpDownModel::answerFailed(word))
        OSV_FUZZ_CHECK(spin.parse(after, &value) && value == UpDownModel::answerPosition(word));
    return 0;
}
