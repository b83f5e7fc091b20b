#pragma once
#include <cstdint>

#include "platform/win/string_table.h"

namespace osv::trelmark {

// The library's texts.
const win::StringTable& libraryStrings();

constexpr std::uint32_t kErrorCaption = 600;
constexpr std::uint32_t kWriteErrorText = 601;
constexpr std::uint32_t kMutexErrorText = 602;

// Tells the user about a failure of the audit log (caption 600, an OK
// button). Never called while a mutex of the library is held.
void showAuditError(std::uint32_t textId);

}  // namespace osv::trelmark
