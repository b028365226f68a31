// The log line of a toolkit assertion names its file, line, function, condition and message.
#include <gtest/gtest.h>

#include "foundations/assertline.h"

namespace {

TEST(AssertionLine, NamesFileLineFunctionConditionAndMessage) {
    EXPECT_EQ(assertionLogLine("./src/common/image.cpp", 1959, "SetType", "IsOk()",
                               "must create the image before setting its type"),
              "Toolkit assertion failed at ./src/common/image.cpp:1959 in SetType: IsOk() (must "
              "create the image before setting its type); going on");
    EXPECT_EQ(assertionLogLine("a.cpp", 7, "", "x > 0", ""),
              "Toolkit assertion failed at a.cpp:7: x > 0; going on");
}

}  // namespace
