// The builder's string table.
#include "unlock-disk-builder/strings.h"

#include "platform/win/string_table.h"

extern const char tobrinelStringsText[];
extern const std::size_t tobrinelStringsTextSize;

namespace osv::tobrinel {

std::string loadString(std::uint32_t id) {
    // Built on the first call and kept for all later ones, so the text is parsed once.
    static const win::StringTable table(std::string_view(tobrinelStringsText, tobrinelStringsTextSize));
    return table.load(id);
}

std::string formatText(std::string_view format, std::initializer_list<std::string_view> args) {
    std::string out;
    auto arg = args.begin();
    for (std::size_t i = 0; i < format.size(); ++i) {
        // A '%' at the very end has nothing after it to form a placeholder and is copied as it is.
        if (format[i] != '%' || i + 1 == format.size()) {
            out.push_back(format[i]);
            continue;
        }
        std::size_t j = i + 1;
        if (format[j] == '%') {
            out.push_back('%');
            i = j;
            continue;
        }
        if (format[j] == 'l') ++j;
        // The bound is checked again because skipping the 'l' may have reached the end, as in
        // "%l". The letter only marks the place, since arguments are already text: "%s of %d%%"
        // with "1" and "2" gives "1 of 2%".
        if (j < format.size() && std::string_view("scdiu").find(format[j]) != std::string_view::npos) {
            if (arg != args.end()) out.append(*arg++);
            i = j;
            continue;
        }
        // An unknown placeholder keeps its '%', and the following characters are copied by the
        // next rounds, so "%x" stays "%x".
        out.push_back('%');
    }
    return out;
}

std::string formatString(std::uint32_t id, std::initializer_list<std::string_view> args) {
    return formatText(loadString(id), args);
}

}  // namespace osv::tobrinel
