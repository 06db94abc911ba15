// An in-memory SQLite database for tests of the product's SQL texts: a
// writer that runs named statements by their "sqlite" text, a migration
// runner, and the earlier SQL store that conversions copy from. The
// product itself never opens SQLite; only tests link this library.
//
// How values travel: arguments are bound by their kind (timestamps as
// RFC 3339 text with six fraction digits, dates as YYYY-MM-DD, booleans as
// 0 and 1, decimals as their integer units, bytes as blobs) and a query's
// columns are read back as the statement declares them, each from the
// storage class it is written in; a column of another class is an error,
// except that a decimal may also be read from text. A Database belongs to
// one thread at a time.
#ifndef QUILLSTONE_CONVERSION_SQLITETEST_SQLITETEST_H_
#define QUILLSTONE_CONVERSION_SQLITETEST_SQLITETEST_H_

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quillstone/schema/catalog.h"
#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/store/store.h"

struct sqlite3;

namespace quillstone::conversion::sqlitetest {

using tessaly::Result;
using tessaly::Status;

class Database {
 public:
  // A fresh in-memory database with foreign keys enforced.
  static Result<std::unique_ptr<Database>> Open();
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Runs every statement of `sql`.
  Status Script(std::string_view sql);
  // The rows of one query, each column as SQLite's text of it and a null
  // as "NULL".
  Result<std::vector<std::vector<std::string>>> Rows(std::string_view sql);

  // A writer whose Query and Exec run `statements` by name; every other
  // call fails. The statements are copied; the database must outlive it.
  std::unique_ptr<tessaly::store::Writer> Writer(std::vector<tessaly::store::Statement> statements);

  // Runs `migration` in one transaction: its "sqlite" text, then its step
  // with a writer over `statements`. A failure rolls everything back.
  Status Migrate(const tessaly::Context& ctx, const tessaly::store::Migration& migration,
                 std::vector<tessaly::store::Statement> statements);

 private:
  explicit Database(sqlite3* handle) : handle_(handle) {}

  sqlite3* handle_;
};

// Each row that `writer` answers for `statement` over `args`, as its
// values' texts joined by "|"; a null shows as the empty text. The rows
// are closed on every way out.
Result<std::vector<std::string>> RowTexts(tessaly::store::Writer& writer,
                                          std::string_view statement,
                                          const std::vector<tessaly::value::Value>& args = {});

// The earlier store's tables: schema_migrations holding the versions 1 to
// 16, and each table under its legacy name with the import columns (id,
// version, created_at, updated_at, deleted_at, legacy_dataset,
// legacy_recno, legacy_deleted, legacy_raw, legacy_state) and then its
// legacy fields. C, D and N fields with decimals are text columns, other
// N fields and L fields integer columns.
Status CreateEarlierStore(Database& db, std::span<const schema::Table> tables);

}  // namespace quillstone::conversion::sqlitetest

#endif  // QUILLSTONE_CONVERSION_SQLITETEST_SQLITETEST_H_
