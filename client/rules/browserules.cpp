/*
 * Turns listings, entries, selections and session facts into the values the main window shows, and
 * copies the connection settings into the engine. buildRemoteEntries makes the remote entries with
 * ".." at row 0, and the selection counters rely on that row being the parent. Their counts feed
 * the plan functions, which return item states for the caller to apply. State outlives a call in
 * two places: RemoteListPositions keeps its pairs in the object, and sortPaneEntries borrows the
 * process-wide ListSortMode while it sorts.
 */
#include "client/rules/browserules.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <ctime>

#include "client/engine/clientconfig.h"
#include "client/engine/mainset.h"
#include "client/engine/qornclient.h"
#include "client/engine/tree.h"
#include "client/rules/menugate.h"
#include "platform/clock.h"
#include "client/rules/ruleresults.h"

using norvoc::MenuId;

// ---- pane texts and order ---------------------------------------------------------------------

std::string paneSizeText(int64_t size) {
    char text[96];
    struct Step {
        int64_t below;
        double unit;
        const char* name;
    };
    // The first row whose bound lies above the size is used, so the bounds must ascend. A size of
    // 1536 takes the KB row, 1536 / 1024 = 1.5, and reads "1536  1.50[KB]".
    static constexpr Step kSteps[] = {
        {1048576, 1024.0, "KB"}, {1073741824, 1048576.0, "MB"}, {INT64_MAX, 1073741824.0, "GB"}};
    if (size <= 0) return "0";
    if (size < 1024) {
        std::snprintf(text, sizeof text, "%" PRId64 "[Bytes]", size);
        return text;
    }
    for (const Step& s : kSteps)
        if (size < s.below || s.below == INT64_MAX) {
            // Just below a bound the two decimals round up within the smaller unit: 1048575 gives
            // 1024.00[KB], and 1048576 gives 1.00[MB].
            const float quotient = static_cast<float>(static_cast<double>(size) / s.unit);
            std::snprintf(text, sizeof text, "%" PRId64 "  %.2f[%s]", size,
                          static_cast<double>(quotient), s.name);
            break;
        }
    // The INT64_MAX row matches whatever is left, so the loop cannot end without filling text.
    return text;
}

std::string paneTimeText(int64_t time) {
    std::tm tm{};
    if (time <= 0 || !platform::localTime(time, tm)) return "--";
    // A listing can claim any 64-bit time; beyond the year 9999 no real file was written, and
    // the year would not fit the text's int.
    if (tm.tm_year > kLastShownYear - 1900) return "--";
    char text[96];
    // std::tm counts years from 1900 and months from 0, hence the two additions.
    std::snprintf(text, sizeof text, "%d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return text;
}

std::string paneReservedText(const ZRC_ftpres& e) {
    char text[96];
    std::snprintf(text, sizeof text, "%" PRId64 ":%" PRId64 " [%c] %d", e.size, e.time,
                  e.flag ? 'n' : 'x', e.type);
    return text;
}

int paneImageIndex(int32_t type) {
    return type >= 0 && type <= 10 ? type : 10;
}

void sortPaneEntries(std::vector<ZRC_ftpres>& entries, int32_t mode) {
    // In a remote pane two entries are ".." and a single listed line, so there is nothing to
    // order.
    if (entries.size() < 3) return;
    // The entries' order reads the one process-wide mode; each pane sorts in its own.
    const int32_t kept = ListSortMode;
    // The comparison takes no mode argument, so the pane's mode travels through the global and the
    // old one is put back afterwards. Sorts must therefore run one at a time, or one would compare
    // by another's mode.
    ListSortMode = mode;
    // Stable, so entries that compare equal keep the order they had before.
    std::stable_sort(entries.begin(), entries.end());
    ListSortMode = kept;
}

// Only column 1 alternates; a second click on columns 2 to 4 gives the same mode again.
int32_t sortModeAfterColumnClick(int column, int32_t mode) {
    switch (column) {
    case 1: return mode == 0 ? 1 : 0;
    case 2: return 4;
    case 3: return 2;
    case 4: return 3;
    default: return mode;
    }
}

// ---- local folders ------------------------------------------------------------------------------

std::optional<std::string> localParentFolder(const std::string& folder) {
    if (folder.size() < 2 || folder[0] != '/') return std::nullopt;
    std::vector<std::string> parts;
    // Empty parts are skipped, so doubled and trailing slashes do not count: "/data//music/"
    // splits into "data" and "music", and the parent is "/data".
    for (size_t at = 0; at < folder.size();) {
        // Without a further '/' find returns npos, which min turns into the text's size; at then
        // passes the end and the loop stops.
        const size_t end = std::min(folder.find('/', at), folder.size());
        if (end > at) parts.push_back(folder.substr(at, end - at));
        at = end + 1;
    }
    // Reached by a text of slashes only, such as "//", which has no part to step up from.
    if (parts.empty()) return std::nullopt;
    std::string parent;
    for (size_t i = 0; i + 1 < parts.size(); ++i) parent += "/" + parts[i];
    // A single part leaves parent empty, which means the root.
    return parent.empty() ? std::string("/") : parent;
}

std::string joinLocalPath(const std::string& folder, const std::string& name) {
    // A folder that ends in '/' gives a doubled slash here ("/" and "a" make "//a"), which the
    // replacement turns into "/a".
    std::string path = folder + "/" + name;
    ReplaceAll(path, "//", "/");
    return path;
}

// ---- remote entries ----------------------------------------------------------------------------

int buildRemoteEntries(const char* listing, std::vector<ZRC_ftpres>& entries) {
    // Null means there was no listing and keeps the old entries. An empty text is a listing of an
    // empty folder: it leaves just ".." and counts 0.
    if (listing == nullptr) return rule_result::kNoListing;
    entries.clear();
    std::vector<std::string> names;
    std::vector<int64_t> sizes, times;
    std::vector<int32_t> kinds;
    const int count = listing[0] != '\0' ? ParseSimpleList(listing, names, sizes, times, kinds) : 0;
    entries.reserve(names.size() + 1);
    entries.emplace_back(1, kTypeFolder, 0, 0, "..");
    // The four vectors run in parallel: index i is the same listed line in each of them.
    for (size_t i = 0; i < names.size(); ++i) {
        const uint8_t relative = names[i].empty() || names[i][0] != '/' ? 1 : 0;
        const int32_t type = kinds[i] == 0 ? kTypeFolder : GetFileTypeByExt(names[i].c_str());
        // The name is moved out here, so relative and type have to be worked out from it first.
        entries.emplace_back(relative, type, sizes[i], times[i], std::move(names[i]));
    }
    return count;
}

// Stopping at 4 is enough to know that a folder is too deep to be remembered. "/" and "/music"
// both have depth 1.
int RemoteListPositions::depthOf(const std::string& folder) {
    int depth = 0;
    for (char c : folder)
        if (c == '/' && ++depth == 4) break;
    return depth;
}

// There is one pair per depth, so a folder replaces what another folder of the same depth left.
void RemoteListPositions::remember(const std::string& folder, int entryCount, int row) {
    const int depth = depthOf(folder);
    if (depth >= 1 && depth <= 3) pairs[depth - 1] = {entryCount, row};
}

int RemoteListPositions::restore(const std::string& folder, int entryCount) const {
    // The size test leaves out "/", which otherwise would share the pair of the depth 1 folders.
    if (entryCount < kRememberedListMin || folder.size() < 2) return rule_result::kNotFound;
    const int depth = depthOf(folder);
    if (depth < 1 || depth > 3) return rule_result::kNotFound;
    const auto [count, row] = pairs[depth - 1];
    // The pair holds no folder name; the entry count is what ties it to the listing. With {40, 25}
    // remembered, a listing of 40 entries gives row 25 and one of 41 gives nothing. Rows below 16
    // are not restored.
    return count == entryCount && row >= 16 && row < entryCount ? row : rule_result::kNotFound;
}

// ---- pop-up menus ------------------------------------------------------------------------------

RemoteSelection countRemoteSelection(const std::vector<long>& rows,
                                     const std::vector<ZRC_ftpres>& entries) {
    RemoteSelection s;
    for (long r : rows) {
        // Rows that index no entry are left out of n as well, so the rules see only real entries.
        if (r < 0 || static_cast<size_t>(r) >= entries.size()) continue;
        ++s.n;
        // The parent row counts in n but in neither d nor f: ".." with one file gives n 2 and f 1,
        // so rules that ask for n == 1 turn it down.
        if (r == 0) {
            s.p = true;
            continue;
        }
        const int32_t t = entries[static_cast<size_t>(r)].type;
        if (t == kTypeFolder) {
            ++s.d;
            continue;
        }
        // f takes in every entry that is no folder; m, pdf and pic count parts of it.
        ++s.f;
        if (t == kTypeVideo || t == kTypeAudio) ++s.m;
        if (t == kTypePdf) ++s.pdf;
        if (t == kTypePicture) ++s.pic;
    }
    return s;
}

// Each rule is a test on the counts and facts, and the items come out in the order of the calls
// below. For a lone video n, f and m are 1: kRemotePlay is enabled, while kRemoteOpen is not
// because it asks for m 0.
RemotePopupPlan planRemotePopup(const RemoteSelection& s, const RemoteMenuFacts& x) {
    RemotePopupPlan plan;
    const int v = x.version;
    const bool b = x.backup;
    // Items the menu gate closes are not in the pop-up: they get no state.
    auto set = [&plan, v, b](MenuId id, bool on) {
        // A negative version goes to the gate as 0; cast directly it would become a huge unsigned
        // number and pass for a very new service.
        if (menuOffered(id, v > 0 ? static_cast<unsigned>(v) : 0u, b))
            plan.items.push_back({id, on});
    };

    set(MenuId::kRemoteRoot, x.belowRoot);
    set(MenuId::kRemoteRefresh, true);
    set(MenuId::kRemotePlay,
        s.n == 1 && s.f == 1 && (s.m >= 1 || s.pic >= 1 || (s.pdf >= 1 && x.pdfProgram)));
    set(MenuId::kRemoteDownload, !s.p);
    set(MenuId::kRemoteSync, s.n >= 1 && s.d >= 1 && !s.p && v >= 331);
    set(MenuId::kRemoteDownloadContinue, !s.p);
    set(MenuId::kRemoteOpen, s.n == 1 && s.f == 1 && s.m == 0 && x.selfProgram);
    set(MenuId::kRemoteRename, s.n == 1 && !s.p);
    set(MenuId::kRemoteDelete, !s.p);
    set(MenuId::kRemoteTrim, s.n == 1);
    set(MenuId::kNoop, true);
    set(MenuId::kRemoteFind, x.entryCount > 32);
    set(MenuId::kPlaySubtitle, s.n == 1 && s.m >= 1);
    set(MenuId::kRemoteMakeDir, true);
    set(MenuId::kSetTop, s.f == 1 && s.d == 0);
    set(MenuId::kGetTop, true);
    set(MenuId::kRemoveTop, s.f == 0);
    set(MenuId::kSpeedTest, s.n == 1 && s.p && !x.streamTls);
    set(MenuId::kGetBoard, s.n == 1 && s.p);
    set(MenuId::kAddBoard, s.n == 1 && s.p);

    // True for a selection of exactly one row that is a file; the sub-menus below share it.
    const bool oneFile = s.n == 1 && s.f == 1 && !s.p;
    plan.remote = b && v >= 320;
    if (plan.remote) {
        set(MenuId::kPushFile, oneFile);
        set(MenuId::kCutFile, oneFile);
        set(MenuId::kDeletePush, oneFile);
        set(MenuId::kRemoteCopy, s.n <= 6 && s.d == 0 && !s.p && s.f >= 1 && s.f <= 6);
        set(MenuId::kRemotePaste, x.copyMarks >= 1 && x.copyMarks <= 6);
        set(MenuId::kRemoteMove, false);
    }
    plan.expert = v >= 333;
    // Some items inside need a later version than the sub-menu's own 333. The hash item also reads
    // the last two decimal digits of hashFunction: 102 passes with 2, 201 fails with 1.
    if (plan.expert) {
        set(MenuId::kFileHash, oneFile && v >= 337 && x.hashFunction % 100 >= 2);
        set(MenuId::kEasyBackup, v >= 338);
        set(MenuId::kDirCheck, v >= 338);
        set(MenuId::kLoadStatus, s.n == 1);
        set(MenuId::kSaveStatus, s.n == 1);
        set(MenuId::kGetHot, true);
        set(MenuId::kAddHot, x.admin && s.n == 1 && s.f == 1);
        set(MenuId::kClearHot, x.admin);
    }
    plan.admin = x.admin;
    if (plan.admin) {
        set(MenuId::kCrcBenchmark, v >= 355);
        set(MenuId::kClearPush, true);
        set(MenuId::kServerBackup, true);
    }
    return plan;
}

LocalSelection countLocalSelection(const std::vector<long>& rows,
                                   const std::vector<ZRC_ftpres>& entries) {
    LocalSelection s;
    for (long r : rows) {
        if (r < 0 || static_cast<size_t>(r) >= entries.size()) continue;
        // Unlike in countRemoteSelection, the parent row enters no count, so planLocalPopup has to
        // test the parent flag beside its sum.
        if (r == 0)
            s.parent = true;
        else if (entries[static_cast<size_t>(r)].type == kTypeFolder)
            ++s.folders;
        else
            ++s.files;
    }
    return s;
}

std::vector<MenuItemState> planLocalPopup(const LocalSelection& s, bool connected, bool backup,
                                          int version) {
    const int any = s.files + s.folders;
    // What the three transfer items have in common; each adds its own version bound, and the
    // bounds are exclusive, so 312 is too old for an upload and 313 will do.
    const bool send = any >= 1 && !s.parent && connected && backup;
    return {
        {MenuId::kLocalUpload, send && version > 312},
        {MenuId::kLocalSync, send && s.folders >= 1 && s.files == 0 && version > 312},
        {MenuId::kLocalUploadContinue, send && version > 412},
        {MenuId::kLocalRename, any == 1 && !s.parent},
        {MenuId::kLocalDelete, any >= 1 && !s.parent},
    };
}

std::optional<std::vector<MenuItemState>> planTaskPopup(int category, bool connected, int version) {
    if (category < 0 || category > 2) return std::nullopt;
    // A done task (1) can only be removed. Restarting is for failed tasks and starting for waiting
    // ones, both only while connected.
    return std::vector<MenuItemState>{
        {MenuId::kTaskOpen, false},
        {MenuId::kTaskRemove, true},
        {MenuId::kTaskRestart, category == 2 && connected},
        {MenuId::kTaskRestartContinue, category == 2 && connected && version >= 413},
        {MenuId::kTaskStart, category == 0 && connected},
    };
}

// ---- connection settings ------------------------------------------------------------------------

namespace {

// Both bounds are included and count bytes, not characters; a low of 1 refuses an empty text.
bool lengthIn(const std::string& s, size_t low, size_t high) {
    return s.size() >= low && s.size() <= high;
}

}  // namespace

// Works in stages, and a return leaves the earlier stages in force. A bad user name or password
// changes nothing, but a busy slot or a bad mail setting is reported after SetServerPara has
// already taken the connection settings.
rule_result::ConfigureResult configureClient(ZR_QornClient* engine, const ZRC_MainSetCalss& set,
                                             const ZRC_ConfigClass& options) {
    if (engine == nullptr) return rule_result::kConfigureNoEngine;
    if (!lengthIn(set.User_name, 1, kTextFieldMax)) return rule_result::kConfigureUserName;
    if (!lengthIn(set.Pass_word, 1, kTextFieldMax)) return rule_result::kConfigurePassword;
    // A response code too long for the engine's field is sent empty, not cut.
    const std::string responseCode =
        lengthIn(set.Rspc_code, 1, kTextFieldMax - 1) ? set.Rspc_code : std::string();
    if (!engine->SetServerPara(set.Server_addr.c_str(), set.User_name.c_str(),
                               set.Pass_word.c_str(), responseCode.c_str(), set.Tls_check != 0,
                               options.Fixed_connect != 0, static_cast<uint16_t>(set.Port_num),
                               options.Shake_code, set.Backup_check != 0, options.File_ssl != 0,
                               options.Fixed_response != 0, options.List_ssl != 0))
        return rule_result::kConfigureRefused;
    engine->slotCount = 3;
    engine->releasePreviousMap = 1;
    engine->streamExtension = options.Http_extend;
    engine->hiddenFiles = options.Sys_nosyshide;
    engine->commandProtectOption = options.Command_protect;
    engine->singleThread = set.SingleT_check;
    engine->qosOption = 0;
    engine->diskIoOption = options.Thread_diskio;
    // A running slot ends the transfer before the joint option, the timeouts and the mail settings
    // are touched.
    for (int i = 0; i < kClientSlotMax; ++i)
        if (engine->slot(i) != nullptr && engine->slot(i)->running)
            return rule_result::kConfigureBusy;
    engine->jointCheckOption = options.Joint_encrypt;
    engine->connectTimeout = options.Timeout_connect;
    engine->commandTimeout = options.Timeout_command;
    ZR_SmtpPop3Client* mail = engine->pop3();
    // With this option off the Server_ texts are not checked, so leftovers in them cannot fail the
    // call.
    if (!options.Server_enableddns) {
        if (mail != nullptr) {
            mail->enabled = 0;
            mail->userName[0] = '\0';
        }
        return rule_result::kConfigureDone;
    }
    // All four mail texts are checked before the first is written, so a refused one leaves the
    // mail client as it was.
    if (!lengthIn(options.Server_username, 1, 128)) return rule_result::kConfigureMailUser;
    if (!lengthIn(options.Server_password, 1, 128)) return rule_result::kConfigureMailPassword;
    if (!lengthIn(options.Server_address, 1, 256)) return rule_result::kConfigureMailServer;
    if (!lengthIn(options.Server_subject, 1, 200)) return rule_result::kConfigureMailSubject;
    // The settings passed but there is no mail client to take them, which still counts as done.
    if (mail == nullptr) return rule_result::kConfigureDone;
    mail->enabled = 1;
    mail->deleteOlder = options.Server_autodel;
    mail->ipv6 = options.Server_enableipv6;
    mail->tls = options.Server_enabletls;
    mail->examinedCount = options.Server_maxmails;
    mail->port = static_cast<uint16_t>(options.Server_port);
    // The reference keeps the conditional's temporary alive to the end of the function. An empty
    // key or one over 128 bytes becomes empty and is no error.
    const std::string& key =
        lengthIn(options.Server_encrypt, 1, 128) ? options.Server_encrypt : std::string();
    // snprintf ends the text with a zero and cuts what exceeds the field.
    std::snprintf(mail->checkKey, sizeof mail->checkKey, "%s", key.c_str());
    std::snprintf(mail->userName, sizeof mail->userName, "%s", options.Server_username.c_str());
    mail->password = options.Server_password;
    std::snprintf(mail->serverAddress, sizeof mail->serverAddress, "%s",
                  options.Server_address.c_str());
    std::snprintf(mail->subject, sizeof mail->subject, "%s", options.Server_subject.c_str());
    return rule_result::kConfigureDone;
}
