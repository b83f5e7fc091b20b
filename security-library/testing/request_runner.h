#pragma once
// Runs a cipher request record the way a caller does: init, one update per
// piece of the input, final, each writing after the last.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "security-library/kvx.h"
#include "security-library/testing/bytes.h"

namespace osv::kvx::testing {

// The three calls of a request (the dispatcher's, or a cipher's own); each
// returns 1 when it succeeds.
struct RequestCalls {
    std::function<int(tdKVXCRYPT*)> init;
    std::function<int(tdKVXCRYPT*)> update;
    std::function<int(tdKVXCRYPT*)> final;
};

struct RequestRun {
    Bytes out;                            // every byte produced, in order
    std::vector<std::uint16_t> produced;  // one entry per update, then the final's
};

// Runs the request over data cut into pieces (the whole input when none are
// given) into a buffer of data.size() + slack bytes. Every call must succeed,
// and the final must leave the record without objects.
inline RequestRun runRequest(tdKVXCRYPT& rq, const RequestCalls& calls, const Bytes& data,
                             std::vector<std::size_t> pieces = {}, std::size_t slack = 200) {
    if (pieces.empty()) pieces.push_back(data.size());
    EXPECT_EQ(calls.init(&rq), 1);
    Bytes buffer(data.size() + slack, 0);
    RequestRun run;
    std::size_t used = 0, at = 0;
    for (std::size_t piece : pieces) {
        rq.input = data.data() + used;
        rq.inputLength = static_cast<std::uint16_t>(piece);
        rq.output = buffer.data() + at;
        rq.outputRoom = static_cast<std::uint16_t>(buffer.size() - at);
        EXPECT_EQ(calls.update(&rq), 1);
        used += piece;
        at += rq.outputProduced;
        run.produced.push_back(rq.outputProduced);
    }
    rq.output = buffer.data() + at;
    rq.outputRoom = static_cast<std::uint16_t>(buffer.size() - at);
    EXPECT_EQ(calls.final(&rq), 1);
    EXPECT_EQ(rq.algorithmObject, nullptr);
    EXPECT_EQ(rq.keyObject, nullptr);
    at += rq.outputProduced;
    run.produced.push_back(rq.outputProduced);
    buffer.resize(at);
    run.out = std::move(buffer);
    return run;
}

}  // namespace osv::kvx::testing
