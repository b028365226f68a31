// The log-list texts of connecting, browsing and the file panes, written as users and their
// scripts have always seen them (the misspellings included).
#pragma once

namespace norvoc {

inline constexpr char kLineEmptyParameter[] = "Error:Empty parameter found";
inline constexpr char kLineCheckParameters[] = "Error:Please check your parameters";
inline constexpr char kLineDnsThreadFailed[] = "Waring: failed to start email dns thread";
inline constexpr char kLineDnsSuccess[] = "Success do email dns";
inline constexpr char kLineDnsCanceled[] = "Email dns canceled by user......";
inline constexpr char kLineExecuteResult[] = "Execute result: %d [response code=%d]";
inline constexpr char kLineServerVersion[] = "Server version:%d.%02d";
inline constexpr char kLineStreamMode[] = "Http stream mode:%s [%u]";
inline constexpr char kLineCoreTls[] = "Core list ssl=%d joint ssl=%d file ssl=%d";
inline constexpr char kLineJointMode[] = "Joint crc mode: client=%s server=%s version=%d";
inline constexpr char kLineCommandProtect[] = "Critical command protect: enable [%d]";
inline constexpr char kLineLoginSuccess[] = "Login success!";
inline constexpr char kLineListRefused[] = "Failed to set common task para for list ";
inline constexpr char kLineCwdRefused[] = "Failed to set common task para for cwd ";
inline constexpr char kLineListSuccess[] = "Success get list:%d";
inline constexpr char kLineListUnusable[] = "Error: failed to spilit list items or zero item found";
inline constexpr char kLineCwdFailed[] =
    "CWD commoand failed [ Remote dir may not exist, suggest return to root dir]";
inline constexpr char kLineStartTimer[] = "Start noop timer";
inline constexpr char kLineLastError[] = "Last error code:%d";
// A slot's last error in words, in the log and in the status line.
inline constexpr char kLineFailedWords[] = "Failed: %s";
inline constexpr char kConnectFailedCaption[] = "Connect failed";
// The question about a service certificate other than the pinned one.
inline constexpr char kCertificateCaption[] = "Server certificate changed";
// Its paragraphs, each a text of the language file, joined by blank lines: the address and
// the port fill the first, the pin file the last.
inline constexpr char kCertificateChanged[] =
    "The service at %s port %s shows a certificate other than the one trusted before.";
inline constexpr char kCertificatePinned[] = "Trusted before (SHA-256):";
inline constexpr char kCertificateShown[] = "Shown now (SHA-256):";
inline constexpr char kCertificateAdvice[] =
    "Trust the new certificate only when you know that the service's certificate was replaced; "
    "otherwise the connection may have been taken over on the way.";
inline constexpr char kCertificatePinFile[] = "The trusted certificate is kept in %s";
inline constexpr char kCertificateTrust[] = "Trust the new certificate";
inline constexpr char kCertificateRefuse[] = "Refuse";
inline constexpr char kLineCertificateTrusted[] =
    "Info: the new server certificate is trusted, pinned in ";
inline constexpr char kLineCertificateRefused[] =
    "Info: the changed server certificate was refused";
inline constexpr char kLineCertificateNotPinned[] = "Error: cannot replace the certificate pin ";
inline constexpr char kLineFailByDisconnect[] = "Fail by disconnect";
inline constexpr char kLineLocalDirMissing[] = "Local dir not exist";
inline constexpr char kLineLocalListFailed[] = "Failed to get file list";
// The status line after a disconnect, followed by ": " and the reason when there is one.
inline constexpr char kStatusDisconnected[] = "Disconnected";
inline constexpr char kReasonServiceClosed[] = "the service closed the connection";
inline constexpr char kLineConnectionLost[] = "Connection to the service lost: %s";

}  // namespace norvoc
