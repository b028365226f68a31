// The ini engine that every program uses for every ini file it touches.
//
// A file is held as a list of lines; each line is a section header, a key line or
// anything else (comments, blank lines, text we do not understand). Reading, setting
// and saving never disturb the lines that the owner does not set, so a file edited by
// hand keeps its comments and unknown keys through any number of saves.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Why a file is past the ini engine's limits, in parts that each program words in its own
// language: the reason and the numbers, never a finished sentence.
struct ZR_IniLimit {
    enum Reason : int { kWithin = 0, kTooManyBytes = 1, kLineTooLong = 2, kTooManyLines = 3 };
    Reason reason = kWithin;
    std::string path;
    std::size_t line = 0;  // kLineTooLong: the number of the first line too long
};

// The sentence of a limit: frame's first %s is the path, its second the reason's text; each
// reason's %s stand for its numbers in the order of the English texts below.
struct ZR_IniLimitTexts {
    const char* frame;
    const char* tooManyBytes;  // the most bytes
    const char* lineTooLong;   // the line, the most characters
    const char* tooManyLines;  // the most lines, the first line left out
};
inline constexpr ZR_IniLimitTexts kIniLimitEnglish{
    "%s is past the limits of the ini reader (%s); it is not saved over",
    "it holds more than %s bytes", "line %s is longer than %s characters",
    "it has more than %s lines; line %s and those after it are not read"};

class ZR_IniRW {
public:
    // Limits of the dialect.
    // A file within these limits is read and saved whole. A longer file is read with a
    // warning (warning()) and never saved over: writing back what was read would lose
    // the rest of it.
    static constexpr int kMaxLines = 18000;              // lines held from one file
    static constexpr std::size_t kMaxLineLength = 3599;  // characters of one line
    // The most text a file within the limits holds; reading stops there.
    static constexpr std::size_t kMaxFileBytes = kMaxLines * (kMaxLineLength + 2);
    static constexpr std::size_t kMaxNameKeyText = 3600;  // longer texts have name key 0
    static constexpr std::size_t kMaxSectionName = 3598;
    static constexpr std::size_t kMaxKeyName = 3600;
    static constexpr std::size_t kReserveLines = 360;
    // Mode of a file that a save creates; owners of secret files lower it to 0600.
    static constexpr unsigned kDefaultNewFileMode = 0644;
    static constexpr unsigned kSecretFileMode = 0600;

    enum LineKind : int32_t { kLineOther = 0, kLineSection = 1, kLineKey = 2, kLineEnd = 3 };

    ZR_IniRW();
    ZR_IniRW(const ZR_IniRW&) = delete;
    ZR_IniRW& operator=(const ZR_IniRW&) = delete;
    // Saves pending changes first when loaded, changed and autoSave are all set.
    virtual ~ZR_IniRW();

    // Saves pending changes of the previous file (when auto-save applies), then reads
    // path. True when the file was read; a missing file still leaves the object loaded
    // and empty, so setValue and save create it.
    bool load(const char* path);
    bool load(const std::string& p) { return load(p.c_str()); }
    // Re-reads the stored path: 1 read, 0 not read (no path or not openable), -1 memory
    // failure or read error while reading (the lines read so far stay). A line is never
    // split: a longer one is held whole. A file past the limits still reads as 1, with
    // pastLimits() set and the reason in limit(); its first kMaxLines lines are held.
    int reload();
    // The file last read is past the engine's limits; save refuses to write it.
    bool pastLimits() const { return pastLimits_; }
    // Why the file last read cannot be saved; reason kWithin when it can.
    const ZR_IniLimit& limit() const { return limit_; }
    // The same in English words, for logs; empty when the file can be saved.
    std::string warning() const { return limitText(limit_); }
    // The sentence of a limit in the given words; empty for kWithin.
    static std::string limitText(const ZR_IniLimit& limit,
                                 const ZR_IniLimitTexts& words = kIniLimitEnglish);

    // Raw text after the first '=' of the key line in the first section of that name,
    // valid until the next change of the object; null when absent.
    const char* getValue(const char* section, const char* key) const;
    int32_t getInt(const char* section, const char* key, int32_t def) const;
    int64_t getInt64(const char* section, const char* key, int64_t def) const;
    // True when the key exists; out receives the value trimmed at both ends (empty when
    // the key is missing).
    bool getString(const char* section, const char* key, std::string& out) const;
    static bool getString(const ZR_IniRW& ini, const char* section, const char* key,
                          std::string& out) {
        return ini.getString(section, key, out);
    }
    bool hasKey(const char* section, const char* key) const {
        return getValue(section, key) != nullptr;
    }

    // Stores key=value in memory. A value holding CR, LF or NUL is refused: written out
    // it would split into further lines and change other keys of the file. So is a line
    // longer than kMaxLineLength or one more line than kMaxLines: the saved file would be
    // past the limits and could not be saved again.
    bool setValue(const char* section, const char* key, const char* value);
    bool setValue(const char* section, const char* key, const std::string& value) {
        return setValue(section, key, value.c_str());
    }

    // Removes the key line from the first section of that name; true when there was one.
    bool removeKey(const char* section, const char* key);

    // Writes every line back, each ending in CR LF. The new text goes to a temporary
    // file beside the old one which replaces it only after every write, the flush to
    // disk and the close succeeded: on failure the old file stays whole, the result is
    // false and the object keeps its changed mark. An existing file keeps its owner and
    // mode; a new one gets newFileMode. Lines of a file that could be read only in part
    // (reload gave -1) or that is past the limits are never written: the save is refused
    // and lastError() says why.
    bool save();

    static uint64_t nameKey(const char* text);
    static uint64_t nameKey(const char* text, std::size_t len);

    // Decimal number after leading white space: optional sign, at least one digit,
    // the rest of the text ignored. Wraps like the fixed-width scan it stands for; overflow,
    // when given, tells whether the number did not fit 64 bits.
    static bool parseDecimal(const char* text, int64_t& out, bool* overflow = nullptr);

    // Line access for owners and tests.
    // Index of the key's line in the first section of that name (the file's line number
    // less one), or -1 (also for names that are null, empty or too long, and before a load).
    int findKeyLine(const char* section, const char* key) const;
    std::size_t lineCount() const { return lines_.size(); }
    const std::string& lineText(std::size_t i) const { return lines_[i]; }
    int32_t lineKind(std::size_t i) const { return kinds_[i]; }
    uint64_t lineNameKey(std::size_t i) const { return nameKeys_[i]; }
    const std::string& lastError() const { return lastError_; }

    // Settings of the object; every owner constructs it with the values below.
    std::string path;            // the file last given to load; empty means none
    uint8_t loaded = 0;          // the line lists are in use
    uint8_t changed = 0;         // a setValue happened since the last reload or save
    uint8_t widePath = 1;        // kept for the file format's owners; paths are UTF-8 here
    uint8_t trimTrailing = 1;    // remove blanks at the end of each line when reading
    uint8_t leadingNewline = 0;  // write one empty line before the first line
    uint8_t autoSave = 1;        // save pending changes when replaced or destroyed
    unsigned newFileMode = kDefaultNewFileMode;

private:
    int findSection(const char* section, std::size_t secLen) const;
    int findKeyIn(int header, const char* key, std::size_t keyLen) const;
    void classifyAndAppend(std::string&& text);
    // Marks the file being read as past the limits, for the reason given.
    void noteLimit(ZR_IniLimit::Reason reason, std::size_t line = 0);

    std::vector<std::string> lines_;
    std::vector<int32_t> kinds_;
    std::vector<uint64_t> nameKeys_;
    std::string lastError_;
    bool partial_ = false;  // the last reload stopped at a read or memory failure
    bool pastLimits_ = false;
    ZR_IniLimit limit_;
};
