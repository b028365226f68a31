// The folder walks' shared pieces: the parser of the service's simple listing and the base
// paths of a folder's children.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Parses a simple listing: lines "size kind time|name" (size and time hexadecimal, kind
// decimal, 0 a folder) each ended by CR LF. The four lists are emptied first and filled in
// listing order; lines without '|', with unreadable numbers, or naming "." or ".." are passed
// over. The number of entries.
int ParseSimpleList(const char* text, std::vector<std::string>& names, std::vector<int64_t>& sizes,
                    std::vector<int64_t>& times, std::vector<int32_t>& kinds);
// True when a NUL byte lies within the listing's length bytes: the parse would end there and
// hide every entry after it, so such a listing is incomplete.
bool listingHoldsNul(const char* listing, int64_t length);
// True for a name that may become one component of a local or remote path: not empty, not
// "." or "..", and without '/', '\', NUL or any other control character. Every walk and every
// producer of transfer tasks checks a name with it before joining it to a folder.
bool isPlainPathComponent(std::string_view name);
// Replaces every occurrence of what in s (the foundations' replaceAll).
void ReplaceAll(std::string& s, const std::string& what, const std::string& with);
// The remote folder ("/" when empty) with one trailing '/' and no "//".
std::string RemoteBase(const char* remoteFolder);
// The local folder with one trailing '/' and no "//".
std::string LocalBase(const char* localFolder);
