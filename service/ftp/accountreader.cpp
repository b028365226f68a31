// The service's readers of myaccount.ini and myshare.txt.
#include "service/ftp/accountreader.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "foundations/utf8path.h"
#include "platform/clock.h"
#include "stores/ftpaccount.h"
#include "stores/ftpresource.h"
#include "stores/inirw.h"
#include "stores/storefile.h"
#include "stores/storetext.h"

namespace {

// "%d" after leading blanks; def when the key is missing or does not start with a number.
int32_t readInt(const ZR_IniRW& ini, const char* section, const char* key, int32_t def) {
    const char* raw = ini.getValue(section, key);
    if (raw == nullptr) return def;
    int v;
    return std::sscanf(raw, "%d", &v) == 1 ? v : def;
}

// Cuts at the first place either spelling occurs, not just at the end: "joe.BACK2" becomes "joe".
// Mixed case such as ".Back" is left alone. A name that begins with the suffix becomes empty, and
// the account is then switched off by the name check further down.
void cutBackupSuffix(std::string& name) {
    for (const char* suffix : {".BACK", ".back"}) {
        std::size_t p = name.find(suffix);
        if (p != std::string::npos) name.resize(p);
    }
}

// strchr also finds the terminating zero of the list, so a zero byte inside a name is refused
// along with the listed characters.
bool isNameChar(char c) { return std::strchr("\"*/:<>?\\|", c) == nullptr; }

bool isSpace(char c) { return zr_store::isSpace(c); }

// Works on the half-open range a to b; text of blanks alone ends with a equal to b and gives an
// empty string.
std::string trimBoth(const std::string& s) {
    std::size_t a = 0, b = s.size();
    while (a < b && isSpace(s[a])) ++a;
    while (b > a && isSpace(s[b - 1])) --b;
    return s.substr(a, b - a);
}

}  // namespace

// A false return means unusable arguments. True means the section was handled, not that the
// account is usable: look at the slot's active field for that.
bool readServiceAccountSection(ZR_FtpAccount& table, const ZR_IniRW* ini, int index,
                               const char* section) {
    if (index < 0 || index >= kStoredAccountCount || !table.slots || ini == nullptr || section == nullptr)
        return false;
    ZR_AccountSlot& a = table.slots[index];
    namespace k = account_keys;
    // An inactive slot keeps whatever else it held.
    if (readInt(*ini, section, k::kActive, 0) == 0) {
        a.active = 0;
        return true;
    }
    a.active = 1;
    a.accessLevel = readInt(*ini, section, k::kLevel, 0);
    a.outAccessLevel = readInt(*ini, section, k::kOutLevel, -1);
    // Any non-zero number is folded to 1, and a missing key counts as 1.
    a.shareAccess = readInt(*ini, section, k::kShare, 1) != 0 ? 1 : 0;
    a.upload = readInt(*ini, section, k::kUpload, 0);
    a.speedLimit = readInt(*ini, section, k::kSpeedLimit, 0);
    // A limit at or above the ceiling is stored as 0 rather than cut down to the ceiling.
    if (a.speedLimit >= kSpeedLimitCeiling) a.speedLimit = 0;
    a.netType = readInt(*ini, section, k::kNetType, 0);
    a.noWeb = readInt(*ini, section, k::kNoWeb, 0);

    std::string text;
    zr_store::boundedText(ini->getValue(section, k::kUserName), kUserNameMax, text);
    cutBackupSuffix(text);
    zr_store::copyToArray(a.userName, sizeof a.userName, text);
    // The key is taken from the stored name, after the suffix was cut and the text copied, so it
    // must stay below the copy to match what the slot holds.
    a.userNameKey = userNameKeyOf(a.userName);
    // The string is reused, so it is emptied first: nothing of the user name can reach the
    // response code if that key has no value.
    text.clear();
    zr_store::boundedText(ini->getValue(section, k::kRespCode), kRespCodeMax, text);
    zr_store::copyToArray(a.respCode, sizeof a.respCode, text);

    // Only the form the service checks is read: the hash in hash mode, else the password.
    a.password[0] = '\0';
    // Both forms are emptied before one is read, so a slot that is read again keeps no secret from
    // the earlier contents.
    a.passwordHash[0] = '\0';
    if (table.hashMode) {
        text.clear();
        zr_store::boundedText(ini->getValue(section, k::kPasswordHash), kPasswordMax, text);
        // The hash is kept in lower case, the form clients key their proofs with.
        if (text.size() == kPasswordHashLength) {
            // Text of another length never gets here; the hash stays empty and the slot is
            // switched off below. The cast to unsigned char is needed because tolower is undefined
            // for negative values.
            for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            zr_store::copyToArray(a.passwordHash, sizeof a.passwordHash, text);
        }
    } else {
        std::string clear;
        const char* raw = ini->getValue(section, k::kScrambledPassword);
        if (raw != nullptr) {
            while (*raw != '\0' && isSpace(*raw)) ++raw;
            // Leading blanks are skipped before the length is measured, trailing ones still count
            // towards the limit.
            if (std::strlen(raw) < kScrambledPasswordTextLimit) {
                std::string hex(raw);
                while (!hex.empty() && isSpace(hex.back())) hex.pop_back();
                // A failed descrambling may have produced part of a text; clearing it lets the
                // plain key below take over.
                if (!zr_store::descrambleHexText(hex, clear)) clear.clear();
            }
        }
        // The plain password is the fallback when the scrambled one is absent, too long,
        // unreadable or empty.
        if (clear.empty()) zr_store::boundedText(ini->getValue(section, k::kPassword), kPasswordMax, clear);
        zr_store::copyToArray(a.password, sizeof a.password, clear);
    }
    // An account without a name or without the secret of the current mode cannot be checked at
    // login, so it is made inactive. The backup folder is not touched on this path.
    if (a.userName[0] == '\0' || (table.hashMode ? a.passwordHash[0] : a.password[0]) == '\0') {
        a.active = 0;
        return true;
    }

    a.backupDir[0] = '\0';
    const char* raw = ini->getValue(section, k::kBackupDir);
    if (raw != nullptr) {
        while (*raw != '\0' && isSpace(*raw)) ++raw;
        if (std::strlen(raw) <= kBackupDirMax) {
            std::string dir(raw);
            while (!dir.empty() && isSpace(dir.back())) dir.pop_back();
            for (char& c : dir)
                if (c == '\\') c = '/';
            // With the slashes turned first, "\srv\data\" becomes "/srv/data/" and then
            // "/srv/data". The size test keeps a lone "/" whole.
            if (dir.size() > 1 && dir.back() == '/') dir.pop_back();
            // The folder must exist at the moment of reading. If it does not, the account stays
            // active with an empty backup folder.
            if (ZR_FtpAccount::isAbsoluteLocalPath(dir.c_str()) && utf8DirExists(dir.c_str()))
                zr_store::copyToArray(a.backupDir, sizeof a.backupDir, dir);
        }
    }
    return true;
}

bool loadServiceAccountFile(ZR_FtpAccount& table, const char* path) {
    if (path == nullptr) return false;
    // Making the slots resets the table's fields; the hash mode the caller chose stays.
    const uint8_t hashMode = table.hashMode;
    if (!table.slots && !table.initSlots()) return false;
    table.hashMode = hashMode;
    ZR_IniRW ini;
    ini.autoSave = 0;
    ini.load(path);  // a missing file reads as empty
    char name[64];
    for (int i = 0; i < kStoredAccountCount; ++i)
        readServiceAccountSection(table, &ini, i, accountSectionName(i, name, sizeof name));
    return true;
}

bool loadServiceShareFile(ZR_FtpResource& table, const char* path) {
    if (path == nullptr || zr_store::pathType(path) != 1) return false;
    table.clear();
    uint32_t suffix = platform::tickCount() % 1000 + 1;
    zr_store::ZR_StoreReader reader;
    if (!reader.open(path)) return false;
    std::string line;
    while (reader.readPiece(line, kShareLineMax)) {
        if (line.empty() || std::strchr("\r\n#*;", line[0]) != nullptr || line[0] == '\0') continue;
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        std::size_t star = line.find('*');
        if (star == std::string::npos) continue;
        const std::string numbers = line.substr(0, star);
        const std::string rest = trimBoth(line.substr(star + 1));
        std::size_t star2 = rest.find('*');
        if (star2 == std::string::npos) continue;
        const std::string rawName = rest.substr(0, star2);
        const std::string rawPath = trimBoth(rest.substr(star2 + 1));
        if (rawPath.empty()) continue;
        // The service needs only the level; the extra number is the line's second number.
        int level = 0, extra = 0, third = 0;
        // "3" gives level 3 and extra 0, "3:7" gives both, and text without a leading number gives
        // no match and drops the line.
        const int got = std::sscanf(numbers.c_str(), "%d:%d:%d", &level, &extra, &third);
        if (got < 1) continue;
        if (got < 2) extra = 0;
        // All negative levels become the single value -1.
        if (level < 0) level = -1;
        if (rawName.empty() || rawName.size() > kShareNameRawMax) continue;
        if (rawPath.size() < 2 || rawPath.size() > kSharePathRawMax) continue;
        std::string name = rawName;
        while (!name.empty() && isSpace(name.back())) name.pop_back();
        if (name.empty() || name.size() > kShareNameMax || name == "." || name == "..") continue;
        bool nameOk = true;
        for (char c : name) nameOk = nameOk && isNameChar(c);
        if (!nameOk) continue;
        std::string folder = trimBoth(rawPath);
        if (!ZR_FtpResource::normaliseShareFolder(folder)) continue;
        // A share whose folder is missing now is left out; it can appear only through a later
        // load.
        if (!utf8DirExists(folder.c_str()) || name.size() >= kShareNameStoredMax + 1) continue;
        table.makeShareNameUnique(name, suffix);
        table.addShare(name, folder, level, extra);
        // Reading ends at the table's limit, so the order of the lines decides which shares are
        // kept.
        if (table.count() >= kMaxShares) break;
    }
    return table.count() > 0;
}
