/*
 * Turns a program's file name into a path under the folder recorded in the registry, and starts it
 * from there or not at all.
 */
#include "control-center/product_path.h"

#include "platform/win/process.h"
#include "platform/win/registry.h"

namespace osv::mirka {

std::optional<std::filesystem::path> BuildProductPath(std::string_view fileName) {
    const auto key = win::Registry::open(win::RegRoot::LocalMachine, "SOFTWARE\\Quenlark\\Ostrival");
    if (!key) return std::nullopt;
    std::optional<std::string> dir = key->readString("Directory");
    // Joining an empty folder would give back the bare name. The longest folder accepted is 255
    // bytes.
    if (!dir || dir->empty() || dir->size() >= 256) return std::nullopt;
    return std::filesystem::path(*dir) / std::filesystem::path(std::string(fileName));
}

bool startProductProgram(std::string_view fileName) {
    const auto path = BuildProductPath(fileName);
    if (!path) return false;
    // An absolute path: the program is taken from the product folder only.
    return win::startProgram(path->string()).has_value();
}

}  // namespace osv::mirka
