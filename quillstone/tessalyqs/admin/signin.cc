/*
 * Answers the sign-in statements by joining three things: the one active SYSTEM row for a login
 * name, the credential entry under its login key, and the session entries under hex token digests.
 * bindZareridSignin() settles the two flags from the folder name and the file's field list, then
 * copies them into the registered sign-in functions, which check the argument count before calling
 * zareridAuth. Both user() and session() go through profile(), so a session stops answering once
 * its user has no profile. The hook from zareridFirstPassword() asks the unclaimed statement first
 * and only then opens SYSTEM.DBF.
 */
#include "quillstone/tessalyqs/admin/signin.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <utility>

#include "quillstone/dbf/reader.h"
#include "quillstone/tessalyqs/admin/preferences.h"
#include "quillstone/tessalyqs/workspace/natives.h"
#include "quillstone/tessalyqs/workspace/statements.h"
#include "tessaly/base/hash.h"
#include "tessaly/base/json_codec.h"
#include "tessaly/base/quote.h"
#include "tessaly/base/unicode.h"
#include "tessaly/store/zarerid/files.h"

namespace quillstone::tessalyqs {
namespace {

namespace dict = tessaly::dict;
namespace signin = tessaly::signin;
namespace store = tessaly::store;
namespace value = tessaly::value;
namespace zarerid = tessaly::store::zarerid;
using tessaly::Context;
using tessaly::Error;
using tessaly::Result;
using tessaly::Status;

constexpr std::string_view kSystem = "SYSTEM";
constexpr std::string_view kPassHash = "PASS_HASH";
// Serves both as the width demanded of the file's field and as the width given to the entity
// field, so the two cannot drift apart.
constexpr int kPassHashWidth = 128;

// Text that NewText refuses becomes a null text instead of an error, which lets callers build rows
// and argument lists in place.
value::Value textValue(std::string_view text) {
  Result<value::Value> v = value::NewText(text);
  return v ? *v : value::Null(value::Text);
}

Result<std::string> textArg(const value::Value& v) { return v.Text(); }

Result<tessaly::Instant> timeArg(const value::Value& v) { return v.Time(); }

Result<value::Value> timestamp(tessaly::Instant at) { return value::NewTimestamp(at); }

// The stored credential of a login key; a fresh user's (no hash, must
// change) when the bucket has none.
Result<std::pair<zareridCredential, bool>> credentialOf(const zarerid::Bucket& bucket,
                                                        const std::string& key) {
  auto found = bucket.find(key);
  // A missing entry is no error. The default credential has Temporary set, so in an extended file
  // a PASS_HASH without a bucket entry still signs its user in, but marked as having to change the
  // password.
  if (found == bucket.end()) return std::pair{zareridCredential{}, false};
  TY_ASSIGN_OR_RETURN(zareridCredential stored, readZareridJSON<zareridCredential>(found->second));
  return std::pair{std::move(stored), true};
}

// The user's hash: PASS_HASH of the row with an extended file, else the
// bucket's.
std::string hashOf(const zareridAuth& auth, const userProfile& user,
                   const zareridCredential& credential) {
  // With an extended file the bucket's hash is not consulted even when the row's field is blank.
  // DBF character fields are padded to their width, so the trim is what turns an unfilled field
  // into the empty string that callers test for.
  if (!auth.extended) return credential.Hash;
  return std::string(tessaly::unicode::TrimSpace(textOf(user.Row, kPassHash)));
}

// Shared by the binding and the first password check, so both look at the same file of the folder.
Result<std::string> systemFile(const std::string& folder) {
  return zarerid::resolveFile((std::filesystem::path(folder) / "SYSTEM.DBF").string());
}

// A password as the earlier release compared it: trailing blanks cut,
// upper case, then digested so the comparison takes the same time
// whatever the texts.
std::vector<std::uint8_t> legacyDigest(std::string_view password) {
  // For "master  " the last non-blank is at index 5, so six characters stay and "MASTER" is
  // digested. A text of blanks only gives npos and is digested as the empty text. Leading blanks
  // are kept and count as part of the password.
  const std::size_t end = password.find_last_not_of(' ');
  password = end == std::string_view::npos ? std::string_view() : password.substr(0, end + 1);
  return tessaly::Sha256(tessaly::unicode::ToUpper(password));
}

Status addSession(zarerid::Writer& writer, const std::vector<value::Value>& args) {
  TY_ASSIGN_OR_RETURN(const std::string key, tokenKey(args[0]));
  TY_ASSIGN_OR_RETURN(const std::string user, textArg(args[1]));
  TY_ASSIGN_OR_RETURN(const tessaly::Instant at, timeArg(args[2]));
  // Created and Seen start from the same instant. Later only Seen moves, so the age limit keeps
  // counting from the sign-in while the idle limit counts from the last use.
  TY_TRY(saveZareridJSON(writer, kSessionsBucket, key,
                         zareridSession{.User = user, .Created = at, .Seen = at}));
  return {};
}

Result<std::int64_t> seeSession(zarerid::Writer& writer, const std::vector<value::Value>& args) {
  TY_ASSIGN_OR_RETURN(const std::string key, tokenKey(args[0]));
  TY_ASSIGN_OR_RETURN(const tessaly::Instant at, timeArg(args[1]));
  TY_ASSIGN_OR_RETURN(const zarerid::Bucket sessions, bucketOf(writer, kSessionsBucket));
  auto found = sessions.find(key);
  // Gives 0 without writing, so a late "seen" cannot bring back a session that was ended in the
  // meantime.
  if (found == sessions.end()) return 0;
  TY_ASSIGN_OR_RETURN(zareridSession stored, readZareridJSON<zareridSession>(found->second));
  // The entry is rewritten whole, so it is read first to carry User and Created over unchanged.
  stored.Seen = at;
  return saveZareridJSON(writer, kSessionsBucket, key, stored);
}

}  // namespace

std::string loginKey(std::string_view user) {
  return zareridFold(tessaly::unicode::TrimSpace(user));
}

// Every session statement that takes a digest gets its bucket key here, so all of them agree on
// the spelling. 32 bytes is the size of a SHA-256 digest and gives 64 digits; a null, a text or 31
// bytes is refused before the bucket is touched.
Result<std::string> tokenKey(const value::Value& digest) {
  if (digest.Kind() != value::Bytes || digest.IsNull()) return std::unexpected(unknownArguments());
  Result<std::vector<std::uint8_t>> bytes = digest.Bytes();
  if (!bytes || bytes->size() != 32) return std::unexpected(unknownArguments());
  return tessaly::HexEncode(*bytes);
}

// The member names are the stored format and must stay the same as in ReadJSON, or entries already
// in the bucket can no longer be read. An empty Hash is still written as a member.
Status zareridCredential::WriteJSON(tessaly::json::Writer& out) const {
  out.BeginObject();
  TY_TRY(tessaly::json::WriteMember(out, "Hash", Hash));
  TY_TRY(tessaly::json::WriteMember(out, "Temporary", Temporary));
  out.EndObject();
  return {};
}

Result<zareridCredential> zareridCredential::ReadJSON(const nlohmann::json& tree) {
  zareridCredential out;
  TY_TRY(tessaly::json::ReadMember(tree, "Hash", out.Hash));
  TY_TRY(tessaly::json::ReadMember(tree, "Temporary", out.Temporary));
  return out;
}

// The three names are stored in the workspace and have to match those in ReadJSON below. User is
// kept as given at sign-in, not folded, so comparisons must pass it through loginKey().
Status zareridSession::WriteJSON(tessaly::json::Writer& out) const {
  out.BeginObject();
  TY_TRY(tessaly::json::WriteMember(out, "User", User));
  TY_TRY(tessaly::json::WriteMember(out, "Created", Created));
  TY_TRY(tessaly::json::WriteMember(out, "Seen", Seen));
  out.EndObject();
  return {};
}

Result<zareridSession> zareridSession::ReadJSON(const nlohmann::json& tree) {
  zareridSession out;
  TY_TRY(tessaly::json::ReadMember(tree, "User", out.User));
  TY_TRY(tessaly::json::ReadMember(tree, "Created", out.Created));
  TY_TRY(tessaly::json::ReadMember(tree, "Seen", out.Seen));
  return out;
}

Result<std::optional<userProfile>> zareridAuth::profile(const Context& ctx, store::Reader& reader,
                                                        std::string_view user) const {
  const std::string key = loginKey(user);
  // The comparison covers both kinds of folder. Outside the tutorial, "student" gives true !=
  // false and has no profile, while "mary" gives false != false and goes on; in the tutorial the
  // two results are swapped.
  if (key.empty() || (key == "student") != tutorial) return std::nullopt;
  std::optional<tessaly::record::Record> found;
  int matches = 0;
  // The visit goes through the active rows and does not stop at the first match, because a second
  // row with the same login key has to be noticed. The matching row is copied so that it outlives
  // the visit.
  TY_TRY(visitZarerid(ctx, reader, kSystem, store::DeletedScope::ActiveOnly,
                      [&](const tessaly::record::Record& row) -> Status {
                        if (loginKey(textOf(row, "USER_NAME")) != key) return {};
                        ++matches;
                        found = row;
                        return {};
                      }));
  // Two users whose names differ only in case or outer blanks share a login key, and nothing tells
  // which one is meant, so neither gets a profile.
  if (matches != 1) return std::nullopt;
  TY_ASSIGN_OR_RETURN(const std::int64_t id, identityOf(*found));
  TY_ASSIGN_OR_RETURN(
      WorkspaceProfile workspace,
      profileFromValues(id, user, textOf(*found, "COUNTRY"), projectFields(*found, kSecurityFields).Values, tutorial));
  std::string rights;
  for (const std::string& role : workspace.Principal.roles) {
    if (!rights.empty()) rights.push_back(',');
    rights += role;
  }
  // The row is moved out only now, after the identity, the country and the security fields have
  // been read from it.
  return userProfile{.Row = std::move(*found),
                     .ID = id,
                     .Profile = std::move(workspace),
                     .Rights = std::move(rights)};
}

// The column order is relied on by session(), which takes columns 1 and 2 of this row by index.
Result<std::vector<std::vector<value::Value>>> zareridAuth::user(const Context& ctx,
                                                                 zarerid::Reader& reader,
                                                                 std::string_view name) const {
  TY_ASSIGN_OR_RETURN(std::optional<userProfile> found, profile(ctx, reader, name));
  if (!found) return NativeRows{};
  TY_ASSIGN_OR_RETURN(const zarerid::Bucket credentials, bucketOf(reader, kCredentialsBucket));
  TY_ASSIGN_OR_RETURN(const auto stored, credentialOf(credentials, loginKey(name)));
  const std::string hash = hashOf(*this, *found, stored.first);
  // A user without a hash gets no row, just like an unknown name. The unclaimed statement is what
  // tells the two apart.
  if (hash.empty()) return NativeRows{};
  return NativeRows{
      {textValue(hash), value::NewBool(stored.first.Temporary), textValue(found->Rights)}};
}

Result<std::vector<std::vector<value::Value>>> zareridAuth::session(
    const Context& ctx, zarerid::Reader& reader, const value::Value& digest) const {
  TY_ASSIGN_OR_RETURN(const std::string key, tokenKey(digest));
  TY_ASSIGN_OR_RETURN(const zarerid::Bucket sessions, bucketOf(reader, kSessionsBucket));
  auto found = sessions.find(key);
  if (found == sessions.end()) return NativeRows{};
  TY_ASSIGN_OR_RETURN(const zareridSession stored, readZareridJSON<zareridSession>(found->second));
  // Must-change and rights are not stored with the session but looked up again on each read, so a
  // change to the SYSTEM row or to the credential shows at the next request. When the user has
  // been deleted or doubled, the entry may still exist but gives no row.
  TY_ASSIGN_OR_RETURN(NativeRows account, user(ctx, reader, stored.User));
  if (account.empty()) return NativeRows{};
  TY_ASSIGN_OR_RETURN(value::Value created, timestamp(stored.Created));
  TY_ASSIGN_OR_RETURN(value::Value seen, timestamp(stored.Seen));
  // Column 0 of the account row, the hash, is left out of the answer.
  return NativeRows{{textValue(stored.User), std::move(created), std::move(seen),
                     std::move(account[0][1]), std::move(account[0][2])}};
}

// Indexes args without checking their number; the registration in bindZareridSignin() has compared
// it with the table there. The result is a count: 1 for session_add and session_end, the number
// removed for sessions_end and sessions_expire, and 0 from session_seen when the session is gone.
Result<std::int64_t> zareridAuth::write(const Context& ctx, zarerid::Writer& writer,
                                        std::string_view name,
                                        const std::vector<value::Value>& args) const {
  if (name == "add_user" || name == "set_password") {
    TY_ASSIGN_OR_RETURN(const std::string user, textArg(args[0]));
    TY_ASSIGN_OR_RETURN(const std::string hash, textArg(args[1]));
    TY_ASSIGN_OR_RETURN(std::optional<userProfile> found, profile(ctx, writer, user));
    if (!found) {
      return std::unexpected(
          Error::New(fmt::format("expected one active SYSTEM profile for {}", tessaly::Quote(user))));
    }
    // A password that others knew, set up for the user or kept from the
    // earlier release, must be changed at the next step.
    zareridCredential credential{
        .Hash = hash, .Temporary = name == "add_user" || args[2].Bool().value_or(false)};
    // With an extended file the hash goes into the user's row, addressed by the record number and
    // version that profile() has just read. Clearing it afterwards leaves only the must-change
    // flag in the bucket, so the hash is not kept in two places.
    if (extended) {
      TY_TRY(writer.Update(ctx, kSystem, *found->Row.ID, found->Row.Version,
                           {{std::string(kPassHash), textValue(hash)}}));
      credential.Hash.clear();
    }
    // Setting up a user ends all of that user's sessions, including those opened under another
    // spelling of the name. set_password leaves sessions alone; sessions_end is the statement that
    // can spare one.
    if (name == "add_user") {
      const std::string key = loginKey(user);
      TY_TRY(removeSessions(writer, [&](std::string_view, const zareridSession& session) {
        return loginKey(session.User) == key;
      }));
    }
    return saveZareridJSON(writer, kCredentialsBucket, loginKey(user), credential);
  }
  if (name == "session_add") {
    TY_TRY(addSession(writer, args));
    return 1;
  }
  if (name == "session_seen") return seeSession(writer, args);
  if (name == "session_end") {
    TY_ASSIGN_OR_RETURN(const std::string key, tokenKey(args[0]));
    TY_TRY(writer.DeleteAnnotation(kSessionsBucket, key));
    return 1;
  }
  if (name == "sessions_end") {
    TY_ASSIGN_OR_RETURN(const std::string user, textArg(args[0]));
    TY_ASSIGN_OR_RETURN(const std::string kept, tokenKey(args[1]));
    const std::string key = loginKey(user);
    return removeSessions(writer, [&](std::string_view token, const zareridSession& session) {
      // The session of the given token survives, so a user can end all the others without being
      // signed out.
      return token != kept && loginKey(session.User) == key;
    });
  }
  if (name == "sessions_expire") {
    TY_ASSIGN_OR_RETURN(const tessaly::Instant idle, timeArg(args[0]));
    TY_ASSIGN_OR_RETURN(const tessaly::Instant age, timeArg(args[1]));
    return removeSessions(writer, [&](std::string_view, const zareridSession& session) {
      // Both limits are instants, not durations, and the comparison is strict. With idle at 12:00
      // and age at 08:00, a session created at 08:00 and last seen at 12:00 stays, while one seen
      // at 11:59 goes.
      return session.Seen < idle || session.Created < age;
    });
  }
  return std::unexpected(unknownArguments());
}

Result<std::int64_t> removeSessions(
    zarerid::Writer& writer,
    const std::function<bool(std::string_view key, const zareridSession& session)>& remove) {
  TY_ASSIGN_OR_RETURN(const zarerid::Bucket sessions, bucketOf(writer, kSessionsBucket));
  // Keys are collected in a first pass and deleted in a second, so a decoding error returns while
  // the bucket is still complete.
  std::vector<std::string> doomed;
  for (const auto& [key, entry] : sessions) {
    TY_ASSIGN_OR_RETURN(const zareridSession session, readZareridJSON<zareridSession>(entry));
    if (remove(key, session)) doomed.push_back(key);
  }
  for (const std::string& key : doomed) TY_TRY(writer.DeleteAnnotation(kSessionsBucket, key));
  return static_cast<std::int64_t>(doomed.size());
}

Status bindZareridSignin(const std::string& folder, dict::Entity& system,
                         zarerid::Statements& out) {
  TY_ASSIGN_OR_RETURN(const std::string path, systemFile(folder));
  TY_ASSIGN_OR_RETURN(dbf::Reader file, dbf::Reader::Open(path, "cp1252"));
  // Copied, because the list is used after the reader has been closed.
  const std::vector<dbf::Field> fields = file.header().Fields;
  TY_TRY(file.Close());

  zareridAuth auth;
  auth.tutorial = tessaly::unicode::EqualFold(std::filesystem::path(folder).filename().string(),
                                              "TUTORIAL");
  // PASSWORD is taken out for good, so the old password cannot be read through the entity.
  // PASS_HASH is removed first so that the definition added below is the only one under that name.
  std::erase_if(system.fields, [](const dict::Field& f) {
    return f.name == "PASSWORD" || f.name == kPassHash;
  });
  for (const dbf::Field& field : fields) {
    // If no field has this name the loop changes nothing, extended stays false and hashes live in
    // the bucket.
    if (field.Name != kPassHash) continue;
    if (field.Type != 'C' || field.Width != kPassHashWidth) {
      return std::unexpected(
          tessaly::Errorf("{}: SYSTEM.PASS_HASH must be C(128)", store::ErrSchema));
    }
    system.fields.push_back({.name = std::string(kPassHash),
                             .column = std::string(kPassHash),
                             .type = value::Text,
                             .width = kPassHashWidth,
                             .import = dict::ImportRep{.type = "C", .width = kPassHashWidth},
                             .blank = "empty"});
    auth.extended = true;
  }
  // The functions registered from here on hold copies of auth, so both flags must be final before
  // this point.
  TY_TRY(auth.bindPreferences(folder, out));

  // Wraps an answer with an exact argument count check, which is what allows the answers below to
  // use args[0] directly.
  auto reads = [](std::size_t count, auto answer) -> zarerid::ReadFunction {
    return [count, answer](const Context& ctx, zarerid::Reader& reader,
                           const std::vector<value::Value>& args) -> Result<NativeRows> {
      if (args.size() != count) return std::unexpected(unknownArguments());
      return answer(ctx, reader, args);
    };
  };
  out.Reads["signin.user"] =
      reads(1, [auth](const Context& ctx, zarerid::Reader& reader,
                      const std::vector<value::Value>& args) -> Result<NativeRows> {
        TY_ASSIGN_OR_RETURN(const std::string name, textArg(args[0]));
        return auth.user(ctx, reader, name);
      });
  out.Reads["signin.session"] =
      reads(1, [auth](const Context& ctx, zarerid::Reader& reader,
                      const std::vector<value::Value>& args) -> Result<NativeRows> {
        return auth.session(ctx, reader, args[0]);
      });
  out.Reads[std::string(kUnclaimedStatement)] =
      reads(1, [auth](const Context& ctx, zarerid::Reader& reader,
                      const std::vector<value::Value>& args) -> Result<NativeRows> {
        TY_ASSIGN_OR_RETURN(const std::string name, textArg(args[0]));
        TY_ASSIGN_OR_RETURN(std::optional<userProfile> found, auth.profile(ctx, reader, name));
        if (!found) return NativeRows{};
        TY_ASSIGN_OR_RETURN(const zarerid::Bucket credentials,
                            bucketOf(reader, kCredentialsBucket));
        // Any bucket entry means the user has been claimed, even one with an empty hash as
        // extended files leave it.
        if (credentials.contains(loginKey(name))) return NativeRows{};
        // The empty credential is never looked at, since hashOf() reads the row when extended is
        // set.
        if (auth.extended && !hashOf(auth, *found, {}).empty()) return NativeRows{};
        return NativeRows{{value::NewInteger(found->ID)}};
      });
  const std::pair<std::string_view, std::size_t> writes[] = {
      {"add_user", 4},    {"set_password", 4}, {"session_add", 3},    {"session_end", 1},
      {"session_seen", 2}, {"sessions_end", 2}, {"sessions_expire", 2}};
  // The count must match exactly, so surplus arguments are refused as well as missing ones. It
  // also has to cover the highest index that write() uses for the name.
  for (const auto& [name, count] : writes) {
    out.Writes["signin." + std::string(name)] =
        [auth, name = std::string(name), count = count](
            const Context& ctx, zarerid::Writer& writer,
            const std::vector<value::Value>& args) -> Result<std::int64_t> {
      if (args.size() != count) return std::unexpected(unknownArguments());
      return auth.write(ctx, writer, name, args);
    };
  }
  return {};
}

signin::LegacyPassword zareridFirstPassword(const std::string& folder, bool remote) {
  return [folder, remote](const Context& ctx, store::Reader& reader, std::string_view user,
                          std::string_view password) -> Status {
    const Error wrong(signin::ErrCredentials);
    TY_ASSIGN_OR_RETURN(std::unique_ptr<store::Rows> rows,
                        reader.Query(ctx, kUnclaimedStatement, {textValue(user)}));
    const bool found = rows->Next();
    std::vector<value::Value> row = found ? rows->Values() : std::vector<value::Value>{};
    // Next() gives false both at the end and on an error, so the error is asked for before a
    // missing row is taken to mean wrong credentials.
    Status ended = rows->Err();
    (void)rows->Close();
    if (!ended) return ended;
    if (!found || row.empty()) return std::unexpected(wrong);
    TY_ASSIGN_OR_RETURN(const std::int64_t id, row[0].Integer());

    // The entity no longer has PASSWORD, so the record is fetched from the file by the number that
    // the statement returned.
    TY_ASSIGN_OR_RETURN(const std::string path, systemFile(folder));
    TY_ASSIGN_OR_RETURN(dbf::Reader file, dbf::Reader::Open(path, "cp1252"));
    Result<dbf::Row> record = file.At(id);
    // The file is closed before either result is examined; a read error is reported ahead of a
    // close error.
    Status closed = file.Close();
    if (!record) return std::unexpected(record.error());
    if (!closed) return closed;

    auto name = record->Values.find("USER_NAME");
    auto legacy = record->Values.find("PASSWORD");
    // The number came from the store and the record from a separate read of the file, so the
    // record must still be live and carry the same login key before its password counts.
    if (record->Deleted || name == record->Values.end() || !name->second ||
        legacy == record->Values.end() || !legacy->second ||
        loginKey(*name->second) != loginKey(user)) {
      return std::unexpected(wrong);
    }
    if (legacy->second->empty()) {
      // Served to the network, a blank password would hand the account to
      // whoever names it first; such users get one through set-user.
      if (remote) return std::unexpected(wrong);
      // Reached whatever password was typed: an empty legacy password is not compared but answered
      // with a request to choose one.
      return std::unexpected(Error(signin::ErrSetup));
    }
    const std::vector<std::uint8_t> given = legacyDigest(password);
    const std::vector<std::uint8_t> stored = legacyDigest(*legacy->second);
    // Both digests are 32 bytes long, so one length serves for the two buffers.
    if (CRYPTO_memcmp(given.data(), stored.data(), given.size()) != 0) {
      return std::unexpected(wrong);
    }
    return {};
  };
}

}  // namespace quillstone::tessalyqs
