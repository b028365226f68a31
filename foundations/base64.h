// Base64 coder (RFC 4648 alphabet, "=" padding, no line breaks), used for the SMTP login.
//
// The object owns a binary side and a text side. Encoding reads the binary side and writes
// the text side; decoding filters the text side and writes the binary side. Both buffers grow
// in steps of 4096 bytes and are zero-filled when reserved, so a result is always followed by
// a zero byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

class ZR_Base64 {
public:
    ZR_Base64() = default;
    virtual ~ZR_Base64() = default;
    ZR_Base64(const ZR_Base64&) = delete;
    ZR_Base64& operator=(const ZR_Base64&) = delete;

    // Encodes a zero-terminated text (null encodes nothing).
    virtual bool encodeText(const char* text);
    // Encodes n bytes into the text side.
    virtual bool encode(const void* data, uint64_t n);
    // Decodes a zero-terminated text (null decodes nothing).
    virtual bool decodeText(const char* text);
    // Decodes n characters into the binary side. Blanks and the control characters 7 to 13
    // are skipped anywhere; characters outside the alphabet are not rejected (they count as
    // zero sextets).
    virtual bool decode(const char* text, uint64_t n);

    virtual const uint8_t* binary() const;
    virtual const char* text() const;
    virtual uint64_t binaryLength() const;
    virtual uint64_t textLength() const;

    // Makes the side hold at least n bytes and a terminator (capacity n rounded down to 4096,
    // plus 4096, when it grows), zero-fills it and sets its length to 0.
    virtual bool reserveText(uint64_t n);
    virtual bool reserveBinary(uint64_t n);
    // Copies n characters to the text side without the skipped characters.
    virtual bool setFilteredText(const char* text, uint64_t n);
    // Copies n bytes to the binary side.
    virtual bool setBinary(const void* data, uint64_t n);

    // Up to 3 bytes (count 1 to 3) to 4 characters, "=" for the missing ones.
    virtual void encodeGroup(const uint8_t* in, int count, char out[4]) const;
    // 4 sextets to 3 bytes.
    virtual void decodeGroup(const uint8_t sextets[4], uint8_t out[3]) const;
    // 3 bytes to 4 sextets.
    virtual void split(const uint8_t in[3], uint8_t sextets[4]) const;
    // 4 sextets to 3 bytes.
    virtual void join(const uint8_t sextets[4], uint8_t out[3]) const;
    // True for the byte values 7 to 13 and 32, which decoding skips.
    virtual bool isSkippedChar(uint8_t c) const;

private:
    std::unique_ptr<uint8_t[]> binary_;
    std::unique_ptr<char[]> text_;
    uint64_t binaryCapacity_ = 0;
    uint64_t textCapacity_ = 0;
    uint64_t binaryLength_ = 0;
    uint64_t textLength_ = 0;
};
