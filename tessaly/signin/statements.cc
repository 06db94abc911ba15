/*
 * Builds the two fixed lists of statements that sign-in hands to the store. The SQL is written
 * once, for postgres, in two builder functions; portableStatements then derives the sqlite text
 * from it through sqliteText. The two public accessors hold their finished list in a
 * function-local static and give out a const reference, so the order written in the builders is
 * the order that callers see.
 */
#include "tessaly/signin/statements.h"

#include <string>
#include <string_view>
#include <utility>

#include "tessaly/signin/internal.h"

namespace tessaly::signin {
namespace {

// With no results given, the statement declares no result columns; the passkey reads use this
// although they select four columns.
store::Statement postgres(std::string name, bool writes, std::string text,
                          std::vector<value::Kind> results = {}) {
  store::Statement statement{.Name = std::move(name), .Writes = writes};
  statement.SQL.emplace("postgres", std::move(text));
  for (value::Kind kind : results) statement.Results.push_back({.Type = kind});
  return statement;
}

// The kinds follow the order of the SELECT list: for signin.session they stand for username,
// created_at, seen_at, must_change and rights. A change to one list needs the same change to the
// other. signin.session_add uses $3 twice, so a new session starts with equal created_at and
// seen_at.
std::vector<store::Statement> passwordStatements() {
  using value::Bool, value::Text, value::Timestamp;
  return {
      postgres("signin.user", false,
               "SELECT password_hash, must_change, rights FROM tessaly_users WHERE username = $1",
               {Text, Bool, Text}),
      postgres("signin.set_password", true,
               "UPDATE tessaly_users SET password_hash = $2, must_change = $3, changed_at = $4 "
               "WHERE username = $1"),
      postgres("signin.add_user", true,
               "INSERT INTO tessaly_users (username, password_hash, must_change, rights, "
               "changed_at) VALUES ($1, $2, true, $3, $4)\n\t\tON CONFLICT (username) DO UPDATE "
               "SET password_hash = EXCLUDED.password_hash, must_change = true, rights = "
               "EXCLUDED.rights, changed_at = EXCLUDED.changed_at"),
      postgres("signin.session_add", true,
               "INSERT INTO tessaly_sessions (token_hash, username, created_at, seen_at) VALUES "
               "($1, $2, $3, $3)"),
      postgres("signin.session", false,
               "SELECT s.username, s.created_at, s.seen_at, u.must_change, u.rights FROM "
               "tessaly_sessions s JOIN tessaly_users u USING (username) WHERE s.token_hash = $1",
               {Text, Timestamp, Timestamp, Bool, Text}),
      postgres("signin.session_seen", true,
               "UPDATE tessaly_sessions SET seen_at = $2 WHERE token_hash = $1"),
      postgres("signin.session_end", true, "DELETE FROM tessaly_sessions WHERE token_hash = $1"),
      postgres("signin.sessions_end", true,
               "DELETE FROM tessaly_sessions WHERE username = $1 AND token_hash <> $2"),
      postgres("signin.sessions_expire", true,
               "DELETE FROM tessaly_sessions WHERE seen_at < $1 OR created_at < $2"),
  };
}

// The revision serves as an optimistic lock: guard and update match a row only while it still
// holds the revision in $2, so no affected row means that the profile has changed or is gone.
// guard writes the revision back unchanged. users and target use a LEFT JOIN, so an account
// without a passkey row still appears, with '' and '{}'. reserve leaves an existing account
// untouched.
std::vector<store::Statement> passkeyStatements() {
  return {
      postgres("signin.pk.users", false,
               "SELECT u.username,u.rights,COALESCE(p.revision,''),COALESCE(p.profile,'{}')\n "
               "FROM tessaly_users u LEFT JOIN tessaly_passkeys p ON p.username=u.username "
               "ORDER BY u.username"),
      postgres("signin.pk.target", false,
               "SELECT u.username,u.rights,COALESCE(p.revision,''),COALESCE(p.profile,'{}')\n "
               "FROM tessaly_users u LEFT JOIN tessaly_passkeys p ON p.username=u.username "
               "WHERE u.username=$1"),
      postgres("signin.pk.admin", true,
               "UPDATE tessaly_users SET must_change=false WHERE username=$1 AND "
               "must_change=false\n AND EXISTS(SELECT 1 FROM tessaly_sessions WHERE "
               "username=$1 AND token_hash=$2)"),
      postgres("signin.pk.reserve", true,
               "INSERT INTO tessaly_users(username,password_hash,rights,changed_at) "
               "VALUES($1,'!passkey',$2,$3) ON CONFLICT(username) DO NOTHING"),
      postgres("signin.pk.lock", true,
               "UPDATE tessaly_users SET must_change=true WHERE username=$1"),
      postgres("signin.pk.guard", true,
               "UPDATE tessaly_passkeys SET revision=revision WHERE username=$1 AND revision=$2"),
      postgres("signin.pk.name", false,
               "SELECT username,handle,revision,profile FROM tessaly_passkeys WHERE username=$1"),
      postgres("signin.pk.handle", false,
               "SELECT username,handle,revision,profile FROM tessaly_passkeys WHERE handle=$1"),
      postgres("signin.pk.reset", true,
               "INSERT INTO tessaly_passkeys(username,handle,revision,profile) VALUES "
               "($1,$2,$3,$4)\n ON CONFLICT(username) DO UPDATE SET "
               "handle=excluded.handle,revision=excluded.revision,profile=excluded.profile"),
      postgres("signin.pk.update", true,
               "UPDATE tessaly_passkeys SET revision=$3,profile=$4 WHERE username=$1 AND "
               "revision=$2"),
      postgres("signin.pk.revoke", true, "DELETE FROM tessaly_sessions WHERE username=$1"),
  };
}

}  // namespace

// Replaces just the dollar sign; the digit is copied by the next turn of the loop, so "$3" becomes
// "?3". The scan knows nothing of SQL quoting, so a literal must not contain $1 to $4. A statement
// with a fifth parameter needs a wider range here.
std::string sqliteText(std::string_view postgres) {
  std::string out;
  out.reserve(postgres.size());
  for (std::size_t i = 0; i < postgres.size(); ++i) {
    // The length test comes before the look at the next character, so a '$' at the very end is
    // copied as it is.
    const bool parameter = postgres[i] == '$' && i + 1 < postgres.size() &&
                           postgres[i + 1] >= '1' && postgres[i + 1] <= '4';
    out += parameter ? '?' : postgres[i];
  }
  return out;
}

// Takes the list by value and changes that copy in place. Each statement must already have its
// postgres text, because at() throws without it.
std::vector<store::Statement> portableStatements(std::vector<store::Statement> statements) {
  for (store::Statement& statement : statements) {
    statement.SQL.insert_or_assign("sqlite", sqliteText(statement.SQL.at("postgres")));
  }
  return statements;
}

const std::vector<store::Statement>& Statements() {
  // Built on the first call, once even when threads race for it; later calls return the same
  // object.
  static const std::vector<store::Statement> statements = portableStatements(passwordStatements());
  return statements;
}

const std::vector<store::Statement>& PasskeyStatements() {
  static const std::vector<store::Statement> statements = portableStatements(passkeyStatements());
  return statements;
}

}  // namespace tessaly::signin
