// Password hash strings: Argon2id in the PHC string form
// "$argon2id$v=19$m=<KiB>,t=<passes>,p=<lanes>$<salt>$<key>", salt and key
// in standard base 64 without padding.
//
// A hash made here uses 19456 KiB, two passes and one lane, a 16-byte salt
// and a 32-byte key: 97 characters. A check takes its parameters from the
// stored string, so hashes made with other parameters keep working, within
// bounds that keep a stored string from asking for an unbounded amount of
// work: passes and lanes 1 to 16, memory at least 8 KiB per lane and at
// most 1 GiB. The key derivation runs on the caller's thread.
#ifndef TESSALY_SIGNIN_PASSWORD_H_
#define TESSALY_SIGNIN_PASSWORD_H_

#include <string>
#include <string_view>

#include "tessaly/base/error.h"

namespace tessaly::signin {

// The hash string of a password with a fresh random salt; an error only
// when the random source (or the derivation) fails.
Result<std::string> HashPassword(std::string_view password);

// Whether the password matches the hash string. Never fails: a string that
// is not exactly of the form above, or whose parameters are out of bounds,
// matches nothing and costs no derivation. The keys are compared in
// constant time.
bool VerifyPassword(std::string_view encoded, std::string_view password);

}  // namespace tessaly::signin

#endif  // TESSALY_SIGNIN_PASSWORD_H_
