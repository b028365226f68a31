// Map-file addresses: slot 0 has the service publish a file (MAPF) or a media file with its
// companion (MAPS) and turns the reply into stream addresses for the HTTP client or an
// outside player. The previous map is released with RMAP first.
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "client/engine/qornclient.h"
#include "client/engine/slotstate.h"
#include "foundations/digest.h"
#include "foundations/sockethelp.h"
#include "platform/format.h"

namespace {

constexpr size_t kMapLineMin = 4;
constexpr size_t kMapLineMax = 1199;
constexpr size_t kMapReplySize = 4096;
constexpr size_t kMapTextMin = 9;
constexpr size_t kMapTextMax = 799;
constexpr size_t kHkeySourceSize = 258;
constexpr size_t kHkeyLength = 10;
constexpr size_t kFilePathSize = 220;
constexpr size_t kStreamPathSize = 320;
constexpr size_t kExtensionMax = 12;  // dot included
constexpr size_t kStreamExtensionMax = 7;
constexpr size_t kHexKeyMax = 16;

size_t hexRun(std::string_view t, size_t at) {
    size_t n = 0;
    while (at + n < t.size() && std::isxdigit(static_cast<unsigned char>(t[at + n]))) ++n;
    return n;
}

// True for a stream path as the map commands hand it out: a hexadecimal key, "/vn_" (any
// letter case), two hexadecimal keys joined by '_', and optionally '.' with an extension of 1
// to 7 letters, digits or '_'.
// Security: the address built from it goes into a player's argument list and names a local
// file; anything else the service may have answered ("a b", "../x", "-x") is refused.
bool isStreamPath(std::string_view t) {
    size_t at = 0;
    size_t n = hexRun(t, at);
    if (n == 0 || n > kHexKeyMax) return false;
    at += n;
    if (t.size() < at + 4 || t[at] != '/' || (t[at + 1] | 0x20) != 'v' ||
        (t[at + 2] | 0x20) != 'n' || t[at + 3] != '_')
        return false;
    at += 4;
    for (int key = 0; key < 2; ++key) {
        n = hexRun(t, at);
        if (n == 0 || n > kHexKeyMax) return false;
        at += n;
        if (key == 0) {
            if (at >= t.size() || t[at] != '_') return false;
            ++at;
        }
    }
    if (at == t.size()) return true;
    if (t[at] != '.') return false;
    const size_t ext = t.size() - at - 1;
    if (ext < 1 || ext > kStreamExtensionMax) return false;
    for (size_t i = at + 1; i < t.size(); ++i)
        if (!std::isalnum(static_cast<unsigned char>(t[i])) && t[i] != '_') return false;
    return true;
}

struct StreamKeys {
    uint64_t dir64 = 0, unicode = 0, hash = 0;
    std::string_view extension;  // from the last '.' after "vn_", dot included; may be empty
};

// The keys of a checked stream path.
StreamKeys readKeys(const std::string& t) {
    StreamKeys k;
    k.dir64 = std::strtoull(t.c_str(), nullptr, 16);
    const size_t vn = t.find('/') + 4;
    char* end = nullptr;
    k.unicode = std::strtoull(t.c_str() + vn, &end, 16);
    k.hash = std::strtoull(end + 1, nullptr, 16);
    const size_t dot = t.rfind('.');
    if (dot != std::string::npos && dot > vn) k.extension = std::string_view(t).substr(dot);
    return k;
}

// The session's server address as an address's host: dotted IPv4, or IPv6 in brackets.
void serverHost(const ZR_QornClient_Session& ss, char* host, size_t size) {
    if (ss.ipv4) {
        uint32_t v4;
        std::memcpy(&v4, ss.serverAddress, sizeof v4);
        std::snprintf(host, size, "%u.%u.%u.%u", v4 >> 24, (v4 >> 16) & 0xFF, (v4 >> 8) & 0xFF,
                      v4 & 0xFF);
    } else {
        char v6[kIpv6TextSize];
        ipv6ToText(ss.serverAddress, v6);
        std::snprintf(host, size, "[%s]", v6);
    }
}

// The stream paths with the session key's digest after the first key ("%x_%s/vn_%x_%x" and
// the extension), as the service admits them when stream extensions are on. False when the
// path cannot be formed; a companion path that cannot be formed is left empty.
bool keyedStreamPaths(const char* sessionKey, bool stream, const std::string& text,
                      const std::string& companion, char* streamPath, char* companionPath) {
    const StreamKeys k = readKeys(text);
    const size_t minExtension = stream ? 2 : 1;
    std::string_view ext = k.extension.size() >= minExtension && k.extension.size() <= kExtensionMax
                               ? k.extension
                               : std::string_view();
    char source[kHkeySourceSize];
    if (platform::boundedFormat(source, sizeof source, "%" PRIx64 "#%s#%" PRIx64, k.unicode,
                                sessionKey, k.hash) < 0)
        return false;
    char digest[kSha256HexSize];
    sha256Hex(source, std::strlen(source), digest);
    digest[kHkeyLength] = '\0';
    auto extended = [&](char* into, std::string_view e) {
        return platform::boundedFormat(into, stream ? kStreamPathSize : kFilePathSize,
                                       "%" PRIx64 "_%s/vn_%" PRIx64 "_%" PRIx64 "%.*s", k.dir64,
                                       digest, k.unicode, k.hash, static_cast<int>(e.size()),
                                       e.data());
    };
    if (extended(streamPath, ext) < 5) return false;
    if (!companion.empty()) {
        const StreamKeys ck = readKeys(companion);
        if (ck.extension.size() < 2 || ck.extension.size() > kExtensionMax ||
            extended(companionPath, ck.extension) <= 0)
            companionPath[0] = '\0';
    }
    return true;
}

// The address of a stream path: the session's server address and stream port; the port is
// left out when it is the scheme's default. The address's length, negative when it does not
// fit.
int streamAddress(const ZR_QornClient_Session& ss, const char* streamPath, char* into) {
    const char* scheme = ss.streamTls ? "https" : "http";
    char host[kIpv6TextSize + 2];
    serverHost(ss, host, sizeof host);
    if (ss.streamPort == (ss.streamTls ? 443 : 80))
        return platform::boundedFormat(into, kMapAddressSize, "%s://%s/%s", scheme, host,
                                       streamPath);
    return platform::boundedFormat(into, kMapAddressSize, "%s://%s:%u/%s", scheme, host,
                                   unsigned(ss.streamPort), streamPath);
}

}  // namespace

int ZR_QornClient::MapFileUrl(const char* path, char* out) {
    return mapRequest(path, out, nullptr, false);
}

int ZR_QornClient::MapStreamUrl(const char* path, char* out, char* companionOut) {
    return mapRequest(path, out, companionOut, true);
}

int ZR_QornClient::mapRequest(const char* path, char* out, char* companionOut, bool stream) {
    if (!slots_ || !session_) return engine_result::kMapNoSlots;
    ZR_QornClient_Slot* s = &slots_[0];
    if (slotstate::slotCondition(s) != engine_result::kSlotUsable) return engine_result::kNeedLogin;
    if (out) out[0] = '\0';
    if (companionOut) companionOut[0] = '\0';
    ZR_QornClient_Session& ss = *session_;
    if (ss.streamPort == 0 || out == nullptr) return 0;
    const bool protect = s->commandProtect && s->protectLevel > 0;
    if (stream && protect) {
        const int r = CommandProtect(s, 4, path ? path : "");
        if (r < 0) return r;
    }
    if (releasePreviousMap && !releaseLastMap(s)) return engine_result::kMapNotSent;
    if (path == nullptr || path[0] == '\0') return 0;
    if (!stream && protect) {
        const int r = CommandProtect(s, 4, path);
        if (r < 0) return r;
    }
    std::string text, companion;
    const int asked = askMap(s, path, stream, text, companion);
    if (asked <= 0) return asked;
    if (releasePreviousMap)
        std::snprintf(ss.lastMapPath, sizeof ss.lastMapPath, "%s", text.c_str());

    char streamPath[kStreamPathSize];
    char companionPath[kStreamPathSize] = "";
    if (streamExtension && s->sessionKey[0] != '\0') {
        if (!keyedStreamPaths(s->sessionKey, stream, text, companion, streamPath, companionPath))
            return 0;
        if (companionPath[0] != '\0')
            std::snprintf(ss.companionPath, sizeof ss.companionPath, "%s", companionPath);
    } else {
        std::snprintf(streamPath, sizeof streamPath, "%s", text.c_str());
        if (!companion.empty())
            std::snprintf(companionPath, sizeof companionPath, "%s", companion.c_str());
    }

    const int length = streamAddress(ss, streamPath, out);
    if (length <= (ss.ipv4 ? 10 : 15)) {
        out[0] = '\0';
        return 0;
    }
    if (companionOut && companionPath[0] != '\0' &&
        streamAddress(ss, companionPath, companionOut) < 0)
        companionOut[0] = '\0';
    return length;
}

bool ZR_QornClient::releaseLastMap(ZR_QornClient_Slot* s) {
    ZR_QornClient_Session& ss = *session_;
    if (ss.lastMapPath[0] == '\0') return true;
    char reply[kMapReplySize + 1];
    int code = 0;
    const int n = platform::boundedFormat(s->commandBuffer, kCommandBufferSize, "RMAP %s\r\n",
                                          ss.lastMapPath);
    ss.lastMapPath[0] = '\0';
    if (n >= static_cast<int>(kMapLineMin) && n <= static_cast<int>(kMapLineMax) &&
        SendCommand(s, s->commandBuffer, static_cast<size_t>(n), reply, sizeof reply,
                    effectiveCommandTimeout(), &code) < 0) {
        s->broken = 1;
        return false;
    }
    return true;
}

int ZR_QornClient::askMap(ZR_QornClient_Slot* s, const char* path, bool stream, std::string& text,
                          std::string& companion) {
    // Security: a control character could end the command line and start another.
    if (hasControlCharacters(path)) return 0;
    const int n = platform::boundedFormat(s->commandBuffer, kCommandBufferSize,
                                          stream ? "MAPS %s\r\n" : "MAPF %s\r\n", path);
    if (n < static_cast<int>(kMapLineMin) || n > static_cast<int>(kMapLineMax)) return 0;
    char reply[kMapReplySize + 1];
    int code = 0;
    const int r = SendCommand(s, s->commandBuffer, static_cast<size_t>(n), reply, sizeof reply,
                              effectiveCommandTimeout(), &code);
    if (r <= 4) {
        s->broken = 1;
        return engine_result::kMapNotSent;
    }
    if (code < 200 || code > 299) return 0;
    const char* crlf = std::strstr(reply + 4, "\r\n");
    if (crlf == nullptr) return 0;
    text.assign(static_cast<const char*>(reply + 4), crlf);
    if (stream) {
        const size_t bar = text.find('|');
        if (bar != std::string::npos) {
            companion = text.substr(bar + 1);
            text.resize(bar);
        }
    }
    if (text.size() < kMapTextMin || text.size() > kMapTextMax) return 0;
    if (!isStreamPath(text) || (!companion.empty() && !isStreamPath(companion))) return 0;
    return 1;
}
