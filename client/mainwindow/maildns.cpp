// The mail-DNS step of the connect: the look-up of the service's current address in a
// mailbox, shown in a wait dialog that the user may break off. A look-up that finds nothing,
// fails or is broken off leaves the configured address in place; the engine takes a found
// address only when it is an IPv6 address.
#include <wx/textctrl.h>

#include "client/engine/qornclient.h"
#include "client/mainwindow/connecttexts.h"
#include "client/mainwindow/mainframe.h"

using namespace norvoc;

void WQorncMyFramemain::MainFrame_EmailDns() {
    WQorncMyCommonWaitDlg* dialog = new WQorncMyCommonWaitDlg(this);
    dialog->m_texts = &texts_.ui;
    if (!engine_->StartEmailDns()) {
        appendLog(kLineDnsThreadFailed);
        dialog->Destroy();
        return;
    }
    dialog->m_busyFlag = &engine_->dnsTask.running;
    const int modal = dialog->ShowModal();
    if (modal == 1) {
        if (engine_->dnsTask.result > 0 && engine_->serverAddress[0] != '\0') {
            mainSet_.Server_addr = engine_->serverAddress;
            m_textAddress->ChangeValue(wxString::FromUTF8(engine_->serverAddress));
            appendLog(kLineDnsSuccess);
        }
    } else {
        appendLog(kLineDnsCanceled);
    }
    engine_->StopEmailDns();
    dialog->Destroy();
}

bool WQorncMyFramemain::MainFrame_StartHttpThread() {
    return engine_->StartHttpThread();
}
