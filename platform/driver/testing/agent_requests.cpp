/*
 * Plays the agent's half of a queue: take() fetches a record through the queue's ready call and
 * decodes it, answer() encodes it again and passes it to the completion call.
 */
#include "platform/driver/testing/agent_requests.h"

#include <gtest/gtest.h>

namespace osv::driver::testing {

FileRequest take(DriverClient& agent, const FileQueue& q) {
    std::uint8_t record[kFileRequestSize] = {};
    EXPECT_EQ((agent.*q.ready)(record, sizeof record), kSkOk);
    return *FileRequest::decode(record, sizeof record);
}

// The request is a copy, so setting the status leaves the caller's own request as it was taken.
void answer(DriverClient& agent, const FileQueue& q, FileRequest request, std::uint16_t status) {
    request.status = status;
    Bytes b = request.encode();
    EXPECT_EQ((agent.*q.complete)(b.data(), static_cast<std::uint32_t>(b.size())), kSkOk);
}

Bytes folderRecord(const std::string& first, const std::string& second) {
    FolderRecord f;
    f.firstPath = first;
    f.secondPath = second;
    return f.encode();
}

}  // namespace osv::driver::testing
