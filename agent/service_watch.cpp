/*
 * A state machine moved one tick at a time: Connected falls to Lost when the agent check fails,
 * and Lost leads back to Connected or on to Ended, which is final.
 */
#include "agent/service_watch.h"

namespace osv::korvid {

void ServiceWatch::tick(Clock::time_point now) {
    if (state_ == State::Ended) return;
    if (state_ == State::Connected) {
        if (calls_.stillAgent()) return;
        state_ = State::Lost;
        // Set once per loss, so failed tries do not extend it.
        deadline_ = now + allowed_;
    }
    switch (calls_.connect()) {
        case ConnectAnswer::Connected:
            state_ = State::Connected;
            calls_.takeUp();
            return;
        case ConnectAnswer::AnotherAgent:
            state_ = State::Ended;
            calls_.giveUp(false);
            return;
        case ConnectAnswer::NoService:
            if (now < deadline_) return;
            state_ = State::Ended;
            calls_.giveUp(true);
            return;
    }
}

}  // namespace osv::korvid
