// The verb table: aliases, lengths and the extended-command switch.
#include <gtest/gtest.h>

#include "service/ftp/commandtable.h"

namespace {

// One verb looked up under one setting of the switch, with the index expected back.
struct VerbCase {
    const char* verb;
    // True turns the extended commands off: CGET gives 120 with false, but 128, like any unknown
    // verb, with true.
    bool noCmdExtend;
    // 128 stands for an unknown verb of three or four letters, such as CWDX, and 129 for a wrong
    // length, such as PW or USERS.
    int index;
};

class VerbTable : public testing::TestWithParam<VerbCase> {};

TEST_P(VerbTable, MapsToItsIndex) {
    EXPECT_EQ(commandIndex(GetParam().verb, GetParam().noCmdExtend), GetParam().index)
        << GetParam().verb;
}

// The index in the case name is the position in this list, not the VerbCase field: CWD and XCWD
// both expect 12, and gtest rejects duplicate names.
INSTANTIATE_TEST_SUITE_P(
    Verbs, VerbTable,
    testing::Values(
        VerbCase{"USER", false, 0}, VerbCase{"CWD", false, 12}, VerbCase{"XCWD", false, 12},
        VerbCase{"CDUP", false, 30}, VerbCase{"XCUP", false, 30}, VerbCase{"RMD", false, 42},
        VerbCase{"XRMD", false, 42}, VerbCase{"EXIT", false, 24}, VerbCase{"QUIT", false, 24},
        VerbCase{"MKY1", false, 34}, VerbCase{"MKEY", false, 34}, VerbCase{"FSLS", false, 67},
        VerbCase{"HINF", false, 76}, VerbCase{"WLLS", false, 91}, VerbCase{"ROOT", false, 78},
        VerbCase{"TFBS", false, 127}, VerbCase{"CCC", false, 11}, VerbCase{"PWD", false, 33},
        // the extended commands and their switch
        VerbCase{"CGET", false, 120}, VerbCase{"CGET", true, 128}, VerbCase{"CLST", true, 128},
        VerbCase{"CPUT", true, 128}, VerbCase{"CLST", false, 119},
        // unknown verbs and wrong lengths
        VerbCase{"ABCD", false, 128}, VerbCase{"CWDX", false, 128}, VerbCase{"PW", false, 129},
        VerbCase{"USERS", false, 129}, VerbCase{"", false, 129}, VerbCase{"CW", false, 129}),
    [](const testing::TestParamInfo<VerbCase>& i) { return "case" + std::to_string(i.index); });

}  // namespace
