// Opening, playing and viewing remote files: the service maps the file to a stream address,
// which goes to the program of the file's type as one argument; pictures without a program of
// their own are fetched into memory and shown in the viewer, and a video's subtitle is
// fetched into the temporary folder before the player starts.

#include <ctime>

#include "client/engine/qornclient.h"
#include "client/forms/picturedialog.h"
#include "client/forms/waitdialogs.h"
#include "client/mainwindow/mainframe.h"
#include "client/rules/browserules.h"
#include "client/rules/launch.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/format.h"
#include "client/mainwindow/windowresults.h"

namespace norvoc {

namespace {

inline constexpr char kLineMapRefused[] = "Failed to set common task para for file map ";
inline constexpr char kLineMapFailed[] = "Map file failed";
inline constexpr char kLineHttpNotCalled[] = "Failed to call http download";
inline constexpr char kLinePictureFetched[] = "Success get picture file from server";
inline constexpr char kLinePictureFailed[] = "Failed to get picture file from server";
inline constexpr char kLineStartFailed[] = "Failed to start program ";
inline constexpr char kLineSubtitleNotWritten[] = "Failed to write subtitle file ";
constexpr unsigned kOpenedLinesMax = 500;
constexpr int64_t kPictureMin = 128;
constexpr int64_t kPictureMax = 134217728;  // 128 MiB
constexpr int64_t kSubtitleVideoMin = 128;
constexpr size_t kSubtitleAddressMin = 8;
constexpr uint32_t kFetchWaitStepMs = 10;

// The type of a name of the user's own extension list (not one of GetFileTypeByExt's).
constexpr int32_t kTypeOwnExtension = 6;

std::string openedLine(const std::string& name) {
    return paneTimeText(static_cast<int64_t>(std::time(nullptr))) + " : " + name;
}

// The engine's fetch context when it can take a download now: its thread runs and holds no
// other request (the context reads as busy while its thread is not running).
ZR_QornClient_Http* idleFetcher(ZR_QornClient* engine) {
    ZR_QornClient_Http* http = engine ? engine->httpFetch() : nullptr;
    return http != nullptr && !http->busy ? http : nullptr;
}

void emptyBuffer(ZR_BinMemory& buffer) {
    buffer.block.reset();
    buffer.used = buffer.capacity = 0;
}

// Writes the bytes to a new file of the private temporary folder; a link planted at the path
// is replaced, never followed.
bool writePrivateFile(const std::string& path, const ZR_BinMemory& bytes) {
    platform::unlinkFile(path.c_str());
    // Security: no-follow and exclusive, so the server's subtitle cannot be written through a
    // link to somewhere outside the folder.
    platform::FileHandle file;
    if (platform::openFile(path.c_str(),
                           platform::kOpenWrite | platform::kOpenCreate | platform::kOpenExclusive |
                               platform::kOpenNoFollow,
                           file, platform::kModePrivate) != 0)
        return false;
    return platform::writeFull(file.fd(), bytes.block.get(), static_cast<size_t>(bytes.used)) ==
               0 &&
           file.close() == 0;
}

}  // namespace

void OwnedWindows::closePictureViewer() {
    if (!pictureViewer) return;
    pictureViewer->Close(true);
    pictureViewer->Destroy();
    pictureViewer = nullptr;
}

}  // namespace norvoc

using namespace norvoc;
using window_result::kOpenDone;
using window_result::kOpenFailed;
using window_result::kOpenNotConnected;
using window_result::kOpenNothing;
using window_result::OpenResult;

void WQorncMyFramemain::MainFrame_AddOpenedLine(const std::string& name) {
    appendOpened(openedLine(name));
    const unsigned n = m_listOpened->GetCount();
    if (n >= kOpenedLinesMax)
        m_listOpened->Clear();
    else if (n >= 3)
        m_listOpened->SetFirstItem(static_cast<int>(n - 1));
}

window_result::OpenResult WQorncMyFramemain::MainFrame_MapRemoteFile(int32_t op,
                                                                     const ZRC_ftpres& entry,
                                                                     std::string& address,
                                                                     std::string& subtitle) {
    address.clear();
    subtitle.clear();
    if (const auto handed =
            MainFrame_RunCommonTaskOrDisconnect(op, entry.name.c_str(), kLineMapRefused)) {
        MainFrame_KeepLogReadable();
        return static_cast<OpenResult>(handed);
    }
    ZR_QornClient_Slot* s = engine_ ? engine_->slot(0) : nullptr;
    if (s == nullptr || s->commonResult < 0) {
        MainFrame_DisconnectAfterError();
        return kOpenFailed;
    }
    if (s->commonResult == 0) {
        appendLog(kLineMapFailed);
        MainFrame_LogLastError();
        return kOpenNothing;
    }
    address = s->replyText;
    subtitle = s->secondReplyText;
    appendLog(address);
    if (!subtitle.empty()) appendLog(subtitle);
    // Security: the address becomes a program's argument; only a plain web address of the
    // allowed length is passed on, anything else starts nothing.
    if (!launch::isUsableStreamAddress(address)) return kOpenNothing;
    return kOpenDone;
}

void WQorncMyFramemain::MainFrame_StartProgram(const std::string& program,
                                               const std::vector<std::string>& arguments) {
    std::string why;
    if (!launch::startProgram(program, arguments, why))
        appendLog(kLineStartFailed + program + ": " + why);
}

OpenResult WQorncMyFramemain::MainFrame_OpenWith(const ZRC_ftpres& entry, bool ownProgram) {
    if (!connection_.connected()) return kOpenNotConnected;
    if (entry.type == kTypeFolder || entry.size <= 0) return kOpenNothing;
    appendLog(entry.name);
    if (!ownProgram) MainFrame_AddOpenedLine(entry.name);
    std::string address, subtitle;
    const OpenResult mapped = MainFrame_MapRemoteFile(kOpMapFile, entry, address, subtitle);
    if (mapped != kOpenDone) return mapped;

    std::string program;
    if (ownProgram) {
        program = options_.Prog_self;
    } else {
        switch (entry.type) {
        case kTypeVideo:
        case kTypeAudio: program = options_.Prog_media; break;
        case kTypePdf: program = options_.Prog_pdf; break;
        case kTypePicture:
            if (options_.Prog_pict.size() <= 1) return MainFrame_ViewRemotePicture(entry);
            program = options_.Prog_pict;
            break;
        case kTypeText:
        case kTypeOwnExtension:
        case kTypeOther: program = options_.Prog_self; break;
        default: break;
        }
    }
    if (!program.empty())
        MainFrame_StartProgram(program, launch::programArguments(options_.Prog_para, address));
    MainFrame_KeepLogReadable();
    return kOpenDone;
}

OpenResult WQorncMyFramemain::MainFrame_OpenRemoteFile(const ZRC_ftpres& entry) {
    return MainFrame_OpenWith(entry, false);
}

OpenResult WQorncMyFramemain::MainFrame_OpenWithOwnProgram(const ZRC_ftpres& entry) {
    return MainFrame_OpenWith(entry, true);
}

bool WQorncMyFramemain::MainFrame_FetchToMemory(const std::string& address, wxWindow* parent,
                                                ZR_BinMemory& into) {
    ZR_QornClient_Http* http = idleFetcher(engine_);
    if (http == nullptr) return false;
    auto* dialog = new WQorncTimerDownloadDialog(parent);
    dialog->m_texts = &texts_.ui;
    dialog->m_cancelFlag = &http->abort;
    dialog->m_busyFlag = &http->busy;
    dialog->m_doneValue = &http->result;
    bool fetched = false;
    if (!engine_->HttpDownload(address.c_str(), nullptr, &into)) {
        appendLog(kLineHttpNotCalled);
    } else if (dialog->ShowModal() == 1) {
        fetched = http->result > 0;
    } else {
        // The fetch thread writes into the buffer until it has seen the cancel flag.
        http->abort = 1;
        while (http->busy && http->running && http->result == 0)
            platform::sleepMs(kFetchWaitStepMs);
    }
    dialog->Destroy();
    return fetched;
}

OpenResult WQorncMyFramemain::MainFrame_PlayWithSubtitle(const ZRC_ftpres& entry) {
    if (entry.type != kTypeVideo || options_.Prog_media.size() <= 1 || !connection_.connected() ||
        entry.size <= kSubtitleVideoMin)
        return kOpenNothing;
    appendLog(entry.name);
    MainFrame_AddOpenedLine(entry.name);
    std::string address, subtitleAddress;
    const OpenResult mapped =
        MainFrame_MapRemoteFile(kOpMapStream, entry, address, subtitleAddress);
    if (mapped < 0) return mapped;
    if (mapped == kOpenNothing || !connection_.connected()) return kOpenNothing;

    std::string subtitlePath;
    if (subtitleAddress.size() > kSubtitleAddressMin && !folders_.temp.empty()) {
        const std::string name = launch::subtitleFileName(subtitleAddress);
        if (!name.empty()) subtitlePath = folders_.temp + name;
    }
    bool withSubtitle = false;
    if (!subtitlePath.empty()) {
        ZR_BinMemory subtitle;
        if (MainFrame_FetchToMemory(subtitleAddress, this, subtitle)) {
            withSubtitle = writePrivateFile(subtitlePath, subtitle);
            if (!withSubtitle) appendLog(kLineSubtitleNotWritten + subtitlePath);
        }
    }
    if (!connection_.connected()) return kOpenNothing;
    std::vector<std::string> arguments = launch::programArguments(options_.Prog_para, address);
    if (withSubtitle) {
        const std::vector<std::string> more =
            launch::subtitleArguments(options_.Subtitle_para, subtitlePath);
        arguments.insert(arguments.end(), more.begin(), more.end());
    }
    MainFrame_StartProgram(options_.Prog_media, arguments);
    MainFrame_KeepLogReadable();
    return kOpenDone;
}

OpenResult WQorncMyFramemain::MainFrame_ViewRemotePicture(const ZRC_ftpres& entry) {
    if (!connection_.connected() || entry.type != kTypePicture || entry.flag == 0 ||
        entry.size < kPictureMin || entry.size > kPictureMax)
        return kOpenNothing;
    appendLog(entry.name);
    std::string address, subtitle;
    const OpenResult mapped = MainFrame_MapRemoteFile(kOpMapFile, entry, address, subtitle);
    if (mapped != kOpenDone) return mapped;
    if (idleFetcher(engine_) == nullptr) return kOpenNothing;
    // The dialog has no parent: the viewer it leads to lives apart from the main window.
    if (!MainFrame_FetchToMemory(address, nullptr, owned_.pictureBuffer) ||
        owned_.pictureBuffer.used < static_cast<uint64_t>(kPictureMin)) {
        emptyBuffer(owned_.pictureBuffer);
        appendLog(kLinePictureFailed);
        return kOpenNothing;
    }
    appendLog(kLinePictureFetched);
    owned_.closePictureViewer();
    auto* viewer = new WQorncMyDialogPicture();
    viewer->m_texts = &texts_.ui;
    viewer->m_caption = entry.name;
    viewer->m_source = &owned_.pictureBuffer;
    owned_.pictureViewer = viewer;
    // Initialised here, so that the viewer takes the picture before the buffer is emptied.
    viewer->InitDialog();
    viewer->Show();
    emptyBuffer(owned_.pictureBuffer);
    return kOpenDone;
}

bool FindMediaPlayers(std::vector<std::string>& paths) {
    const std::vector<std::string> found = launch::findPlayers(launch::playerSearch());
    paths.insert(paths.end(), found.begin(), found.end());
    return !paths.empty();
}
