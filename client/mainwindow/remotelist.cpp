// The remote folder: the entry list built from slot 0's listing, the folder change and the
// listing again. Every refused, broken-off or failed common task disconnects, so the pane
// never shows a folder whose listing failed; only a refused folder change keeps the
// connection.
#include <wx/listbox.h>
#include <wx/listctrl.h>

#include <cstdio>

#include "client/engine/qornclient.h"
#include "client/engine/tree.h"
#include "client/mainwindow/connecttexts.h"
#include "client/mainwindow/mainframe.h"
#include "client/rules/browserules.h"
#include "client/mainwindow/windowresults.h"

using namespace norvoc;

int WQorncMyFramemain::MainFrame_ParseRemoteList() {
    ZR_QornClient_Slot* s = engine_ != nullptr ? engine_->slot(0) : nullptr;
    if (s == nullptr || !s->dataBuffer) return window_result::kNoRemoteListing;
    // A listing cut short by a NUL byte is not shown as if it were the whole folder.
    if (listingHoldsNul(s->dataBuffer.get(), commonResult()))
        return window_result::kNoRemoteListing;
    return remotePane_.fillFromListing(s->dataBuffer.get());
}

window_result::RemoteResult WQorncMyFramemain::MainFrame_ListRemote() {
    if (const auto failed = MainFrame_RunCommonTaskOrDisconnect(kOpList, nullptr, kLineListRefused))
        return static_cast<window_result::RemoteResult>(failed);
    const int32_t result = commonResult();
    if (engine_->slot(0) == nullptr || result < 0) {
        MainFrame_DisconnectAfterError();
        return window_result::kRemoteFailed;
    }
    char text[180];
    std::snprintf(text, sizeof text, kLineListSuccess, result);
    appendLog(text);
    connection_.markConnected();
    if (MainFrame_ParseRemoteList() < 0) {
        appendLog(kLineListUnusable);
        MainFrame_Disconnect();
        return window_result::kRemoteUnusable;
    }
    return window_result::kRemoteDone;
}

window_result::RemoteResult WQorncMyFramemain::MainFrame_ChangeRemoteDir(const char* path) {
    if (!connection_.connected()) return window_result::kRemoteNotConnected;
    if (path == nullptr) return window_result::kRemoteNoPath;
    if (path[0] == '\0') return window_result::kRemoteEmptyPath;
    appendLog(path);
    if (const auto failed =
            MainFrame_RunCommonTaskOrDisconnect(kOpChangeDir, path, kLineCwdRefused))
        return static_cast<window_result::RemoteResult>(failed);
    ZR_QornClient_Slot* s = engine_->slot(0);
    if (s == nullptr || commonResult() < 0) {
        MainFrame_Disconnect();
        return window_result::kRemoteFailed;
    }
    if (commonResult() == 0 || s->replyText[0] == '\0') {
        // Security: a listed name with a control character is shown but never sent; the
        // engine refuses it before forming the command line, and its reason is logged.
        if (hasControlCharacters(path) && s->errorText[0] != '\0') appendLog(s->errorText);
        appendLog(kLineCwdFailed);
        MainFrame_KeepLogReadable();
        return window_result::kRemoteFolderRefused;
    }
    remotePane_.setFolder(s->replyText);
    MainFrame_ShowRemoteDir();
    m_listRemote->DeleteAllItems();
    const window_result::RemoteResult listed = MainFrame_ListRemote();
    if (listed < 0) return listed;
    MainFrame_ShowRemoteList();
    const int row = remotePane_.rowToRestore();
    if (row >= 0) {
        m_listRemote->EnsureVisible(row);
        m_listRemote->SetItemState(row, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                                   wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
    }
    return window_result::kRemoteDone;
}

window_result::RemoteResult WQorncMyFramemain::MainFrame_RefreshRemoteList() {
    m_listRemote->DeleteAllItems();
    if (!connection_.connected()) return window_result::kRemoteNotConnected;
    const window_result::RemoteResult listed = MainFrame_ListRemote();
    if (listed < 0) return listed;
    MainFrame_ShowRemoteList();
    return window_result::kRemoteDone;
}
