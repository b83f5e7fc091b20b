/*
 * Keeps a position inside a 16-bit range together with the text of an edit, and turns that text or
 * an arrow press into a new position. Typed text is only stored by setText(); it becomes the
 * position when answer() or arrow() parses it. Each arrow press therefore starts from the last
 * valid number typed.
 */
#include "platform/ui/up_down_model.h"

#include <algorithm>
#include <charconv>

namespace osv::ui {

namespace {

constexpr int kMin16 = -32768;
constexpr int kMax16 = 32767;

}  // namespace

// The table must never be empty and must start at second 0, because setFirstStep() and stepAfter()
// use its first entry unchecked.
UpDownModel::UpDownModel() : accel_{{0, 1}, {2, 5}, {5, 20}} {}

int UpDownModel::clamp(int v) const {
    return std::clamp(v, lower_, upper_);
}

void UpDownModel::setRange(int lower, int upper) {
    lower = std::clamp(lower, kMin16, kMax16);
    upper = std::clamp(upper, kMin16, kMax16);
    // Swapped bounds are accepted: 50000 and 10 become 32767 and 10, then 10 to 32767. std::clamp
    // requires the lower bound first. The text is left for the caller to reset.
    if (lower > upper) std::swap(lower, upper);
    lower_ = lower;
    upper_ = upper;
    position_ = clamp(position_);
}

void UpDownModel::setPosition(int position) {
    position_ = clamp(position);
    resetText();
}

bool UpDownModel::parse(std::string_view text, int* value) const {
    // Blanks around the number are allowed, a sign is, anything else is not.
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    // std::from_chars takes a minus but no plus, so the plus is removed by hand: " +45 " gives 45,
    // while a lone "+" is empty and fails.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return false;
    long long v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // The whole text must be used up, so "4 5" and "45x" fail, as does a number too large for long
    // long.
    if (ec != std::errc() || end != text.data() + text.size()) return false;
    if (v < lower_ || v > upper_) return false;
    if (value) *value = static_cast<int>(v);
    return true;
}

std::uint32_t UpDownModel::answer() {
    int v = 0;
    bool ok = parse(text_, &v);
    if (ok) position_ = v;
    // Going through 16 bits keeps a negative position out of the high half: -1 gives 0xFFFF. With
    // position 30 and an invalid text the word is 0x1001E.
    std::uint32_t low = static_cast<std::uint16_t>(static_cast<std::int16_t>(position_));
    return low | (ok ? 0u : 0x10000u);
}

bool UpDownModel::textShowsPosition() const {
    int v = 0;
    // Numbers are compared, not characters, so "030" shows position 30.
    return parse(text_, &v) && v == position_;
}

void UpDownModel::resetText() {
    text_ = std::to_string(position_);
}

void UpDownModel::setAccel(std::vector<UpDownAccel> table) {
    // Entries with equal seconds keep their given order, and stepAfter() lets the last of them
    // win.
    std::stable_sort(table.begin(), table.end(),
                     [](const UpDownAccel& a, const UpDownAccel& b) { return a.seconds < b.seconds; });
    if (table.empty() || table.front().seconds != 0) table.insert(table.begin(), {0, 1});
    accel_ = std::move(table);
}

void UpDownModel::setFirstStep(int step) {
    accel_.front().step = step;
}

int UpDownModel::stepAfter(unsigned heldSeconds) const {
    int step = accel_.front().step;
    // The last entry reached decides: with the default table, 3 seconds give step 5.
    for (const auto& a : accel_)
        if (a.seconds <= heldSeconds) step = a.step;
    return step;
}

bool UpDownModel::arrow(bool up, unsigned heldSeconds) {
    answer();  // a valid number typed into the edit is where the arrows start from
    int delta = up ? stepAfter(heldSeconds) : -stepAfter(heldSeconds);
    // The hook sees the full step before any cutting. If it refuses, a typed number taken by
    // answer() still stays the position.
    if (aboutToMove_ && !aboutToMove_(position_, delta)) return false;
    // Read after answer() and the hook, both of which may change the position, so that only the
    // arrow's own move counts as a change.
    int before = position_;
    // The sum is formed in long long so that a huge step cannot overflow int, then cut to 16 bits
    // and to the range: 118 + 5 with an upper bound of 120 gives 120.
    position_ = clamp(
        static_cast<int>(std::clamp<long long>(static_cast<long long>(position_) + delta, kMin16, kMax16)));
    resetText();
    return position_ != before;
}

}  // namespace osv::ui
