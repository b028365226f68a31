// The remote pop-up's console commands: the commands without a selection (a row of the
// command table each), the listings with their depth toggle, the commands on the one selected
// entry, the look-ups that lead to a folder and a file, the easy backup and the temporary account.
// Every line goes through work slot 0 and its reply lines reach the log list; the connected flag is
// tested again after every dialog, since the connection may end while one is open.
#include <string>

#include "client/engine/qornclient.h"
#include "client/mainwindow/mainframe.h"
#include "client/mainwindow/menus.h"
#include "ftpcheck/protectcheck.h"
#include "platform/socket.h"

using namespace norvoc;

namespace {

// Turns menu choices into console commands, each checked against a fresh SessionFacts snapshot or
// the connected flag before it is sent. Where the session asks for command protection, the table
// commands and the easy backup first run MainFrame_ProveIfProtected with the final argument, then
// send the command itself. The look-ups go the other way: they take a folder and a name from a
// reply, change the remote pane to that folder and select the row. Since a command can end the
// connection, steps that build on one another test it again in between.
constexpr int32_t kProofTimeout = 45;
constexpr int32_t kTempTimeout = 65;
// The lowest version allowed, so 400 itself passes.
constexpr unsigned kTempVersionMin = 400;
// This version is still refused: 337 fails the test and 338 is the first to pass.
constexpr unsigned kEasyBackupAboveVersion = 337;
constexpr size_t kLocateEntriesMin = 3;
constexpr size_t kHostNameMax = 199;  // the host name is read into a 200-byte buffer
inline constexpr char kLineScanStarted[] = "Success start backup file scan thread";
inline constexpr char kLineQuickScanStarted[] = "Success start quick backup auto scan thread.";

// Gives null for an empty string, which stands for a command without an argument. The pointer
// leads into s, so s must outlive the call it is passed to and stay unchanged until then.
const char* argumentOrNone(const std::string& s) {
    return s.empty() ? nullptr : s.c_str();
}

}  // namespace

// Returns a copy of the state at this moment, so a caller that opens a dialog has to ask again
// afterwards. Without an engine or a session the remaining fields keep their defaults.
SessionFacts WQorncMyFramemain::MainFrame_SessionFacts() const {
    SessionFacts f;
    f.connected = connection_.connected();
    if (engine_ == nullptr) return f;
    f.backupMode = engine_->backupMode != 0;
    if (const ZR_QornClient_Session* s = engine_->session()) {
        f.administrator = s->administrator != 0;
        f.version = static_cast<unsigned>(s->serverVersion.load());
    }
    return f;
}

// Callers stop on a negative result and otherwise send their command.
window_result::ConsoleResult WQorncMyFramemain::MainFrame_ProveIfProtected(const char* argument,
                                                                           int code) {
    const ZR_QornClient_Session* s = engine_ != nullptr ? engine_->session() : nullptr;
    if (s == nullptr || !s->commandProtect) return window_result::kConsoleNoProofNeeded;
    const window_result::ConsoleResult r = MainFrame_CommandProtect(argument, code, kProofTimeout);
    // A failed proof ends the session. The connected test is needed because
    // MainFrame_CommandProtect may already have disconnected on its way.
    if (r < 0 && connection_.connected()) MainFrame_Disconnect();
    return r;
}

// ---- console commands without a selection ----------------------------------------------------

void WQorncMyFramemain::MainFrame_SendConsoleRow(const ConsoleCommand& row) {
    if (!consoleGatesPass(row.gates, MainFrame_SessionFacts())) return;
    // The row's argument is the starting text of the input dialog for kText and is replaced by
    // what the user enters; for the other kinds it is sent as it stands.
    std::string argument = row.argument != nullptr ? row.argument : "";
    // A negative askText leaves the question null, and the dialog methods then use their own
    // standard text, heading or an empty message.
    const char* question =
        row.askText >= 0 ? texts_.ui[static_cast<size_t>(row.askText)].c_str() : nullptr;
    switch (row.ask) {
    case ConsoleAsk::kNone: break;
    case ConsoleAsk::kText:
        if (!MainFrame_InputText(argument, question)) return;
        break;
    case ConsoleAsk::kConfirm:
        if (!MainFrame_Confirm(question)) return;
        break;
    case ConsoleAsk::kNumber:
        if (!MainFrame_ConfirmNumber(question)) return;
        break;
    }
    if (row.ask != ConsoleAsk::kNone && !connection_.connected()) return;
    // Comes after the dialog because the proof covers the argument as finally entered; a proof
    // value of 0 marks a row that needs none.
    if (row.proof != 0 && MainFrame_ProveIfProtected(argumentOrNone(argument), row.proof) < 0)
        return;
    MainFrame_SendCommand(row.verb, argumentOrNone(argument), row.timeout);
}

// ---- listings -----------------------------------------------------------------------------------

void WQorncMyFramemain::MainFrame_SendListing(Listing which) {
    if (!connection_.connected()) return;
    const std::vector<ConsoleLine> lines =
        listingDepth_.lines(which, MainFrame_SessionFacts().version);
    for (size_t i = 0; i < lines.size(); ++i) {
        // The first line is covered by the test above; from the second on, the command just sent
        // may have ended the connection.
        if (i > 0 && !connection_.connected()) return;
        MainFrame_SendCommand(lines[i].verb.c_str(), argumentOrNone(lines[i].argument), 0);
    }
    // Not reached when the loop is left early, so a listing cut short between its lines is not
    // reported as sent.
    listingDepth_.sentWhole(which);
}

void WQorncMyFramemain::MainFrame_OnIpList(wxCommandEvent&) {
    MainFrame_SendListing(Listing::kIpList);
}
void WQorncMyFramemain::MainFrame_OnUserList(wxCommandEvent&) {
    MainFrame_SendListing(Listing::kUserList);
}
void WQorncMyFramemain::MainFrame_OnOnlineUsers(wxCommandEvent&) {
    MainFrame_SendListing(Listing::kOnlineUsers);
}
void WQorncMyFramemain::MainFrame_OnLoginList(wxCommandEvent&) {
    MainFrame_SendListing(Listing::kLoginList);
}
void WQorncMyFramemain::MainFrame_OnBadUsers(wxCommandEvent&) {
    MainFrame_SendListing(Listing::kBadUsers);
}

// ---- commands on the one selected entry ---------------------------------------------------

void WQorncMyFramemain::MainFrame_SendEntryCommand(const EntryCommand& command) {
    const int index = MainFrame_OneSelectedRemote();
    if (index < 0) return;
    const ZRC_ftpres& e = remotePane_.entries()[static_cast<size_t>(index)];
    EntryFacts facts;
    facts.index = index;
    facts.type = e.type;
    facts.relative = e.flag != 0;
    facts.size = e.size;
    facts.name = e.name;
    facts.belowRoot = remotePane_.belowRoot();
    EntryLine out;
    // The entry rules decide here from the session and the entry's facts; on false nothing is
    // logged or sent.
    if (!entryCommandLine(command, MainFrame_SessionFacts(), facts, out)) return;
    if (out.logName) appendLog(facts.name);
    MainFrame_SendCommand(out.line.verb.c_str(), argumentOrNone(out.line.argument), out.timeout);
}

// ---- hot, top and last status --------------------------------------------------------------

void WQorncMyFramemain::MainFrame_LocateByName(Locate which) {
    if (!connection_.connected() || MainFrame_SessionFacts().backupMode) return;
    std::string folder, name;
    bool withName = true;
    // For the last status a missing file only turns off the selection: the folder alone decides
    // whether to go on. If the folder was found and the file was not, the pane still changes to
    // it.
    if (which == Locate::kLastStatus)
        withName = MainFrame_GetLastStatus(folder, name) == window_result::kStatusFolderAndFile;
    else if (!MainFrame_GetHotOrTop(folder, name, which == Locate::kHot))
        return;
    if (folder.empty() || !connection_.connected()) return;
    // The folder must be changed first, since the search below runs over the names the pane then
    // holds.
    if (MainFrame_ChangeRemoteDir(folder.c_str()) <= 0 || !connection_.connected()) return;
    if (!withName || name.empty() || remotePane_.entries().size() < kLocateEntriesMin) return;
    MainFrame_SelectRemoteRow(findEntryNamed(MainFrame_RemoteNames(), name));
}

void WQorncMyFramemain::MainFrame_OnGetHot(wxCommandEvent&) {
    MainFrame_LocateByName(Locate::kHot);
}
void WQorncMyFramemain::MainFrame_OnGetTop(wxCommandEvent&) {
    MainFrame_LocateByName(Locate::kTop);
}
void WQorncMyFramemain::MainFrame_OnLoadStatus(wxCommandEvent&) {
    MainFrame_LocateByName(Locate::kLastStatus);
}

// ---- easy backup and the temporary account -----------------------------------------------

void WQorncMyFramemain::MainFrame_OnEasyBackup(wxCommandEvent&) {
    const SessionFacts facts = MainFrame_SessionFacts();
    if (!facts.connected || !facts.backupMode || backupScan_.running() ||
        facts.version <= kEasyBackupAboveVersion)
        return;
    std::string name;
    // The host name is used without asking; the input dialog opens only when it cannot be read or
    // is empty.
    if (!platform::hostName(name) || name.empty()) {
        if (!MainFrame_InputText(name, nullptr) || !connection_.connected()) return;
    }
    // Cut before the check, so that the check sees the name as it will be used: 250 bytes become
    // 199.
    if (name.size() > kHostNameMax) name.resize(kHostNameMax);
    // Security: the name becomes one folder below the shown one.
    if (!isCleanTypedName(name)) {
        appendLog(norvoc::kLineBadInput);
        return;
    }
    // From here on the log, the proof, ADIR and the scan's path all use this one derived name;
    // using the plain one in any of them would make them disagree.
    name = backupName(name);
    appendLog(name);
    // The service checks the proof against ADIR's parameter, so the proof is made for the name.
    if (MainFrame_ProveIfProtected(name.c_str(), norvo::ftpcheck::kProtectModify) < 0) return;
    if (MainFrame_SendCommand("ADIR", name.c_str(), 0) < 0 || !connection_.connected()) return;
    // The scan starts only if prepare accepted the path, which is the new folder below the one
    // shown; the two success lines follow only when both steps worked.
    if (!backupScan_.prepare(remotePath(remotePane_.folder(), name)) ||
        !MainFrame_StartBackupScan())
        return;
    appendLog(kLineScanStarted);
    appendLog(kLineQuickScanStarted);
}

void WQorncMyFramemain::MainFrame_OnTempAccount(wxCommandEvent&) {
    // Reads the session anew at each call, so the second test also notices a change of rights or
    // version while the question was open.
    const auto allowed = [this] {
        const SessionFacts f = MainFrame_SessionFacts();
        return engine_ != nullptr && f.connected && f.version >= kTempVersionMin && f.administrator;
    };
    if (!allowed()) return;
    const bool enable = MainFrame_Confirm(texts_.ui[kTextAccountSwitch].c_str(),
                                          texts_.ui[kTextInformationHead].c_str());
    // Both answers send a command: Yes sends "1" and No sends "0", so the question offers no way
    // to leave the switch untouched.
    if (allowed()) MainFrame_SendCommand("TEMP", enable ? "1" : "0", kTempTimeout);
}
