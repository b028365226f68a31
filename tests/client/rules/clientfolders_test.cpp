// The program folder the window reads its language files from: without trailing '/'s, so
// that "config/..." joins to one path, and never empty.
#include <gtest/gtest.h>

#include "client/rules/clientfolders.h"

namespace clientfolders_test {

TEST(ClientFolders, ProgramFolderForms) {
    struct Case {
        const char* given;
        const char* program;
    } cases[] = {
        {"/opt/norvo", "/opt/norvo"},
        {"/opt/norvo/", "/opt/norvo"},
        {"/opt/norvo//", "/opt/norvo"},
        {"/", "/"},
        {"//", "/"},
        {"", "."},
        {"bin/", "bin"},
    };
    for (const Case& c : cases) {
        norvoc::ClientFolders f;
        f.setProgram(c.given);
        EXPECT_EQ(f.program, c.program) << '"' << c.given << '"';
    }
}

}  // namespace clientfolders_test
