// The stored JSON form of a passkey.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "tessaly/base/hash.h"
#include "tessaly/base/json_codec.h"
#include "tessaly/signin/webauthn.h"

namespace tessaly::signin::webauthn {
namespace {

// An empty value still writes its member, as an empty string, which readBytes turns back into
// empty bytes. The three bytes 01 02 03 become "AQID".
void writeBytes(json::Writer& out, std::string_view name, const Bytes& bytes) {
  out.Key(name).String(Base64Encode(bytes));
}

// Leaving the member out loses nothing: the field of a fresh Credential is already empty when
// ReadJSON comes to it.
void writeBytesOmitEmpty(json::Writer& out, std::string_view name, const Bytes& bytes) {
  if (!bytes.empty()) writeBytes(out, name, bytes);
}

Status readBytes(const nlohmann::json& object, std::string_view name, Bytes& out) {
  std::string text;
  TY_TRY(json::ReadMember(object, name, text));
  // Empty text returns before the decoding, so `out` keeps what it held; for the fields ReadJSON
  // passes, that is the empty default.
  if (text.empty()) return {};
  Result<Bytes> decoded = Base64Decode(text);
  // The error carries the member's name but not the text that failed to decode.
  if (!decoded) return std::unexpected(Error::New(fmt::format("json: {}: not base 64", name)));
  out = std::move(*decoded);
  return {};
}

// Tests whether a value is set, not what it is: an optional holding false or 0 is written, and
// only an unset one is left out. That keeps "answered no" apart from "not known".
template <class T>
Status writeOptional(json::Writer& out, std::string_view name, const std::optional<T>& item) {
  if (!item) return {};
  return json::WriteMember(out, name, *item);
}

// A member that is an object, read with `read`; a missing or null one
// leaves the record empty.
template <class F>
Status readObject(const nlohmann::json& tree, std::string_view name, F read) {
  const nlohmann::json* member = json::Member(tree, name);
  if (member == nullptr || member->is_null()) return {};
  // An error here goes to the caller, while a plain false ends the read with success; `read` runs
  // only on a member that is present.
  TY_ASSIGN_OR_RETURN(bool present, json::ReadObject(*member, name));
  if (!present) return {};
  return read(*member);
}

}  // namespace

// The member names must match those in ReadJSON. A failing step returns at once with objects still
// open in `out`, so after an error the caller must discard what was written.
Status Credential::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  writeBytes(out, "id", id);
  writeBytes(out, "publicKey", public_key);
  TY_TRY(json::WriteMemberOmitEmpty(out, "attestationType", attestation_type));
  TY_TRY(json::WriteMemberOmitEmpty(out, "attestationFormat", attestation_format));
  TY_TRY(json::WriteMemberOmitEmpty(out, "transport", transport));
  // All four flags are written even when false, unlike the members of the next two objects, which
  // are dropped when empty.
  out.Key("flags").BeginObject();
  out.Key("userPresent").Bool(flags.user_present);
  out.Key("userVerified").Bool(flags.user_verified);
  out.Key("backupEligible").Bool(flags.backup_eligible);
  out.Key("backupState").Bool(flags.backup_state);
  out.EndObject();
  // The object is opened and closed whatever it holds, so with every member empty it stands as {}.
  out.Key("authenticator").BeginObject();
  writeBytesOmitEmpty(out, "AAGUID", authenticator.aaguid);
  TY_TRY(json::WriteMemberOmitEmpty(out, "signCount", authenticator.sign_count));
  TY_TRY(json::WriteMemberOmitEmpty(out, "cloneWarning", authenticator.clone_warning));
  TY_TRY(json::WriteMemberOmitEmpty(out, "attachment", authenticator.attachment));
  out.EndObject();
  out.Key("attestation").BeginObject();
  writeBytesOmitEmpty(out, "clientDataJSON", attestation.client_data_json);
  writeBytesOmitEmpty(out, "clientDataHash", attestation.client_data_hash);
  writeBytesOmitEmpty(out, "authenticatorData", attestation.authenticator_data);
  writeBytesOmitEmpty(out, "object", attestation.object);
  TY_TRY(json::WriteMemberOmitEmpty(out, "publicKeyAlgorithm", attestation.public_key_algorithm));
  out.EndObject();
  const Extensions& e = extensions;
  // Each extension written below must also be tested here; one missing from this list would be
  // lost whenever it is the only one set. The tests ask for presence, so `rk` holding false still
  // opens the object.
  if (e.rk || e.cred_protect || e.min_pin_length || e.prf_enabled || e.large_blob_supported ||
      e.hmac_secret || e.cred_blob_set) {
    out.Key("extensions").BeginObject();
    TY_TRY(writeOptional(out, "rk", e.rk));
    TY_TRY(writeOptional(out, "credProtect", e.cred_protect));
    TY_TRY(writeOptional(out, "minPinLength", e.min_pin_length));
    TY_TRY(writeOptional(out, "prfEnabled", e.prf_enabled));
    TY_TRY(writeOptional(out, "largeBlobSupported", e.large_blob_supported));
    TY_TRY(writeOptional(out, "hmacSecret", e.hmac_secret));
    TY_TRY(writeOptional(out, "credBlobSet", e.cred_blob_set));
    out.EndObject();
  }
  out.EndObject();
  return {};
}

// Fills a default Credential member by member, so whatever is not read keeps its default. The
// first failing member abandons the whole record, and no partly read credential is returned.
Result<Credential> Credential::ReadJSON(const nlohmann::json& tree) {
  Credential out;
  TY_ASSIGN_OR_RETURN(bool present, json::ReadObject(tree, "credential"));
  // No object here gives an empty credential and not an error; a caller that needs a real passkey
  // has to look at `id` itself.
  if (!present) return out;
  TY_TRY(readBytes(tree, "id", out.id));
  TY_TRY(readBytes(tree, "publicKey", out.public_key));
  TY_TRY(json::ReadMember(tree, "attestationType", out.attestation_type));
  TY_TRY(json::ReadMember(tree, "attestationFormat", out.attestation_format));
  TY_TRY(json::ReadMember(tree, "transport", out.transport));
  // These lambdas write into `out` by reference, and readObject runs them before it returns. The
  // last read is returned directly, so its status becomes that of the object.
  TY_TRY(readObject(tree, "flags", [&](const nlohmann::json& flags) -> Status {
    TY_TRY(json::ReadMember(flags, "userPresent", out.flags.user_present));
    TY_TRY(json::ReadMember(flags, "userVerified", out.flags.user_verified));
    TY_TRY(json::ReadMember(flags, "backupEligible", out.flags.backup_eligible));
    return json::ReadMember(flags, "backupState", out.flags.backup_state);
  }));
  TY_TRY(readObject(tree, "authenticator", [&](const nlohmann::json& a) -> Status {
    TY_TRY(readBytes(a, "AAGUID", out.authenticator.aaguid));
    TY_TRY(json::ReadMember(a, "signCount", out.authenticator.sign_count));
    TY_TRY(json::ReadMember(a, "cloneWarning", out.authenticator.clone_warning));
    return json::ReadMember(a, "attachment", out.authenticator.attachment);
  }));
  TY_TRY(readObject(tree, "attestation", [&](const nlohmann::json& a) -> Status {
    TY_TRY(readBytes(a, "clientDataJSON", out.attestation.client_data_json));
    TY_TRY(readBytes(a, "clientDataHash", out.attestation.client_data_hash));
    TY_TRY(readBytes(a, "authenticatorData", out.attestation.authenticator_data));
    TY_TRY(readBytes(a, "object", out.attestation.object));
    return json::ReadMember(a, "publicKeyAlgorithm", out.attestation.public_key_algorithm);
  }));
  // The extension fields start unset, and a record stored without this object leaves them so,
  // which matches WriteJSON leaving it out when none is set.
  TY_TRY(readObject(tree, "extensions", [&](const nlohmann::json& e) -> Status {
    Extensions& x = out.extensions;
    TY_TRY(json::ReadMember(e, "rk", x.rk));
    TY_TRY(json::ReadMember(e, "credProtect", x.cred_protect));
    TY_TRY(json::ReadMember(e, "minPinLength", x.min_pin_length));
    TY_TRY(json::ReadMember(e, "prfEnabled", x.prf_enabled));
    TY_TRY(json::ReadMember(e, "largeBlobSupported", x.large_blob_supported));
    TY_TRY(json::ReadMember(e, "hmacSecret", x.hmac_secret));
    return json::ReadMember(e, "credBlobSet", x.cred_blob_set);
  }));
  return out;
}

}  // namespace tessaly::signin::webauthn
