// The rows of set.ini's table, as the settings model and the service read them, are those of
// the file beside this test: a change of a default, a fallback or a limit is a change of that
// file too, never a side effect of how the rows are written.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "stores/setinikeys.h"

namespace {

std::string text(const char* t) {
    return t ? std::string("\"") + t + "\"" : "-";
}

std::string rowLine(const char* who, const ZR_SetKey& r) {
    std::ostringstream o;
    o << who << " " << r.section << "/" << r.key << " form=" << int(r.form) << " def=" << r.def
      << " fallback=" << r.fallback << " clamp=" << int(r.clamp) << " low=" << r.low << ">"
      << r.lowValue << " high=" << r.high << ">" << r.highValue
      << " legacy=" << text(r.legacySection) << "/" << text(r.legacyKey) << ":" << int(r.legacy)
      << " limit=" << r.limit << " text=" << text(r.textDef) << "/" << text(r.textFallback)
      << " depends=" << text(r.depends) << " written=" << int(r.written)
      << " unsigned=" << int(r.unsignedText) << "\n";
    return o.str();
}

}  // namespace

TEST(SettingsKeyTable, RowsAreThoseOfTheListedTable) {
    std::string rows;
    for (const ZR_SetKey& k : setIniKeys()) {
        rows += rowLine("model", k);
        rows += rowLine("service", serviceSetIniRule(k.section, k.key));
    }
    for (const ZR_SetKey& k : serviceOnlySetIniKeys()) rows += rowLine("only", k);
    std::ifstream in(NORVO_SOURCE_DIR "/tests/stores/setini_rows.txt");
    ASSERT_TRUE(in) << "tests/stores/setini_rows.txt";
    std::ostringstream want;
    want << in.rdbuf();
    std::istringstream got(rows), listed(want.str());
    std::string a, b;
    for (int line = 1; std::getline(listed, b); ++line) {
        ASSERT_TRUE(std::getline(got, a)) << "the table ends before line " << line;
        ASSERT_EQ(a, b) << "line " << line;
    }
    EXPECT_FALSE(std::getline(got, a)) << "the table has more rows: " << a;
}
