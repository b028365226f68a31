// Hexadecimal text: bytes to lower-case text, and text to bytes in the form the stored
// scrambled passwords use.
#pragma once

#include <cstddef>
#include <cstdint>

// Reads `length` characters of hexadecimal text into bytes and writes a zero byte after
// them (out must hold length / 2 + 1 bytes). Each complete group of eight characters is one
// 32-bit number stored least significant byte first; the characters left over (0, 2, 4 or 6)
// are read in pairs, one byte each in text order. So "0a0b0c0d" gives 0d 0c 0b 0a, while
// "0a0b" gives 0a 0b. A number reads hexadecimal digits until the first other character, as
// scanf's "%08x" / "%02x" do.
// Returns the number of bytes (length / 2); 0 for an odd length, a null argument, or a group
// or pair that does not begin with a hexadecimal digit.
int hexToBytes(const char* hex, int length, uint8_t* out);

// Writes the 2 * n lower-case hexadecimal characters of n bytes ("%02x" per byte) and a zero
// byte; out must hold 2 * n + 1 bytes.
void bytesToHex(const uint8_t* bytes, size_t n, char* out);
