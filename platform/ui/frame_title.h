#pragma once
// The titles of a multiple-document frame and its document windows.
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/ui/export.h"

namespace osv::ui {

// The frame shows its own title, followed by " - " and the active document's
// title while a document window is active.
OSV_UI_API std::string frameTitle(std::string_view appTitle, std::string_view activeDocumentTitle);

// A document window shows its document's title; when the document has several
// windows, each adds ":n", n counting its windows from 1.
OSV_UI_API std::string childTitle(std::string_view documentTitle, std::size_t windowNumber,
                                  std::size_t windowCount);

// Titles of documents that have no name of their own: the template's base
// name followed by a number counting from 1 for each new document.
class OSV_UI_API UntitledNames {
  public:
    explicit UntitledNames(std::string base) : base_(std::move(base)) {}
    std::string next() { return base_ + std::to_string(++count_); }

  private:
    std::string base_;
    unsigned count_ = 0;
};

}  // namespace osv::ui
