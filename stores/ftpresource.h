// ZR_FtpResource: the table of shares (name, local folder, level, a fourth number kept
// without meaning) and the administrator tool's reader and writer of config/myshare.txt.
//
// The service fills its table with its own reader; findSharePath serves both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr std::size_t kMaxShares = 256;
constexpr std::size_t kShareLineMax = 1999;    // characters read as one line at most
constexpr std::size_t kShareNameRawMax = 299;  // before trimming
constexpr std::size_t kShareNameMax = 255;
constexpr std::size_t kShareNameStoredMax = 131;  // names of 132 characters or more are skipped
constexpr std::size_t kSharePathRawMax = 999;     // before trimming
constexpr std::size_t kSharePathMax = 520;
inline constexpr char kShareFileHeader[] = ";;Norvo resource file";

class ZR_FtpResource {
public:
    ZR_FtpResource() = default;
    ZR_FtpResource(const ZR_FtpResource&) = delete;
    ZR_FtpResource& operator=(const ZR_FtpResource&) = delete;
    virtual ~ZR_FtpResource() = default;

    // Administrator tool's reader. False when path is not an existing regular file (the
    // table keeps its content) or when no share could be read.
    static bool loadShareFile(ZR_FtpResource& table, const char* path);
    bool load(const char* path) { return loadShareFile(*this, path); }
    // Writes the table; false for a null path, a name or folder that holds a line end,
    // or a write that failed (the old file then stays as it was).
    static bool saveShareFile(const ZR_FtpResource& table, const char* path);
    bool saveShareFile(const char* path) const { return saveShareFile(*this, path); }

    // The folder of the first share of exactly that name, when level reaches the share's.
    bool findSharePath(const char* name, int32_t level, std::string& out) const;

    // Brings a trimmed share folder to its stored form ('\\' to '/', one trailing '/'
    // dropped); false when the folder can't be a share: shorter than 2 or longer than
    // kSharePathMax, ending in "/" or "/.", or not a plain absolute local path.
    static bool normaliseShareFolder(std::string& folder);
    // Gives name a "__<count>_<suffix>" tail for each share already of that name, so a
    // repeated name still gets its own entry; suffix counts up across one read.
    void makeShareNameUnique(std::string& name, uint32_t& suffix) const;

    // Appends one share (no checks); false when the table is full.
    bool addShare(const std::string& name, const std::string& path, int32_t level, int32_t extra);
    std::size_t count() const { return names.size(); }
    void clear();

    const std::string& lastError() const { return lastError_; }

    std::vector<std::string> names;
    std::vector<std::string> paths;
    std::vector<int32_t> levels;
    std::vector<int32_t> extras;

private:
    mutable std::string lastError_;
};
