/*
 * Answers the sign-in statements with C++ functions over three entities of the in-memory store.
 * Open() builds a driver from Options(), hands it the dictionary and the statements and applies
 * the migrations; after that a statement run by name reaches its function with a reader or writer
 * and its arguments. A function checks the argument count, finds rows by key with find() or by
 * search key with rowsWhere(), then returns rows or writes. The functions hold no state of their
 * own, so what one leaves for the next lies in the store's rows. A write answers a row count, 0
 * when its condition does not hold.
 */
#include "tessaly/signin/signintest/signintest.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "tessaly/signin/statements.h"

namespace tessaly::signin::signintest {
namespace {

using Row = std::vector<value::Value>;
using Args = std::vector<value::Value>;

// These names serve as entity name and table name in Entities() and as the entity argument of the
// reads and writes below, so the two sides cannot drift apart.
constexpr std::string_view users = "tessaly_users";
constexpr std::string_view sessions = "tessaly_sessions";
constexpr std::string_view passkeys = "tessaly_passkeys";

// The column takes the field's own name, so the names that column() looks up and the ones written
// in value maps are the same strings as in Entities().
dict::Field field(std::string name, value::Kind kind) {
  return dict::Field{.name = name, .column = name, .type = kind, .blank = "null"};
}

// Runs before a function touches args[i], since indexing past the end of the vector would be
// undefined. A wrong count becomes an error and not an empty answer, so a test can tell a bad call
// from a row that is not there.
Status arity(std::string_view statement, const Args& args, std::size_t count) {
  if (args.size() == count) return {};
  return std::unexpected(Error::New(
      fmt::format("signintest: {} takes {} arguments, not {}", statement, count, args.size())));
}

// The row of `entity` whose key is `key`; none for a key of another kind,
// as a comparison in SQL would find none.
Result<std::optional<record::Record>> find(const Context& ctx, store::Reader& reader,
                                           std::string_view entity, const value::Value& key,
                                           value::Kind kind) {
  // Answers before the store is asked, so a key of the wrong kind gives no row instead of whatever
  // error a lookup with it might raise. A null key is turned away here too, as null equals nothing
  // in SQL.
  if (key.Kind() != kind || key.IsNull()) return std::nullopt;
  Result<record::Record> found = reader.Get(ctx, entity, {key});
  if (found) return std::optional<record::Record>(std::move(*found));
  // Only absence becomes an empty optional. Other errors travel on, so a caller that answers 0 or
  // no rows does so because the row is missing, not because the read failed.
  if (found.error().Is(store::ErrNotFound)) return std::nullopt;
  return std::unexpected(found.error());
}

// A row without values, or without this column, gives a default value instead of failing. The
// result is a copy, so it stays good after the row is moved or changed.
value::Value column(const record::Record& row, const std::string& name) {
  if (!row.Values) return value::Value{};
  auto it = row.Values->find(name);
  return it == row.Values->end() ? value::Value{} : it->second;
}

// Every row of `entity` that `where` keeps (every row without it), in the
// order of `key`, read whole before any is changed.
Result<std::vector<record::Record>> rowsWhere(const Context& ctx, store::Reader& reader,
                                              std::string_view entity, std::string_view key,
                                              std::optional<store::Filter> where) {
  std::vector<record::Record> found;
  // The limit is the size of one page, not of the answer, and the examined bound is set to the
  // largest number so that a selective filter does not stop the scan early. The key must name a
  // search key that Entities() declares for this entity.
  store::Select select{.Entity = std::string(entity),
                       .Where = std::move(where),
                       .Key = std::string(key),
                       .From = store::Position::First,
                       .Limit = 1000,
                       .MaxExamined = std::numeric_limits<std::int64_t>::max()};
  // With 2,500 matching rows and pages filled to the limit, the loop reads 1,000, 1,000 and 500
  // rows and then returns. A failed page drops what was collected and returns the error.
  for (;;) {
    TY_ASSIGN_OR_RETURN(store::Page page, reader.Select(ctx, select));
    for (record::Record& row : page.Rows) found.push_back(std::move(row));
    // The cursor check also guards the back() below, which is undefined on an empty list.
    if (!page.HasNext || page.Cursors.empty()) return found;
    // The next page starts past the last cursor of this one, so the row on the boundary is neither
    // read twice nor skipped.
    select.From = store::Position::After;
    select.At = page.Cursors.back();
  }
}

// "user" is the search key of the sessions entity that orders by username and then by token hash.
// The filter need not mention the user, as sessionsExpire() shows.
Result<std::vector<record::Record>> sessionsWhere(const Context& ctx, store::Reader& reader,
                                                  store::Filter where) {
  return rowsWhere(ctx, reader, sessions, "user", std::move(where));
}

// A filter with one condition; All would matter only with a second one.
store::Filter equal(std::string field, value::Value value) {
  return {.All = true,
          .Conditions = {{.Field = std::move(field),
                          .Op = std::string(store::OpEqual),
                          .Value = std::move(value)}}};
}

// The rows must come from the sessions entity, since that name is fixed in the call below. An
// empty list deletes nothing and gives 0.
Result<std::int64_t> deleteAll(const Context& ctx, store::Writer& writer,
                               const std::vector<record::Record>& rows) {
  for (const record::Record& row : rows) {
    // The version that was read goes along with the delete. The first failure ends the loop with
    // its error, and the deletes before it stay in the transaction until the caller rolls it back.
    TY_TRY(writer.HardDelete(ctx, sessions, *row.ID, row.Version));
  }
  return static_cast<std::int64_t>(rows.size());
}

// An unknown name gives an empty list, not an error. The three values are positional, so their
// order here is the order a caller reads: hash, must_change, rights.
Result<std::vector<Row>> user(const Context& ctx, store::Reader& reader, const Args& args) {
  TY_TRY(arity("signin.user", args, 1));
  TY_ASSIGN_OR_RETURN(std::optional<record::Record> found,
                      find(ctx, reader, users, args[0], value::Text));
  if (!found) return std::vector<Row>{};
  return std::vector<Row>{
      {column(*found, "password_hash"), column(*found, "must_change"), column(*found, "rights")}};
}

// Changes the hash, the flag and the time but leaves the rights as they are. An unknown name gives
// 0 and creates no account; addUser() does that.
Result<std::int64_t> setPassword(const Context& ctx, store::Writer& writer, const Args& args) {
  TY_TRY(arity("signin.set_password", args, 4));
  TY_ASSIGN_OR_RETURN(std::optional<record::Record> found,
                      find(ctx, writer, users, args[0], value::Text));
  if (!found) return 0;
  TY_TRY(writer.Update(
      ctx, users, *found->ID, found->Version,
      {{"password_hash", args[1]}, {"must_change", args[2]}, {"changed_at", args[3]}}));
  return 1;
}

// Inserts or overwrites, and answers 1 either way, so the count does not tell which happened.
// Compare pkReserve(), which refuses a name that is taken.
Result<std::int64_t> addUser(const Context& ctx, store::Writer& writer, const Args& args) {
  TY_TRY(arity("signin.add_user", args, 4));
  TY_ASSIGN_OR_RETURN(std::optional<record::Record> found,
                      find(ctx, writer, users, args[0], value::Text));
  // The flag is set to true on both paths, so overwriting an account whose flag setPassword() had
  // cleared raises it again.
  record::ValueMap values{{"password_hash", args[1]},
                          {"must_change", value::NewBool(true)},
                          {"rights", args[2]},
                          {"changed_at", args[3]}};
  if (found) {
    TY_TRY(writer.Update(ctx, users, *found->ID, found->Version, values));
  } else {
    // The key goes in only for an insert; an update already names its row by ID and leaves the key
    // alone.
    values.emplace("username", args[0]);
    TY_TRY(writer.Insert(ctx, users, values));
  }
  return 1;
}

// The username is not looked up, so a session may name an account that does not exist; session()
// then gives no row for it. The token hash is the key, and a second insert with the same one
// fails.
Result<std::int64_t> sessionAdd(const Context& ctx, store::Writer& writer, const Args& args) {
  TY_TRY(arity("signin.session_add", args, 3));
  // The third argument fills both times: a new session counts as seen at the moment it was
  // created.
  TY_TRY(writer.Insert(ctx, sessions,
                       {{"token_hash", args[0]},
                        {"username", args[1]},
                        {"created_at", args[2]},
                        {"seen_at", args[2]}}));
  return 1;
}

// Works like an inner join of session and account: if either is missing the answer is empty. The
// flag and the rights are read from the account at each call, so a change to the account shows at
// once in its open sessions.
Result<std::vector<Row>> session(const Context& ctx, store::Reader& reader, const Args& args) {
  TY_TRY(arity("signin.session", args, 1));
  TY_ASSIGN_OR_RETURN(std::optional<record::Record> found,
                      find(ctx, reader, sessions, args[0], value::Bytes));
  if (!found) return std::vector<Row>{};
  // The name comes from the stored session, not from the caller. If it were not text, find() would
  // give no account and so no row.
  const value::Value name = column(*found, "username");
  TY_ASSIGN_OR_RETURN(std::optional<record::Record> account,
                      find(ctx, reader, users, name, value::Text));
  if (!account) return std::vector<Row>{};
  return std::vector<Row>{{name, column(*found, "created_at"), column(*found, "seen_at"),
                           column(*account, "must_change"), column(*account, "rights")}};
}

// Moves seen_at alone. Since created_at stays, using a session holds off the first limit of
// sessionsExpire() but not the second. An unknown token gives 0.
Result<std::int64_t> sessionSeen(const Context& ctx, store::Writer& writer, const Args& args) {
  TY_TRY(arity("signin.session_seen", args, 2));
  TY_ASSIGN_OR_RETURN(std::optional<record::Record> found,
                      find(ctx, writer, sessions, args[0], value::Bytes));
  if (!found) return 0;
  TY_TRY(writer.Update(ctx, sessions, *found->ID, found->Version, {{"seen_at", args[1]}}));
  return 1;
}

Result<std::int64_t> sessionEnd(const Context& ctx, store::Writer& writer, const Args& args) {
  TY_TRY(arity("signin.session_end", args, 1));
  TY_ASSIGN_OR_RETURN(std::optional<record::Record> found,
                      find(ctx, writer, sessions, args[0], value::Bytes));
  if (!found) return 0;
  // Passing a list of one lets deleteAll() supply the version check and the count of 1.
  return deleteAll(ctx, writer, {*found});
}

// Ends the sessions of one user except the one whose token hash is the second argument. For a user
// with sessions 1 and 2, passing 2 deletes session 1 and answers 1.
Result<std::int64_t> sessionsEnd(const Context& ctx, store::Writer& writer, const Args& args) {
  TY_TRY(arity("signin.sessions_end", args, 2));
  TY_ASSIGN_OR_RETURN(
      std::vector<record::Record> found,
      sessionsWhere(
          ctx, writer,
          {.All = true,
           .Conditions = {
               {.Field = "username", .Op = std::string(store::OpEqual), .Value = args[0]},
               {.Field = "token_hash", .Op = std::string(store::OpNotEqual), .Value = args[1]}}}));
  return deleteAll(ctx, writer, found);
}

// Here All is false, so one condition is enough: a session goes when it was last seen before the
// first argument or created before the second. Both comparisons are strict, so a session seen
// exactly at the limit stays.
Result<std::int64_t> sessionsExpire(const Context& ctx, store::Writer& writer, const Args& args) {
  TY_TRY(arity("signin.sessions_expire", args, 2));
  TY_ASSIGN_OR_RETURN(
      std::vector<record::Record> found,
      sessionsWhere(
          ctx, writer,
          {.All = false,
           .Conditions = {
               {.Field = "seen_at", .Op = std::string(store::OpLess), .Value = args[0]},
               {.Field = "created_at", .Op = std::string(store::OpLess), .Value = args[1]}}}));
  return deleteAll(ctx, writer, found);
}

// ---- Passkey statements.

value::Value textOr(const record::Record& row, const std::string& name, std::string_view absent) {
  // Null and non-text values are both replaced, so joined() gives text in these places whatever
  // the row holds. The result of NewText is dereferenced unchecked, so the fallback must be text
  // it accepts.
  value::Value v = column(row, name);
  return v.IsNull() || v.Kind() != value::Text ? *value::NewText(absent) : v;
}

// An account joined with its passkey row: user name, rights, revision
// ("" without a row), profile ("{}" without a row).
Result<Row> joined(const Context& ctx, store::Reader& reader, const record::Record& user) {
  // Works like a left join: the account always gives a row, and the two passkey values fall back
  // to the same texts whether the passkey row is missing or its fields are null.
  const value::Value name = column(user, "username");
  TY_ASSIGN_OR_RETURN(std::optional<record::Record> row,
                      find(ctx, reader, passkeys, name, value::Text));
  if (!row) return Row{name, column(user, "rights"), *value::NewText(""), *value::NewText("{}")};
  return Row{name, column(user, "rights"), textOr(*row, "revision", ""),
             textOr(*row, "profile", "{}")};
}

// Gives one row for each account, in the order of the "name" search key, which is by username. The
// accounts are all read first, and then each costs one lookup among the passkeys; an error in one
// lookup fails the whole answer.
Result<std::vector<Row>> pkUsers(const Context& ctx, store::Reader& reader, const Args& args) {
  TY_TRY(arity("signin.pk.users", args, 0));
  TY_ASSIGN_OR_RETURN(std::vector<record::Record> all,
                      rowsWhere(ctx, reader, users, "name", std::nullopt));
  std::vector<Row> out;
  for (const record::Record& user : all) {
    TY_ASSIGN_OR_RETURN(Row row, joined(ctx, reader, user));
    out.push_back(std::move(row));
  }
  return out;
}

// The same row as pkUsers() gives, for one account. An account without a passkey still gives a
// row, so an empty answer means that the account itself is missing.
Result<std::vector<Row>> pkTarget(const Context& ctx, store::Reader& reader, const Args& args) {
  TY_TRY(arity("signin.pk.target", args, 1));
  TY_ASSIGN_OR_RETURN(std::optional<record::Record> user,
                      find(ctx, reader, users, args[0], value::Text));
  if (!user) return std::vector<Row>{};
  TY_ASSIGN_OR_RETURN(Row row, joined(ctx, reader, *user));
  return std::vector<Row>{std::move(row)};
}

// Unlike joined(), this puts in no fallback texts, and its second value is the handle where
// joined() has the rights.
Row passkeyRow(const record::Record& row) {
  return {column(row, "username"), column(row, "handle"), column(row, "revision"),
          column(row, "profile")};
}

// Looks among the passkeys only, so an account without a passkey row gives nothing here although
// pkTarget() gives a row for it.
Result<std::vector<Row>> pkName(const Context& ctx, store::Reader& reader, const Args& args) {
  TY_TRY(arity("signin.pk.name", args, 1));
  TY_ASSIGN_OR_RETURN(std::optional<record::Record> row,
                      find(ctx, reader, passkeys, args[0], value::Text));
  if (!row) return std::vector<Row>{};
  return std::vector<Row>{passkeyRow(*row)};
}

// The handle is not the key of the entity, so this goes through the "handle" search key and
// returns as many rows as match. Ties are ordered by username.
Result<std::vector<Row>> pkHandle(const Context& ctx, store::Reader& reader, const Args& args) {
  TY_TRY(arity("signin.pk.handle", args, 1));
  TY_ASSIGN_OR_RETURN(std::vector<record::Record> rows,
                      rowsWhere(ctx, reader, passkeys, "handle", equal("handle", args[0])));
  std::vector<Row> out;
  for (const record::Record& row : rows) out.push_back(passkeyRow(row));
  return out;
}

// Answers 1 only if the account exists, need not change its password and owns the session with the
// given token hash. Otherwise it answers 0 without saying which condition failed.
Result<std::int64_t> pkAdmin(const Context& ctx, store::Writer& writer, const Args& args) {
  TY_TRY(arity("signin.pk.admin", args, 2));
  TY_ASSIGN_OR_RETURN(std::optional<record::Record> user,
                      find(ctx, writer, users, args[0], value::Text));
  // A flag that cannot be read as a boolean counts as true, so a null or missing value refuses
  // instead of passing.
  if (!user || column(*user, "must_change").Bool().value_or(true)) return 0;
  TY_ASSIGN_OR_RETURN(std::optional<record::Record> session,
                      find(ctx, writer, sessions, args[1], value::Bytes));
  // An existing session is not enough: with ann's name and the token of bob's session the
  // usernames differ and the answer is 0.
  if (!session || column(*session, "username") != args[0]) return 0;
  // The flag is already false at this point, so the write keeps the account's state. It carries
  // the version read above, which ties the answer to that version of the row.
  TY_TRY(writer.Update(ctx, users, *user->ID, user->Version,
                       {{"must_change", value::NewBool(false)}}));
  return 1;
}

// Takes a name only when it is free; a taken one gives 0 and its row stays untouched.
Result<std::int64_t> pkReserve(const Context& ctx, store::Writer& writer, const Args& args) {
  TY_TRY(arity("signin.pk.reserve", args, 3));
  TY_ASSIGN_OR_RETURN(std::optional<record::Record> user,
                      find(ctx, writer, users, args[0], value::Text));
  if (user) return 0;
  // The row starts with must_change true, so pkAdmin() answers 0 for this account until
  // setPassword() clears the flag.
  TY_TRY(writer.Insert(ctx, users,
                       {{"username", args[0]},
                        {"password_hash", *value::NewText("!passkey")},
                        {"must_change", value::NewBool(true)},
                        {"rights", args[1]},
                        {"changed_at", args[2]}}));
  return 1;
}

// Raises the flag that pkAdmin() and session() read, and answers 1 even if it was already up. Open
// sessions stay; pkRevoke() removes those.
Result<std::int64_t> pkLock(const Context& ctx, store::Writer& writer, const Args& args) {
  TY_TRY(arity("signin.pk.lock", args, 1));
  TY_ASSIGN_OR_RETURN(std::optional<record::Record> user,
                      find(ctx, writer, users, args[0], value::Text));
  if (!user) return 0;
  TY_TRY(
      writer.Update(ctx, users, *user->ID, user->Version, {{"must_change", value::NewBool(true)}}));
  return 1;
}

// The passkey row of `name` when its revision is `revision`.
Result<std::optional<record::Record>> atRevision(const Context& ctx, store::Reader& reader,
                                                 const value::Value& name,
                                                 const value::Value& revision) {
  TY_ASSIGN_OR_RETURN(std::optional<record::Record> row,
                      find(ctx, reader, passkeys, name, value::Text));
  // A missing row and a row at another revision look the same to the caller; both lead pkGuard()
  // and pkUpdate() to answer 0.
  if (!row || column(*row, "revision") != revision) return std::nullopt;
  return row;
}

// Checks that the revision still holds and writes the same value back, so handle, profile and
// revision end as they were. The update passes the version that was read.
Result<std::int64_t> pkGuard(const Context& ctx, store::Writer& writer, const Args& args) {
  TY_TRY(arity("signin.pk.guard", args, 2));
  TY_ASSIGN_OR_RETURN(std::optional<record::Record> row, atRevision(ctx, writer, args[0], args[1]));
  if (!row) return 0;
  TY_TRY(writer.Update(ctx, passkeys, *row->ID, row->Version, {{"revision", args[1]}}));
  return 1;
}

// Replaces handle, revision and profile without looking at the old revision, and creates the row
// if there is none. The username is not checked against the accounts.
Result<std::int64_t> pkReset(const Context& ctx, store::Writer& writer, const Args& args) {
  TY_TRY(arity("signin.pk.reset", args, 4));
  TY_ASSIGN_OR_RETURN(std::optional<record::Record> row,
                      find(ctx, writer, passkeys, args[0], value::Text));
  record::ValueMap values{{"handle", args[1]}, {"revision", args[2]}, {"profile", args[3]}};
  if (row) {
    TY_TRY(writer.Update(ctx, passkeys, *row->ID, row->Version, values));
  } else {
    values.emplace("username", args[0]);
    TY_TRY(writer.Insert(ctx, passkeys, values));
  }
  return 1;
}

// Moves the row from one revision to the next only if it is still at the expected one. From r2, a
// call with r2 and r3 succeeds; repeating it finds r3 and answers 0. The handle is not changed
// here, only by pkReset().
Result<std::int64_t> pkUpdate(const Context& ctx, store::Writer& writer, const Args& args) {
  TY_TRY(arity("signin.pk.update", args, 4));
  TY_ASSIGN_OR_RETURN(std::optional<record::Record> row, atRevision(ctx, writer, args[0], args[1]));
  if (!row) return 0;
  TY_TRY(writer.Update(ctx, passkeys, *row->ID, row->Version,
                       {{"revision", args[2]}, {"profile", args[3]}}));
  return 1;
}

// Ends all sessions of the user, with no exception like the one in sessionsEnd(). A user without
// sessions gives 0.
Result<std::int64_t> pkRevoke(const Context& ctx, store::Writer& writer, const Args& args) {
  TY_TRY(arity("signin.pk.revoke", args, 1));
  TY_ASSIGN_OR_RETURN(std::vector<record::Record> found,
                      sessionsWhere(ctx, writer, equal("username", args[0])));
  return deleteAll(ctx, writer, found);
}

}  // namespace

// The functions above rely on these declarations by name and kind: find() is called with the kind
// of each key field, and rowsWhere() with the search keys "name", "user" and "handle". Each search
// key breaks ties by the entity's own key, so rows with equal values still have one order and
// paging can resume between them. A field renamed here must also be renamed in the column() calls,
// value maps and filters.
std::vector<dict::Entity> Entities() {
  return {
      dict::Entity{.name = std::string(users),
                   .table = std::string(users),
                   .label = "Users",
                   .key = {"username"},
                   .fields = {field("username", value::Text), field("password_hash", value::Text),
                              field("must_change", value::Bool), field("rights", value::Text),
                              field("changed_at", value::Timestamp)},
                   .search_keys = {{.name = "name",
                                    .parts = {{.field = "username"}},
                                    .nulls = "last",
                                    .tie_breaker = {"username"},
                                    .indexed = true}},
                   .exposure = "none",
                   .delete_mode = "hard"},
      dict::Entity{
          .name = std::string(sessions),
          .table = std::string(sessions),
          .label = "Sessions",
          .key = {"token_hash"},
          .fields = {field("token_hash", value::Bytes), field("username", value::Text),
                     field("created_at", value::Timestamp), field("seen_at", value::Timestamp)},
          .search_keys = {{.name = "user",
                           .parts = {{.field = "username"}},
                           .nulls = "last",
                           .tie_breaker = {"token_hash"},
                           .indexed = true}},
          .exposure = "none",
          .delete_mode = "hard"},
      dict::Entity{.name = std::string(passkeys),
                   .table = std::string(passkeys),
                   .label = "Passkeys",
                   .key = {"username"},
                   .fields = {field("username", value::Text), field("handle", value::Text),
                              field("revision", value::Text), field("profile", value::Text)},
                   .search_keys = {{.name = "handle",
                                    .parts = {{.field = "handle"}},
                                    .nulls = "last",
                                    .tie_breaker = {"username"},
                                    .indexed = true}},
                   .exposure = "none",
                   .delete_mode = "hard"},
  };
}

dict::Dictionary Dictionary() {
  return dict::Dictionary{.format = dict::FormatVersion, .app = "signin", .entities = Entities()};
}

// Binds statement names to functions; queries get a reader and execs a writer. The result is a
// fresh copy at each call, so a test that swaps an entry affects only the store it opens with it.
store::memstore::Options Options() {
  return store::memstore::Options{
      .queries = {{"signin.user", user},
                  {"signin.session", session},
                  {"signin.pk.users", pkUsers},
                  {"signin.pk.target", pkTarget},
                  {"signin.pk.name", pkName},
                  {"signin.pk.handle", pkHandle}},
      .execs = {{"signin.set_password", setPassword},
                {"signin.add_user", addUser},
                {"signin.session_add", sessionAdd},
                {"signin.session_seen", sessionSeen},
                {"signin.session_end", sessionEnd},
                {"signin.sessions_end", sessionsEnd},
                {"signin.sessions_expire", sessionsExpire},
                {"signin.pk.admin", pkAdmin},
                {"signin.pk.reserve", pkReserve},
                {"signin.pk.lock", pkLock},
                {"signin.pk.guard", pkGuard},
                {"signin.pk.reset", pkReset},
                {"signin.pk.update", pkUpdate},
                {"signin.pk.revoke", pkRevoke}},
  };
}

// The options are moved into the driver, so changes must be made before the call. A failure to
// open or to migrate comes back as an error and no database is returned.
Result<std::unique_ptr<store::DB>> Open(store::memstore::Options options) {
  const Context ctx = Context::Background();
  std::unique_ptr<store::Driver> driver = store::memstore::NewDriver(std::move(options));
  std::vector<store::Statement> statements = Statements();
  // The passkey statements declare no result columns; this store checks
  // every row against them, so its copies declare the four texts its
  // natives give.
  for (store::Statement statement : PasskeyStatements()) {
    // The loop variable is a copy, so the list that PasskeyStatements() returned is not altered.
    // Four fits pkUsers(), pkTarget(), pkName() and pkHandle(); if one of them gave another number
    // of values, this line would have to tell them apart.
    if (!statement.Writes) statement.Results.assign(4, {.Type = value::Text});
    statements.push_back(std::move(statement));
  }
  TY_ASSIGN_OR_RETURN(std::unique_ptr<store::DB> db,
                      driver->Open(ctx, {}, Dictionary(), statements));
  // The migrations run before the database is handed out, so a caller can begin a transaction
  // right away.
  TY_TRY(db->Migrator().Apply(ctx, {}));
  return db;
}

}  // namespace tessaly::signin::signintest
