// Rules on a work slot that the engine's protocol code shares: its last error, its stop
// request, and the size thresholds of single and joint transfers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "client/engine/qornclient.h"
#include "client/engine/results.h"

namespace slotstate {

// Records text as the slot's last error (cut to the slot's buffer).
inline void setError(ZR_QornClient_Slot* slot, const char* text) {
    std::snprintf(slot->errorText, sizeof slot->errorText, "%s", text);
}

// Whether the slot was told to stop or abort its work.
inline bool stopping(const ZR_QornClient_Slot* s) {
    return s->abort || s->stop;
}

// Whether the slot may start a task's work: kSlotUsable, or kNotActive, kNeedLogin or
// kSessionBroken. With stopBreaks a slot told to stop counts as broken. The slot's error text
// stays as it is: a walk that finds the slot broken keeps the text of the step that broke it.
inline int slotCondition(const ZR_QornClient_Slot* s, bool stopBreaks = false) {
    if (!s->loggedIn) return engine_result::kNotActive;
    if (!s->sessionUsable) return engine_result::kNeedLogin;
    if (s->broken || (stopBreaks && stopping(s))) return engine_result::kSessionBroken;
    return engine_result::kSlotUsable;
}

// The slot's condition as slotCondition gives it, with the slot's error text set to what the
// condition means when the slot may not start.
inline int slotUsable(ZR_QornClient_Slot* s, bool stopBreaks = false) {
    const int condition = slotCondition(s, stopBreaks);
    switch (condition) {
    case engine_result::kNotActive: setError(s, "Not active"); break;
    case engine_result::kNeedLogin: setError(s, "Need login"); break;
    case engine_result::kSessionBroken: setError(s, "Session breaked"); break;
    default: break;
    }
    return condition;
}

// A partial file is continued only when the local part exceeds 1 MiB and the remote file 2 MiB.
inline constexpr int64_t kResumeMinLocal = 1048576;
inline constexpr int64_t kResumeMinRemote = 2097152;
// Files of 64 MiB or more go through the slot's disk thread when that option is on.
inline constexpr int64_t kDiskThreadMinSize = 64ll << 20;
// The leading characters of a tail check value that must match for a continue.
inline constexpr size_t kDigestCompare = 60;

}  // namespace slotstate
