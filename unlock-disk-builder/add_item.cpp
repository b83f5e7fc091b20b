// Adding an item by path.
#include "unlock-disk-builder/add_item.h"

#include <sys/stat.h>

#include "platform/win/text.h"
#include "unlock-disk-builder/path_resolver.h"

namespace osv::tobrinel {

std::uint32_t addItem(ItemTable& items, std::string_view path, std::uint32_t flags) {
    UnlockItem item;
    item.flags = flags;
    std::string name(fileNamePart(path));
    item.description = cutDescription(name);
    item.destination = name;
    item.helpId = addedItemHelpId(name);
    std::optional<std::string> found;
    struct stat st {};
    std::string given(path);
    // A folder fails S_ISREG and goes to the resolver like a bare name.
    if (!given.empty() && given.front() == '/' && ::stat(given.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        found = given;
    else
        found = resolveItemPath(path);
    if (found && found->size() <= kPathMax && name.size() <= kPathMax) {
        item.source = *found;
        // The name as found replaces the one taken from `path`; description and help topic keep
        // the given one.
        item.destination = std::string(fileNamePart(*found));
        item.size = fileLength(*found).value_or(0);
    } else {
        // The item is still appended, so the caller gets an id either way; the destination
        // survives unless the name itself is too long.
        item.source.clear();
        if (name.size() > kPathMax) item.destination.clear();
        item.flags |= kItemUnavailable;
    }
    // Has to precede roundUp, so that the rounded size also starts from 0.
    if (win::equalsNoCase(name, "MSDOS.SYS")) item.size = 0;
    item.roundedSize = items.roundUp(item.size);
    return items.append(std::move(item));
}

}  // namespace osv::tobrinel
