// Stored-password descrambler: turns a password kept in the programs' reversible scrambled
// form (hexadecimal text in myaccount.ini's SPass_Word and set.ini's Mail_spassword, read
// with hexToBytes) back into its clear bytes.
//
// The scrambled form is made by applying the same steps in the opposite order; every step
// is its own inverse for a given plan, so a scrambling tool builds the plan with
// makeScramblePlan and runs the step functions below from the last to the first.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int kDescrambleOk = 1;
constexpr int kDescrambleBadInput = 1792;
constexpr int kDescrambleNoMemory = 0;
constexpr int kDescrambleMinLength = 8;

// Descrambles data in place. On success (kDescrambleOk) the clear password replaces the
// bytes and a zero byte follows them (data must hold dataLength + 1 bytes), and outLength
// (when given) receives dataLength. kDescrambleBadInput when data is null or shorter than 8
// bytes, the first key is null or shorter than 2 characters, or the second key's length is
// negative (or the key is null with a positive length); the data is then left unchanged.
// kDescrambleNoMemory when no working memory could be had.
int descramblePassword(uint8_t* data, int dataLength, const char* firstKey, int firstKeyLength,
                       const char* secondKey, int secondKeyLength, int* outLength);

// Everything the steps need, derived from the two key texts and the data length only.
struct ZR_ScramblePlan {
    uint64_t keyWord = 0;
    uint32_t offsetSeed = 0;
    int pairStride = 0, pairStart = 0;        // pair swap
    int block1Size = 0, block1Start = 0;      // first block swap
    int halfStep = 0, halfStart = 0;          // half swap
    uint8_t first[16] = {}, second[16] = {};  // substitution tables
    int block2Size = 0, block2Start = 0;      // second block swap
    int xorStart = 0;                         // first key position of the XOR step
};

// The plan for data of dataLength bytes (arguments already checked as above).
ZR_ScramblePlan makeScramblePlan(int dataLength, const char* firstKey, int firstKeyLength,
                                 const char* secondKey, int secondKeyLength);

// The steps, in descrambling order. Each is its own inverse.
void pairSwap(uint8_t* data, int length, int stride, int start);
// Swaps each pair of adjacent blocks from start on while more than two blocks' worth of
// bytes remain. Nothing happens (true) when start is at or beyond length, length is below 8,
// or the block size is more than half the length; a block size below 1 is a failure.
bool swapBlocks(uint8_t* data, int length, int blockSize, int start);
void halfSwap(uint8_t* data, int length, int step, int start);
// Picks 32 distinct byte values from the key word: 16 for each table.
void buildSwapTables(uint64_t keyWord, uint8_t first[16], uint8_t second[16]);
void substituteBytes(uint8_t* data, int length, const uint8_t first[16], const uint8_t second[16]);
void xorWithKey(uint8_t* data, int length, uint64_t keyWord, const char* firstKey,
                int firstKeyLength, int start);
