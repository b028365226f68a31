// ZR_SmtpClient: the service's SMTP client for the address mail.
//
// This minimal form holds what the server's start and stop sequences and the report use
// (the mail settings, the connection socket the stop shuts down); the client and the address
// mail are built in place of it.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/socket.h"
#include "service/runtime/serversettings.h"

class ZR_SmtpClient {
public:
    ZR_SmtpClient() = default;
    virtual ~ZR_SmtpClient() = default;
    ZR_SmtpClient(const ZR_SmtpClient&) = delete;
    ZR_SmtpClient& operator=(const ZR_SmtpClient&) = delete;

    ZR_MailSettings settings;
    // The open connection while a mail is sent; the stop sequence shuts it down to end the
    // mail thread's wait.
    std::atomic<int> connection{platform::kInvalidSocket};
    std::atomic<uint8_t> resendRequested{0};
};
