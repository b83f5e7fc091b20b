#pragma once
// The builder's windows other than message boxes, as one interface: the
// program binds it to its dialogs, tests script it. It is polled wherever the
// builder lets pending messages through, so a cancel reaches every loop.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/win/files.h"

namespace osv::tobrinel {

// Dialog 194: an existing file about to be replaced.
enum class ReplaceAnswer { Yes, YesToAll, No, Cancel };
struct ReplaceFiles {
    std::string existingName;
    std::uint64_t existingSize = 0;
    win::FileTime existingTime = 0;
    std::string newName;
    std::uint64_t newSize = 0;
    win::FileTime newTime = 0;
};

// Message 1152 with the buttons Retry, Skip and Go Back.
enum class FolderFullAnswer { Retry, Skip, GoBack };

class BuildUi {
  public:
    virtual ~BuildUi() = default;

    virtual ReplaceAnswer askReplace(const ReplaceFiles& files) = 0;
    virtual FolderFullAnswer askFolderFull(const std::string& text) = 0;
    // The folder picker ("Select a Folder"), starting in `start`; nullopt
    // when the user cancels it.
    virtual std::optional<std::string> pickFolder(const std::string& start) = 0;

    // Progress dialog 174. Lines: 0 the "From ... to ..." line, 1 the
    // description (or the drive while formatting).
    virtual void progressOpen(bool minimised) = 0;
    virtual void progressClose() = 0;
    virtual void progressTitle(const std::string& title) = 0;
    virtual void progressStatus(int line, const std::string& text) = 0;
    virtual void progressRange(std::uint32_t maximum) = 0;
    virtual void progressSet(std::uint32_t position) = 0;
    virtual void progressStep(std::uint32_t delta) = 0;
    // Lets pending messages through; true once the user has confirmed a
    // cancel (the question 1028 belongs to the dialog).
    virtual bool pollCancel() = 0;
    // The window message boxes belong to.
    virtual std::uint32_t owner() const { return 0; }
};

}  // namespace osv::tobrinel
