#pragma once
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "platform/win/export.h"

namespace osv::win {

// A plug-in library loaded from one given folder. The system names its
// plug-ins as "X.DLL"; here the file is libx.so in that folder, its name
// compared without regard to case. Nothing else is searched: no library path,
// no system folders, no bare-name load, so a plug-in can only come from the
// folder its caller trusts.
class OSV_WIN_API Library {
  public:
    // The library "X.DLL" of `folder` (an extension other than ".DLL" is kept
    // as part of the name, so "X" and "X.DLL" both mean libx.so). nullptr when
    // the name holds a folder part, the file is absent, or it does not load.
    static std::unique_ptr<Library> load(const std::filesystem::path& folder, std::string_view dllName);

    // The address of an export of this library (not of the libraries it
    // depends on). A decorated name "_Name@n" finds "Name"; a plain name is
    // looked up as it is. nullptr when absent.
    void* find(std::string_view name) const;

    template <class F>
    F* function(std::string_view name) const {
        return reinterpret_cast<F*>(find(name));
    }

    // The file that was loaded.
    const std::filesystem::path& path() const { return path_; }

    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

  private:
    Library(void* handle, const void* linkMap, std::filesystem::path path);

    void* handle_;
    const void* linkMap_;  // the loader's record of this object, to tell its symbols from others
    std::filesystem::path path_;
};

// The ELF file name a Windows library name stands for: "HVADB32.DLL" ->
// "libhvadb32.so". Empty when the name cannot name a file of one folder.
OSV_WIN_API std::string libraryFileName(std::string_view dllName);

// "_Name@12" -> "Name"; any other name as it is.
OSV_WIN_API std::string_view undecoratedName(std::string_view name);

}  // namespace osv::win
