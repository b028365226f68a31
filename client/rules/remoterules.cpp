// The rules of the remote pop-up's commands that need no window: the console commands and
// their conditions, the commands on one entry, the listing lines, the rename argument, the
// typed-name checks and the entry searches.
#include "client/rules/remoterules.h"

#include <algorithm>

#include "foundations/utf8path.h"
#include "client/rules/ruleresults.h"

namespace norvoc {

namespace {

// One listing's commands for both server generations. numbers and oldVerbs run in step: entry i of
// each asks for the same list, and a null number ends both.
struct ListingRow {
    Listing which;
    const char* numbers[2];  // the first numbers of the DUMP arguments; null: none
    const char* oldVerbs[2];
    bool flips;
    // The first number's list is asked for both families (second number 0, then 6), so that
    // every click shows the same lists.
    bool bothFamilies = false;
};

// Each Listing value needs a row here, because listingRow uses the search result without testing
// for the end of the table.
constexpr ListingRow kListings[] = {
    {Listing::kIpList, {"7", nullptr}, {"VFCL", nullptr}, true},
    {Listing::kUserList, {"14", nullptr}, {"VFUL", nullptr}, false},
    {Listing::kOnlineUsers, {"0", "1"}, {"FSLS", "HSLS"}, false, true},
    {Listing::kLoginList, {"9", "10"}, {"VFLS", "VHLS"}, true},
    {Listing::kBadUsers, {"6", nullptr}, {"VBLS", nullptr}, true},
};

const ListingRow& listingRow(Listing which) {
    return *std::find_if(std::begin(kListings), std::end(kListings),
                         [which](const ListingRow& r) { return r.which == which; });
}

// Compared with ">", so a file of exactly this size still passes.
constexpr int64_t k64MiB = 67108864;

// The cast keeps bytes from 0x80 up, as in UTF-8 names, from looking negative and so below 0x20.
bool hasControlByte(const std::string& s) {
    return std::any_of(s.begin(), s.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

}  // namespace

// Each set bit must be met; gates of 0 always pass. Version 400 meets kGateBackupOrVersion400 and
// 399 does so only in backup mode, while kGateAboveVersion337 starts at 338.
bool consoleGatesPass(unsigned gates, const SessionFacts& f) {
    if ((gates & kGateConnected) && !f.connected) return false;
    if ((gates & kGateAdministrator) && !f.administrator) return false;
    if ((gates & kGateBackupOrVersion400) && !f.backupMode && f.version < 400) return false;
    if ((gates & kGateAboveVersion337) && f.version <= 337) return false;
    if ((gates & kGateNotBackup) && f.backupMode) return false;
    return true;
}

// Conditions on the session, the row and the size always refuse when unmet; those gathered in
// entryFits can be waived by kNameOptional. out is written only on success.
bool entryCommandLine(const EntryCommand& command, const SessionFacts& session,
                      const EntryFacts& entry, EntryLine& out) {
    if (command.verb == nullptr || !session.connected || entry.index < 0) return false;
    const unsigned n = command.needs;
    if ((n & kNeedNotBackup) && session.backupMode) return false;
    if ((n & kNeedBackup) && !session.backupMode) return false;
    if ((n & kNeedAdministrator) && !session.administrator) return false;
    if ((n & kNeedIndexAbove0) && entry.index < 1) return false;
    if ((n & kNeedAtMost64MiB) && entry.size > k64MiB) return false;
    // Each pair reads "not asked for, or met", so a command without these needs fits any entry.
    const bool entryFits = (!(n & kNeedFile) || entry.type != 0) &&
                           (!(n & kNeedRelative) || entry.relative) &&
                           (!(n & kNeedBelowRoot) || entry.belowRoot);
    // With kNameOptional, a folder chosen for a command that needs a file still sends the verb,
    // with an empty argument.
    if (!entryFits && !(n & kNameOptional)) return false;
    out.line = {command.verb, entryFits ? entry.name : std::string()};
    out.timeout = command.timeout;
    out.logName = (n & kLogName) != 0;
    return true;
}

// From version 400 on, kOnlineUsers gives "0 0", "0 6" and then "1 6" when deep or "1 0" when not;
// version 399 gives FSLS and HSLS. kLoginList when deep gives "9 6" and "10 6".
std::vector<ConsoleLine> listingLines(Listing which, unsigned version, bool deep) {
    const ListingRow& row = listingRow(which);
    std::vector<ConsoleLine> lines;
    for (int i = 0; i < 2 && row.numbers[i]; ++i) {
        if (version >= 400 && i == 0 && row.bothFamilies) {
            lines.push_back({"DUMP", std::string(row.numbers[i]) + " 0"});
            lines.push_back({"DUMP", std::string(row.numbers[i]) + " 6"});
        } else if (version >= 400)
            lines.push_back({"DUMP", std::string(row.numbers[i]) + (deep ? " 6" : " 0")});
        else
            lines.push_back({row.oldVerbs[i], std::string()});
    }
    return lines;
}

bool listingFlipsDepth(Listing which) {
    return listingRow(which).flips;
}

// Both refusals return an empty string, and unsafe tells them apart: it stays false for a bad
// length (0 or above 511 bytes) and is true for an unusable name.
std::string renameArgument(const std::string& oldName, const std::string& newName, bool& unsafe) {
    unsafe = false;
    if (newName.empty() || newName.size() > 511) return std::string();
    if (!isValidFileName(newName.c_str()) || hasControlByte(newName)) {
        unsafe = true;
        return std::string();
    }
    return oldName + "|" + newName;
}

// An empty name passes, so a caller that needs one must test for that itself.
bool isCleanTypedName(const std::string& name) {
    return name.find_first_of("*\\/?|<>") == std::string::npos && !hasControlByte(name);
}

std::string remotePath(const std::string& folder, const std::string& name) {
    std::string path = folder + "/" + name;
    replaceAll(path, "//", "/");
    return path;
}

// "PC" becomes "PC__PC" and an empty name "__PC", while "ABC" is kept.
std::string backupName(const std::string& hostName) {
    return hostName.size() <= 2 ? hostName + "__PC" : hostName;
}

// Index 0 is skipped and the lowest match wins. An empty text matches entry 1 if there is one.
int findEntryContaining(const std::vector<std::string>& names, const std::string& text) {
    for (size_t i = 1; i < names.size(); ++i)
        if (names[i].size() >= text.size() && names[i].find(text) != std::string::npos)
            return static_cast<int>(i);
    return rule_result::kNotFound;
}

int findEntryNamed(const std::vector<std::string>& names, const std::string& name) {
    for (size_t i = 1; i < names.size(); ++i)
        if (names[i] == name) return static_cast<int>(i);
    return rule_result::kNotFound;
}

}  // namespace norvoc
