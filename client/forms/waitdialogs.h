// The three wait dialogs and their generated forms:
//   WQorncWaitDialog           waits for one common task of work slot 0 (one instance, shown
//                              again for every task; 0 done, 1 broken off);
//   WQorncMyCommonWaitDlg      polls one or two busy bytes every 500 ms (1 clear, 0 broken off);
//   WQorncTimerDownloadDialog  polls a download every 100 ms and gives up after 3000 ticks
//                              (1 ended with a result, 0 broken off or given up).
#pragma once

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/event.h>
#include <wx/stattext.h>
#include <wx/timer.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "client/forms/uitexts.h"

class ZR_QornClient;

// The end of a common task, queued by the engine's callback from slot 0's thread: Int 8,
// ExtraLong and time stamp the task id. The wait dialog queues one with Int -1 to itself as a
// re-check of slot 0.
wxDECLARE_EVENT(EVT_WAIT_DONE, wxCommandEvent);

namespace norvoc {
constexpr int kWaitKindCommonTask = 8;
constexpr int kWaitRecheck = -1;
// Queues an EVT_WAIT_DONE to the handler; any thread may call it.
void QueueWaitDone(wxEvtHandler* target, int kind, int32_t taskId);
}  // namespace norvoc

class WaitDialog : public wxDialog {
public:
    WaitDialog(wxWindow* parent, wxWindowID id = 1000, const wxString& title = wxEmptyString,
               const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
               long style = wxCAPTION | wxSTAY_ON_TOP);
    ~WaitDialog() override;

protected:
    wxStaticText* m_staticExecuting;
    wxStaticText* m_staticDots;
    wxButton* m_buttonDisconnect;

    virtual void OnInitDialog(wxInitDialogEvent& event) { event.Skip(); }
    virtual void OnDisconnectClick(wxCommandEvent& event) { event.Skip(); }

private:
    void wireEvents(bool on);
};

class WQorncWaitDialog : public WaitDialog {
public:
    explicit WQorncWaitDialog(wxWindow* parent);

    bool m_cancelled = false;
    int32_t m_waitKind = -1;
    int32_t m_waitTaskId = -1;
    ZR_QornClient* m_client = nullptr;
    const norvoc::UiTextTable* m_texts = nullptr;

protected:
    void OnInitDialog(wxInitDialogEvent& event) override { TaskWait_OnInit(event); }
    void OnDisconnectClick(wxCommandEvent& event) override { TaskWait_OnDisconnect(event); }

    void TaskWait_OnInit(wxInitDialogEvent& event);
    void TaskWait_OnDisconnect(wxCommandEvent& event);
    void TaskWait_OnDone(wxCommandEvent& event);

private:
    // True when work slot 0 can no longer report the awaited task.
    bool slotCannotReport();
    void finish(bool cancelled, int code);
};

class MyCommonWaitDlg : public wxDialog {
public:
    MyCommonWaitDlg(wxWindow* parent, wxWindowID id = wxID_ANY,
                    const wxString& title = wxEmptyString, const wxPoint& pos = wxDefaultPosition,
                    const wxSize& size = wxDefaultSize, long style = wxCAPTION);
    ~MyCommonWaitDlg() override;

protected:
    wxStaticText* m_staticWaiting;
    wxButton* m_buttonBreak;

    virtual void OnInitDialog(wxInitDialogEvent& event) { event.Skip(); }
    virtual void OnBreakClick(wxCommandEvent& event) { event.Skip(); }

private:
    void wireEvents(bool on);
};

class TimerDownloadDialog : public wxDialog {
public:
    TimerDownloadDialog(wxWindow* parent, wxWindowID id = wxID_ANY,
                        const wxString& title = wxEmptyString,
                        const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                        long style = wxCAPTION);
    ~TimerDownloadDialog() override;

protected:
    wxStaticText* m_staticDownloading;
    wxButton* m_buttonBreak;

    virtual void OnInitDialog(wxInitDialogEvent& event) { event.Skip(); }
    virtual void OnBreakClick(wxCommandEvent& event) { event.Skip(); }

private:
    void wireEvents(bool on);
};

class WQorncMyCommonWaitDlg : public MyCommonWaitDlg {
public:
    static constexpr int kIntervalMs = 500;
    explicit WQorncMyCommonWaitDlg(wxWindow* parent);
    ~WQorncMyCommonWaitDlg() override;

    // The caller's bytes, written by its worker thread.
    std::atomic<uint8_t>* m_breakFlag = nullptr;
    const std::atomic<uint8_t>* m_busyFlag = nullptr;
    const std::atomic<uint8_t>* m_busyFlag2 = nullptr;
    wxTimer m_timer;
    std::string m_message;
    const norvoc::UiTextTable* m_texts = nullptr;

    void CommonWait_OnTimer(wxTimerEvent& event);

protected:
    void OnInitDialog(wxInitDialogEvent& event) override { CommonWait_OnInit(event); }
    void OnBreakClick(wxCommandEvent& event) override { CommonWait_OnBreak(event); }
    void CommonWait_OnInit(wxInitDialogEvent& event);
    void CommonWait_OnBreak(wxCommandEvent& event);
};

class WQorncTimerDownloadDialog : public TimerDownloadDialog {
public:
    static constexpr int kIntervalMs = 100;
    static constexpr int32_t kTickLimit = 3000;
    explicit WQorncTimerDownloadDialog(wxWindow* parent);
    ~WQorncTimerDownloadDialog() override;

    int32_t m_ticks = 0;
    wxTimer m_timer;
    // The fetch context's abort byte, busy byte and result, written by its thread.
    std::atomic<uint8_t>* m_cancelFlag = nullptr;
    const std::atomic<uint8_t>* m_busyFlag = nullptr;
    const std::atomic<int32_t>* m_doneValue = nullptr;
    const norvoc::UiTextTable* m_texts = nullptr;

    void DownloadWait_OnTimer(wxTimerEvent& event);

protected:
    void OnInitDialog(wxInitDialogEvent& event) override { DownloadWait_OnInit(event); }
    void OnBreakClick(wxCommandEvent& event) override { DownloadWait_OnBreak(event); }
    void DownloadWait_OnInit(wxInitDialogEvent& event);
    void DownloadWait_OnBreak(wxCommandEvent& event);
};
