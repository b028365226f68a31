// The table of the engine's named results: what the window shows and what the logs carry.
#include "client/engine/results.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace engine_result;

// Rows are compared only with later rows of their own table, so a code may come back under another
// operation: -3 has different words for kConnect and kLogin below.
TEST(EngineResults, EachCodeHasOneMeaningPerOperation) {
    for (const Table& t : kTables) {
        for (size_t i = 0; i < t.count; ++i) {
            SCOPED_TRACE(t.rows[i].name);
            EXPECT_NE(std::string(t.rows[i].words), "");
            for (size_t j = i + 1; j < t.count; ++j)
                EXPECT_NE(t.rows[i].code, t.rows[j].code) << t.rows[j].name;
        }
    }
}

// The values are written out as literals, so renumbering a constant fails here instead of quietly
// changing what a logged number means.
TEST(EngineResults, CodesKeepTheValuesTheLogsShow) {
    struct Case {
        int named, value;
    };
    const Case cases[] = {
        {kStopped, -111},
        {kNoFinalReply, -555},
        {kDataCommandRefused, -61},
        {kResumeReplyStyle, -1000},
        {kCommandSessionBroken, -10011},
        {kDataAbortLost, -321},
        {kNotActive, -1},
        {kNeedLogin, -2},
        {kSessionBroken, -3},
        {kNoSlot, -10000},
    };
    for (const Case& c : cases) EXPECT_EQ(c.named, c.value);
}

TEST(EngineResults, WordsDependOnTheOperation) {
    EXPECT_STREQ(wordsOf(Operation::kConnect, -3), "the socket could not be made");
    EXPECT_STREQ(
        wordsOf(Operation::kLogin, -3),
        "the service could not be reached: wrong address or port, or the service is not running");
    // The window's slot table knows only the conditions it explains in words.
    EXPECT_EQ(wordsOf(Operation::kSlot, kNotActive), nullptr);
    // A code without words for the operation falls back to its number alone; a known one puts its
    // words first. wordsOf answers nullptr in such a case, so check its result before using it as
    // text.
    EXPECT_EQ(describe(Operation::kSlot, -7), "error code (-7)");
    EXPECT_EQ(describe(Operation::kSlot, kStopped),
              "stopped by the user or by a disconnect (-111)");
}

}  // namespace
