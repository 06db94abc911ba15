// Tables: the storage interface that application code is given. It offers
// every Writer operation as a single call that runs in a transaction of its
// own, plus Snapshot and Transaction for code that wants several reads or
// writes in one transaction.
//
// It comes in two forms. Over a database (NewTables), each call begins and
// commits or rolls back its own transaction, stamped afresh by the stamp
// function; two calls are two transactions. Joined to a writer that already
// runs in a transaction (JoinTables), every call works in that transaction
// and nothing is committed or rolled back by the facade. Errors of the store
// and of the caller's functions pass through unchanged.
//
// The functions given to Snapshot and Transaction see the transaction
// through a view that offers only the Reader or Writer operations: they can
// neither end it nor find any capability of capabilities.h on it.
//
// Threads: the database form holds nothing but its database and stamp
// function and may be used by several tasks at once. Because a store may
// run one transaction at a time, a call of the database form made while the
// same task is inside a transaction of that database would wait for itself.
// The facade detects this through the context: the functions it calls get a
// context marked with WithOpenTransaction, and any call of the database form
// under a context so marked for its database fails at once with
// ErrNestedTransaction. Whoever else runs code inside a transaction (the
// unit of work of a durable operation) marks its context the same way. A
// task holding open Rows from Query must likewise make no other call before
// closing them; that the context cannot show. The joined form has no such
// limit, as all its calls share one transaction.
#ifndef TESSALY_STORE_TABLES_H_
#define TESSALY_STORE_TABLES_H_

#include <functional>
#include <memory>

#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/store/store.h"

namespace tessaly::store {

// A call of the database form made inside a transaction of the same
// database in the same task; nothing was done.
inline constexpr ErrorKind ErrNestedTransaction{
    "store: transaction already open on this database in this task"};

using ReadFunc = std::function<Status(const Context& ctx, Reader& reader)>;
using WriteFunc = std::function<Status(const Context& ctx, Writer& writer)>;
// Gives the stamp of each new transaction; called afresh for every one.
using StampFunc = std::function<Stamp()>;

// The ten Writer operations, each in its own transaction in the database
// form, plus Snapshot and Transaction.
class Tables : public Writer {
 public:
  // Database form: runs `fn` in one read snapshot, rolled back on every way
  // out, and gives its error. Joined form: calls `fn` at once with a read
  // view of the joined writer, so it sees the unit's own writes.
  virtual Status Snapshot(const Context& ctx, const ReadFunc& fn) = 0;
  // Database form: runs `fn` in one write transaction; a failure of `fn`
  // rolls back and is returned, success commits and gives the commit's
  // error. Joined form: calls `fn` at once with a write view of the joined
  // writer; nothing is committed or rolled back.
  virtual Status Transaction(const Context& ctx, const WriteFunc& fn) = 0;
};

// The database form. `db` is not owned and must outlive the facade; without
// a database every call fails with ErrUnknown. Query gives rows that own
// their read snapshot: it stays open until the rows are closed or Next has
// given false.
std::unique_ptr<Tables> NewTables(DB* db, StampFunc stamp);

// The joined form over `writer`, which must outlive the facade.
std::unique_ptr<Tables> JoinTables(Writer& writer);

// A context that says the task is inside a transaction of `db`.
Context WithOpenTransaction(const Context& ctx, const DB& db);
// Whether `ctx` says so.
bool HasOpenTransaction(const Context& ctx, const DB& db);

}  // namespace tessaly::store

#endif  // TESSALY_STORE_TABLES_H_
