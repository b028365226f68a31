// The protected form of the secrets in the client's settings files (passwords, the response
// code, the mail check key).
//
// A secret is sealed with AES-256-GCM under a 32-byte key of the user, kept in the key file
// "secret.key" (mode 0600) in the client's data folder, and written as printable text: the
// marker "nvsec1:" and the Base64 of the 12-byte nonce, the ciphertext and the 16-byte tag.
// A value without the marker is the secret itself (a file written in the clear). A marked
// value that does not open (another user's or machine's key, a damaged text) reads as empty.
#pragma once

#include <string>

namespace client_secret {

inline constexpr char kMarker[] = "nvsec1:";
inline constexpr char kKeyFileName[] = "secret.key";

// Seals clear for storage; an empty secret stays empty. False, with out empty and why set,
// when no key can be read or made in folder.
bool protect(const std::string& folder, const std::string& clear, std::string& out,
             std::string& why);
// The secret of a stored value: unmarked values as they are; false and an empty out for a
// marked value that does not open.
bool unprotect(const std::string& folder, const std::string& stored, std::string& out);
// True when the value carries the marker.
bool isProtected(const std::string& stored);

}  // namespace client_secret
