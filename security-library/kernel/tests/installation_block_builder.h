/*
 * Lays out a zeroed block of kInstallationBlockSize bytes, fills in defaults that install without
 * further changes, and lets a test overwrite fields at the offsets of installation_block.h. The
 * setters write straight into the one buffer and return the builder, so calls chain and a later
 * write to the same offset wins. Offsets and lengths are taken as given, so a value has to fit its
 * field. The constructor reads the current machine root, so the root a test wants must be in place
 * first.
 */
#pragma once
// A test-side installation block (the 55953 bytes KVXCreateNewKernel takes):
// the defaults of a plain installation into the current machine root, and
// setters for the fields a test changes.
#include <algorithm>
#include <string>
#include <string_view>

#include "platform/win/byte_order.h"
#include "platform/win/machine_root.h"
#include "security-library/kernel/installation_block.h"
#include "security-library/kernel/tests/support/test_workstation.h"
#include "security-library/kernel/ws_config.h"

namespace osv::kvx::testing {

class BlockBuilder {
  public:
    BlockBuilder() : b_(kInstallationBlockSize, 0) {
        const auto& root = win::MachineRoot::current();
        const CKVXWSConfig defaults;
        text(install::kPrimaryName, "Owner");
        text(install::kPassword, "Install-1");
        word(install::kMinLength, defaults.MinLength.Get());
        word(install::kMaxLife, defaults.MaxLife.Get());
        word(install::kMinLife, defaults.MinLife.Get());
        word(install::kHistory, defaults.History.Get());
        word(install::kRights, 0xFF);
        word(install::kKeySize, 400);
        word(install::kIdleMinutes, 10);
        word(install::kAuditing, 1);
        // Message fields lie 256 bytes apart: i = 2 writes "Message 1003" at kMessages + 512.
        for (int i = 0; i < 6; ++i) text(install::kMessages + 256 * i, "Message " + std::to_string(1001 + i));
        text(install::kConsoleDirectory, "/console/databases");
        text(install::kRoot, root.databaseDir().string());
        text(install::kProduct, root.productDir().string() + "/");
    }
    BlockBuilder& text(std::size_t at, std::string_view value) {
        // The field is cleared before the copy, so a shorter or empty value leaves no tail of the
        // default behind.
        std::fill_n(b_.begin() + at, at == install::kPassword ? 256 : 100, 0);
        std::copy(value.begin(), value.end(), b_.begin() + at);
        return *this;
    }
    BlockBuilder& folder(std::size_t at, std::string_view value) {
        std::fill_n(b_.begin() + at, install::kDirectorySize, 0);
        std::copy(value.begin(), value.end(), b_.begin() + at);
        return *this;
    }
    BlockBuilder& word(std::size_t at, std::uint16_t value) {
        win::storeU16(b_.data() + at, value);
        return *this;
    }
    BlockBuilder& slot(std::size_t at, const Bytes& record) {
        // Nothing is cleared here, so bytes beyond a shorter record keep what the block held.
        std::copy(record.begin(), record.end(), b_.begin() + at);
        return *this;
    }
    BlockBuilder& key(std::size_t at, const Bytes& der) {
        std::copy(der.begin(), der.end(), b_.begin() + at);
        return *this;
    }
    Bytes& bytes() { return b_; }

  private:
    Bytes b_;
};

}  // namespace osv::kvx::testing
