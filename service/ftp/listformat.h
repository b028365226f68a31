// The lines of the listing forms: the simple form (hexadecimal numbers, the system's own),
// the LIST form (a fixed Unix-like line), the MLSD facts line and the compact CLST line.
// Each writes one line ended by CR LF into a buffer and returns its length, 0 when the name
// is too long to be listed or the line does not fit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

constexpr std::size_t kListLineMax = 4000;  // longest listing line

// Kinds of a facts line for a directory.
enum ZR_FactsKind : int { kFactsDir = 0, kFactsCurrentDir = 1, kFactsParentDir = 2 };

// "type=dir;modify=...; name", "type=cdir|pdir;modify=...; name" or
// "type=file;modify=...;size=...; name"; the time in UTC as YYYYMMDDHHMMSS.
int formatFactsLine(char* out, std::size_t cap, std::string_view name, int64_t time, uint64_t size,
                    bool isDir, int kind);
// "%I64x %d %I64x |%s": size, 0 folder / 1 file, modification time, name.
int formatSimpleLine(char* out, std::size_t cap, uint64_t size, int type, int64_t time,
                     std::string_view name);
// "%crw-rw-rw- 1 user group %I64d Feb 01 2008 %s".
int formatListLine(char* out, std::size_t cap, char typeChar, uint64_t size, std::string_view name);
// "200%c%I64x %d %I64x |%s" ('-' between lines, ' ' on the last one).
int formatCompactLine(char* out, std::size_t cap, char mark, uint64_t size, int type, int64_t time,
                      std::string_view name);
// The UTC facts time text (15 bytes with the zero) of t; "19000101010101" when it cannot be
// converted.
void factsTimeText(int64_t t, char out[32]);
