#pragma once
// The agent's side of the request queues, for tests that play the agent
// through a driver client (in-process or against the real service): take a
// request from a queue as a worker thread does, and hand it back answered.
// Failures are reported to GoogleTest.
#include <cstdint>
#include <string>

#include "platform/driver/records.h"
#include "security-library/driver-client/driver_client.h"

namespace osv::driver::testing {

// The four file queues, by their ready and completion calls.
struct FileQueue {
    int (DriverClient::*ready)(void*, std::uint32_t);
    int (DriverClient::*complete)(const void*, std::uint32_t);
};
inline const FileQueue kEncryptQueue{&DriverClient::readyToEncrypt, &DriverClient::encryptComplete};
inline const FileQueue kDecryptQueue{&DriverClient::readyToDecrypt, &DriverClient::decryptComplete};
inline const FileQueue kAccessQueue{&DriverClient::readyToACL, &DriverClient::aclComplete};
inline const FileQueue kFolderQueue{&DriverClient::readyToSecureDir, &DriverClient::dirComplete};

// Blocks until the queue hands out a request (or the quit record).
FileRequest take(DriverClient& agent, const FileQueue& q);

// Hands the request back with `status` as the result.
void answer(DriverClient& agent, const FileQueue& q, FileRequest request, std::uint16_t status);

// The record that registers a protected folder.
Bytes folderRecord(const std::string& first, const std::string& second = {});

}  // namespace osv::driver::testing
