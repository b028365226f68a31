// The check that a desktop program logs the toolkit's assertions and goes on, shared by the
// tests of both programs.
#pragma once

#include <gtest/gtest.h>
#include <wx/image.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/gui/toolkit.h"

namespace norvo_test::gui {

// Makes the toolkit assert twice, once on the main thread and once on another, under the
// program's handler (put in place by install), and checks what a user is told: two lines of
// the program's log (read by lines) with the file, the function, the condition and the
// message, and no dialog. The handler that was in place before is put back.
inline void expectToolkitAssertionsLogged(wxAssertHandler_t (*install)(),
                                          const std::function<std::vector<std::string>()>& lines) {
    const wxAssertHandler_t previous = install();
    DialogAnswers answers;
    // Both checks sit in the toolkit's library, which keeps its assertions on.
    EXPECT_EQ(wxImage().GetWidth(), 0);
    int height = -1;
    std::thread([&] { height = wxImage().GetHeight(); }).join();
    EXPECT_EQ(height, 0);
    const auto assertions = [&] {
        std::vector<std::string> found;
        for (const std::string& l : lines())
            if (l.rfind("Toolkit assertion failed at ", 0) == 0) found.push_back(l);
        return found;
    };
    EXPECT_TRUE(runEventsUntil([&] { return assertions().size() == 2; }, 3000));
    wxSetAssertHandler(previous);
    const std::vector<std::string> logged = assertions();
    ASSERT_EQ(logged.size(), 2u);
    for (const char* function : {"GetWidth", "GetHeight"}) {
        SCOPED_TRACE(function);
        const std::string* line = nullptr;
        for (const std::string& l : logged)
            if (l.find(std::string(" in ") + function + ": ") != std::string::npos) line = &l;
        ASSERT_NE(line, nullptr);
        EXPECT_NE(line->find("image.cpp:"), std::string::npos) << *line;
        EXPECT_NE(line->find(": \"IsOk()\" (invalid image); going on"), std::string::npos) << *line;
    }
    EXPECT_TRUE(answers.seen().empty());
}

}  // namespace norvo_test::gui
