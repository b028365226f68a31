// The embedded resources: every icon of the resource document loads by name in both sizes.
#include <gtest/gtest.h>

#include <wx/filesys.h>

#include "tests/client/mainwindow/client_fixture.h"

namespace {

TEST(ClientResources, EveryIconLoadsInBothSizes) {
    ASSERT_TRUE(clienttest::startClientToolkit());
    for (const char* name : {"norvoc", "folder", "unknown", "movie", "music", "pdf", "self", "pict",
                             "text", "progexe", "success", "failed", "wait", "busy"}) {
        const wxIcon big = wxXmlResource::Get()->LoadIcon(std::string(name) + ".ico");
        const wxIcon small = wxXmlResource::Get()->LoadIcon(std::string(name) + "16.ico");
        ASSERT_TRUE(big.IsOk()) << name;
        ASSERT_TRUE(small.IsOk()) << name;
        EXPECT_EQ(big.GetWidth(), 32) << name;
        EXPECT_EQ(small.GetWidth(), 16) << name;
    }
    // The memory files sit under their registered names; the probe file is gone again.
    wxFileSystem fs;
    std::unique_ptr<wxFSFile> icon(fs.OpenFile("memory:XRC_resource/myres.h$folder16.ico"));
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon->GetMimeType(), "image/x-icon");
    std::unique_ptr<wxFSFile> probe(fs.OpenFile("memory:XRC_resource/dummy_file"));
    EXPECT_EQ(probe, nullptr);
}

}  // namespace
