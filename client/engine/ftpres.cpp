/*
 * Sorts file names into types by extension and orders list entries for display. Assigning an entry
 * whose type is still unclassified fills the type in from its name, so the comparison can use the
 * stored number without parsing names again. The comparison reads the shared sort mode on each
 * call, so the mode must not change while a sort is running.
 */
#include "client/engine/ftpres.h"

#include <strings.h>

#include <cstring>
#include <string_view>

int32_t ListSortMode = 0;

namespace {

// Each list holds its extensions, each followed by a line feed; every entry begins with its
// one dot, so a search for ".ext\n" finds exactly the listed extensions.
constexpr const char* kVideo =
    ".yuv\n.y4m\n.m2ts\n.m2t\n.mts\n.mtv\n.ts\n.tsv\n.tsa\n.tts\n.trp\n.mpeg\n.mpg\n.mpe\n.mpeg2\n"
    ".m1v\n.m2v\n.mp2v\n.mpv\n.vob\n.vro\n.evob\n.evo\n.mpeg4\n.m4v\n.mp4\n.mp4v\n.mpg4\n.h264\n"
    ".avc\n.x264\n.264\n.hevc\n.h265\n.x265\n.265\n.ogv\n.ogm\n.ogx\n.mkv\n.mk3d\n.webm\n.avi\n"
    ".vfw\n.divx\n.3iv\n.xvid\n.nut\n.flic\n.fli\n.flc\n.nsv\n.gxf\n.mxf\n.wm\n.wmv\n.asf\n"
    ".dvr-ms\n.dvr\n.wtv\n.dv\n.hdv\n.flv\n.f4v\n.qt\n.mov\n.hdmov\n.rm\n.rmvb\n.3gpp\n.3gp\n"
    ".3gp2\n.3g2\n.iso\n.dat\n";
constexpr const char* kAudio =
    ".ac3\n.a52\n.eac3\n.mlp\n.dts\n.dts-hd\n.dtshd\n.true-hd\n.thd\n.truehd\n.thd+ac3\n.tta\n"
    ".pcm\n.wav\n.aiff\n.aif\n.aifc\n.amr\n.awb\n.au\n.snd\n.lpcm\n.ape\n.wv\n.shn\n.adts\n.adt\n"
    ".mpa\n.m1a\n.m2a\n.mp1\n.mp2\n.mp3\n.m4a\n.aac\n.flac\n.oga\n.ogg\n.opus\n.spx\n.mka\n"
    ".weba\n.wma\n.f4a\n.ra\n.ram\n.3ga\n.3ga2\n.ay\n.gbs\n.gym\n.hes\n.kss\n.nsf\n.nsfe\n.sap\n"
    ".spc\n.vgm\n.vgz\n.m3u\n.m3u8\n.pls\n.cue\n";
constexpr const char* kPdf = ".pdf\n";
constexpr const char* kPicture = ".jpg\n.jpeg\n.png\n.bmp\n.pcx\n.pnm\n.tiff\n.tga\n";
constexpr const char* kText = ".txt\n.htm\n.html\n.doc\n.md\n";
constexpr const char* kImage = ".gif\n.svg\n.hdr\n.raw\n.psd\n.tif\n.xpm\n";
constexpr const char* kProgram = ".exe\n.com\n.msc\n";

struct TypeList {
    int32_t type;
    const char* list;
};
constexpr TypeList kLists[] = {{kTypeVideo, kVideo},     {kTypeAudio, kAudio}, {kTypePdf, kPdf},
                               {kTypePicture, kPicture}, {kTypeText, kText},   {kTypeImage, kImage},
                               {kTypeProgram, kProgram}};

int compareNames(const std::string& a, const std::string& b) {
    return strcasecmp(a.c_str(), b.c_str());
}

bool isFolder(const ZRC_ftpres& e) {
    return e.type == kTypeFolder;
}

}  // namespace

int32_t GetFileTypeByExt(const char* name) {
    if (name == nullptr || name[0] == '\0') return kTypeOther;
    const char* dot = std::strrchr(name, '.');
    if (dot == nullptr) return kTypeOther;
    const size_t n = std::strlen(dot);
    // The length includes the dot: 1 is a name ending in a dot, and 8 fits the longest entries,
    // such as ".thd+ac3". The bound also keeps the copy and its line feed inside ext.
    if (n < 2 || n > 8) return kTypeOther;
    char ext[16];
    for (size_t i = 0; i < n; ++i) {
        const char c = dot[i];
        // A separator after the last dot means the dot belongs to a folder: "a.b/c" has no
        // extension.
        if (c == '/' || c == '\\' || c == ' ') return kTypeOther;
        ext[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    // The closing line feed makes the match whole: ".ts" would otherwise also be found in ".tsv".
    ext[n] = '\n';
    const std::string_view key(ext, n + 1);
    for (const TypeList& l : kLists) {
        const std::string_view list(l.list);
        for (size_t at = list.find(key); at != std::string_view::npos; at = list.find(key, at + 1))
            if (at == 0 || list[at - 1] == '\n') return l.type;
    }
    return kTypeOther;
}

ZRC_ftpres& ZRC_ftpres::operator=(const ZRC_ftpres& other) {
    if (this == &other) return *this;
    size = other.size;
    flag = other.flag;
    time = other.time;
    type = other.type;
    name = other.name;
    // Needs the name copied above. An entry of type -100 named "a.MKV" becomes 1, while -1 and
    // folders (0) stay as they are.
    if (type <= kTypeUnclassified) type = GetFileTypeByExt(name.c_str());
    return *this;
}

bool ZRC_ftpres::operator<(const ZRC_ftpres& b) const {
    const ZRC_ftpres& a = *this;
    const bool fa = isFolder(a), fb = isFolder(b);
    if (fa != fb) return fa;
    const int32_t mode = ListSortMode;
    if (fa) {
        // Testing b first makes two ".." entries compare as equal; a sort needs that neither is
        // less than the other.
        if (b.name == "..") return false;
        if (a.name == "..") return true;
        if (mode == 2 || mode >= 4) return compareNames(a.name, b.name) < 0;
    }
    switch (mode) {
    case 0:
        // Shorter names come first, which puts "b9" before "a10".
        if (a.name.size() != b.name.size()) return a.name.size() < b.name.size();
        return compareNames(a.name, b.name) < 0;
    case 1: return compareNames(a.name, b.name) < 0;
    // Entries of equal size are equivalent here, so their relative order is up to the sort used.
    case 2: return a.size < b.size;
    case 3: return a.time < b.time;
    default:
        if (a.type != b.type) return a.type < b.type;
        return compareNames(a.name, b.name) < 0;
    }
}
