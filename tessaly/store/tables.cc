/*
 * Runs store operations either in short transactions of their own or in one that a caller already
 * holds. In the first form the single calls go through Snapshot or Transaction, except Query,
 * which keeps its transaction alive inside the rows it returns. All three open theirs through the
 * private begin, which checks the context before it touches the database. That check relies on a
 * list of database addresses carried in the context, extended before a callback or query runs. The
 * second form forwards to the joined writer and wraps it in views.
 */
#include "tessaly/store/tables.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "tessaly/store/forwarding.h"

namespace tessaly::store {
namespace {

// The databases whose transactions a context says are open in its task.
struct openTransactions {
  // Entries are compared by address, so a database must stay at the same address while a context
  // naming it is in use.
  std::vector<const DB*> dbs;
};

// Offers exactly the Reader operations of the reader it wraps.
using readView = ForwardingReader<Reader>;

// Offers exactly the Writer operations of the writer it wraps.
using writeView = ForwardingWriter<Writer>;

// The rows of a Query of the database form: they own the read snapshot they
// came from and end it when they end.
class tableRows : public Rows {
 public:
  tableRows(std::unique_ptr<Tx> tx, std::unique_ptr<Rows> rows)
      : tx_(std::move(tx)), rows_(std::move(rows)) {}
  // Rows dropped half read still end their snapshot here. A failure at this point has nobody to go
  // to, so callers who care about it must call Close themselves.
  ~tableRows() override { (void)Close(); }

  bool Next() override {
    if (ended_) return false;
    if (rows_->Next()) return true;
    // The error is taken before Close, while the inner rows are still open, so that both Err and
    // Close can report it afterwards.
    if (Status err = rows_->Err(); !err) err_ = err.error();
    (void)Close();
    return false;
  }

  std::vector<value::Value> Values() const override { return rows_->Values(); }

  Status Err() const override {
    // The recorded error wins, so the answer after the end doesn't depend on what closed inner
    // rows still report.
    if (err_) return std::unexpected(*err_);
    return rows_->Err();
  }

  Status Close() override {
    if (ended_) return closed_;
    // Set before the work, so that the destructor or a second Close neither closes the inner rows
    // nor rolls back again, even if this attempt fails.
    ended_ = true;
    std::vector<Error> errors;
    if (err_) errors.push_back(*err_);
    // The rows close before their transaction rolls back, as they read from it. A failure in one
    // step doesn't skip the next; for example, a failed close and a failed rollback both end up in
    // the joined result.
    if (Status closed = rows_->Close(); !closed) errors.push_back(closed.error());
    if (Status rolled_back = tx_->Rollback(); !rolled_back) errors.push_back(rolled_back.error());
    closed_ = Join(std::move(errors));
    return closed_;
  }

 private:
  // Declared before rows_, so it is destroyed after it: the rows never outlive their transaction.
  std::unique_ptr<Tx> tx_;
  std::unique_ptr<Rows> rows_;
  bool ended_ = false;
  // The first error that ended the rows, recorded by Next.
  std::optional<Error> err_;
  // The result of the first Close, given again by every later one.
  Status closed_;
};

// The database form: every call in a transaction of its own.
class tables : public Tables {
 public:
  tables(DB* db, StampFunc stamp) : db_(db), stamp_(std::move(stamp)) {}

  Status Snapshot(const Context& ctx, const ReadFunc& fn) override {
    TY_ASSIGN_OR_RETURN(std::unique_ptr<Tx> tx, begin(ctx, TxMode::ReadSnapshot));
    readView view(*tx);
    // The callback gets the marked context, not `ctx`, so a call it makes back into this facade is
    // refused by begin. The rollback that follows has its result dropped, leaving the callback's
    // own status as the answer.
    Status result = fn(WithOpenTransaction(ctx, *db_), view);
    (void)tx->Rollback();
    return result;
  }

  Status Transaction(const Context& ctx, const WriteFunc& fn) override {
    TY_ASSIGN_OR_RETURN(std::unique_ptr<Tx> tx, begin(ctx, TxMode::Write));
    writeView view(*tx);
    Status result = fn(WithOpenTransaction(ctx, *db_), view);
    // Commit is tried only if the callback succeeded, and its status then replaces the callback's.
    // The rollback below runs on both paths and can't change `result`.
    if (result) result = tx->Commit();
    (void)tx->Rollback();
    return result;
  }

  Result<record::Record> Get(const Context& ctx, std::string_view entity,
                             const record::ID& id) override {
    record::Record found;
    // The value leaves the callback through a captured local, since a ReadFunc returns only a
    // Status. Select does the same, as do the writes that give a value.
    TY_TRY(Snapshot(ctx, [&](const Context& inner, Reader& reader) -> Status {
      TY_ASSIGN_OR_RETURN(found, reader.Get(inner, entity, id));
      return {};
    }));
    return found;
  }

  Result<Page> Select(const Context& ctx, const store::Select& select) override {
    Page page;
    TY_TRY(Snapshot(ctx, [&](const Context& inner, Reader& reader) -> Status {
      TY_ASSIGN_OR_RETURN(page, reader.Select(inner, select));
      return {};
    }));
    return page;
  }

  Result<std::unique_ptr<Rows>> Query(const Context& ctx, std::string_view name,
                                      const std::vector<value::Value>& args) override {
    TY_ASSIGN_OR_RETURN(std::unique_ptr<Tx> tx, begin(ctx, TxMode::ReadSnapshot));
    // Query can't go through Snapshot, which would roll back before the caller had read a row. It
    // begins the transaction itself and hands it to the rows, or rolls back at once if the query
    // fails.
    Result<std::unique_ptr<Rows>> rows = tx->Query(WithOpenTransaction(ctx, *db_), name, args);
    if (!rows) {
      (void)tx->Rollback();
      return std::unexpected(rows.error());
    }
    return std::make_unique<tableRows>(std::move(tx), std::move(*rows));
  }

  Result<record::ID> Insert(const Context& ctx, std::string_view entity,
                            const record::ValueMap& values) override {
    record::ID id;
    TY_TRY(Transaction(ctx, [&](const Context& inner, Writer& writer) -> Status {
      TY_ASSIGN_OR_RETURN(id, writer.Insert(inner, entity, values));
      return {};
    }));
    // Reached only after the commit succeeded. If it fails, TY_TRY returns the error and the
    // identity already stored in `id` is dropped.
    return id;
  }

  Status Update(const Context& ctx, std::string_view entity, const record::ID& id,
                std::int64_t expected, const record::ValueMap& values) override {
    return Transaction(ctx, [&](const Context& inner, Writer& writer) {
      return writer.Update(inner, entity, id, expected, values);
    });
  }

  Status SoftDelete(const Context& ctx, std::string_view entity, const record::ID& id,
                    std::int64_t expected) override {
    return Transaction(ctx, [&](const Context& inner, Writer& writer) {
      return writer.SoftDelete(inner, entity, id, expected);
    });
  }

  Status Restore(const Context& ctx, std::string_view entity, const record::ID& id,
                 std::int64_t expected) override {
    return Transaction(ctx, [&](const Context& inner, Writer& writer) {
      return writer.Restore(inner, entity, id, expected);
    });
  }

  Status HardDelete(const Context& ctx, std::string_view entity, const record::ID& id,
                    std::int64_t expected) override {
    return Transaction(ctx, [&](const Context& inner, Writer& writer) {
      return writer.HardDelete(inner, entity, id, expected);
    });
  }

  Result<std::int64_t> Next(const Context& ctx, std::string_view sequence) override {
    std::int64_t number = 0;
    TY_TRY(Transaction(ctx, [&](const Context& inner, Writer& writer) -> Status {
      TY_ASSIGN_OR_RETURN(number, writer.Next(inner, sequence));
      return {};
    }));
    return number;
  }

  Result<std::int64_t> Exec(const Context& ctx, std::string_view name,
                            const std::vector<value::Value>& args) override {
    std::int64_t count = 0;
    TY_TRY(Transaction(ctx, [&](const Context& inner, Writer& writer) -> Status {
      TY_ASSIGN_OR_RETURN(count, writer.Exec(inner, name, args));
      return {};
    }));
    return count;
  }

 private:
  // Begins a transaction stamped afresh. A call from inside a transaction of
  // the same database in this task is refused before it can wait for itself.
  Result<std::unique_ptr<Tx>> begin(const Context& ctx, TxMode mode) {
    // Must come first, because the next check dereferences db_.
    if (db_ == nullptr) return std::unexpected(Errorf("{}: tables without a database", ErrUnknown));
    if (HasOpenTransaction(ctx, *db_)) return std::unexpected(Error(ErrNestedTransaction));
    // The stamp is drawn after both refusals, so a refused call uses none up. With an empty stamp
    // function the transaction gets a default Stamp.
    return db_->Begin(ctx, mode, stamp_ ? stamp_() : Stamp{});
  }

  DB* db_;
  StampFunc stamp_;
};

// The joined form: every call works in the joined writer's transaction.
class unitTables : public ForwardingWriter<Tables> {
 public:
  using ForwardingWriter<Tables>::ForwardingWriter;

  Status Snapshot(const Context& ctx, const ReadFunc& fn) override {
    // target_ is the joined writer kept by the base class. The context is passed on as it came,
    // with no mark added, because no transaction is opened here.
    readView view(target_);
    return fn(ctx, view);
  }

  Status Transaction(const Context& ctx, const WriteFunc& fn) override {
    writeView view(target_);
    return fn(ctx, view);
  }
};

}  // namespace

std::unique_ptr<Tables> NewTables(DB* db, StampFunc stamp) {
  return std::make_unique<tables>(db, std::move(stamp));
}

std::unique_ptr<Tables> JoinTables(Writer& writer) { return std::make_unique<unitTables>(writer); }

Context WithOpenTransaction(const Context& ctx, const DB& db) {
  openTransactions open;
  // The outer list is copied and extended, not replaced, so that marks for different databases add
  // up: marking A and then B leaves both found. The outer context keeps its own shorter list.
  if (const openTransactions* outer = ctx.Value<openTransactions>()) open = *outer;
  open.dbs.push_back(&db);
  return WithValue(ctx, std::move(open));
}

bool HasOpenTransaction(const Context& ctx, const DB& db) {
  const openTransactions* open = ctx.Value<openTransactions>();
  return open != nullptr && std::ranges::find(open->dbs, &db) != open->dbs.end();
}

}  // namespace tessaly::store
