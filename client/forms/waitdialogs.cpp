/*
 * Runs three modal waits that differ in what ends them: one is closed by an event that a work
 * slot's thread queues, the other two by a wxTimer polling atomic values that a worker writes. A
 * form class builds the controls and connects virtual handlers, which the derived class overrides.
 * The caller fills the public pointers, ids and texts before ShowModal, because the init handler
 * applies the texts and then starts the timer or queues the first check. A button press ends a
 * wait early with its own result code.
 */
#include "client/forms/waitdialogs.h"

#include <wx/sizer.h>

#include "client/engine/qornclient.h"
#include "client/forms/formkit.h"
#include "foundations/lock.h"

wxDEFINE_EVENT(EVT_WAIT_DONE, wxCommandEvent);

namespace norvoc {

// The event carries the task id so that the receiver can tell the awaited task from an earlier
// one; TaskWait_OnDone matches on Int and ExtraLong.
void QueueWaitDone(wxEvtHandler* target, int kind, int32_t taskId) {
    auto* event = new wxCommandEvent(EVT_WAIT_DONE, 0);
    event->SetInt(kind);
    event->SetExtraLong(taskId);
    event->SetTimestamp(taskId);
    // QueueEvent takes ownership of the heap event and hands it to the target's own event loop, so
    // the event must not be touched or deleted after this call.
    target->QueueEvent(event);
}

}  // namespace norvoc

namespace {

// The layout of the two polling dialogs: the text above, the Break button at the right.
void layOutPollForm(wxDialog* dialog, wxStaticText* text, bool stretchText, wxButton* breakButton) {
    wxBoxSizer* outer = formkit::box(wxVERTICAL);
    wxBoxSizer* textBox = formkit::box(wxVERTICAL);
    // In a vertical sizer wxEXPAND gives the text the full width, while the centre flag keeps it
    // at its own width in the middle.
    textBox->Add(text, 0, (stretchText ? int(wxEXPAND) : int(wxALIGN_CENTER_HORIZONTAL)) | wxALL,
                 5);
    outer->Add(textBox, 1, wxEXPAND, 5);
    wxBoxSizer* buttonBox = formkit::box(wxVERTICAL);
    buttonBox->Add(breakButton, 0, wxALIGN_RIGHT | wxALL, 5);
    outer->Add(buttonBox, 0, wxEXPAND, 5);
    dialog->SetSizer(outer);
    dialog->Layout();
    formkit::fitToContent(dialog);
    // Centred last, because fitting may still change the dialog's size.
    dialog->Centre(wxBOTH);
}

}  // namespace

// ---- WaitDialog --------------------------------------------------------------------------

WaitDialog::WaitDialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                       const wxSize& size, long style)
    : wxDialog(parent, id, title, pos, size, style) {
    using namespace formkit;
    SetSizeHints(wxDefaultSize, wxDefaultSize);
    wxBoxSizer* outer = box(wxVERTICAL, wxSize(508, -1));
    wxBoxSizer* inner = box(wxVERTICAL);
    m_staticExecuting = label(this, 1001, "Executing", wxSize(-1, 18));
    inner->Add(m_staticExecuting, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    m_staticDots = label(this, 1002, "......");
    inner->Add(m_staticDots, 1, wxEXPAND | wxALL, 5);
    m_buttonDisconnect = button(this, wxID_ANY, "Disconnect");
    inner->Add(m_buttonDisconnect, 0, wxALIGN_RIGHT | wxALL, 5);
    outer->Add(inner, 1, wxEXPAND, 5);
    SetSizer(outer);
    Layout();
    formkit::fitToContent(this);
    Centre(wxBOTH);
    wireEvents(true);
}

// Runs before wxDialog's destructor deletes the child controls, so the button that wireEvents
// names still exists.
WaitDialog::~WaitDialog() {
    wireEvents(false);
}

// One list serves both connecting and disconnecting, so the two cannot drift apart. The handlers
// are virtual, so an event reaches the derived class's override.
void WaitDialog::wireEvents(bool on) {
    formkit::Wiring w(this, on);
    w.own(wxEVT_INIT_DIALOG, wxInitDialogEventHandler(WaitDialog::OnInitDialog));
    w.child(m_buttonDisconnect, wxEVT_BUTTON, wxCommandEventHandler(WaitDialog::OnDisconnectClick));
}

WQorncWaitDialog::WQorncWaitDialog(wxWindow* parent)
    : WaitDialog(parent, 1000, "Executing...", wxDefaultPosition, wxSize(508, 201)) {
    // Bound for the dialog's whole life, not per showing, so an event may also arrive while the
    // dialog is hidden; TaskWait_OnDone drops it then.
    Bind(EVT_WAIT_DONE, &WQorncWaitDialog::TaskWait_OnDone, this);
}

// Besides setting the texts, this queues a re-check of the slot. Without it, a task that slot 0
// can no longer report would leave the dialog open until the user breaks it off.
void WQorncWaitDialog::TaskWait_OnInit(wxInitDialogEvent&) {
    using namespace norvoc::dialogtext;
    if (m_texts) {
        m_buttonDisconnect->SetLabel(norvoc::uiText(*m_texts, kButtonBreak));
        m_staticExecuting->SetLabel(norvoc::uiText(*m_texts, kCommonWait));
        m_staticDots->SetLabel(norvoc::uiText(*m_texts, kCommonWait));
        formkit::fitToContent(this);
    }
    // Behind a done event that slot 0's thread queued before the dialog was shown: that
    // event is handled first.
    norvoc::QueueWaitDone(this, norvoc::kWaitRecheck, m_waitTaskId);
}

void WQorncWaitDialog::TaskWait_OnDone(wxCommandEvent& event) {
    // Drops late events: finish sets the id to -1, and a hidden dialog has nothing to end.
    if (!IsShown() || m_waitTaskId < 0) return;
    const long id = event.GetExtraLong();
    const int kind = event.GetInt();
    // Waiting for kind 8, id 42: an event (8, 42) ends the wait with 0, (8, 41) is dropped below
    // as another task's, and the re-check (-1, 42) goes on to the slot test. Requiring kind >= 1
    // keeps a re-check from passing as a done event while m_waitKind is still -1.
    if (id == m_waitTaskId && kind == m_waitKind && kind >= 1 && m_waitTaskId >= 1) {
        finish(false, 0);
        return;
    }
    if (id != m_waitTaskId || m_waitTaskId < 1) return;
    if (slotCannotReport()) finish(false, 0);
}

// Tells a done event that is still on its way from one that will not come. Awaiting 42, an idle
// slot holding id 42 gives false, since its event is queued or about to be; an idle slot holding
// 41 gives true. A missing client or slot, or a slot that is not running, gives true.
bool WQorncWaitDialog::slotCannotReport() {
    ZR_QornClient_Slot* slot = m_client ? m_client->slot(0) : nullptr;
    if (slot == nullptr) return true;
    // Slot 0 sets its op back to idle under this lock before it reports the task, so an
    // idle slot with the awaited id has its done event queued already or about to be.
    ZR_LockHold hold(m_client->commonTaskLock);
    if (!slot->running) return true;
    // A busy slot counts as able to report, whatever id it holds.
    if (slot->commonOp != kOpIdle) return false;
    return slot->commonTaskId != m_waitTaskId;
}

// Only ends the dialog; the task itself is not told to stop here. The caller learns of the break
// from result 1 and m_cancelled.
void WQorncWaitDialog::TaskWait_OnDisconnect(wxCommandEvent&) {
    finish(true, 1);
}

void WQorncWaitDialog::finish(bool cancelled, int code) {
    // Cleared before the dialog ends, so an event still in the queue fails the id test instead of
    // ending the dialog a second time.
    m_waitTaskId = -1;
    m_waitKind = -1;
    m_cancelled = cancelled;
    formkit::endModal(this, code, true);
}

// ---- MyCommonWaitDlg ---------------------------------------------------------------------

MyCommonWaitDlg::MyCommonWaitDlg(wxWindow* parent, wxWindowID id, const wxString& title,
                                 const wxPoint& pos, const wxSize& size, long style)
    : wxDialog(parent, id, title, pos, size, style) {
    SetSizeHints(wxDefaultSize, wxDefaultSize);
    m_staticWaiting = formkit::label(this, wxID_ANY, "Please waiting......");
    m_buttonBreak = formkit::button(this, wxID_ANY, "Break");
    layOutPollForm(this, m_staticWaiting, false, m_buttonBreak);
    wireEvents(true);
}

MyCommonWaitDlg::~MyCommonWaitDlg() {
    wireEvents(false);
}

void MyCommonWaitDlg::wireEvents(bool on) {
    formkit::Wiring w(this, on);
    w.own(wxEVT_INIT_DIALOG, wxInitDialogEventHandler(MyCommonWaitDlg::OnInitDialog));
    w.child(m_buttonBreak, wxEVT_BUTTON, wxCommandEventHandler(MyCommonWaitDlg::OnBreakClick));
}

WQorncMyCommonWaitDlg::WQorncMyCommonWaitDlg(wxWindow* parent)
    : MyCommonWaitDlg(parent, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(519, 182)) {
    // Makes this dialog the receiver of the ticks; the Bind below routes them to the handler.
    m_timer.SetOwner(this);
    Bind(wxEVT_TIMER, &WQorncMyCommonWaitDlg::CommonWait_OnTimer, this);
}

WQorncMyCommonWaitDlg::~WQorncMyCommonWaitDlg() {
    m_timer.Stop();
}

void WQorncMyCommonWaitDlg::CommonWait_OnInit(wxInitDialogEvent&) {
    if (!m_message.empty()) m_staticWaiting->SetLabel(wxString::FromUTF8(m_message));
    if (m_texts)
        m_buttonBreak->SetLabel(norvoc::uiText(*m_texts, norvoc::dialogtext::kButtonBreak));
    formkit::fitToContent(this);
    // The first poll comes one interval later, so the dialog stays up for about 500 ms even when
    // the busy byte is already clear.
    m_timer.Start(kIntervalMs);
}

// m_busyFlag is required and must be set before the dialog is shown; m_busyFlag2 is optional. With
// both given, the wait ends on a tick that finds both at 0.
void WQorncMyCommonWaitDlg::CommonWait_OnTimer(wxTimerEvent&) {
    if (*m_busyFlag != 0) return;
    if (m_busyFlag2 && *m_busyFlag2 != 0) return;
    m_timer.Stop();
    formkit::endModal(this, 1);
}

// Closes without waiting for the busy bytes to clear, so the worker may still be running, and
// still using the caller's bytes, when ShowModal returns 0.
void WQorncMyCommonWaitDlg::CommonWait_OnBreak(wxCommandEvent&) {
    if (m_breakFlag) *m_breakFlag = 1;
    m_timer.Stop();
    formkit::endModal(this, 0);
}

// ---- TimerDownloadDialog -----------------------------------------------------------------

TimerDownloadDialog::TimerDownloadDialog(wxWindow* parent, wxWindowID id, const wxString& title,
                                         const wxPoint& pos, const wxSize& size, long style)
    : wxDialog(parent, id, title, pos, size, style) {
    SetSizeHints(wxDefaultSize, wxDefaultSize);
    m_staticDownloading = formkit::label(this, wxID_ANY, "Downloading items, please waiting......");
    m_buttonBreak = formkit::button(this, wxID_ANY, "Break");
    layOutPollForm(this, m_staticDownloading, true, m_buttonBreak);
    wireEvents(true);
}

TimerDownloadDialog::~TimerDownloadDialog() {
    wireEvents(false);
}

void TimerDownloadDialog::wireEvents(bool on) {
    formkit::Wiring w(this, on);
    w.own(wxEVT_INIT_DIALOG, wxInitDialogEventHandler(TimerDownloadDialog::OnInitDialog));
    w.child(m_buttonBreak, wxEVT_BUTTON, wxCommandEventHandler(TimerDownloadDialog::OnBreakClick));
}

WQorncTimerDownloadDialog::WQorncTimerDownloadDialog(wxWindow* parent)
    : TimerDownloadDialog(parent, wxID_ANY, "Downloading", wxDefaultPosition, wxSize(488, 216)) {
    m_timer.SetOwner(this);
    Bind(wxEVT_TIMER, &WQorncTimerDownloadDialog::DownloadWait_OnTimer, this);
}

WQorncTimerDownloadDialog::~WQorncTimerDownloadDialog() {
    m_timer.Stop();
}

void WQorncTimerDownloadDialog::DownloadWait_OnInit(wxInitDialogEvent&) {
    using namespace norvoc::dialogtext;
    if (m_texts) {
        m_buttonBreak->SetLabel(norvoc::uiText(*m_texts, kButtonBreak));
        m_staticDownloading->SetLabel(norvoc::uiText(*m_texts, kDownloading));
        formkit::fitToContent(this);
    }
    m_timer.Start(kIntervalMs);
}

void WQorncTimerDownloadDialog::DownloadWait_OnTimer(wxTimerEvent&) {
    // 3000 ticks of 100 ms make about 300 seconds. The limit is tested before completion, so tick
    // 3000 gives up even if the result has just arrived. The count belongs to the object and is
    // not reset when the dialog is shown.
    if (++m_ticks >= kTickLimit) {
        // Gives up: the fetch thread sees the cancel byte and stops.
        if (m_cancelFlag) *m_cancelFlag = 1;
        m_timer.Stop();
        formkit::endModal(this, 0, true);
        return;
    }
    // Not busy is not enough: with a result of 0 the polling goes on until the limit or Break. If
    // either pointer is null, those two are also the only ways out.
    if (m_busyFlag && m_doneValue && *m_busyFlag == 0 && *m_doneValue != 0) {
        m_timer.Stop();
        formkit::endModal(this, 1, true);
    }
}

// Ends with the same 0 as the tick limit, so the caller cannot tell the two apart by the result.
void WQorncTimerDownloadDialog::DownloadWait_OnBreak(wxCommandEvent&) {
    if (m_cancelFlag) *m_cancelFlag = 1;
    m_timer.Stop();
    formkit::endModal(this, 0, true);
}
