// A small client of the joint sub-protocol for the tests and the benchmark, built on the
// shared check library: a control connection, the data connection through Econn (CONN and
// the identification line) or PASV, JKEY, and the download and upload exchanges with their
// signed lines, framed blocks and block check values. Plain TCP only.
#pragma once

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "foundations/utf8path.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/socket.h"
#include "ftpcheck/jointcheck.h"

namespace joint_test {

// Owns one TCP socket together with the bytes read from it but not yet consumed. line() and
// exact() draw on the same buffer, so text lines and binary blocks can alternate on one connection
// without losing what arrived in the same read.
class Conn {
public:
    Conn() = default;
    ~Conn() { close(); }
    // A copy would hold the same descriptor, and the second destructor would close it again.
    Conn(const Conn&) = delete;
    Conn& operator=(const Conn&) = delete;

    // Replaces whatever connection was held before. When connectSocket fails the socket stays in
    // fd_ until the next connect(), close() or destruction, so success is told by the return value
    // and not by valid().
    bool connect(uint16_t port, uint32_t address = platform::kIpv4Loopback) {
        close();
        fd_ = platform::createTcpSocket(platform::AddressFamily::kIpv4);
        if (fd_ == platform::kInvalidSocket) return false;
        // Without this a short request line could wait for the acknowledgement of earlier data
        // before it leaves.
        platform::setNoDelay(fd_, true);
        return platform::connectSocket(fd_, platform::ipv4Address(address, port));
    }
    // Takes over ownership: the descriptor is closed by this object from here on.
    void adopt(platform::Socket s) {
        close();
        fd_ = s;
    }
    void close() {
        if (fd_ != platform::kInvalidSocket) platform::closeSocket(fd_);
        fd_ = platform::kInvalidSocket;
        // Leftover bytes go with the socket, otherwise the next connection would read them as its
        // own first line.
        buf_.clear();
    }
    bool valid() const { return fd_ != platform::kInvalidSocket; }
    platform::Socket fd() const { return fd_; }
    bool send(const void* data, std::size_t n) { return platform::sendAll(fd_, data, n, 30000); }
    bool send(const std::string& s) { return send(s.data(), s.size()); }
    // One line up to and with CR LF; false on time-out or close.
    bool line(std::string& out, uint32_t ms = 30000) {
        // The wait applies to each read, not to the whole line, so a peer that sends in small
        // pieces can take longer than ms. On failure a partial line stays in buf_.
        for (;;) {
            std::size_t p = buf_.find("\r\n");
            if (p != std::string::npos) {
                out = buf_.substr(0, p + 2);
                // What follows the CR LF stays buffered; it may be the next line or the start of a
                // block.
                buf_.erase(0, p + 2);
                return true;
            }
            if (!fill(ms)) return false;
        }
    }
    // Exactly n bytes into out.
    bool exact(char* out, std::size_t n, uint32_t ms = 30000) {
        // Buffered bytes come first because they precede anything still in the socket. With n of 0
        // the socket is not touched.
        std::size_t have = std::min(n, buf_.size());
        std::memcpy(out, buf_.data(), have);
        buf_.erase(0, have);
        while (have < n) {
            if (platform::waitReadable(fd_, ms) != platform::kWaitReady) return false;
            // Asks for no more than the block still lacks, so a line sent right behind it stays in
            // the socket for the next fill().
            int64_t got = platform::recvSome(fd_, out + have, n - have);
            if (got <= 0) return false;
            have += static_cast<std::size_t>(got);
        }
        return true;
    }
    // True when the peer closes (EOF or reset) within ms.
    bool closedByPeer(uint32_t ms) {
        // Unconsumed bytes mean the stream has not ended for the caller, so the answer is false
        // without waiting.
        if (!buf_.empty()) return false;
        if (platform::waitReadable(fd_, ms) != platform::kWaitReady) return false;
        char c;
        // If data comes instead of the end, one byte of it is read and dropped; call this when
        // nothing further is to be parsed.
        return platform::recvSome(fd_, &c, 1) <= 0;
    }

private:
    // Appends one read of up to 65536 bytes, which may hold several lines or part of one.
    // Time-out, end of stream and error all give false.
    bool fill(uint32_t ms) {
        if (platform::waitReadable(fd_, ms) != platform::kWaitReady) return false;
        char tmp[65536];
        int64_t got = platform::recvSome(fd_, tmp, sizeof tmp);
        if (got <= 0) return false;
        buf_.append(tmp, static_cast<std::size_t>(got));
        return true;
    }
    platform::Socket fd_ = platform::kInvalidSocket;
    std::string buf_;
};

// Reply code of a line ("226 ..." -> 226), -1 when it has none.
inline int codeOf(const std::string& line) {
    // An empty string, which cmd() and request() return on failure, ends here as -1, so callers
    // need no separate test for it.
    if (line.size() < 3) return -1;
    int c = 0;
    for (int i = 0; i < 3; ++i) {
        if (line[i] < '0' || line[i] > '9') return -1;
        // "226" builds up as 2, 22, 226. The character after the digits is not looked at, so
        // "226-" gives 226 too.
        c = c * 10 + (line[i] - '0');
    }
    return c;
}

struct FileResult {
    std::string name;
    bool ok = false;
};

// Set ftpPort, then call open(), jkey(), econn() or pasv(), startJoint(), download() or upload(),
// and finish(), in that order. Commands and their replies use control; signed lines and blocks use
// data. A step that returns false through fail() leaves its reason in lastError.
class JointClient {
public:
    uint16_t ftpPort = 0;
    uint16_t econnPort = 0;
    std::string lastError;
    // Sent to the service by jkey() and mixed into each line digest together with serverValue; a
    // change after JKEY makes the digests of the two sides differ.
    uint64_t clientKey = 0x5eed1234abcdull;
    // Filled from the JKEY reply. Until then signedLine() and readLine() work with 0.
    uint64_t serverValue = 0;
    Conn control;
    Conn data;

    bool open(const std::string& user, const std::string& password) {
        std::string l;
        if (!control.connect(ftpPort) || !reply(l) || codeOf(l) != 220) return fail("welcome");
        if (codeOf(cmd("USER " + user)) != 331) return fail("USER");
        if (codeOf(cmd("PASS " + password)) != 230) return fail("PASS");
        return true;
    }
    // One command; its whole reply (last line).
    std::string cmd(const std::string& text) {
        // The CR LF is added here, so text must come without it.
        if (!control.send(text + "\r\n")) return "";
        std::string l;
        return reply(l) ? l : "";
    }
    bool reply(std::string& last, uint32_t ms = 60000) {
        for (;;) {
            if (!control.line(last, ms)) return false;
            // A dash after the code marks a line of a longer reply, as in "226-"; such lines are
            // skipped and last ends up with the closing one.
            if (last.size() >= 4 && last[3] == '-') continue;
            return true;
        }
    }
    // JKEY with a mode character; the reply code (200/201) or -1.
    int jkey(int mode) {
        char t[64];
        std::snprintf(t, sizeof t, "JKEY %" PRIx64 " %d", clientKey, mode);
        std::string r = cmd(t);
        if (codeOf(r) != 200 && codeOf(r) != 201) return -1;
        // The code test above ensures at least three digits and CR LF, so skipping four characters
        // stays inside the string.
        if (std::sscanf(r.c_str() + 4, "%" SCNx64, &serverValue) != 1) return -1;
        return codeOf(r);
    }
    // CONN and the identification line; the data connection is then open (before the
    // transfer command, which the service accepts in any order).
    bool econn() {
        static uint64_t counter = 0x100;
        // The counter is shared by all clients of the process, so each CONN announces a different
        // value. The first is 0x101 * 0x10001 = 0x1010101.
        uint64_t value = ++counter * 0x10001ull;
        char t[64];
        std::snprintf(t, sizeof t, "CONN %" PRIx64, value);
        std::string r = cmd(t);
        unsigned port = 0, index = 0;
        uint64_t server = 0;
        // All three numbers of the reply are hexadecimal, the port included.
        if (std::sscanf(r.c_str(), "222 %x %x %" SCNx64, &port, &index, &server) != 3)
            return fail("CONN " + r);
        char token[40], line[48];
        // The token joins the value sent with the one received, so it can be built only after the
        // CONN reply.
        econnToken(value, server, token);
        econnIdentLine(index, token, line);
        if (!data.connect(static_cast<uint16_t>(port))) return fail("econn connect");
        return data.send(line, 43);
    }
    bool pasv() {
        std::string r = cmd("PASV");
        unsigned h[6];
        std::size_t p = r.find('(');
        if (p == std::string::npos || std::sscanf(r.c_str() + p, "(%u,%u,%u,%u,%u,%u)", &h[0],
                                                  &h[1], &h[2], &h[3], &h[4], &h[5]) != 6)
            return fail("PASV " + r);
        // Only the port is taken from the reply; the four address numbers are parsed but the
        // connection goes to the loopback default. For example 195,80 gives 195 * 256 + 80 =
        // 50000.
        return data.connect(static_cast<uint16_t>(h[4] * 256 + h[5]));
    }
    // "RETR *" / "STOR *": true after the 150 line.
    bool startJoint(bool upload) {
        std::string r = cmd(upload ? "STOR *" : "RETR *");
        // After the 150 line one more control reply is due, the one finish() reads; a cmd() sent
        // in between would take it for its own.
        if (codeOf(r) != 150) return fail("start " + r);
        return true;
    }
    std::string signedLine(const std::string& text, bool upperCase = false) {
        char d[72];
        // The digest covers the text alone, without the bar and the CR LF.
        jointLineDigest(text.c_str(), serverValue, clientKey, d);
        std::string digest(d);
        if (upperCase)
            for (char& c : digest)
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return text + "|" + digest + "\r\n";
    }
    bool sendLine(const std::string& text) { return data.send(signedLine(text)); }
    // Reads one line of the service and checks its check value; text without it.
    bool readLine(std::string& text, uint32_t ms = 60000) {
        std::string l;
        if (!data.line(l, ms)) return fail("read line");
        std::size_t bar = l.find('|');
        if (bar == std::string::npos) return fail("no bar: " + l);
        text = l.substr(0, bar);
        // Drops the bar and the CR LF: with the bar at 3 in a line of 66 characters, 66 - 3 - 3
        // leaves 60.
        std::string got = l.substr(bar + 1, l.size() - bar - 3);
        char d[72];
        jointLineDigest(text.c_str(), serverValue, clientKey, d);
        // The comparison is case-sensitive, and characters after the 60th are ignored.
        if (got.compare(0, 60, d) != 0) return fail("line digest: " + l);
        return true;
    }
    std::string request(const std::string& text) {
        std::string r;
        // Takes the next line as the answer, so no earlier answer may still be unread on the data
        // connection.
        if (!sendLine(text) || !readLine(r)) return "";
        return r;
    }
    std::string nextId() {
        char t[48];
        // Both counters advance before use: the first call gives "77aa01 133", as 300 + 7 is 307
        // or 0x133.
        std::snprintf(t, sizeof t, "%" PRIx64 " %x", ++id_, seq_ += 7);
        return t;
    }

    // Downloads names from the current folder into localDir (ending in '/'); crcMode is the
    // READ mode. With resume, a local file larger than 1 MiB and smaller than the remote one
    // continues after a matching TFBS. Counts of files done and failed.
    void download(const std::vector<std::string>& names, const std::string& localDir, int crcMode,
                  bool resume, int& done, int& failed, uint64_t& bytes) {
        // DATA lengths above 524288 are refused below, so a block fits this buffer.
        std::vector<char> block(524288 + 64);
        for (const std::string& name : names) {
            std::string r;
            bool readSent = false;
            if (pipelineRead && !resume) {
                // FILE and READ in one send: the service answers both in turn.
                char t[32];
                std::snprintf(t, sizeof t, " 0 %d", crcMode);
                std::string fileLine = signedLine("FILE " + nextId() + " *" + name);
                std::string readRequest = signedLine("READ " + nextId() + t + " *" + name);
                if (!data.send(fileLine + readRequest) || !readLine(r)) r.clear();
                readSent = true;
            } else {
                r = request("FILE " + nextId() + " *" + name);
            }
            int64_t size = 0, mtime = 0;
            int status = 0;
            uint64_t id;
            unsigned seq;
            // A reply that cannot be parsed leaves the position in the stream unknown, so the
            // whole download ends here. The names after this one are counted neither as done nor
            // as failed.
            if (codeOf(r) != 200 ||
                std::sscanf(r.c_str() + 4, "%" SCNx64 " %x %d %" SCNd64 " %" SCNd64, &id, &seq,
                            &status, &size, &mtime) != 5) {
                ++failed;
                lastError = "FILE " + r;
                return;
            }
            if (status <= 0) {
                ++failed;
                // Left unread, this answer would be taken for the next file's FILE reply.
                if (readSent) readLine(r);  // the READ's 500
                continue;
            }
            std::string path = localDir + name;
            int64_t offset = 0;
            int64_t localSize = 0;
            if (resume && utf8StatFile(path.c_str(), &localSize, nullptr, nullptr) &&
                localSize > 1048576 && size > 2097152 && localSize < size) {
                uint8_t sample[512];
                char mine[72];
                int got = readFileBlockAt(path.c_str(), sample, localSize - 512, nullptr);
                if (got == 512 && fileTailDigest(sample, 512, mine)) {
                    char t[64];
                    // Names the last 512 bytes of the local part: with 3145728 bytes present the
                    // offset is 3145216, sent as 2ffe00.
                    std::snprintf(t, sizeof t, " %" PRIx64, static_cast<uint64_t>(localSize - 512));
                    std::string tr = request("TFBS " + nextId() + t + " *" + name);
                    std::size_t star = tr.find('*');
                    int count = 0;
                    if (star != std::string::npos &&
                        std::sscanf(tr.c_str() + 4, "%" SCNx64 " %x %d", &id, &seq, &count) == 3 &&
                        count == 512 && tr.compare(star + 1, 60, mine, 60) == 0)
                        offset = localSize;
                }
            }
            platform::FileHandle f;
            unsigned flags =
                offset > 0 ? platform::kOpenWrite
                           : platform::kOpenWrite | platform::kOpenCreate | platform::kOpenTruncate;
            if (discardData) path = "/dev/null";
            if (platform::openFile(path.c_str(), flags, f) != 0 ||
                (offset > 0 && platform::seekFile(f.fd(), offset, 0) != offset)) {
                ++failed;
                continue;
            }
            // An empty file is complete once created, so no READ is needed. If one was already
            // sent, its reply and DEOF must still be read below.
            if (size == 0 && !readSent) {
                f.close();
                platform::setFileTimes(path.c_str(), mtime);
                ++done;
                continue;
            }
            if (readSent) {
                if (!readLine(r)) r.clear();
            } else {
                char t[64];
                std::snprintf(t, sizeof t, " %" PRId64 " %d", offset, crcMode);
                r = request("READ " + nextId() + t + " *" + name);
            }
            if (codeOf(r) != 200) {
                ++failed;
                continue;
            }
            // Turns false for faults that leave the stream in step, such as a failed write; the
            // remaining blocks are still received so that the next file can follow.
            bool good = true;
            for (;;) {
                std::string rec;
                if (!readLine(rec)) {
                    ++failed;
                    return;
                }
                if (rec.compare(0, 5, "DEOF ") == 0) {
                    unsigned endFlag = 0;
                    std::sscanf(rec.c_str() + 5, "%" SCNx64 " %x %*d %*d %u", &id, &seq, &endFlag);
                    // endFlag starts at 0, so a DEOF line that does not parse counts as a failed
                    // file as well.
                    if (endFlag != 1) good = false;
                    break;
                }
                int length = 0;
                uint64_t crc = 0;
                // The length is checked before exact() runs, which keeps the read inside block.
                if (std::sscanf(rec.c_str(), "DATA %" SCNx64 " %x %d %" SCNx64, &id, &seq, &length,
                                &crc) != 4 ||
                    length < 1 || length > 524288 ||
                    !data.exact(block.data(), static_cast<std::size_t>(length))) {
                    ++failed;
                    lastError = "DATA " + rec;
                    return;
                }
                // A crc of 0 means the block carries no check value, as in mode 0.
                if (crc != 0) {
                    uint64_t mine =
                        crcMode == 1
                            ? jointBlockCrc1(block.data(), static_cast<std::size_t>(length))
                            : jointBlockCrc2(block.data(), static_cast<std::size_t>(length));
                    if (mine != crc) {
                        ++failed;
                        lastError = "block crc";
                        // The rest of this file is still on its way, so the data connection cannot
                        // serve further requests.
                        return;
                    }
                    ++checkedBlocks;
                }
                if (platform::writeFull(f.fd(), block.data(), static_cast<std::size_t>(length)) !=
                    0)
                    good = false;
                // Counts what was received, not the file size: a 5 MiB file continued from 3 MiB
                // adds 2097152.
                bytes += static_cast<uint64_t>(length);
            }
            f.close();
            // Set after the last write, since writing would change the modification time again.
            platform::setFileTimes(path.c_str(), mtime);
            good ? ++done : ++failed;
        }
    }

    // Uploads local files (full paths) into the current folder; with resume a service copy
    // of at least 1 MiB that is smaller than the local file continues after a matching TFBS.
    // corruptAt: the number of the block (over the whole upload) sent with a wrong check value.
    void upload(const std::vector<std::string>& paths, int crcMode, bool resume, int& done,
                int& failed, uint64_t& bytes, int corruptAt = -1) {
        std::vector<char> block(524288);
        // Runs on across files, so corruptAt 1 hits the second block of a 700000-byte first file,
        // which is sent as 524288 + 175712 bytes.
        int blockNo = 0;
        for (const std::string& path : paths) {
            // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole path is the
            // name.
            std::string name = path.substr(path.rfind('/') + 1);
            int64_t localSize = 0, ctime = 0, mtime = 0;
            if (!utf8StatFile(path.c_str(), &localSize, &ctime, &mtime)) {
                ++failed;
                continue;
            }
            std::string r = request("FILE " + nextId() + " *" + name);
            int64_t size = 0, rtime = 0;
            int status = 0;
            uint64_t id;
            unsigned seq;
            if (std::sscanf(r.c_str(), "200 %" SCNx64 " %x %d %" SCNd64 " %" SCNd64, &id, &seq,
                            &status, &size, &rtime) != 5) {
                ++failed;
                lastError = "FILE " + r;
                return;
            }
            platform::FileHandle f;
            // Nothing has been sent for OPEN yet, so the stream is in step and the next file can
            // be tried.
            if (platform::openFile(path.c_str(), platform::kOpenRead, f) != 0) {
                ++failed;
                continue;
            }
            int append = 0;
            // size is that of the service's copy from the FILE reply; the 512 bytes before it are
            // compared with the local bytes at the same offset.
            if (resume && status > 0 && localSize >= 2097152 && size >= 1048576 &&
                localSize > size) {
                char t[64];
                std::snprintf(t, sizeof t, " %" PRIx64, static_cast<uint64_t>(size - 512));
                std::string tr = request("TFBS " + nextId() + t + "*" + name);
                uint8_t sample[512];
                char mine[72];
                std::size_t star = tr.find('*');
                int count = 0;
                if (star != std::string::npos &&
                    std::sscanf(tr.c_str() + 4, "%" SCNx64 " %x %d", &id, &seq, &count) == 3 &&
                    count == 512 && platform::preadFull(f.fd(), sample, 512, size - 512) == 512 &&
                    fileTailDigest(sample, 512, mine) && tr.compare(star + 1, 60, mine, 60) == 0 &&
                    platform::seekFile(f.fd(), size, 0) == size)
                    append = 1;
            }
            char t[64];
            std::snprintf(t, sizeof t, " %d %d", append, crcMode);
            r = request("OPEN " + nextId() + t + " *" + name);
            if (codeOf(r) != 200) {
                ++failed;
                continue;
            }
            for (;;) {
                int64_t n = platform::readFull(f.fd(), block.data(), block.size());
                if (n <= 0) break;
                uint64_t crc = 0;
                if (crcMode > 0)
                    crc = crcMode == 1 ? jointBlockCrc1(block.data(), static_cast<std::size_t>(n))
                                       : jointBlockCrc2(block.data(), static_cast<std::size_t>(n));
                // Flipping one bit after the calculation leaves the data intact and the announced
                // value wrong. The default -1 matches no block, as counting starts at 0.
                if (blockNo++ == corruptAt) crc ^= 0x40;
                char d[96];
                std::snprintf(d, sizeof d, "DATA %s %d %" PRIx64, nextId().c_str(),
                              static_cast<int>(n), crc);
                // The raw bytes follow their line directly and no answer is awaited; a refusal by
                // the service shows up as a failed send or in the reply finish() returns.
                if (!sendLine(d) || !data.send(block.data(), static_cast<std::size_t>(n))) {
                    ++failed;
                    return;
                }
                bytes += static_cast<uint64_t>(n);
            }
            char d[96];
            std::snprintf(d, sizeof d, "DEOF %s %" PRIx64 " %" PRIx64, nextId().c_str(),
                          static_cast<uint64_t>(mtime), static_cast<uint64_t>(ctime));
            if (!sendLine(d)) {
                ++failed;
                return;
            }
            // Means that everything was sent, not that the service confirmed it; check the reply
            // from finish() too.
            ++done;
        }
    }
    // EXIT, close the data connection, the final control reply.
    std::string finish(bool sendExit = true) {
        // Pass false when EXIT was already sent or the service has ended the exchange itself.
        if (sendExit) sendLine("EXIT " + nextId() + " 0");
        // The service answers no EXIT; it closes the data connection.
        data.closedByPeer(30000);
        data.close();
        std::string l;
        // This is the reply outstanding since startJoint(), such as "226 joint transfer done"; an
        // empty string means none came.
        return reply(l, 120000) ? l : "";
    }
    // Adds up over the life of the client; download() does not reset it.
    int checkedBlocks = 0;
    // Sends each file's READ together with its FILE request (no resume check then).
    bool pipelineRead = false;
    // Writes the downloaded bytes nowhere (to time the service, not the disk).
    bool discardData = false;

private:
    // Returns false in every case, so a step can record its reason and leave in one statement.
    bool fail(const std::string& what) {
        lastError = what;
        return false;
    }
    // Both counters run on through all requests of this client, across files and transfers.
    uint64_t id_ = 0x77aa00;
    unsigned seq_ = 300;
};

}  // namespace joint_test
