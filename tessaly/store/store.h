// The storage contracts: the interfaces through which everything in the
// system reads and writes stored data, and the records that cross them.
//
// A store is entity-oriented: callers name entities and fields of the data
// dictionary, not tables and columns, and run named statements, not SQL.
// Values are value::Value and rows are record::Record. A driver implements
// Driver, DB, Tx and Rows; the further interfaces a driver may offer are in
// capabilities.h, and the one-call facade over a database in tables.h.
//
// Threads: a DB is shared by all tasks and synchronises itself. A Tx and the
// Rows it gave belong to the one task that began it. A store may run its
// transactions one at a time, so a task never begins a second transaction
// of a database while it holds the first, and ends every transaction it
// begins on every path: a read snapshot with Rollback, a write transaction
// with Commit on success and Rollback otherwise.
#ifndef TESSALY_STORE_STORE_H_
#define TESSALY_STORE_STORE_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/base/time.h"
#include "tessaly/dict/dict.h"
#include "tessaly/record/record.h"
#include "tessaly/value/kind.h"
#include "tessaly/value/value.h"

namespace tessaly::store {

// The error kinds of every store. A driver may add detail to a kind and may
// return errors of its own for failures outside them (input and output,
// operations it does not support). Version mismatches are reported with the
// payload record::Conflict instead of a kind.

// Another session holds the record (an edit lock or a reservation), or it
// changed since the lock was asked for.
inline constexpr ErrorKind ErrRecordBusy{"store: record in use"};
// An operation identity or outbox message was used before with other inputs.
inline constexpr ErrorKind ErrOperationReuse{
    "store: operation identity reused with different request"};
// No row with that identity; a soft delete of a deleted or a restore of an
// active row; a select anchor that moved or vanished; no completed operation
// under a key.
inline constexpr ErrorKind ErrNotFound{"store: record not found"};
// A write would give two rows the same value of a unique key.
inline constexpr ErrorKind ErrUnique{"store: unique constraint violated"};
// The store lost a race with another transaction: run the whole transaction
// again.
inline constexpr ErrorKind ErrRetry{"store: transaction must be retried"};
// A write in a read snapshot, a write transaction on a store opened for
// reading, or migrations given to a store that cannot apply them.
inline constexpr ErrorKind ErrReadOnly{"store: write attempted in a read snapshot"};
// A name the store does not know, or an identity of the wrong shape.
inline constexpr ErrorKind ErrUnknown{"store: unknown entity, field, statement or sequence"};
// The store is not ready, is under maintenance or is busy with an exclusive
// operation; nothing was done.
inline constexpr ErrorKind ErrMaintenance{"store: database is being upgraded; try again shortly"};
// The physical storage disagrees with the definition.
inline constexpr ErrorKind ErrSchema{"store: database schema version does not match this program"};
// A select would have to examine more rows than its budget.
inline constexpr ErrorKind ErrTooBroad{"store: search too broad; narrow the filter"};
// Stored data that cannot be read as it stands, such as a table or index
// file that another program damaged. The error's message names what is
// damaged and the way out; trying again does not help.
inline constexpr ErrorKind ErrDamaged{"store: damaged data"};

enum class TxMode : std::uint8_t {
  ReadSnapshot = 1,  // every write fails with ErrReadOnly
  Write = 2,
};

// Where a page starts. 0 is not a position.
enum class Position : std::uint8_t {
  First = 1,
  Last = 2,
  After = 3,   // next to the row of Select::At, walking forwards
  Before = 4,  // next to the row of Select::At, walking backwards
};

// Which rows count by their deletion state.
enum class DeletedScope : std::uint8_t {
  ActiveOnly = 0,  // no DeletedAt
  DeletedOnly = 1,
  ActiveAndDeleted = 2,
};

// A condition's operator: one of the ten texts below.
using Op = std::string;
inline constexpr std::string_view OpEqual = "=";
inline constexpr std::string_view OpNotEqual = "!=";
inline constexpr std::string_view OpLess = "<";
inline constexpr std::string_view OpLessEqual = "<=";
inline constexpr std::string_view OpGreater = ">";
inline constexpr std::string_view OpGreaterEqual = ">=";
inline constexpr std::string_view OpPrefix = "prefix";
inline constexpr std::string_view OpContains = "contains";
inline constexpr std::string_view OpNull = "null";
inline constexpr std::string_view OpNotNull = "not_null";

// The examination budget of a select whose MaxExamined is 0 or less.
inline constexpr std::int64_t DefaultMaxExamined = 10000;

// The position of one row in a key order: the values of the order's cursor
// fields, in order.
using Cursor = std::vector<value::Value>;

// The driver's settings as the application's configuration gives them; only
// the driver interprets them.
using Config = std::map<std::string, std::string>;

// The who and when of a transaction, fixed when it begins.
struct Stamp {
  // Written as UpdatedBy of every row the transaction writes, and checked
  // against operation keys.
  std::string Actor{};
  // Written as UpdatedAt of every row it writes and as DeletedAt of rows it
  // soft-deletes.
  Instant Now{};
};

struct Condition {
  std::string Field{};  // a field of the entity
  store::Op Op{};
  // The operand; ignored by "null" and "not_null".
  value::Value Value{};
};

// A tree of conditions. A filter with no conditions and no groups matches
// every row, whatever its All.
struct Filter {
  // True: every condition and every group must match; false: at least one.
  bool All = false;
  std::vector<Condition> Conditions{};
  std::vector<Filter> Groups{};
};

// A request for one page of rows.
struct Select {
  std::string Entity{};
  // When non-empty, the only fields each returned record carries in its
  // Values; cursors are complete all the same.
  std::vector<std::string> Fields{};
  // The rows to keep; absent means every row.
  std::optional<Filter> Where{};
  // The order to walk: one of the entity's search keys, or empty for its
  // record order (whose cursor fields are the entity's key fields).
  std::string Key{};
  Position From{};
  // For After and Before: the cursor of the row the page starts next to, as
  // an earlier page returned it. That row itself is never returned.
  Cursor At{};
  // The most rows to return; at least 1.
  std::int64_t Limit = 0;
  // The most rows the store may look at that the key's range cannot
  // exclude; 0 or less means DefaultMaxExamined. A select without a filter
  // never runs out of it.
  std::int64_t MaxExamined = 0;
  DeletedScope Deleted = DeletedScope::ActiveOnly;
};

// One page of a select. To read a whole result, select First and, while
// HasNext, select After the last cursor of the previous page. A page without
// rows never reports a neighbour: there is no cursor to page from.
struct Page {
  // At most Limit rows, always in the key's order (also for Last and
  // Before).
  std::vector<record::Record> Rows{};
  // One per row, in the same order.
  std::vector<Cursor> Cursors{};
  // At least one row that counts lies before the first row of the page.
  bool HasPrevious = false;
  // At least one row that counts lies after the last row of the page.
  bool HasNext = false;
};

// A column of a query's result.
struct ResultColumn {
  value::Kind Type{};
  // Only for decimals.
  int Scale = 0;
};

// A named statement that the application declares and callers run by name.
struct Statement {
  // The dotted name callers use; the application prefixes its own.
  std::string Name{};
  // The statement changes data: it runs with Exec and returns no columns;
  // otherwise it runs with Query.
  bool Writes = false;
  // The statement's SQL text per driver, keyed by the driver's Name.
  std::map<std::string, std::string> SQL{};
  // The columns a query returns, in order.
  std::vector<ResultColumn> Results{};

  // Checks the declared results: a writing statement declares none, and
  // every column has a valid kind and a scale of 0..9 that is 0 unless the
  // kind is decimal. The errors are plain texts that name the statement
  // (and the column, counted from 1).
  Status ValidateResults() const;
};

class Writer;

// A numbered schema change.
struct Migration {
  std::int64_t Version = 0;  // 1, 2, 3 ... in order
  std::string Name{};
  std::map<std::string, std::string> SQL{};  // by driver name
  // An optional step run with a writer.
  std::function<Status(const Context& ctx, Writer& writer)> Up{};
};

// A column as an inspector reports it.
struct Column {
  std::string Name{};
  std::string Type{};  // the store's own type name
  bool Nullable = false;
};

// The cursor of a query's result. Call Next until it is false, read the
// current row with Values after each true Next, ask Err for the error that
// ended the rows, and Close when done (also early). Rows stay readable until
// they are closed or their transaction ends.
class Rows {
 public:
  virtual ~Rows() = default;

  virtual bool Next() = 0;
  // A fresh copy of the current row: one value per declared result column,
  // in order.
  virtual std::vector<value::Value> Values() const = 0;
  virtual Status Err() const = 0;
  // May be called more than once.
  virtual Status Close() = 0;
};

// The read operations of a transaction.
class Reader {
 public:
  virtual ~Reader() = default;

  // The record with that identity, soft-deleted or not (a deleted record has
  // DeletedAt).
  virtual Result<record::Record> Get(const Context& ctx, std::string_view entity,
                                     const record::ID& id) = 0;
  // Runs a reading statement with positional arguments.
  virtual Result<std::unique_ptr<Rows>> Query(const Context& ctx, std::string_view name,
                                              const std::vector<value::Value>& args) = 0;
  virtual Result<Page> Select(const Context& ctx, const store::Select& select) = 0;
};

// The operations of a write transaction. Each successful Update, SoftDelete
// and Restore stores version = expected + 1 with the transaction's stamp, so
// a caller may go on with expected + 1 without reading the record again. A
// stored version other than the expected one fails with a record::Conflict.
class Writer : public Reader {
 public:
  // Stores a new record with the given field values and gives the identity
  // the store assigned; the caller writes it into the key fields of its own
  // copy. The record has version 1 and the transaction's stamp.
  virtual Result<record::ID> Insert(const Context& ctx, std::string_view entity,
                                    const record::ValueMap& values) = 0;
  // Changes only the fields named in `values`; an empty map changes no field
  // but still moves the version and stamps.
  virtual Status Update(const Context& ctx, std::string_view entity, const record::ID& id,
                        std::int64_t expected, const record::ValueMap& values) = 0;
  // Marks an active record deleted at the stamp's time.
  virtual Status SoftDelete(const Context& ctx, std::string_view entity, const record::ID& id,
                            std::int64_t expected) = 0;
  // Clears the deletion mark of a soft-deleted record.
  virtual Status Restore(const Context& ctx, std::string_view entity, const record::ID& id,
                         std::int64_t expected) = 0;
  // Removes the record for good; a store may refuse it.
  virtual Status HardDelete(const Context& ctx, std::string_view entity, const record::ID& id,
                            std::int64_t expected) = 0;
  // The next value of a named sequence; a rollback undoes it.
  virtual Result<std::int64_t> Next(const Context& ctx, std::string_view sequence) = 0;
  // Runs a writing statement with positional arguments and gives the count
  // it reports. A failing Exec leaves the transaction failed: later writes
  // return the same error and it cannot commit.
  virtual Result<std::int64_t> Exec(const Context& ctx, std::string_view name,
                                    const std::vector<value::Value>& args) = 0;
};

// A transaction, active from Begin until Commit or Rollback. Reads see the
// transaction's own writes. Every call on an ended transaction fails, except
// Rollback, which then changes nothing.
//
// Commit and Rollback take no context: once asked for, they run to the end
// whatever became of the request that began the transaction.
class Tx : public Writer {
 public:
  // Makes the writes durable. A failed commit is reported like any other
  // failure, and the transaction is over.
  virtual Status Commit() = 0;
  // Callers ignore its error.
  virtual Status Rollback() = 0;
};

class Backup {
 public:
  virtual ~Backup() = default;

  // Writes a consistent copy of the database to `path`.
  virtual Status Create(const Context& ctx, const std::string& path) = 0;
  // Checks such a copy and, on success, records the time.
  virtual Status Verify(const Context& ctx, const std::string& path) = 0;
  // The time of the last successful verification; the zero instant when
  // there was none.
  virtual Result<Instant> LastVerified(const Context& ctx) = 0;
};

class Inspector {
 public:
  virtual ~Inspector() = default;

  // Every difference between the physical storage and `dictionary`; empty
  // when all is well.
  virtual Result<std::vector<Error>> Check(const Context& ctx,
                                           const dict::Dictionary& dictionary) = 0;
  virtual Result<std::vector<store::Column>> Columns(const Context& ctx,
                                                     std::string_view table) = 0;
  virtual Result<std::vector<std::string>> Tables(const Context& ctx) = 0;
};

class Migrator {
 public:
  virtual ~Migrator() = default;

  // The number of the last migration applied; 0 for none.
  virtual Result<std::int64_t> Current(const Context& ctx) = 0;
  // Applies, in order, the migrations above the current version. A database
  // serves transactions only after Apply has succeeded once since it was
  // opened, also with an empty list. A store that supports no migrations
  // refuses a non-empty list with ErrReadOnly.
  virtual Status Apply(const Context& ctx, std::span<const Migration> migrations) = 0;
};

// An open database, shared by all tasks. The start-up opens it with
// Driver::Open, asks Current, applies every declared migration, asks
// Current again, then checks the storage against the dictionary.
class DB {
 public:
  virtual ~DB() = default;

  virtual store::Backup& Backup() = 0;
  // A store that runs one transaction at a time either makes a second Begin
  // wait until the first ends (a cancelled or expired context ends the wait
  // with the context's error) or refuses it with ErrMaintenance.
  virtual Result<std::unique_ptr<Tx>> Begin(const Context& ctx, TxMode mode,
                                            const Stamp& stamp) = 0;
  // Afterwards every call fails.
  virtual Status Close() = 0;
  virtual store::Inspector& Inspector() = 0;
  virtual store::Migrator& Migrator() = 0;
};

class Driver {
 public:
  virtual ~Driver() = default;

  // The key into the SQL maps of statements and migrations.
  virtual std::string Name() const = 0;
  // Opens a database for a validated dictionary and the full list of named
  // statements. Every entity is bound to its storage and every statement is
  // checked (ValidateResults, and the driver must be able to run it); any
  // failure fails the open.
  virtual Result<std::unique_ptr<DB>> Open(const Context& ctx, const Config& config,
                                           const dict::Dictionary& dictionary,
                                           std::span<const Statement> statements) = 0;
};

}  // namespace tessaly::store

#endif  // TESSALY_STORE_STORE_H_
