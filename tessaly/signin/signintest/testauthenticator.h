// A software passkey authenticator for the tests: real keys (P-256,
// Ed25519 or RSA), authenticator data built byte by byte, COSE keys and
// attestation objects in CBOR, client data JSON and signatures, with knobs
// that make each part of an answer wrong on purpose.
#ifndef TESSALY_SIGNIN_SIGNINTEST_TESTAUTHENTICATOR_H_
#define TESSALY_SIGNIN_SIGNINTEST_TESTAUTHENTICATOR_H_

#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tessaly/signin/webauthn.h"

namespace tessaly::signin::testing {

using webauthn::Bytes;

// What the browser sends, before any knob changes it.
struct Answer {
  std::string type{};  // "webauthn.create" or "webauthn.get"
  Bytes challenge{};
  std::string origin{};
  std::string rp_id{};
  std::uint8_t flags = 0x45;  // UP, UV, AT (AT is dropped for a login)
  std::string format = "none";
  bool x5c = false;              // packed with a certificate
  bool foreign_x5c_key = false;  // the certificate's key did not sign
  std::int64_t cose_alg = 0;     // the algorithm the COSE key names; 0: the real one
  bool bad_signature = false;
  std::int64_t handle_bytes = -1;  // cut or pad the user handle; -1: as given
  Bytes user_handle{};
  std::uint32_t counter = 1;
};

class Authenticator {
 public:
  // A new key of webauthn::ES256, EdDSA or RS256 and a random credential ID.
  explicit Authenticator(std::int64_t alg);

  const Bytes& id() const { return id_; }
  std::string Cose(std::int64_t named_alg = 0) const;

  // The registration response JSON.
  std::string Register(const Answer& answer) const;
  // The assertion response JSON.
  std::string Login(const Answer& answer) const;

  // An answer to the options a relying party gave (challenge, rp_id).
  static Answer For(std::string_view options, std::string_view type, std::string_view origin);

 private:
  std::int64_t alg_;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_;
  Bytes id_;
};

}  // namespace tessaly::signin::testing

#endif  // TESSALY_SIGNIN_SIGNINTEST_TESTAUTHENTICATOR_H_
