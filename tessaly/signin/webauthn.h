// The relying party of passkey sign-in (W3C Web Authentication): the
// options a browser is given to create or use a passkey, and the checks of
// what it answers. Everything the answer carries is verified against the
// ceremony's own record: the client data's type, challenge and origin, the
// authenticator data's RP ID hash and flags, the attestation, and the
// signature over the authenticator data and the client data's digest.
//
// Keys are the COSE algorithms ES256 (P-256 ECDSA), EdDSA (Ed25519) and
// RS256 (RSA PKCS#1 v1.5 with SHA-256); attestations of the formats "none"
// and "packed" (self attestation, or a certificate whose signature alone is
// checked, without trust anchors). A relying party is immutable and may be
// used from any thread.
#ifndef TESSALY_SIGNIN_WEBAUTHN_H_
#define TESSALY_SIGNIN_WEBAUTHN_H_

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessaly/base/error.h"
#include "tessaly/base/json.h"

namespace tessaly::signin::webauthn {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::int64_t ES256 = -7;
inline constexpr std::int64_t EdDSA = -8;
inline constexpr std::int64_t RS256 = -257;

// The stored form of a passkey. Its JSON members are "id", "publicKey",
// "attestationType", "attestationFormat", "transport", "flags",
// "authenticator", "attestation" and "extensions"; byte strings are
// standard base 64 with padding.
struct Credential {
  struct Flags {
    bool user_present = false;
    bool user_verified = false;
    bool backup_eligible = false;
    bool backup_state = false;
  };
  struct Authenticator {
    Bytes aaguid{};
    std::uint32_t sign_count = 0;
    bool clone_warning = false;
    std::string attachment{};
  };
  struct Attestation {
    Bytes client_data_json{};
    Bytes client_data_hash{};
    Bytes authenticator_data{};
    Bytes object{};
    std::int64_t public_key_algorithm = 0;
  };
  struct Extensions {
    std::optional<bool> rk{};
    std::optional<std::int64_t> cred_protect{};
    std::optional<std::int64_t> min_pin_length{};
    std::optional<bool> prf_enabled{};
    std::optional<bool> large_blob_supported{};
    std::optional<bool> hmac_secret{};
    std::optional<bool> cred_blob_set{};
  };

  Bytes id{};
  Bytes public_key{};  // the COSE key as the authenticator encoded it
  std::string attestation_type{};
  std::string attestation_format{};
  std::vector<std::string> transport{};
  Flags flags{};
  Authenticator authenticator{};
  Attestation attestation{};
  Extensions extensions{};

  Status WriteJSON(json::Writer& out) const;
  static Result<Credential> ReadJSON(const nlohmann::json& tree);
};

// What a ceremony must be answered with; kept by the caller between the
// options and the answer.
struct SessionData {
  Bytes challenge{};
  Bytes user_id{};  // registration: the user handle
  std::string origin{};
  std::string rp_id{};
};

// The account a registration is for.
struct User {
  Bytes id{};  // the user handle
  std::string name{};
  const std::vector<Credential>* credentials = nullptr;  // excluded
};

// Options for the browser ({"publicKey": {...}}, byte members in URL-safe
// base 64 without padding) and the session data to check the answer with.
struct Begun {
  std::string options{};
  SessionData session{};
};

// A browser's answer to a login, read but not yet checked.
struct Assertion {
  Bytes id{};
  Bytes client_data_json{};
  Bytes authenticator_data{};
  Bytes signature{};
  Bytes user_handle{};
};

class RelyingParty {
 public:
  // `id` is the RP ID (a host name), `origin` the one origin accepted.
  RelyingParty(std::string id, std::string name, std::string origin);

  const std::string& id() const { return id_; }
  const std::string& origin() const { return origin_; }

  // A discoverable login: no user, no allowed credentials, user
  // verification required. Fails only when the random source does.
  Result<Begun> BeginLogin() const;
  // A registration of a resident key with user verification, excluding
  // every credential the user has.
  Result<Begun> BeginRegistration(const User& user) const;

  // Checks the browser's answer to a registration and gives the new
  // credential.
  Result<Credential> CreateCredential(const SessionData& session, std::string_view response) const;

  // Reads the browser's answer to a login.
  static Result<Assertion> ParseAssertion(std::string_view response);
  // Checks a login answer against the ceremony and the user's keys and
  // gives the used key with its new counter and flags. A counter that did
  // not grow (unless it stays 0) sets the clone warning.
  Result<Credential> ValidateLogin(const SessionData& session, const Assertion& assertion,
                                   const std::vector<Credential>& keys) const;

 private:
  Result<SessionData> newSession(Bytes user_id) const;

  std::string id_;
  std::string name_;
  std::string origin_;
};

}  // namespace tessaly::signin::webauthn

#endif  // TESSALY_SIGNIN_WEBAUTHN_H_
