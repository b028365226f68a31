// What opening a remote file needs outside the window: the stream address check, the
// command line built from a program's template as an argument list (never through a shell),
// the subtitle's local name, the temporary folder's emptying and the media-player search.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace launch {

inline constexpr char kFilenameMark[] = "?Filename?";
// The template that an empty Prog_para stands for.
inline constexpr char kDefaultProgramTemplate[] = "\"?Filename?\"";
inline constexpr char kSubtitleOption[] = "--sub-file=";
constexpr size_t kStreamAddressMin = 11;
constexpr size_t kStreamAddressMax = 1200;
constexpr size_t kSubtitleNameMax = 128;
// The type every player is looked up for.
inline constexpr char kVideoMimeType[] = "video/x-matroska";

// True for an address that may go onto a program's command line: "http://" or "https://",
// 11 to 1200 bytes, with no blank, double quote, control character or DEL.
bool isUsableStreamAddress(const std::string& address);

// The words of a template: blanks separate them, double quotes group blanks into one word
// (the quotes themselves are dropped), an empty pair of quotes is an empty word.
std::vector<std::string> splitTemplateWords(const std::string& text);

// Every "?Filename?" of text replaced by value in one left-to-right pass: what value brings
// in is never looked at again, so a value holding the mark cannot make the work endless.
std::string replaceFilenameMark(const std::string& text, const std::string& value);

// The arguments (after the program) of a template for the file: its words with the mark
// replaced in each; an empty template is the default one.
std::vector<std::string> programArguments(const std::string& programTemplate,
                                          const std::string& file);

// The subtitle's arguments: the words of subtitleTemplate with the mark replaced by the path
// when the template is longer than one character, else the one word "--sub-file=" + path.
std::vector<std::string> subtitleArguments(const std::string& subtitleTemplate,
                                           const std::string& path);

// The local name of a subtitle from its stream address: the text after the last '/' reduced
// to letters, digits, '.', '_' and '-', at most 128 bytes; empty (no subtitle) when nothing
// is left, when it is "." or "..", or when the address has no '/' followed by text.
std::string subtitleFileName(const std::string& address);

// Starts program with the arguments, not waiting for it; false with the reason in why.
bool startProgram(const std::string& program, const std::vector<std::string>& arguments,
                  std::string& why);

// Removes the plain files and the symbolic links directly in the folder (a link itself, never
// what it points to); subfolders and their contents stay. The count removed, -1 when the
// folder cannot be listed.
int clearFolderFiles(const std::string& folder);

// Where the media-player search looks: the folders holding applications/ in order of
// precedence (the user's data folder first), the desktop entry that the system names as the
// default for video (may be empty) and the PATH folders.
struct PlayerSearch {
    std::vector<std::string> dataFolders;
    std::string defaultEntry;
    std::vector<std::string> pathFolders;
};

// The search of the session's environment: XDG_DATA_HOME (or ~/.local/share) and
// XDG_DATA_DIRS (or /usr/local/share:/usr/share), "xdg-mime query default" when xdg-mime is
// on PATH, and PATH.
PlayerSearch sessionPlayerSearch();
// The same with the given folders in the place of PATH's (xdg-mime looked up in them too).
PlayerSearch sessionPlayerSearch(std::vector<std::string> pathFolders);

// The search the window runs at its start: the session's unless another was set. Tests set
// their own, so that what the machine has installed never decides what they see; an empty
// function sets the session's back.
void setPlayerSearch(std::function<PlayerSearch()> search);
PlayerSearch playerSearch();

// The executable programs that play video, in order: the default entry's, then those of the
// other entries whose MimeType lists video/x-matroska (in folder order, then name order),
// then the well-known players found on PATH; each program once. A program is the first word
// of an entry's Exec= line without field codes, resolved on PATH when it has no '/'.
std::vector<std::string> findPlayers(const PlayerSearch& search);

// The first path holding "vlc", else the first path; empty for none.
std::string choosePlayer(const std::vector<std::string>& paths);

}  // namespace launch
