// Command-protect key and one-shot proofs that the service and the client compute alike.
#pragma once

#include <cstddef>
#include <cstdint>

namespace norvo::ftpcheck {

constexpr std::size_t kProtectKeyLength = 128;
constexpr std::size_t kProtectProofLength = 128;
constexpr std::size_t kMaxProtectKeyText = 357;  // longest key template text
constexpr std::size_t kMaxProtectTail = 119;     // longest proof template text

// Command codes of the protected commands.
enum ProtectCode : int {
    kProtectDownload = 1,  // RETR, RETM, joint download, CGET
    kProtectUpload = 2,    // STOR, APPE, STOU, STOM, joint upload, CPUT
    kProtectModify = 3,    // DELE, ADIR, RNAM, MKD, RMD
    kProtectMap = 4,       // MAPF, MAPS, LMPF
    kProtectCopy = 5,      // RCPY
    kProtectShut = 10,     // SHUT
};

}  // namespace norvo::ftpcheck

// Session key of CINT: SHA-512 over the client value, the key source (password hash or
// clear password), the server value and the random value the service drew. out needs 129
// bytes. False when keySource or out is missing or the text would not fit.
bool commandProtectKey(std::uint64_t clientValue, const char* keySource, std::uint64_t serverValue,
                       std::uint64_t drawn, char* out);

// One-shot proof for one command: SHA-512 over a fixed prefix, the command's parameter text
// (may be null), the session key and the code, client value and server value. out needs 129
// bytes. False when key or out is missing.
bool commandProtectProof(const char* parameter, std::uint64_t clientValue,
                         std::uint64_t serverValue, const char* key, int code, char* out);
