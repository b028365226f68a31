// The rules of the remote pop-up's commands that need no window: the console commands and
// their conditions, the commands on one entry, the listing lines, the rename argument, the
// typed-name checks and the entry searches.
#include <algorithm>

#include "client/mainwindow/menus.h"
#include "ftpcheck/protectcheck.h"
#include "foundations/utf8path.h"

namespace norvoc {

namespace {

// listingLines reads numbers and oldVerbs in parallel, so a row with a second number needs a
// second old verb as well, and a null number ends the row.
struct ListingRow {
    Listing which;
    const char* numbers[2];  // the first numbers of the DUMP arguments; null: none
    const char* oldVerbs[2];
    bool flips;
};

constexpr ListingRow kListings[] = {
    {Listing::kIpList, {"7", nullptr}, {"VFCL", nullptr}, true},
    {Listing::kUserList, {"14", nullptr}, {"VFUL", nullptr}, false},
    {Listing::kOnlineUsers, {"0", "1"}, {"FSLS", "HSLS"}, true},
    {Listing::kLoginList, {"9", "10"}, {"VFLS", "VHLS"}, true},
    {Listing::kBadUsers, {"6", nullptr}, {"VBLS", nullptr}, true},
};

// The search result is dereferenced without a test for the end, so a new Listing value needs its
// row in kListings before it is passed here.
const ListingRow& listingRow(Listing which) {
    return *std::find_if(std::begin(kListings), std::end(kListings),
                         [which](const ListingRow& r) { return r.which == which; });
}

constexpr int kNoText = -1;
constexpr int kTextServerShut = 34;
constexpr int kTextCpuTest = 33;
constexpr unsigned kAdmin = kGateAdministrator;
constexpr unsigned kConnected = kGateConnected;

using Ask = ConsoleAsk;
// Rows are found by id and the first match wins, so ids have to stay unique while a verb may
// repeat: SHUT stands once with the argument "R" and once without one. A gates value of 0, as for
// NOOP, asks nothing of the session.
constexpr ConsoleCommand kConsoleCommands[] = {
    {2113, "NOOP", nullptr, 0, 0, Ask::kNone, kNoText, 0},
    {2112, "INFM", nullptr, 0, 0, Ask::kNone, kNoText, 0},
    {2126, "TECC", nullptr, 0, 0, Ask::kNone, kNoText, 0},
    {2131, "GBBS", nullptr, 0, kConnected, Ask::kNone, kNoText, 0},
    {2132, "ABBS", nullptr, 0, kConnected, Ask::kText, kNoText, 0},
    {2119, "SNAP", nullptr, 0, kAdmin, Ask::kNone, kNoText, 0},
    {2129, "UMAP", "*", 0, kAdmin, Ask::kNone, kNoText, 0},
    {2116, "NMAL", nullptr, 0, kAdmin, Ask::kNone, kNoText, 0},
    {2133, "PRMA", nullptr, 0, kAdmin, Ask::kNone, kNoText, 0},
    {2130, "DLOG", nullptr, 0, kAdmin, Ask::kNone, kNoText, norvo::ftpcheck::kProtectShut},
    {2111, "BKUP", nullptr, 0, kAdmin | kGateBackupOrVersion400, Ask::kNone, kNoText, 0},
    {2141, "EDIR", nullptr, 65, kConnected | kGateAboveVersion337, Ask::kNone, kNoText, 0},
    {2146, "AHOT", nullptr, 72, kConnected | kGateNotBackup | kAdmin, Ask::kNone, kNoText, 0},
    {2149, "ATOP", nullptr, 72, kConnected | kGateNotBackup, Ask::kNone, kNoText, 0},
    // A stale administrator flag of an ended session must not bring the question up.
    {2154, "T256", "1234567890", 485, kConnected | kAdmin, Ask::kConfirm, kTextCpuTest, 0},
    {2120, "SHUT", "R", 0, kConnected, Ask::kNumber, kTextServerShut, norvo::ftpcheck::kProtectShut},
    {2121, "SHUT", nullptr, 0, kConnected, Ask::kNumber, kTextServerShut, norvo::ftpcheck::kProtectShut},
};

// The conditions of the commands on one entry.
enum EntryNeed : unsigned {
    kNeedFile = 1u << 0,
    kNeedRelative = 1u << 1,
    kNeedBelowRoot = 1u << 2,
    kNeedNotBackup = 1u << 3,
    kNeedBackup = 1u << 4,
    kNeedAdministrator = 1u << 5,
    kNeedIndexAbove0 = 1u << 6,
    kNeedAtMost64MiB = 1u << 7,
    kNameOptional = 1u << 8,  // without the other conditions the verb goes alone
    kLogName = 1u << 9,
};
constexpr int64_t k64MiB = 67108864;

struct EntryRow {
    int id;
    const char* verb;
    int32_t timeout;
    unsigned needs;
};
// The push commands need backup mode, whereas the rows built on kBelowRootFile carry
// kNeedNotBackup beside it, so no session state offers both groups.
constexpr unsigned kPushNeeds = kNeedBackup | kNeedIndexAbove0 | kNeedRelative | kNeedFile | kNeedAtMost64MiB;
constexpr unsigned kBelowRootFile = kNeedBelowRoot | kNeedFile | kNeedRelative;
constexpr EntryRow kEntryRows[] = {
    {2138, "F256", 1000, kNeedFile | kLogName},
    {2145, "AHOT", 72, kNeedNotBackup | kNeedAdministrator | kBelowRootFile},
    {2148, "ATOP", 72, kNeedNotBackup | kBelowRootFile},
    {2143, "SAVS", 72, kNeedNotBackup | kNameOptional | kBelowRootFile},
    {2134, "PUSH", 165, kPushNeeds},
    {2135, "PCUT", 165, kPushNeeds},
    {2136, "PRMF", 125, kPushNeeds},
};

// The cast matters where char is signed: a UTF-8 byte such as 0xC3 would otherwise be negative,
// compare below 0x20 and make a name with accented letters count as having control bytes.
bool hasControlByte(const std::string& s) {
    return std::any_of(s.begin(), s.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

}  // namespace

bool consoleGatesPass(unsigned gates, const SessionFacts& f) {
    if ((gates & kGateConnected) && !f.connected) return false;
    if ((gates & kGateAdministrator) && !f.administrator) return false;
    // Either side is enough: version 399 fails outside backup mode but passes in it, and 400
    // passes in both.
    if ((gates & kGateBackupOrVersion400) && !f.backupMode && f.version < 400) return false;
    if ((gates & kGateAboveVersion337) && f.version <= 337) return false;
    if ((gates & kGateNotBackup) && f.backupMode) return false;
    return true;
}

std::span<const ConsoleCommand> consoleCommands() { return kConsoleCommands; }

const ConsoleCommand* consoleCommand(int id) {
    for (const ConsoleCommand& c : kConsoleCommands)
        if (c.id == id) return &c;
    return nullptr;
}

// out is written only after the tests have passed, so on false the caller's value stays as it was.
// An unknown id, a closed connection and a negative index are refused before the row's own needs
// are looked at.
bool entryCommandLine(int id, const SessionFacts& session, const EntryFacts& entry, EntryLine& out) {
    const EntryRow* row = nullptr;
    for (const EntryRow& r : kEntryRows)
        if (r.id == id) row = &r;
    if (row == nullptr || !session.connected || entry.index < 0) return false;
    const unsigned n = row->needs;
    if ((n & kNeedNotBackup) && session.backupMode) return false;
    if ((n & kNeedBackup) && !session.backupMode) return false;
    if ((n & kNeedAdministrator) && !session.administrator) return false;
    if ((n & kNeedIndexAbove0) && entry.index < 1) return false;
    if ((n & kNeedAtMost64MiB) && entry.size > k64MiB) return false;
    // The entry's own conditions are gathered rather than refused one by one, because
    // kNameOptional turns a misfit into the bare verb: id 2143 on an entry of type 0 gives SAVS
    // with an empty name, while 2145 on the same entry returns false. The session, index and size
    // tests above are not softened this way.
    const bool entryFits = (!(n & kNeedFile) || entry.type != 0) && (!(n & kNeedRelative) || entry.relative) &&
                           (!(n & kNeedBelowRoot) || entry.belowRoot);
    if (!entryFits && !(n & kNameOptional)) return false;
    out.line = {row->verb, entryFits ? entry.name : std::string()};
    out.timeout = row->timeout;
    out.logName = (n & kLogName) != 0;
    return true;
}

// For kOnlineUsers with deep set, version 400 gives DUMP "0 6" and DUMP "1 6"; version 399 gives
// FSLS and HSLS without arguments, and deep has no effect there.
std::vector<ConsoleLine> listingLines(Listing which, unsigned version, bool deep) {
    const ListingRow& row = listingRow(which);
    std::vector<ConsoleLine> lines;
    for (int i = 0; i < 2 && row.numbers[i]; ++i) {
        if (version >= 400)
            lines.push_back({"DUMP", std::string(row.numbers[i]) + (deep ? " 6" : " 0")});
        else
            lines.push_back({row.oldVerbs[i], std::string()});
    }
    return lines;
}

bool listingFlipsDepth(Listing which) { return listingRow(which).flips; }

// An empty result means refusal, and unsafe tells which kind: false for an empty name or one over
// 511 bytes, true for an invalid file name or one with control bytes. Only the new name is
// checked; the old one goes in as given.
std::string renameArgument(const std::string& oldName, const std::string& newName, bool& unsafe) {
    unsafe = false;
    if (newName.empty() || newName.size() > 511) return std::string();
    if (!isValidFileName(newName.c_str()) || hasControlByte(newName)) {
        unsafe = true;
        return std::string();
    }
    return oldName + "|" + newName;
}

bool isCleanTypedName(const std::string& name) {
    return name.find_first_of("*\\/?|<>") == std::string::npos && !hasControlByte(name);
}

// The replacement matters for the root: folder "/" and name "a" join to "//a", which becomes "/a".
std::string remotePath(const std::string& folder, const std::string& name) {
    std::string path = folder + "/" + name;
    replaceAll(path, "//", "/");
    return path;
}

// Names of up to two bytes get the suffix: "ab" becomes "ab__PC", an empty name "__PC", and "abc"
// stays.
std::string backupName(const std::string& hostName) {
    return hostName.size() <= 2 ? hostName + "__PC" : hostName;
}

// The search starts at 1, so entry 0 is never a hit. An empty text matches the first entry after
// it.
int findEntryContaining(const std::vector<std::string>& names, const std::string& text) {
    for (size_t i = 1; i < names.size(); ++i)
        if (names[i].size() >= text.size() && names[i].find(text) != std::string::npos)
            return static_cast<int>(i);
    return -1;
}

int findEntryNamed(const std::vector<std::string>& names, const std::string& name) {
    for (size_t i = 1; i < names.size(); ++i)
        if (names[i] == name) return static_cast<int>(i);
    return -1;
}

}  // namespace norvoc
