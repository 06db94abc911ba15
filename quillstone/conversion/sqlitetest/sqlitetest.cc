/*
 * Runs named statements, scripts and migrations on a real SQLite connection for tests. Database
 * owns the connection; writers and prepared statements only borrow it. Query and Exec share one
 * path: find the statement by name, compile its text, bind the arguments, then step it to the end.
 * Query reads its rows into memory before it returns, so no SQLite statement stays open behind
 * them. Migrate puts a script and a step that uses such a writer inside one transaction on the
 * same connection.
 */
#include "quillstone/conversion/sqlitetest/sqlitetest.h"

#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tessaly/base/time.h"
#include "tessaly/value/value.h"

namespace quillstone::conversion::sqlitetest {
namespace {

namespace store = tessaly::store;
namespace value = tessaly::value;
using tessaly::Context;
using tessaly::Error;
using tessaly::Errorf;

// SQLite keeps only the message of the latest call on the connection, so this must run before
// anything else uses `db`.
Error sqliteError(sqlite3* db, std::string_view what) {
  return Errorf("sqlitetest: {}: {}", what, sqlite3_errmsg(db));
}

// One prepared statement, finalised when it goes.
class prepared {
 public:
  // SQLite takes a null statement here as a no-op, which Make relies on when the text compiled to
  // nothing.
  ~prepared() { sqlite3_finalize(stmt_); }

  static Result<std::unique_ptr<prepared>> Make(sqlite3* db, std::string_view name,
                                                std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    // The length is passed along, so `sql` needs no terminating zero. `tail` is left pointing into
    // `sql`, just past the first statement.
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, &tail) !=
        SQLITE_OK) {
      return std::unexpected(sqliteError(db, name));
    }
    // The statement gets its owner before the checks below, so that their error return finalises
    // it.
    auto out = std::unique_ptr<prepared>(new prepared(stmt));
    // Text with nothing to run, such as blanks alone, compiles without an error but gives a null
    // statement. After "SELECT 1; " the tail is one blank and passes; after "SELECT 1; SELECT 2"
    // it still holds the second SELECT, which SQLite would otherwise leave unrun without a word.
    if (stmt == nullptr ||
        std::string_view(tail, sql.data() + sql.size() - tail).find_first_not_of(" \n\t;") !=
            std::string_view::npos) {
      return std::unexpected(Errorf("sqlitetest: {}: want exactly one SQL statement", name));
    }
    return out;
  }

  sqlite3_stmt* get() const { return stmt_; }

 private:
  explicit prepared(sqlite3_stmt* stmt) : stmt_(stmt) {}
  sqlite3_stmt* stmt_;
};

// Binds one argument; `at` counts from 1, as SQLite's parameters do. The kind is checked before
// null, so a null without a kind is refused too.
Status bind(sqlite3_stmt* stmt, int at, const value::Value& v) {
  int rc = SQLITE_OK;
  value::Kind kind = v.Kind();
  if (!kind.Valid()) return std::unexpected(Errorf("sqlitetest: argument {} has no kind", at));
  if (v.IsNull()) {
    rc = sqlite3_bind_null(stmt, at);
  } else if (kind == value::Decimal) {
    // Only the units are stored and the scale is lost: 12.50 at scale 2 goes in as 1250. A query
    // must declare the same scale to get 12.50 back.
    rc = sqlite3_bind_int64(stmt, at, v.DecimalUnits()->units);
  } else if (kind == value::Integer) {
    rc = sqlite3_bind_int64(stmt, at, *v.Integer());
  } else if (kind == value::Bool) {
    rc = sqlite3_bind_int64(stmt, at, *v.Bool() ? 1 : 0);
  } else if (kind == value::Float) {
    rc = sqlite3_bind_double(stmt, at, *v.Float());
  } else if (kind == value::Bytes) {
    std::vector<std::uint8_t> bytes = *v.Bytes();
    // SQLITE_TRANSIENT makes SQLite take its own copy, which it needs because `bytes` is gone
    // before the statement is stepped. The same holds for `text` below.
    rc = sqlite3_bind_blob64(stmt, at, bytes.data(), bytes.size(), SQLITE_TRANSIENT);
  } else {
    std::string text =
        kind == value::Timestamp ? tessaly::FormatRFC3339Micro(*v.Time()) : v.String();
    rc = sqlite3_bind_text64(stmt, at, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  }
  if (rc != SQLITE_OK) return std::unexpected(Errorf("sqlitetest: binding argument {} failed", at));
  return {};
}

Status bindAll(sqlite3_stmt* stmt, std::string_view name, const std::vector<value::Value>& args) {
  // SQLite treats a parameter that was not bound as NULL, so without this check a forgotten
  // argument would run as a null instead of failing.
  if (sqlite3_bind_parameter_count(stmt) != static_cast<int>(args.size())) {
    return std::unexpected(Errorf("sqlitetest: {} takes {} arguments, given {}", name,
                                  sqlite3_bind_parameter_count(stmt), args.size()));
  }
  for (std::size_t i = 0; i < args.size(); ++i)
    TY_TRY(bind(stmt, static_cast<int>(i + 1), args[i]));
  return {};
}

std::string columnText(sqlite3_stmt* stmt, int column) {
  // The text is fetched before its length, because fetching it may convert the value and so change
  // the byte count. Taking the length from SQLite keeps zero bytes inside the text; a null gives a
  // null pointer and length 0, hence the empty string.
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
  return std::string(text == nullptr ? "" : text,
                     static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)));
}

const char* className(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "INTEGER";
    case SQLITE_FLOAT:
      return "REAL";
    case SQLITE_TEXT:
      return "TEXT";
    case SQLITE_BLOB:
      return "BLOB";
    default:
      return "NULL";
  }
}

// Column `column` of the current row as the declared result.
Result<value::Value> read(sqlite3_stmt* stmt, int column, const store::ResultColumn& declared) {
  // The storage class is taken first, because reading a column as text may convert it and make a
  // later answer about its type meaningless.
  int type = sqlite3_column_type(stmt, column);
  value::Kind kind = declared.Type;
  // A null is accepted for any declared kind and keeps that kind, so the class checks below see
  // only real values.
  if (type == SQLITE_NULL) return value::Null(kind);
  auto wrong = [&]() -> Result<value::Value> {
    return std::unexpected(Errorf("sqlitetest: column {} holds {}, not {}", column + 1,
                                  className(type), kind.String()));
  };
  if (kind == value::Integer || kind == value::Bool) {
    if (type != SQLITE_INTEGER) return wrong();
    std::int64_t number = sqlite3_column_int64(stmt, column);
    return kind == value::Integer ? value::NewInteger(number) : value::NewBool(number != 0);
  }
  if (kind == value::Decimal) {
    // An integer is taken as units, the way bind writes decimals: 1250 at scale 2 is 12.50. Text
    // is parsed as a written number instead, which suits the earlier store, where N fields with
    // decimals are TEXT columns.
    if (type == SQLITE_INTEGER)
      return value::NewDecimal(sqlite3_column_int64(stmt, column), declared.Scale);
    if (type != SQLITE_TEXT) return wrong();
    return value::ParseDecimal(columnText(stmt, column), declared.Scale);
  }
  if (kind == value::Float) {
    // INTEGER is allowed as well, since a column with numeric affinity may store 3.0 as the
    // integer 3.
    if (type != SQLITE_FLOAT && type != SQLITE_INTEGER) return wrong();
    return value::NewFloat(sqlite3_column_double(stmt, column));
  }
  if (kind == value::Bytes) {
    if (type != SQLITE_BLOB) return wrong();
    // An empty blob comes back as a null pointer with length 0, which still makes a valid empty
    // span.
    const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt, column));
    return value::NewBytes(
        std::span(data, static_cast<std::size_t>(sqlite3_column_bytes(stmt, column))));
  }
  if (type != SQLITE_TEXT) return wrong();
  std::string text = columnText(stmt, column);
  if (kind == value::Text) return value::NewText(text);
  if (kind == value::Date) return value::ParseDate(text);
  if (kind == value::Timestamp) {
    TY_ASSIGN_OR_RETURN(tessaly::Instant instant, tessaly::ParseRFC3339(text));
    return value::NewTimestamp(instant);
  }
  // Reached when the column holds text but the declared kind is none of those handled above.
  return wrong();
}

// A query's rows, all read when the query ran.
class collectedRows final : public store::Rows {
 public:
  explicit collectedRows(std::vector<std::vector<value::Value>> rows) : rows_(std::move(rows)) {}

  // Moves to the next row, and must be called before the first Values. Once it returns false,
  // current_ stays put, so Values still gives the last row; with no rows at all, at() throws.
  bool Next() override {
    if (closed_ || next_ >= rows_.size()) return false;
    current_ = next_++;
    return true;
  }
  std::vector<value::Value> Values() const override { return rows_.at(current_); }
  // Nothing is left to report here, because a failure while stepping has already made Query itself
  // fail.
  Status Err() const override { return {}; }
  Status Close() override {
    closed_ = true;
    return {};
  }

 private:
  std::vector<std::vector<value::Value>> rows_;
  std::size_t next_ = 0;
  std::size_t current_ = 0;
  bool closed_ = false;
};

// Compiles its statement afresh on each call and finalises it on the way out, so it holds no
// SQLite statement between calls.
class writer final : public store::Writer {
 public:
  writer(sqlite3* db, std::vector<store::Statement> statements) : db_(db) {
    for (store::Statement& statement : statements) {
      std::string name = statement.Name;
      // emplace keeps the first statement of a name; a later one with the same name is dropped
      // without an error.
      statements_.emplace(std::move(name), std::move(statement));
    }
  }

  Result<std::unique_ptr<store::Rows>> Query(const Context& ctx, std::string_view name,
                                             const std::vector<value::Value>& args) override {
    // The context is looked at once, before the statement starts; the loop below does not check it
    // again.
    TY_TRY(ctx.Err());
    TY_ASSIGN_OR_RETURN(const store::Statement* statement, find(name, false));
    TY_ASSIGN_OR_RETURN(std::unique_ptr<prepared> stmt,
                        prepared::Make(db_, name, statement->SQL.at("sqlite")));
    TY_TRY(bindAll(stmt->get(), name, args));
    std::vector<std::vector<value::Value>> rows;
    int rc;
    while ((rc = sqlite3_step(stmt->get())) == SQLITE_ROW) {
      // The check sits inside the loop, so a wrong number of declared results goes unnoticed while
      // the query returns no rows.
      if (sqlite3_column_count(stmt->get()) != static_cast<int>(statement->Results.size())) {
        return std::unexpected(Errorf("sqlitetest: {} returns {} columns, declares {}", name,
                                      sqlite3_column_count(stmt->get()),
                                      statement->Results.size()));
      }
      std::vector<value::Value> row;
      for (std::size_t i = 0; i < statement->Results.size(); ++i) {
        Result<value::Value> v = read(stmt->get(), static_cast<int>(i), statement->Results[i]);
        if (!v) return std::unexpected(Errorf("{}: {}", name, v.error()));
        row.push_back(std::move(*v));
      }
      rows.push_back(std::move(row));
    }
    // The loop ends on SQLITE_DONE or on an error. After an error the rows read so far are
    // dropped, so a caller never gets part of a result.
    if (rc != SQLITE_DONE) return std::unexpected(sqliteError(db_, name));
    return std::make_unique<collectedRows>(std::move(rows));
  }

  Result<std::int64_t> Exec(const Context& ctx, std::string_view name,
                            const std::vector<value::Value>& args) override {
    TY_TRY(ctx.Err());
    TY_ASSIGN_OR_RETURN(const store::Statement* statement, find(name, true));
    TY_ASSIGN_OR_RETURN(std::unique_ptr<prepared> stmt,
                        prepared::Make(db_, name, statement->SQL.at("sqlite")));
    TY_TRY(bindAll(stmt->get(), name, args));
    int rc;
    // Rows that a writing statement returns, as with RETURNING, are stepped over so that the
    // statement runs to its end.
    while ((rc = sqlite3_step(stmt->get())) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) return std::unexpected(sqliteError(db_, name));
    // SQLite counts only the rows that the statement itself changed, not those changed by
    // triggers: inserting one row into a table with the tie trigger gives 1. A statement other
    // than INSERT, UPDATE or DELETE leaves the previous count standing.
    return sqlite3_changes64(db_);
  }

  Result<tessaly::record::Record> Get(const Context&, std::string_view,
                                      const tessaly::record::ID&) override {
    return std::unexpected(unsupported());
  }
  Result<store::Page> Select(const Context&, const store::Select&) override {
    return std::unexpected(unsupported());
  }
  Result<tessaly::record::ID> Insert(const Context&, std::string_view,
                                     const tessaly::record::ValueMap&) override {
    return std::unexpected(unsupported());
  }
  Status Update(const Context&, std::string_view, const tessaly::record::ID&, std::int64_t,
                const tessaly::record::ValueMap&) override {
    return std::unexpected(unsupported());
  }
  Status SoftDelete(const Context&, std::string_view, const tessaly::record::ID&,
                    std::int64_t) override {
    return std::unexpected(unsupported());
  }
  Status Restore(const Context&, std::string_view, const tessaly::record::ID&,
                 std::int64_t) override {
    return std::unexpected(unsupported());
  }
  Status HardDelete(const Context&, std::string_view, const tessaly::record::ID&,
                    std::int64_t) override {
    return std::unexpected(unsupported());
  }
  Result<std::int64_t> Next(const Context&, std::string_view) override {
    return std::unexpected(unsupported());
  }

 private:
  static Error unsupported() { return Error::New("sqlitetest: only named statements run here"); }

  // The statement of that name with an "sqlite" text, run the way it
  // declares.
  Result<const store::Statement*> find(std::string_view name, bool writes) const {
    auto it = statements_.find(name);
    // A statement without an "sqlite" text is reported just like an unknown name. This check is
    // also what lets Query and Exec call SQL.at("sqlite") without it throwing.
    if (it == statements_.end() || !it->second.SQL.contains("sqlite")) {
      return std::unexpected(Errorf("{}: {}", store::ErrUnknown, name));
    }
    if (it->second.Writes != writes) {
      return std::unexpected(
          Errorf("sqlitetest: {} must run with {}", name, it->second.Writes ? "Exec" : "Query"));
    }
    // The pointer stays good for the writer's lifetime, since the map is filled in the constructor
    // and not changed afterwards.
    return &it->second;
  }

  sqlite3* db_;
  std::map<std::string, store::Statement, std::less<>> statements_;
};

}  // namespace

Result<std::unique_ptr<Database>> Database::Open() {
  sqlite3* handle = nullptr;
  if (sqlite3_open(":memory:", &handle) != SQLITE_OK) {
    // SQLite usually hands out a connection even when opening fails. The message lives in it, so
    // it is read first and the connection closed after.
    Error err = sqliteError(handle, "open");
    sqlite3_close(handle);
    return std::unexpected(err);
  }
  auto db = std::unique_ptr<Database>(new Database(handle));
  TY_TRY(db->Script("PRAGMA foreign_keys=ON;"));
  return db;
}

// sqlite3_close refuses while a statement is still open. Each one made here ends within the call
// that made it, so none is left by now.
Database::~Database() { sqlite3_close(handle_); }

Status Database::Script(std::string_view sql) {
  char* message = nullptr;
  // sqlite3_exec wants a terminating zero, which a string_view does not promise. It stops at the
  // first failing statement, and the ones before it stay in force unless a transaction surrounds
  // them.
  std::string text(sql);
  if (sqlite3_exec(handle_, text.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    Error err = Errorf("sqlitetest: {}", message == nullptr ? "script failed" : message);
    sqlite3_free(message);
    return std::unexpected(err);
  }
  return {};
}

Result<std::vector<std::vector<std::string>>> Database::Rows(std::string_view sql) {
  TY_ASSIGN_OR_RETURN(std::unique_ptr<prepared> stmt, prepared::Make(handle_, "query", sql));
  std::vector<std::vector<std::string>> rows;
  int rc;
  while ((rc = sqlite3_step(stmt->get())) == SQLITE_ROW) {
    std::vector<std::string> row;
    for (int i = 0; i < sqlite3_column_count(stmt->get()); ++i) {
      // A text column that holds the word NULL looks the same here as a real null.
      row.push_back(
          sqlite3_column_type(stmt->get(), i) == SQLITE_NULL ? "NULL" : columnText(stmt->get(), i));
    }
    rows.push_back(std::move(row));
  }
  if (rc != SQLITE_DONE) return std::unexpected(sqliteError(handle_, "query"));
  return rows;
}

std::unique_ptr<store::Writer> Database::Writer(std::vector<store::Statement> statements) {
  return std::make_unique<writer>(handle_, std::move(statements));
}

Status Database::Migrate(const Context& ctx, const store::Migration& migration,
                         std::vector<store::Statement> statements) {
  // If BEGIN fails, for instance because a transaction is already open, this returns before the
  // rollback below and leaves that transaction alone.
  TY_TRY(Script("BEGIN;"));
  // The lambda gathers every early return into `done`, so that one place decides on the rollback.
  Status done = [&]() -> Status {
    auto sql = migration.SQL.find("sqlite");
    // The script goes first, because the step's statements may name tables that it creates.
    if (sql != migration.SQL.end()) TY_TRY(Script(sql->second));
    if (migration.Up) {
      std::unique_ptr<store::Writer> w = Writer(std::move(statements));
      TY_TRY(migration.Up(ctx, *w));
    }
    return Script("COMMIT;");
  }();
  // A COMMIT that fails can leave the transaction open, so it is rolled back too. The rollback's
  // own result is dropped, so the caller sees the first error.
  if (!done) (void)Script("ROLLBACK;");
  return done;
}

Status CreateEarlierStore(Database& db, std::span<const schema::Table> tables) {
  std::string sql = "CREATE TABLE schema_migrations(version INTEGER PRIMARY KEY);";
  // The recursion adds a row while n<16, so it ends with 16 itself and the table holds 16 rows.
  // The "version" statement of a conversion counts exactly this range.
  sql +=
      "WITH RECURSIVE v(n) AS (SELECT 1 UNION ALL SELECT n+1 FROM v WHERE n<16) "
      "INSERT INTO schema_migrations SELECT n FROM v;";
  for (const schema::Table& table : tables) {
    sql += "CREATE TABLE \"" + table.Name +
           "\"(id INTEGER PRIMARY KEY,version INTEGER,created_at TEXT,updated_at TEXT,deleted_at "
           "TEXT,legacy_dataset TEXT,legacy_recno INTEGER,legacy_deleted INTEGER,legacy_raw "
           "BLOB,legacy_state TEXT";
    for (const schema::Field& field : table.Fields) {
      // An N field with 2 decimals is TEXT and one with none is INTEGER. The tables are not
      // STRICT, so these types only steer conversion: a number put into a TEXT column is stored as
      // text.
      bool text =
          field.Type == "C" || field.Type == "D" || (field.Type == "N" && field.Decimals > 0);
      sql += ",\"" + field.Name + "\" " + (text ? "TEXT" : "INTEGER");
    }
    sql += ");";
  }
  return db.Script(sql);
}

Result<std::vector<std::string>> RowTexts(store::Writer& writer, std::string_view statement,
                                          const std::vector<value::Value>& args) {
  TY_ASSIGN_OR_RETURN(std::unique_ptr<store::Rows> rows,
                      writer.Query(tessaly::Context::Background(), statement, args));
  std::vector<std::string> out;
  while (rows->Next()) {
    std::string line;
    const std::vector<value::Value> values = rows->Values();
    for (std::size_t i = 0; i < values.size(); ++i) {
      // The separator depends on the index, not on whether the line is empty, so a leading null
      // still keeps its place: null and 5 give "|5".
      if (i > 0) line += '|';
      line += values[i].String();
    }
    out.push_back(std::move(line));
  }
  // Both results are taken before either is returned, so the rows are closed even after a read
  // error, and that error is the one reported.
  const Status err = rows->Err();
  const Status closed = rows->Close();
  TY_TRY(err);
  TY_TRY(closed);
  return out;
}

}  // namespace quillstone::conversion::sqlitetest
