// The mail-DNS look-up: a service whose global IPv6 address changes mails it to a mailbox;
// before connecting, the client reads that mailbox over POP3 (plain, or TLS from the first
// byte), takes the address from the newest valid address mail and deletes the older ones.
//
// ZR_SmtpPop3Client is the mailbox client; EmailDnsThread runs one look-up on a thread of its
// own. Every wait of the client ends within about 100 ms of the look-up's stop flag.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

#include "platform/socket.h"

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

class ZR_QornClient;

// Last error codes of the look-up.
enum ZR_Pop3Error : int32_t {
    kPop3Ok = 0,
    kPop3NoHeaderBuffer = -1011,
    kPop3NoUserName = -12002,
    kPop3NoPassword = -12003,
    kPop3NoPort = -12005,
    kPop3NoServer = -10001,
    kPop3NoTlsObject = -11001,
    kPop3NoIpv6Address = -10003,
    kPop3NoIpv4Address = -10004,
    kPop3NoSocket = -10005,
    kPop3ConnectWaitFailed = -10021,
    kPop3ConnectTimeout = -10025,
    kPop3HandshakeFailed = -11003,
    kPop3HandshakeTimeout = -11005,
    kPop3NoGreeting = -10016,
    kPop3BadGreeting = -10017,  // also: no complete reply line within 45 seconds
    kPop3LoginTlsSendFailed = -10031,
    kPop3LoginSendFailed = -10032,
    kPop3LoginRefused = -10033,
    kPop3TlsSendFailed = -10081,
    kPop3SendFailed = -10082,
    kPop3NoReply = -10083,
    kPop3HeadersTimeout = -10043,
    kPop3HeadersStopped = -10044,
    kPop3HeadersTooLong = -10085,
    kPop3TopRefused = -10086,
    kPop3Stopped = -10066,
};

constexpr uint16_t kPop3DefaultPort = 25;
constexpr int32_t kPop3DefaultExamined = 10;
constexpr int32_t kPop3ExaminedMax = 100;
constexpr size_t kPop3UserNameMax = 130;
constexpr size_t kPop3SubjectMax = 255;
constexpr size_t kPop3ServerMax = 500;
constexpr size_t kPop3CheckKeyMax = 129;
constexpr size_t kPop3ReceiveSize = 3000;
constexpr size_t kPop3HeaderBufferSize = 8192;
constexpr size_t kPop3HeadersMax = 7999;
constexpr size_t kEmailDnsAddressSize = 201;
constexpr size_t kEmailDnsThreadStack = 6u << 20;

class ZR_SmtpPop3Client {
public:
    ZR_SmtpPop3Client();
    virtual ~ZR_SmtpPop3Client();
    ZR_SmtpPop3Client(const ZR_SmtpPop3Client&) = delete;
    ZR_SmtpPop3Client& operator=(const ZR_SmtpPop3Client&) = delete;

    bool Connect();
    void Close();
    // The next reply line's length with CR LF (the line is in replyLine); -1 stopped, -2 a
    // line too long, -5 a full buffer without CR LF, -10 a failed wait, 0 stopped during a
    // wait, -17 no complete line within 45 seconds, -20 the connection ended.
    int ReadReply();
    bool Stat(int32_t* count, int64_t* size, bool* broken);
    bool Top(int32_t index, char* headers, bool* broken, int32_t* length);
    // The whole mailbox dialogue: true when it ended with QUIT; address (at least 201 bytes)
    // is then the newest valid address mail's address, or empty when there was none.
    bool DoEmailDns(char* address, uint16_t* port);

    // Settings, written by the main window before each connect.
    uint8_t ipv6 = 0;
    uint8_t tls = 0;
    uint8_t enabled = 0;
    uint8_t deleteOlder = 0;
    uint16_t port = kPop3DefaultPort;
    int32_t examinedCount = kPop3DefaultExamined;
    char userName[kPop3UserNameMax + 1] = {};
    std::string password;
    char subject[kPop3SubjectMax + 1] = {};
    char serverAddress[kPop3ServerMax + 1] = {};
    char checkKey[kPop3CheckKeyMax + 1] = {};

    // State of the current look-up.
    int32_t receiveCount = 0;
    uint8_t resolvedAddress[16] = {};
    platform::Socket socket = platform::kInvalidSocket;
    std::atomic<int32_t> lastError{kPop3Ok};
    int32_t messageCount = 0;
    int64_t activityTime = 0;
    const std::atomic<uint8_t>* stopFlag = nullptr;

private:
    bool stopped() const { return stopFlag != nullptr && stopFlag->load(); }
    // Sends the whole line; on failure the last error becomes tlsCode or plainCode.
    bool sendLine(const char* line, size_t n, int32_t tlsCode, int32_t plainCode);
    bool waitConnected();
    bool handshake();
    // A reply of at least 5 bytes that begins with "+OK" (any case).
    bool okReply(int n) const;

    SSL_CTX* tlsContext_ = nullptr;
    SSL* tlsObject_ = nullptr;
    std::unique_ptr<char[]> headers_;
    char receive_[kPop3ReceiveSize + 1] = {};
    std::string replyLine_;
    bool tlsWantsWrite_ = false;

public:
    const std::string& replyLine() const { return replyLine_; }
};

// The look-up record inside the engine.
struct ZR_QornClient_DnsTask {
    std::atomic<uint8_t> running{0};
    std::atomic<uint8_t> stop{0};
    std::atomic<uint8_t> started{0};
    std::atomic<int32_t> result{0};  // 1 an address was found, -1 none, 0 before the end
    ZR_QornClient* owner = nullptr;
};

// One look-up on its own thread; the found address becomes the engine's server address.
void EmailDnsThread(ZR_QornClient_DnsTask* task);

// One address mail's headers (lower-cased), judged by the look-up's rules: true when the mail
// is taken, with its number, the address and the port (0 when the mail gives none).
// subject: the configured subject, lower-cased; key: the configured check key.
bool ReadAddressMail(const char* headers, const char* subject, const char* key, int64_t* number,
                     char* address, size_t addressSize, uint16_t* port);
