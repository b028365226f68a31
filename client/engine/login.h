// The proofs of the client's log-in and command protection. They come from the check
// library, so client and service compute them alike.
#pragma once

#include <cstdint>

// SHA-256 hex (64 characters and a zero) of the password followed by the program's salt
// text: the salted password hash the service keeps for accounts.
bool MakeSaltedPasswordHash(const char* password, char out[65]);
// PAS6 proof (64 characters): from the password or its salted hash, the USER reply's
// challenge and nonce. out needs 65 bytes.
bool MakePas6Proof(const char* text, uint32_t challenge, uint64_t serverNonce, char* out);
// PASA proof (128 characters); out needs 129 bytes.
bool MakePasaProof(const char* text, uint32_t challenge, uint64_t serverNonce, char* out);
// The NEXP code (128 characters) for the next command of kind with that argument (may be
// null); false without a key or an output. out needs 129 bytes.
bool MakeCommandProtectCode(const char* argument, uint64_t nonce, uint64_t counter, const char* key,
                            int kind, char* out);
