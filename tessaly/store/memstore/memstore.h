// An in-memory store: a complete driver of the storage contracts that keeps
// every table in memory, for testing the engine and the application without
// the legacy tables. It is faithful, not a mock: search keys are ordered by
// the key codec, filters, cursors, the examination budget, deletion scopes,
// versions, sequences that roll back, named statements, read snapshots and
// every optional capability behave as the contracts say.
//
// The store runs one transaction at a time, read or write. A second Begin
// waits until the first ends (or, with Options::wait off, is refused with
// ErrMaintenance); a cancelled or expired context ends the wait. A write
// transaction works on its own copy of the tables it changes, so a rollback
// is dropping that copy and a commit is publishing it.
//
// Identities: an entity whose key is one integer field gets its identity
// from the store, the append ordinal of the row (1, 2, 3 ... per entity,
// never reused); any other key is taken from the values the caller inserts.
// The record-order field, if the entity declares one, always holds the
// append ordinal. Neither may be changed by Update.
//
// Named statements are answered by native functions registered by name in
// the options; the SQL texts are never read. Migrations run their Up step
// and ignore their SQL.
//
// Threads: the driver and the database may be used from any thread; a
// transaction and its rows belong to the task that began it.
#ifndef TESSALY_STORE_MEMSTORE_MEMSTORE_H_
#define TESSALY_STORE_MEMSTORE_MEMSTORE_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/base/time.h"
#include "tessaly/store/keycodec/keycodec.h"
#include "tessaly/store/store.h"
#include "tessaly/value/value.h"

namespace tessaly::store::memstore {

// The driver's name, the key of its SQL texts.
inline constexpr std::string_view DriverName = "memstore";

// An operation the store does not offer: an unknown condition operator, a
// text operator on another kind, a change of a store-assigned field.
inline constexpr ErrorKind ErrUnsupported{"memstore: unsupported operation"};

// A reading statement: the rows it gives, each one value per declared result
// column.
using QueryFunc = std::function<Result<std::vector<std::vector<value::Value>>>(
    const Context& ctx, Reader& reader, const std::vector<value::Value>& args)>;
// A writing statement: the count it reports.
using ExecFunc = std::function<Result<std::int64_t>(const Context& ctx, Writer& writer,
                                                    const std::vector<value::Value>& args)>;

struct Options {
  // The native functions by statement name. Open refuses a statement
  // without one of its form (a query for a reading statement, an exec for a
  // writing one).
  std::map<std::string, QueryFunc> queries{};
  std::map<std::string, ExecFunc> execs{};
  // The named sequences and the value each holds when the database opens;
  // Next gives one more.
  std::map<std::string, std::int64_t> sequences{};
  // A second Begin waits for the active transaction to end; when false it
  // is refused with ErrMaintenance.
  bool wait = true;
  // Behave as a store shared between processes: reservations are needed,
  // edit locks are kept, and every write reserves its record.
  bool shared = false;
  // The store must be served to one signed-in session at a time.
  bool dedicated_session = false;
  // Passed to the key codec when a database binds its keys.
  std::vector<std::shared_ptr<const keycodec::Normalizer>> normalizers{};
  // Gives the time of backup verifications and the stamp of migrations;
  // the system clock when null. Not owned.
  const Clock* clock = nullptr;
};

// The driver: Driver, NormalizedDriver and StatementSupporter.
std::unique_ptr<Driver> NewDriver(Options options);

// Faults that a database of this store injects on request, found on a DB
// with dynamic_cast. Each fault is used up as it fires.
class FaultInjector {
 public:
  virtual ~FaultInjector() = default;

  // The next `n` commits of write transactions fail with ErrRetry, losing
  // their writes, as if the store had lost a race each time.
  virtual void FailWithRetry(int n) = 0;
  // The next commit of a write transaction fails with `err`, losing its
  // writes.
  virtual void FailCommit(Error err) = 0;
  // The next rollback of an active transaction returns `err`; the
  // transaction is rolled back and over all the same.
  virtual void FailRollback(Error err) = 0;
};

}  // namespace tessaly::store::memstore

#endif  // TESSALY_STORE_MEMSTORE_MEMSTORE_H_
