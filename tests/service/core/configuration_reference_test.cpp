// The configuration reference (docs/configuration.md) lists every set.ini key the service
// reads, each with the default and the range the service's loader applies.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "service/core/serversettings.h"
#include "stores/setinikeys.h"

namespace {

#ifndef NORVO_SOURCE_DIR
#define NORVO_SOURCE_DIR "."
#endif

std::string docText() {
    std::ifstream in(std::string(NORVO_SOURCE_DIR) + "/docs/configuration.md", std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

struct DocRow {
    std::string defaultCell;
    std::string rangeCell;
};

// "section/key" -> the row of the key tables under the heading "## set.ini keys", where each
// section has a heading "### `Section`" and rows "| `Key` | default | range | meaning |".
std::map<std::string, DocRow> docRows(const std::string& text) {
    std::map<std::string, DocRow> rows;
    std::istringstream in(text);
    std::string line, section;
    bool inKeys = false;
    while (std::getline(in, line)) {
        if (line.rfind("## ", 0) == 0) inKeys = line == "## set.ini keys";
        if (!inKeys) continue;
        if (line.rfind("### `", 0) == 0) {
            section = line.substr(5, line.find('`', 5) - 5);
            continue;
        }
        if (line.rfind("| `", 0) != 0) continue;
        std::vector<std::string> cells;
        std::size_t at = 1;
        for (std::size_t bar; (bar = line.find(" | ", at)) != std::string::npos; at = bar + 3)
            cells.push_back(line.substr(at == 1 ? 2 : at, bar - (at == 1 ? 2 : at)));
        if (cells.size() < 3) continue;
        std::string key = cells[0].substr(1, cells[0].size() - 2);
        rows[section + "/" + key] = {cells[1], cells[2]};
    }
    return rows;
}

std::string num(int64_t v) {
    return std::to_string(v);
}

// The default cell of a rule: the value used when the key is missing. Built-in key texts are
// named, not shown.
std::string expectedDefault(const ZR_SetKey& r) {
    if (std::string(r.key) == "Tls_privatekeypass") return "the built-in pass phrase";
    if (std::string(r.key) == "Encode_string") return "the built-in program text";
    if (r.form == ZR_SetForm::kText) {
        const char* t = r.textFallback;
        return t && *t ? "`" + std::string(t) + "`" : "empty";
    }
    return num(r.fallback);
}

std::string formRange(ZR_SetForm form) {
    switch (form) {
    case ZR_SetForm::kFlag: return "0 or 1";
    case ZR_SetForm::kPort:
    case ZR_SetForm::kCount16: return "0 to 65535";
    case ZR_SetForm::kUInt: return "0 to 4294967295";
    case ZR_SetForm::kInt64: return "64-bit number";
    default: return "32-bit number";
    }
}

// The range cell of a rule: what the loader does with a value read.
std::string expectedRange(const ZR_SetKey& r) {
    if (r.form == ZR_SetForm::kText) {
        std::string t = "text of at most " + num(static_cast<int64_t>(r.limit)) + " characters";
        switch (r.clamp) {
        case ZR_SetClamp::kTextDefault: return t + "; empty or longer: the default";
        case ZR_SetClamp::kTextEncode: return t + "; shorter than 2 or longer: the default";
        case ZR_SetClamp::kTextSubject: return t + "; empty, longer or \".\": the default";
        default: return t + "; longer: empty";
        }
    }
    std::string base = formRange(r.form);
    auto bounds = [&](const char* extra) {
        std::string t = base + "; below " + num(r.low) + " becomes " + num(r.lowValue);
        if (r.high != INT64_MAX) t += "; above " + num(r.high) + " becomes " + num(r.highValue);
        return t + extra;
    };
    switch (r.clamp) {
    case ZR_SetClamp::kRange: return bounds("");
    // The inner range is the reading service's own; the meaning cell names what it takes.
    case ZR_SetClamp::kRangeInner: return bounds("");
    case ZR_SetClamp::kRangeUnsigned: return bounds("; a negative value counts as above");
    case ZR_SetClamp::kLogSize:
        return base + "; below " + num(r.low) + " becomes " + num(r.lowValue) + "; below " +
               num(r.high) + " becomes " + num(r.highValue);
    case ZR_SetClamp::kHour: return base + "; a negative value becomes 0, then modulo 24";
    case ZR_SetClamp::kOffUnless: return base + "; 0 when `" + std::string(r.depends) + "` is 0";
    case ZR_SetClamp::kNotEqualPlus1:
        return base + "; equal to `" + std::string(r.depends) + "`: that port + 1";
    default: return base;
    }
}

}  // namespace

TEST(ConfigurationReference, ListsEveryKeyWithTheLoadersDefaultAndRange) {
    const std::map<std::string, DocRow> doc = docRows(docText());
    ASSERT_FALSE(doc.empty()) << "no key tables in docs/configuration.md";
    std::vector<ZR_SetKey> keys(setIniKeys().begin(), setIniKeys().end());
    for (const ZR_SetKey& own : serviceOnlySetIniKeys()) keys.push_back(own);

    std::set<std::string> listed;
    for (const ZR_SetKey& row : keys) {
        const std::string name = std::string(row.section) + "/" + row.key;
        listed.insert(name);
        auto it = doc.find(name);
        const ZR_SetKey rule = serviceSetIniRule(row.section, row.key);
        const std::string expected = "| `" + std::string(row.key) + "` | " + expectedDefault(rule) +
                                     " | " + expectedRange(rule) + " | ";
        if (it == doc.end()) {
            ADD_FAILURE() << "not in the reference under ### `" << row.section << "`: " << expected;
            continue;
        }
        // The service ignores Version_number; its cells say so instead.
        const std::string key = row.key;
        if (key == "Version_number") continue;
        EXPECT_EQ(it->second.defaultCell, expectedDefault(rule)) << expected;
        // The TLS file names keep a present empty value: their range cell says so in words.
        if (key == "Tls_privatekeyfile" || key == "TLS_certificatefile") continue;
        EXPECT_EQ(it->second.rangeCell, expectedRange(rule)) << expected;
    }
    for (const auto& [name, row] : doc)
        EXPECT_TRUE(listed.count(name)) << name << " is no key the service reads";
}
