// Log-in of a work slot (welcome, AUTH TLS, USER, PAS6 or PASA and its follow-ups), the
// proofs it sends and the command-protection exchange NEXP.
#include "client/engine/login.h"

#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "client/engine/qornclient.h"
#include "client/engine/results.h"
#include "client/engine/slotstate.h"
#include "foundations/digest.h"
#include "foundations/programtext.h"
#include "platform/clock.h"
#include "platform/format.h"
#include "ftpcheck/logincheck.h"
#include "ftpcheck/protectcheck.h"

using namespace engine_result;

namespace {

constexpr size_t kLoginReplySize = 4096;
// Sizes the USER line as well as the PASA or PAS6 line; a line that does not fit ends the log-in
// instead of being sent cut short.
constexpr size_t kPasswordLineSize = 1200;

using slotstate::setError;
// Marks the slot broken and hands the code back, so that a failing step can finish in one return.
// A null text keeps the error text already in the slot.
int failBroken(ZR_QornClient_Slot* s, const char* text, int code) {
    if (text) setError(s, text);
    s->broken = 1;
    return code;
}

// Reads a hexadecimal number at p; false when none starts there.
bool readHex64(const char* p, uint64_t& v) {
    // sscanf skips leading white space and accepts a sign, so a caller that needs a digit exactly
    // at p has to test that character itself.
    return std::sscanf(p, "%" SCNx64, &v) == 1;
}

}  // namespace

// Hashes the password followed by the fixed program text with SHA-256 and writes 64 hexadecimal
// digits and a terminator. A null argument gives false and leaves out untouched.
bool MakeSaltedPasswordHash(const char* password, char out[65]) {
    if (password == nullptr || out == nullptr) return false;
    std::string salted(password);
    salted.append(kProgramText, kProgramTextLength);
    sha256Hex(salted.data(), salted.size(), out);
    std::fill(salted.begin(), salted.end(), '\0');
    return true;
}

// The challenge and nonce come from the answer to USER, so the proof can be made only after
// loginUser has stored them in the slot.
bool MakePas6Proof(const char* text, uint32_t challenge, uint64_t serverNonce, char* out) {
    return loginDigestN(text, challenge, serverNonce, out, 0);
}

bool MakePasaProof(const char* text, uint32_t challenge, uint64_t serverNonce, char* out) {
    return loginDigestV(text, challenge, serverNonce, out, 0);
}

bool MakeCommandProtectCode(const char* argument, uint64_t nonce, uint64_t counter, const char* key,
                            int kind, char* out) {
    // An empty key is what loginNewMode leaves when the key could not be derived, so no proof is
    // made from it.
    if (key == nullptr || key[0] == '\0' || out == nullptr) return false;
    return commandProtectProof(argument, nonce, counter, key, kind, out);
}

// What a log-in learns on its way from the USER answer to the password, and the answer to
// the password that the log-in's last steps read.
struct ZR_LoginState {
    // Overwritten by each loginSend; what loginNewMode or loginOldMode finds here is the answer to
    // the password command.
    char reply[kLoginReplySize + 1] = {};
    int code = 0;
    int version = 0;
    int salted = 0;
    int protectLevel = 0;
    // Decided in loginChooseMode from the service's level and the client's option, then carried to
    // loginNewMode, which starts the protection.
    bool protectOn = false;
    bool pasa = false;
    bool haveRspc = false;
    // Needed only inside loginChooseMode, which wipes it on both of its exits; a salted log-in
    // goes on with the slot's own copy.
    char saltedHash[65] = {};
    // Starts as "*", which is shorter than the 50 characters loginNewMode demands, so an expected
    // value that was not computed cannot pass the check.
    char expected[norvo::ftpcheck::kRespcodeDigestLength + 1] = "*";
};

// Returns SendCommand's count and leaves the reply and its code in st, replacing those of the
// previous command.
int ZR_QornClient::loginSend(ZR_QornClient_Slot* s, const char* text, ZR_LoginState& st) {
    return SendCommand(s, text, std::strlen(text), st.reply, sizeof st.reply,
                       effectiveCommandTimeout(), &st.code);
}

// The settings (slot 0), a fresh slot and the TCP connect.
int ZR_QornClient::loginConnect(ZR_QornClient_Slot* s) {
    // The settings are loaded through slot 0 only, so slot 0 has to log in before other slots can
    // rely on them.
    if (s->index == 0) {
        const int r = InitConfig();
        if (r < 0) {
            std::snprintf(s->errorText, sizeof s->errorText, "Init config failed:%d", r);
            return kLoginBadSettings;
        }
    }
    // There is no connection yet at this exit or the one above, and both leave broken alone; a
    // failed Connect sets it.
    if (!InitSessionData(s, false)) {
        setError(s, "Init session data failed");
        return kLoginNoSession;
    }
    if (Connect(s) < 0) {
        s->broken = 1;
        return kLoginConnectFailed;
    }
    // Set from the TCP connect on, before a name or password is sent. An accepted password shows
    // in sessionUsable, which the last log-in steps set.
    s->loggedIn = 1;
    return 1;
}

// The welcome and the shake code after its last '|'.
int ZR_QornClient::loginWelcome(ZR_QornClient_Slot* s) {
    int code = 0;
    const int n = ReadFullLine(s, effectiveConnectTimeout(), &code, false);
    // A zero or negative count ends here too, so the code and text below belong to a line of at
    // least 5 bytes.
    if (n < 5) {
        log(s, "Error: read welcome information");
        return failBroken(s, "Read welcome information failed", kLoginNoWelcome);
    }
    if (code < 200 || code > 399) {
        log(s, "Error: bad respnse code of welcome");
        return failBroken(s, "Bad welcome code", kLoginBadWelcome);
    }
    const std::string welcome(s->receiveBuffer, static_cast<size_t>(n));
    // The last bar is taken, so the greeting text may contain others. In "220 ready|1a2b" the bar
    // is at position 9 and the shake code is 0x1a2b, or 6699.
    const size_t bar = welcome.rfind('|');
    if (bar == std::string::npos || bar + 1 >= welcome.size()) {
        log(s, "Error: bad style of welcome");
        return failBroken(s, "Bad welcome string style", kLoginWelcomeStyle);
    }
    // The two codes are compared as numbers, so letter case and leading zeros make no difference.
    // A configured shakeCode of 0 turns the comparison off.
    uint64_t shake = 0;
    // The digit test on the first character refuses forms that sscanf alone would take, such as "
    // 1f" or "+1f".
    if (!readHex64(welcome.c_str() + bar + 1, shake) ||
        !std::isxdigit(static_cast<unsigned char>(welcome[bar + 1])))
        return failBroken(s, "Bad welcome string style 2", kLoginBadWelcome);
    // Security: a service other than the one configured is left before any name is sent.
    if (shakeCode != 0 && shake != shakeCode) {
        log(s, "Error: shake code verify failed");
        return failBroken(s, "Bad shakecode", kLoginShakeCode);
    }
    // Empties the buffer before the first command, so that the welcome is not read as part of that
    // command's answer.
    s->receiveCount = 0;
    s->receiveBuffer[0] = '\0';
    return 1;
}

// Runs before USER, so the name and the proof travel under TLS. A refused AUTH or a failed
// handshake ends the log-in; it does not go on in the clear.
int ZR_QornClient::loginStartTls(ZR_QornClient_Slot* s, ZR_LoginState& st) {
    if (loginSend(s, "AUTH TLS\r\n", st) <= 0) return failBroken(s, nullptr, kLoginNoAuthReply);
    if (st.code < 200 || st.code > 399) {
        log(s, "Auth command failed , disabled by server");
        return failBroken(s, "Bad auth response from server", kLoginAuthRefused);
    }
    // Security: bytes that arrived in the clear behind the AUTH reply never count as
    // protected replies.
    s->receiveCount = 0;
    s->receiveBuffer[0] = '\0';
    if (SSL_Connect(s) < 1) {
        log(s, "SSL connect failed");
        return failBroken(s, nullptr, kLoginTlsFailed);
    }
    return 1;
}

// USER, and the numbers of its answer: the challenge, the version, the hash function, the
// nonce, the salted-login flag and the command-protection level.
int ZR_QornClient::loginUser(ZR_QornClient_Slot* s, ZR_LoginState& st) {
    // loginStep records how far the log-in has come; loginNewMode prints it in its error text.
    s->loginStep = 10;
    char line[kPasswordLineSize];
    // Backup mode logs in under the same name with ".BACK" added. A negative result means that the
    // line could not be built, and nothing is sent.
    if (platform::boundedFormat(line, sizeof line, backupMode ? "USER %s.BACK\r\n" : "USER %s\r\n",
                                userName) < 0)
        return failBroken(s, "User command failed 1", kLoginUserRefused);
    if (loginSend(s, line, st) < 5) return failBroken(s, nullptr, kLoginNoUserReply);
    if (st.code < 200 || st.code > 399) {
        log(s, "Error: bad response code for user command");
        return failBroken(s, "User command failed 1", kLoginUserRefused);
    }
    // The numbers follow the last bar, so bars earlier in the reply text do no harm.
    const char* bar = std::strrchr(st.reply, '|');
    if (bar == nullptr) return failBroken(s, "User command failed 2", kLoginUserStyle);
    unsigned v1 = 0, v2 = 0, v3 = 0, v10 = 0, v11 = 0;
    uint64_t v4 = 0, v9 = 0;
    int v5 = 0, v6 = 0, v7 = 0, v8 = 0;
    // Only some of the numbers are used; the rest hold their places. "|1f 0 0 0 390 0 1 2 abcd 0
    // 1" gives challenge 31, version 390, salted flag 1, hash function 2, nonce 43981 and
    // protection level 1.
    const int got = std::sscanf(bar + 1, "%x %x %x %" SCNx64 " %d %d %d %d %" SCNx64 " %x %x", &v1,
                                &v2, &v3, &v4, &v5, &v6, &v7, &v8, &v9, &v10, &v11);
    // The nonce is the ninth number, and no proof can be made without it. The last two may be
    // missing, and the protection level is then 0.
    if (got < 9) {
        log(s, "Error: bad user response style from server");
        return failBroken(s, "User command failed 3: error type", kLoginUserNumbers);
    }
    s->challenge = v1;
    s->serverVersion = v5;
    s->hashFunction = v8;
    s->serverNonce = v9;
    st.version = v5;
    st.salted = v7;
    st.protectLevel = got >= 11 ? static_cast<int>(v11) : 0;
    // Slot 0 speaks for the whole session: it alone writes the shared values, while the other
    // slots keep theirs to themselves.
    if (s->index == 0) session_->serverVersion = v5;
    if (backupMode ? v5 <= 312 : v5 < 312)
        return failBroken(
            s, backupMode ? "Server version too low, < 3.20" : "Server version too low, < 3.12",
            kLoginVersionTooLow);
    return 1;
}

// The keys of the password, and the log-in's form: PASA with command protection where the
// service offers it, else PAS6.
int ZR_QornClient::loginChooseMode(ZR_QornClient_Slot* s, ZR_LoginState& st) {
    s->loginStep = 15;
    // Made even when the service does not ask for a salted log-in, because slot 0 derives its
    // session key from this hash in either case.
    MakeSaltedPasswordHash(password, st.saltedHash);
    if (s->index == 0) {
        httpKeyDigest(st.saltedHash, s->serverNonce, s->challenge, s->sessionKey);
        session_->protectLevel = st.protectLevel;
    }
    s->protectLevel = st.protectLevel;
    // With the client's option on, protection is used at any level from 1. With it off, level 1
    // still turns it on, level 2 turns it off outside backup mode, and level 2 in backup mode or a
    // higher level ends the log-in.
    if (st.version >= 380 && st.protectLevel >= 1) {
        st.protectOn = true;
        if (!commandProtectOption) {
            if (st.protectLevel == 2 && !backupMode) {
                st.protectOn = false;
            } else if (st.protectLevel >= 2) {
                // This exit skips the wipe at the end of the method, so the hash is cleared here.
                std::memset(st.saltedHash, 0, sizeof st.saltedHash);
                logAlways(s, "Error : Server request command protect mode\r\n");
                return failBroken(s, "Need to enable command protect mode in config file!",
                                  kLoginProtectNeeded);
            }
        }
        st.pasa = true;
    } else {
        // PASA does not depend on protection: version 360 logs in with PASA and protection off,
        // while version 350 gets PAS6.
        st.pasa = st.version >= 355;
    }
    // Only the value 1 selects the salted form. The slot keeps the hash because loginPassword and
    // the key derivation in loginNewMode both need it after st's copy is wiped.
    s->saltedLogin = st.salted == 1 ? 1 : 0;
    if (s->saltedLogin) std::memcpy(s->saltedHash, st.saltedHash, sizeof st.saltedHash);
    std::memset(st.saltedHash, 0, sizeof st.saltedHash);
    return 1;
}

// PASA or PAS6 with its proof; the service must accept it.
int ZR_QornClient::loginPassword(ZR_QornClient_Slot* s, ZR_LoginState& st) {
    // The service's salted flag decides what the proof is made from. loginNewMode has to pick the
    // same text for the protection key.
    const char* keyText = s->saltedLogin ? s->saltedHash : password;
    st.haveRspc = responseCode[0] != '\0';
    char line[kPasswordLineSize];
    if (st.pasa) {
        // Two fresh random numbers for each PASA log-in; they are sent in the line and kept in the
        // slot.
        s->loginNonce[0] = MakeRandom64();
        s->loginNonce[1] = MakeRandom64();
        // Stays 0 when no response code is configured, and the line then carries 0 here and in the
        // flag after the login nonces.
        uint64_t rspcNonce = 0;
        if (st.haveRspc) {
            rspcNonce = MakeRandom64();
            // Lifts a small draw out of the low range. A draw of 500 at tick count 9000 gains 1000
            // + 32712 and becomes 34212.
            if (rspcNonce <= 10000) rspcNonce += platform::tickCount() % 8000 + 32712;
            // A failed or empty digest falls back to "*", which makes the later comparison fail
            // instead of passing for want of a value.
            if (!respcodeDigest(responseCode, s->serverNonce, st.expected, rspcNonce) ||
                st.expected[0] == '\0')
                std::strcpy(st.expected, "*");
        }
        char proof[norvo::ftpcheck::kLoginDigestVLength + 1];
        if (!MakePasaProof(keyText, s->challenge, s->serverNonce, proof))
            return failBroken(s, "Make password failed", kLoginProofFailed);
        // fixedConnect travels in this field only for a salted log-in; an unsalted one sends 512
        // whatever the setting.
        const int fixedField = s->saltedLogin ? (fixedConnect ? 1 : 0) : 512;
        // The last number asks for the HTTPS stream port: a control connection under TLS wants
        // its pictures and media protected as well, where the service offers HTTPS.
        if (platform::boundedFormat(
                line, sizeof line,
                "PASA %" PRIx64 " %" PRIx64 " %" PRIx64 " %x %d %d %x 0 %d %d|%s\r\n", rspcNonce,
                s->loginNonce[0], s->loginNonce[1], st.haveRspc ? 1u : 0u, streamExtension ? 1 : 0,
                fixedResponse ? 1 : 0, jointCheckOption ? 1u : 0u, fixedField,
                s->controlTls != nullptr ? 1 : 0, proof) < 0)
            return failBroken(s, "Make password failed", kLoginProofFailed);
    } else {
        char proof[norvo::ftpcheck::kLoginDigestNLength + 1];
        if (!MakePas6Proof(keyText, s->challenge, s->serverNonce, proof) ||
            platform::boundedFormat(line, sizeof line, "PAS6 %s\r\n", proof) < 0)
            return failBroken(s, "Make password failed", kLoginProofFailed);
    }
    s->loginStep = 20;
    const int n = loginSend(s, line, st);
    // The line holds the proof and is not needed once it has been sent, so it is cleared before
    // the reply is judged.
    std::memset(line, 0, sizeof line);
    if (n < 5) {
        log(s, "Bad response of password command , login failed");
        return failBroken(s, "Bad response of pass command", kLoginNoPasswordReply);
    }
    // Stricter than the steps before, which also accept 3xx: an answer such as 331 counts as a
    // refusal here.
    if (st.code < 200 || st.code > 299) {
        log(s, "Fatal error: login failed for bad response code , check username and password");
        s->sessionUsable = 0;
        return failBroken(s, "Bad username or password", kLoginRefused);
    }
    // PASA has to be answered with exactly 230. A plain 200 is enough for PAS6 but fails here.
    if (st.pasa && st.code != 230) {
        log(s, "Fatal error: login failed 2");
        s->sessionUsable = 0;
        return failBroken(s, "Bad username or password or answer code", kLoginRefused);
    }
    return 1;
}

// Runs the steps in the order their data needs: the welcome proves the service, TLS comes before
// the name, USER brings the numbers from which loginChooseMode picks the form, and the password
// proof uses both. A step returns 1 to go on; any other value is returned to the caller at once.
// The last step depends on the form, since PASA's answer already carries the settings that PAS6
// has to ask for one by one.
int ZR_QornClient::Login(ZR_QornClient_Slot* s) {
    s->certificateChanged = 0;
    if (const int r = loginConnect(s); r != 1) return r;
    if (const int r = loginWelcome(s); r != 1) return r;
    // One state object serves one log-in, so nothing learned in an earlier attempt is carried
    // over.
    ZR_LoginState st;
    if (tlsOption) {
        if (const int r = loginStartTls(s, st); r != 1) return r;
    }
    if (const int r = loginUser(s, st); r != 1) return r;
    if (const int r = loginChooseMode(s, st); r != 1) return r;
    if (const int r = loginPassword(s, st); r != 1) return r;
    s->loginStep = 40;
    if (st.pasa) return loginNewMode(s, st.reply, st.expected, st.haveRspc, st.protectOn);
    return loginOldMode(s, st.reply);
}

// Reads rights, ports and flags from the PASA answer, stores them in the slot and, for slot 0, in
// the session, then agrees the command-protection key with CINT if protectOn is set.
int ZR_QornClient::loginNewMode(ZR_QornClient_Slot* s, const char* reply, const char* expected,
                                bool haveRspc, bool protectOn) {
    const bool slot0 = s->index == 0;
    // The rights are cleared before the answer is looked at, so an exit on a bad reply leaves none
    // from an earlier log-in.
    if (slot0) {
        session_->administrator = 0;
        session_->accessLevel = 0;
    }
    // The text contains loginStep, so the step has to be set before this is called for the message
    // to tell one failure from another.
    auto fail = [&]() {
        std::snprintf(s->errorText, sizeof s->errorText, "Login failed (bad response %d)",
                      s->loginStep);
        log(s, s->errorText);
        s->broken = 1;
        return kLoginReplyStyle;
    };
    // A bar with something after it is required even when no response code is configured.
    const char* bar = std::strchr(reply, '|');
    if (bar == nullptr || bar[1] == '\0' || bar[1] == '\r') return fail();
    if (haveRspc) {
        s->loginStep = 41;
        // Security: the service proves it knows the account's response code before the
        // client trusts it with anything.
        const char* answer = bar + 1;
        // The lengths are tested first because strncasecmp stops at a terminator: an expected "*"
        // against an answer of "*" would otherwise count as equal.
        if (std::strlen(expected) < 50 || std::strlen(answer) < 50 ||
            strncasecmp(expected, answer, 50) != 0) {
            log(s, "Fatal error: rspc code verify failed 1");
            return fail();
        }
    }
    int level = 0, admin = 0, streamTlsFlag = 0, replyValue = 0, joint = 0;
    unsigned econn = 0, stream = 0, hash = 0;
    // Skips the three-digit code and its separator; loginPassword has already required at least 5
    // bytes. The ports are hexadecimal here: "230 3 1 1f90 1f91 2 1 7 0|" gives level 3,
    // administrator, ports 8080 and 8081, hash function 2, stream TLS on, reply value 7 and no
    // joint check.
    if (std::sscanf(reply + 4, "%d %d %x %x %x %d %d %d", &level, &admin, &econn, &stream, &hash,
                    &streamTlsFlag, &replyValue, &joint) < 8) {
        s->loginStep = 42;
        log(s, "Error: bad response style from server of pasa");
        return fail();
    }
    // Checked at full width, before the values are narrowed to 16 bits; 65536 would otherwise turn
    // into port 0.
    if (econn < 1 || econn > 65535 || stream < 1 || stream > 65535) {
        s->loginStep = 43;
        log(s, "Error: bad service port from server of pasa");
        return fail();
    }
    s->loginStep = 44;
    s->econnPort = static_cast<uint16_t>(econn);
    s->streamPort = static_cast<uint16_t>(stream);
    s->streamTls = streamTlsFlag != 0;
    s->jointCheck = joint != 0;
    // Replaces the hash function that loginUser took from the USER answer.
    s->hashFunction = static_cast<int32_t>(hash);
    s->replyValue = replyValue;
    if (slot0) {
        session_->accessLevel = level;
        session_->administrator = admin != 0;
        session_->streamTls = streamTlsFlag != 0;
        session_->streamPort = static_cast<uint16_t>(stream);
        session_->hashFunction = static_cast<int32_t>(hash);
        session_->jointCheck = joint != 0;
        session_->replyValue = replyValue;
        // Provisional: a CINT exchange that yields no key sets it back to 0 further down.
        session_->commandProtect = protectOn;
    }
    s->sessionUsable = 1;
    s->loginStep = 100;
    s->loggedIn = 1;
    log(s, "Login done [new] , continue......");

    s->commandProtect = protectOn;
    if (protectOn && s->serverVersion >= 380) {
        s->loginStep = 48;
        // This nonce goes to the service in CINT and into the key derivation below, so it must not
        // change between the two.
        s->protectNonce = MakeRandom64();
        char cint[64];
        char answer[kLoginReplySize + 1];
        int code = 0;
        const int len =
            platform::boundedFormat(cint, sizeof cint, "CINT %" PRIx64 "\r\n", s->protectNonce);
        const int n = SendCommand(s, cint, static_cast<size_t>(len), answer, sizeof answer,
                                  effectiveCommandTimeout(), &code);
        if (n < 5) {
            setError(s, "Command fail");
            return kLoginProtectInit;
        }
        // Turns true only when a key has been derived. The other branches log a warning, and the
        // flags are then cleared together in one place.
        bool ok = false;
        uint64_t counter = 0, value = 0;
        if (code < 200 || code > 299) {
            log(s, "Warning: command protect init denied by server!");
        } else if (std::strlen(answer + 4) < 4) {
            log(s, "Warning: command protect init failed for parameters!");
        } else if (std::sscanf(answer + 4, "%" SCNx64 " %" SCNx64, &counter, &value) != 2) {
            log(s, "Warning: command protect init failed for parameters 2!");
        } else {
            // The service chooses the starting counter. With the step at 0, the first
            // CommandProtect uses that counter unchanged.
            s->protectCounter = counter;
            s->protectStep = 0;
            // The same choice of text as in loginPassword, so the key rests on the secret the
            // service has just accepted.
            const char* source = s->saltedLogin ? s->saltedHash : password;
            if (commandProtectKey(s->protectNonce, source, counter, value, s->protectKey)) {
                ok = true;
                if (slot0) session_->commandProtect = 1;
                log(s, "Info: success make command protect key!");
            } else {
                // An empty key makes MakeCommandProtectCode refuse, so a half-made key cannot be
                // used.
                s->protectKey[0] = '\0';
                log(s, "Warning: command protect init failed 3!");
            }
        }
        if (!ok) {
            // With the flag at 0, CommandProtect returns 0 at once and sends no NEXP for this
            // slot.
            s->commandProtect = 0;
            if (slot0) session_->commandProtect = 0;
        }
    }
    if (qosOption) {
        log(s, "Try to start qos operation");
        if (fixedConnect) QosThread(&qos);
    }
    return 1;
}

// Finishes a PAS6 log-in with separate commands for what PASA settles in one line: RSPC checks the
// response code, SLST, MODC and RESP set the slot up, and HTTP fetches the ports for slot 0.
// Command protection stays off in this form.
int ZR_QornClient::loginOldMode(ZR_QornClient_Slot* s, const char* passReply) {
    const bool slot0 = s->index == 0;
    char reply[kLoginReplySize + 1];
    int code = 0;
    const int cmdTimeout = effectiveCommandTimeout();
    // Each call overwrites the shared reply and code, so both have to be read before the next
    // command is sent.
    auto send = [&](const char* text) {
        return SendCommand(s, text, std::strlen(text), reply, sizeof reply, cmdTimeout, &code);
    };
    s->commandProtect = 0;
    if (slot0) {
        log(s, "Normal login mode[old] , and disable command protect");
        session_->administrator = 0;
        session_->accessLevel = 0;
        // An answer without these two numbers is not an error; the rights just stay at 0. "230
        // ok|3 1" gives access level 3 and administrator.
        if (const char* bar = std::strchr(passReply, '|')) {
            int level = 0, admin = 0;
            if (std::sscanf(bar + 1, "%d %d", &level, &admin) == 2) {
                session_->accessLevel = level;
                session_->administrator = admin != 0;
            }
        }
    }
    if (responseCode[0] != '\0') {
        uint64_t nonce = MakeRandom64();
        // The same lift of small draws as in loginPassword.
        if (nonce <= 10000) nonce += platform::tickCount() % 8000 + 32712;
        char expected[norvo::ftpcheck::kRespcodeDigestLength + 1];
        if (!respcodeDigest(responseCode, s->serverNonce, expected, nonce))
            std::strcpy(expected, "*");
        char line[64];
        if (platform::boundedFormat(line, sizeof line, "RSPC %" PRIx64 "\r\n", nonce) < 0) {
            setError(s, "Make rspc command failed");
            return kLoginRspcFormat;
        }
        s->loginStep = 20;
        const int n = send(line);
        // The reply has to hold at least the 50 characters to compare. The strlen test further
        // down repeats the demand for the text behind the code, which also keeps a "*" from
        // matching.
        if (n < 50) return failBroken(s, "Rspc response failed 1", kLoginRspcNoReply);
        if (code < 200 || code > 299) {
            log(s, "Error: bad response code for rspc command");
            return failBroken(s, "Rspc response failed 2", kLoginRspcRefused);
        }
        if (std::strlen(reply + 4) < 50) {
            log(s, "Error: bad string of rspc response");
            return failBroken(s, "Rspc response failed 3", kLoginRspcStyle);
        }
        if (strncasecmp(reply + 4, expected, 50) != 0) {
            log(s, "Error: rspc code verify failed 2");
            return failBroken(s, "Rspc response failed , bad key", kLoginRspcMismatch);
        }
    }
    s->loginStep = 51;
    s->sessionUsable = 1;
    if (send("SLST\r\n") <= 4) return failBroken(s, "Slst command failed", kLoginSetupFailed);
    if (code < 200 || code > 299) return failBroken(s, "Slst denied by server", kLoginSetupRefused);
    // Sent for both settings, so the service's mode does not depend on its default.
    if (send(fixedConnect ? "MODC 1\r\n" : "MODC 0\r\n") <= 4)
        return failBroken(s, "Modc command failed", kLoginSetupFailed);
    if (code < 200 || code > 299) return failBroken(s, "Modc denied by server", kLoginSetupRefused);
    if (fixedResponse) {
        s->loginStep = 52;
        // RESP 0 asks this service for the response line on every extended connection.
        if (send("RESP 0\r\n") < 5) return failBroken(s, nullptr, kLoginRespNoReply);
        if (code < 200 || code > 299)
            return failBroken(s, "Resp command denied by server", kLoginRespRefused);
    }
    // Only slot 0 asks for the ports; this method leaves the port fields of other slots as they
    // are.
    if (slot0) {
        s->loginStep = 60;
        if (send(streamExtension ? "HTTP 1\r\n" : "HTTP\r\n") < 5)
            return failBroken(s, nullptr, kLoginHttpNoReply);
        if (code < 200 || code > 299)
            return failBroken(s, "Http command failed from server", kLoginHttpRefused);
        // Within the accepted range the code itself carries the answer: 200 means a plain stream
        // port, and another 2xx such as 201 means TLS.
        session_->streamTls = code != 200;
        if (std::strlen(reply + 4) < 4) return failBroken(s, nullptr, kLoginHttpShort);
        unsigned stream = 0, econn = 0, hash = 0;
        int unused1 = 0, unused2 = 0, replyValue = 0;
        // Decimal here, unlike the PASA answer, and with the stream port first: "200 8081 0 0 8080
        // 2 7" gives stream port 8081, extended-connection port 8080, hash function 2 and reply
        // value 7.
        if (std::sscanf(reply + 4, "%u %d %d %u %u %d", &stream, &unused1, &unused2, &econn, &hash,
                        &replyValue) < 6)
            return failBroken(s, "Bad style from server of http command", kLoginHttpStyle);
        if (stream < 2 || stream > 65535)
            return failBroken(s, "Bad port number of http", kLoginHttpPort);
        s->econnPort = static_cast<uint16_t>(econn & 0xFFFFu);
        s->streamPort = static_cast<uint16_t>(stream);
        session_->streamPort = static_cast<uint16_t>(stream);
        session_->hashFunction = static_cast<int32_t>(hash);
        session_->serverVersion = s->serverVersion;
        s->replyValue = replyValue;
        s->hashFunction = static_cast<int32_t>(hash);
    }
    s->loginStep = 100;
    s->sessionUsable = 1;
    s->loggedIn = 1;
    return 1;
}

// Sends a NEXP line whose proof covers the kind and argument, a fresh nonce and the running
// counter. Returns 1 when the service accepts it and 0 when this slot needs no protection; other
// results are error codes, so a caller has to keep 0 apart from failure.
int ZR_QornClient::CommandProtect(ZR_QornClient_Slot* s, int kind, const char* argument) {
    if (s == nullptr) return kNotActive;
    if (!s->sessionUsable || s->abort) return kNeedLogin;
    // Comes after the session checks, so an unusable or aborted slot reports kNeedLogin even when
    // protection is off.
    if (!s->commandProtect || s->protectLevel < 1) return 0;
    s->protectNonce = MakeRandom64();
    // A draw of 10 or less is replaced by a value taken from the clock.
    if (s->protectNonce <= 10) s->protectNonce = platform::tickCount() + 1u;
    // Moves on by the step from the last accepted NEXP. From counter 100 the first proof uses 100;
    // if the service answers "200 7", the next one uses 107.
    s->protectCounter += s->protectStep;
    char code[norvo::ftpcheck::kProtectProofLength + 1];
    if (!MakeCommandProtectCode(argument, s->protectNonce, s->protectCounter, s->protectKey, kind,
                                code)) {
        setError(s, "Make command protect failed 1");
        return kProtectProofFailed;
    }
    // The exchange uses the slot's own command and reply buffers, so a caller must build its
    // command after this call and not keep an earlier reply there.
    const int n =
        platform::boundedFormat(s->commandBuffer, kCommandBufferSize, "NEXP %d %" PRIx64 " *%s\r\n",
                                kind, s->protectNonce, code);
    if (n <= 5) {
        setError(s, "Make command protect failed 2");
        return kProtectLineFailed;
    }
    int replyCode = 0;
    if (SendCommand(s, s->commandBuffer, static_cast<size_t>(n), s->replyBuffer, kReplyBufferSize,
                    effectiveCommandTimeout(), &replyCode) <= 0)
        return kProtectNoReply;
    if (replyCode < 200 || replyCode > 299) {
        setError(s, "Bad response of server , command protect skiped");
        return kProtectRefused;
    }
    unsigned step = 0;
    if (std::sscanf(s->replyBuffer + 4, "%u", &step) != 1) {
        setError(s, "Bad parameter from server response");
        return kProtectReplyStyle;
    }
    // Kept for the next call; the proof just accepted was made before this step was known.
    s->protectStep = step;
    return 1;
}
