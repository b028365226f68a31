// The service's readers of myaccount.ini and myshare.txt.
#include "service/core/accountreader.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

#include "foundations/utf8path.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "stores/ftpaccount.h"
#include "stores/ftpresource.h"
#include "stores/inirw.h"
#include "stores/storefile.h"
#include "stores/storetext.h"

namespace {

// "%d" after leading blanks; def when the key is missing or does not start with a number.
int32_t readInt(const ZR_IniRW& ini, const char* section, const char* key, int32_t def) {
    // sscanf skips leading blanks and ignores what follows the number, so " 12 KB" gives 12, while
    // "abc" or an empty value gives def.
    const char* raw = ini.getValue(section, key);
    if (raw == nullptr) return def;
    int v;
    return std::sscanf(raw, "%d", &v) == 1 ? v : def;
}

// Cuts at the first place the suffix occurs, not just at the end: "joe.BACK" and "joe.backup" both
// become "joe". Mixed case such as ".Back" is left alone.
void cutBackupSuffix(std::string& name) {
    for (const char* suffix : {".BACK", ".back"}) {
        std::size_t p = name.find(suffix);
        if (p != std::string::npos) name.resize(p);
    }
}

// strchr also finds the terminator, so a zero byte is refused along with the listed characters.
// Bytes of multi-byte UTF-8 characters pass, since the listed ones are all ASCII.
bool isNameChar(char c) {
    return std::strchr("\"*/:<>?\\|", c) == nullptr;
}

bool isSpace(char c) {
    return zr_store::isSpace(c);
}

void note(std::vector<std::string>* notes, const std::string& text) {
    if (notes) notes->push_back("Warning: " + text + "\r\n");
}

// Names a section of myaccount.ini may have: the head section and the 32 account sections.
bool isAccountFileSection(const std::string& name) {
    // Section names compare without regard to case, here and in the loop below.
    if (strcasecmp(name.c_str(), "Norvo_Account_File") == 0) return true;
    char section[64];
    for (int i = 0; i < kStoredAccountCount; ++i)
        if (strcasecmp(name.c_str(), accountSectionName(i, section, sizeof section)) == 0)
            return true;
    return false;
}

std::string trimBoth(const std::string& s) {
    std::size_t a = 0, b = s.size();
    while (a < b && isSpace(s[a])) ++a;
    while (b > a && isSpace(s[b - 1])) --b;
    // For a text of blanks only, a has reached b and the result is empty.
    return s.substr(a, b - a);
}

}  // namespace

// The result tells whether the arguments were usable, not whether the account is: an account
// switched off for want of a name or password still returns true. Callers look at the slot's
// active field for that.
bool readServiceAccountSection(ZR_FtpAccount& table, const ZR_IniRW* ini, int index,
                               const char* section, std::vector<std::string>* notes) {
    if (index < 0 || index >= kStoredAccountCount || !table.slots || ini == nullptr ||
        section == nullptr)
        return false;
    ZR_AccountSlot& a = table.slots[index];
    namespace k = account_keys;
    // An inactive slot keeps whatever else it held.
    if (readInt(*ini, section, k::kActive, 0) == 0) {
        a.active = 0;
        return true;
    }
    // Provisional: the check for a name and a password further down sets it back to 0 when either
    // is missing.
    a.active = 1;
    a.accessLevel = readInt(*ini, section, k::kLevel, 0);
    a.outAccessLevel = readInt(*ini, section, k::kOutLevel, -1);
    // Any number but 0 counts as 1, and a missing key leaves share access on.
    a.shareAccess = readInt(*ini, section, k::kShare, 1) != 0 ? 1 : 0;
    a.upload = readInt(*ini, section, k::kUpload, 0);
    a.speedLimit = readInt(*ini, section, k::kSpeedLimit, 0);
    // A limit at or above the ceiling is stored as 0, the same value a missing key gives.
    if (a.speedLimit >= kSpeedLimitCeiling) a.speedLimit = 0;
    a.netType = readInt(*ini, section, k::kNetType, 0);
    a.noWeb = readInt(*ini, section, k::kNoWeb, 0);

    std::string text;
    zr_store::boundedText(ini->getValue(section, k::kUserName), kUserNameMax, text);
    // The suffix goes before the name is stored, so the stored name and the key made from it
    // agree.
    cutBackupSuffix(text);
    zr_store::copyToArray(a.userName, sizeof a.userName, text);
    // Made from the stored array, so this must stay after the copy.
    a.userNameKey = userNameKeyOf(a.userName);
    // text is used again for the next key; clearing it keeps the user name out of respCode.
    text.clear();
    zr_store::boundedText(ini->getValue(section, k::kRespCode), kRespCodeMax, text);
    zr_store::copyToArray(a.respCode, sizeof a.respCode, text);

    // Only the form the service checks is read: the hash in hash mode, else the password.
    a.password[0] = '\0';
    // Both forms are emptied first: a slot that is read again keeps no old secret, and the check
    // below can take an empty array as "not given".
    a.passwordHash[0] = '\0';
    if (table.hashMode) {
        text.clear();
        zr_store::boundedText(ini->getValue(section, k::kPasswordHash), kPasswordMax, text);
        // The hash is kept in lower case, the form clients key their proofs with.
        if (text.size() == kPasswordHashLength) {
            // The cast matters: tolower is undefined for a negative char, which bytes above 0x7F
            // are where char is signed.
            for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            zr_store::copyToArray(a.passwordHash, sizeof a.passwordHash, text);
        }
    } else {
        // The scrambled password is tried first. When it is missing, too long, cannot be
        // descrambled or turns out empty, clear stays empty and the plain Pass_Word key is read
        // instead.
        std::string clear;
        const char* raw = ini->getValue(section, k::kScrambledPassword);
        if (raw != nullptr) {
            while (*raw != '\0' && isSpace(*raw)) ++raw;
            // Trailing blanks still count towards this limit, because they are cut only
            // afterwards.
            if (std::strlen(raw) < kScrambledPasswordTextLimit) {
                std::string hex(raw);
                while (!hex.empty() && isSpace(hex.back())) hex.pop_back();
                // Drops whatever a failed descrambling left behind, so that the plain password
                // gets its turn.
                if (!zr_store::descrambleHexText(hex, clear)) clear.clear();
            }
        }
        if (clear.empty())
            zr_store::boundedText(ini->getValue(section, k::kPassword), kPasswordMax, clear);
        zr_store::copyToArray(a.password, sizeof a.password, clear);
    }
    // Only the form for the current mode counts: with hash mode on, an account that has just a
    // plain password is switched off.
    if (a.userName[0] == '\0' || (table.hashMode ? a.passwordHash[0] : a.password[0]) == '\0') {
        a.active = 0;
        note(notes, std::string("myaccount.ini [") + section + "] is left out: " +
                        (a.userName[0] == '\0' ? "no User_Name"
                         : table.hashMode
                             ? "no Pass_Word256 of 64 hexadecimal characters (Use_accountsha is on)"
                             : "no Pass_Word"));
        return true;
    }

    a.backupDir[0] = '\0';
    const char* raw = ini->getValue(section, k::kBackupDir);
    if (raw != nullptr) {
        while (*raw != '\0' && isSpace(*raw)) ++raw;
        if (std::strlen(raw) <= kBackupDirMax) {
            std::string dir(raw);
            while (!dir.empty() && isSpace(dir.back())) dir.pop_back();
            // With the next step, "\srv\bak\" becomes "/srv/bak/" and then "/srv/bak". The size
            // test there keeps the root folder "/" from becoming empty.
            for (char& c : dir)
                if (c == '\\') c = '/';
            if (dir.size() > 1 && dir.back() == '/') dir.pop_back();
            if (ZR_FtpAccount::isAbsoluteLocalPath(dir.c_str()) && utf8DirExists(dir.c_str()))
                zr_store::copyToArray(a.backupDir, sizeof a.backupDir, dir);
        }
        // raw already stands past its leading blanks, so an empty or blank value means no backup
        // folder was asked for and gives no warning.
        if (a.backupDir[0] == '\0' && *raw != '\0')
            note(notes, std::string("myaccount.ini [") + section + "] Backup_dir \"" + raw +
                            "\" is not an existing folder given by an absolute path; the account "
                            "has no backup mode");
    }
    return true;
}

bool loadServiceAccountFile(ZR_FtpAccount& table, const char* path,
                            std::vector<std::string>* notes) {
    if (path == nullptr) return false;
    // Making the slots resets the table's fields; the hash mode the caller chose stays.
    const uint8_t hashMode = table.hashMode;
    if (!table.slots && !table.initSlots()) return false;
    table.hashMode = hashMode;
    ZR_IniRW ini;
    ini.autoSave = 0;
    ini.load(path);  // a missing file reads as empty
    if (ini.pastLimits()) note(notes, ini.warning());
    // This pass only collects warnings about section names; the accounts are read by the loop
    // after it.
    for (std::size_t i = 0; i < ini.lineCount(); ++i) {
        if (ini.lineKind(i) != ZR_IniRW::kLineSection) continue;
        const std::string& header = ini.lineText(i);
        // Takes off the brackets: "[User_admin]" has 12 characters, and the 10 from offset 1 are
        // "User_admin". It relies on the line's text starting and ending with its bracket.
        const std::string section = header.substr(1, header.size() - 2);
        if (!isAccountFileSection(section))
            note(notes, "myaccount.ini section [" + section +
                            "] is no account section and is not read (account sections: "
                            "User_admin, User_guest, "
                            "User_temp, User_friend, User_child, User_parent, User_monitor, "
                            "User_proxy, User_user1 "
                            "to User_user24)");
    }
    char name[64];
    // Every slot is visited, whatever the file holds, so an account whose section is gone from the
    // file is switched off.
    for (int i = 0; i < kStoredAccountCount; ++i)
        readServiceAccountSection(table, &ini, i, accountSectionName(i, name, sizeof name), notes);
    return true;
}

bool loadServiceShareFile(ZR_FtpResource& table, const char* path, std::vector<std::string>* notes,
                          std::vector<ZR_UnreadableShare>* unreadable) {
    // Returning here leaves the table as it was; when opening the file fails further down, the
    // table has already been emptied.
    if (path == nullptr || zr_store::pathType(path) != 1) return false;
    table.clear();
    // Gives a number from 1 to 1000: a tick count of 123456 leaves 456 and gives 457.
    uint32_t suffix = platform::tickCount() % 1000 + 1;
    zr_store::ZR_StoreReader reader;
    if (!reader.open(path)) return false;
    std::string line;
    int lineNumber = 0;
    while (reader.readPiece(line, kShareLineMax)) {
        // Counted before comments and empty lines are passed over, so that the number in a warning
        // includes them.
        ++lineNumber;
        // Only the first character decides, so a comment mark after a blank does not make a
        // comment; such a line is parsed as a share.
        if (line.empty() || std::strchr("\r\n#*;", line[0]) != nullptr || line[0] == '\0') continue;
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        // Only writes the warning; each use needs its own continue to leave the line out.
        auto skip = [&](const char* why) {
            note(notes, "myshare.txt line " + std::to_string(lineNumber) + " is left out: " + why +
                            " (a share line is LEVEL:0:0:0*NAME*FOLDER)");
        };
        std::size_t star = line.find('*');
        if (star == std::string::npos) {
            skip("no '*' after the numbers");
            continue;
        }
        const std::string numbers = line.substr(0, star);
        const std::string rest = trimBoth(line.substr(star + 1));
        std::size_t star2 = rest.find('*');
        if (star2 == std::string::npos) {
            skip("no '*' between the name and the folder");
            continue;
        }
        const std::string rawName = rest.substr(0, star2);
        const std::string rawPath = trimBoth(rest.substr(star2 + 1));
        if (rawPath.empty()) {
            skip("no folder");
            continue;
        }
        // The service needs only the level; the extra number is the line's second number.
        int level = 0, extra = 0, third = 0;
        // One number is enough: "3" gives got 1 and level 3. An empty text gives EOF, which is
        // below 1 and is refused too.
        const int got = std::sscanf(numbers.c_str(), "%d:%d:%d", &level, &extra, &third);
        if (got < 1) {
            skip("no access level before the first '*'");
            continue;
        }
        if (got < 2) extra = 0;
        // All negative levels are kept as the one value -1.
        if (level < 0) level = -1;
        std::string name = rawName;
        while (!name.empty() && isSpace(name.back())) name.pop_back();
        // The length is checked twice, before and after the trailing blanks are cut, each against
        // its own limit.
        bool nameOk = !rawName.empty() && rawName.size() <= kShareNameRawMax && !name.empty() &&
                      name.size() <= kShareNameMax && name != "." && name != "..";
        for (char c : name) nameOk = nameOk && isNameChar(c);
        if (!nameOk) {
            skip("the name is empty, \".\", \"..\", too long or holds one of \" * / : < > ? \\ |");
            continue;
        }
        // A path of one character, "/" included, or one that is too long becomes empty here and is
        // refused by the next check.
        std::string folder = rawPath.size() < 2 || rawPath.size() > kSharePathRawMax
                                 ? std::string()
                                 : trimBoth(rawPath);
        if (folder.empty() || !ZR_FtpResource::normaliseShareFolder(folder)) {
            skip("the folder is not an absolute path without \"..\", \"//\" or special characters");
            continue;
        }
        if (!utf8DirExists(folder.c_str())) {
            // A folder that is there but closed to the service's user is told as such.
            const int e = platform::accessPath(folder.c_str(), platform::kAccessExists) == 0
                              ? platform::accessPath(folder.c_str(),
                                                     platform::kAccessRead | platform::kAccessExec)
                              : ENOENT;
            // 0 means the path exists and passes the access check but is still no folder, such as
            // an executable file; it is reported like a missing one and not added to unreadable.
            if (e == ENOENT || e == 0) {
                skip(("the folder " + folder + " does not exist").c_str());
                continue;
            }
            skip(("the folder " + folder + " cannot be read: " + platform::errorText(e)).c_str());
            if (unreadable) unreadable->push_back({name, folder, e});
            continue;
        }
        // The size is in bytes, and a name of 131 is the longest that passes.
        if (name.size() >= kShareNameStoredMax + 1) {
            skip("the name has 132 characters or more");
            continue;
        }
        // Must come before addShare, so that the share is stored under its final name.
        table.makeShareNameUnique(name, suffix);
        table.addShare(name, folder, level, extra);
        // Lines after the last share that fits are not read and give no warning.
        if (table.count() >= kMaxShares) break;
    }
    // A file that opens but yields no usable share also gives false; the notes then hold the
    // reasons.
    return table.count() > 0;
}
