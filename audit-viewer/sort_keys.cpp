/*
 * Reduces dates, texts and codes to integers whose order matches the order of what they stand for.
 * A moment's key depends on that moment alone, whereas a text's rank holds only within the set it
 * was computed from. Activity and status ranks come from the display texts, so they follow the
 * wording and not the numeric codes.
 */
#include "audit-viewer/sort_keys.h"

#include <algorithm>
#include <chrono>
#include <numeric>
#include <string>

#include "audit-viewer/activity_text.h"
#include "platform/win/text.h"

namespace osv::tesslor {

namespace {

namespace chr = std::chrono;

constexpr int kBaseYear = 1900;
// Year bytes 199 to 255 count as no date, which gives them day 0 in momentKey.
constexpr int kLastYear = 2098;
// Seconds of a day as the time bytes give them, at most 255 h 255 min 255 s.
constexpr int kSecondBits = 20;

bool isValidDate(const DATE_REC& d) {
    if (kBaseYear + d.year > kLastYear || d.month < 1 || d.month > 12) return false;
    return d.day >= 1 && d.day <= DateDaysInMonth(d.year, d.month);
}

// Folds like compareNoCase: each character by its simple upper-case mapping,
// bytes that are not UTF-8 as they are. ASCII texts take the short way.
void appendFolded(std::string& out, std::string_view text) {
    bool ascii = true;
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
            break;
        }
    if (!ascii) {
        out += win::toUpper(text);
        return;
    }
    for (char c : text) out.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
}

}  // namespace

std::uint64_t momentKey(const DATE_REC& date, const TIME_REC& time) {
    std::uint64_t day = 0;
    if (isValidDate(date)) {
        const chr::sys_days d =
            chr::year{kBaseYear + date.year} / chr::month{date.month} / chr::day{date.day};
        const chr::sys_days base = chr::year{kBaseYear} / chr::January / chr::day{1};
        // Adding 1 keeps 0 free for invalid dates, so 1 January 1900 is day 1 and sorts after
        // them.
        day = static_cast<std::uint64_t>((d - base).count()) + 1;
    }
    // At most 933555, below 2 to the 20th, so the seconds never reach the day bits. Day 2 at
    // 00:01:00 gives 2097152 + 60 = 2097212.
    const std::uint64_t seconds = time.hour * 3600u + time.minute * 60u + time.second;
    return day << kSecondBits | seconds;
}

// Folds each text once into a shared buffer, sorts indexes by the folded slices, then numbers the
// distinct texts without gaps. For "b", "A", "a" the buffer is "BAA" and the ranks are 1, 0, 0.
std::vector<std::uint32_t> foldedRanks(std::size_t count,
                                       const std::function<std::string_view(std::size_t)>& text) {
    std::string folded;
    // One entry more than there are texts, so that the last slice has an end as well.
    std::vector<std::size_t> start(count + 1);
    for (std::size_t i = 0; i < count; ++i) {
        start[i] = folded.size();
        appendFolded(folded, text(i));
    }
    start[count] = folded.size();
    auto foldedAt = [&](std::uint32_t i) {
        return std::string_view(folded).substr(start[i], start[i + 1] - start[i]);
    };
    std::vector<std::uint32_t> order(count);
    std::iota(order.begin(), order.end(), 0u);
    std::sort(order.begin(), order.end(),
              [&](std::uint32_t a, std::uint32_t b) { return foldedAt(a) < foldedAt(b); });
    std::vector<std::uint32_t> rank(count);
    std::uint32_t r = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0 && foldedAt(order[i]) != foldedAt(order[i - 1])) ++r;
        rank[order[i]] = r;
    }
    return rank;
}

std::vector<std::uint32_t> activityRanks() {
    std::vector<std::string> texts(256);
    for (int code = 0; code < 256; ++code) ActivityText(code, texts[code]);
    std::vector<std::uint32_t> rank(256);
    // The rank is the number of strictly smaller texts, so equal texts share one and leave a gap
    // after it: x, x, y rank 0, 0, 2.
    for (int code = 0; code < 256; ++code)
        rank[code] = static_cast<std::uint32_t>(
            std::count_if(texts.begin(), texts.end(), [&](const std::string& t) { return t < texts[code]; }));
    return rank;
}

std::uint32_t statusRank(std::int32_t success) {
    std::string ok, failed, mine;
    StatusText(1, ok);
    StatusText(0, failed);
    StatusText(success, mine);
    // The flag's text is set against that of the opposite outcome, and any nonzero flag counts as
    // success here. Equal texts give 0.
    const std::string& other = success ? failed : ok;
    return mine > other ? 1 : 0;
}

}  // namespace osv::tesslor
