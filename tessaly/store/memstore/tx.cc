// Transactions: reads and writes on a private copy of the state, sequences,
// named statements and the transaction capabilities.
#include <fmt/ranges.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <set>
#include <utility>

#include "tessaly/record/conflict.h"
#include "tessaly/store/filter.h"
#include "tessaly/store/memstore/internal.h"

namespace tessaly::store::memstore {
namespace {

// The upper limit for sequences as well as for record versions; both are compared with it before
// they are incremented.
constexpr std::int64_t maxVersion = std::numeric_limits<std::int64_t>::max();

// How long a waiting Begin sleeps before it looks at its context again: a
// context gives no notice of its cancellation.
constexpr auto pollInterval = std::chrono::milliseconds(5);

Error endedError() { return Error::New("memstore: the transaction has ended"); }

// A query's rows, readable until closed or until their transaction ends.
class memRows : public Rows {
 public:
  // Shares the flag of the transaction instead of pointing to the transaction, so the rows can
  // still be asked for after that object is destroyed.
  memRows(std::vector<std::vector<value::Value>> rows, std::shared_ptr<const bool> tx_ended)
      : rows_(std::move(rows)), tx_ended_(std::move(tx_ended)) {}

  bool Next() override {
    // Closed is tested before ended, so rows closed in time give no error when they are advanced
    // after the transaction has ended.
    if (closed_) return false;
    if (*tx_ended_) {
      err_ = Error::New("memstore: rows read after their transaction ended");
      return false;
    }
    // Reaching the end leaves current_ alone, so Values keeps giving the last row after Next has
    // returned false.
    if (next_ >= rows_.size()) return false;
    current_ = next_++;
    return true;
  }

  std::vector<value::Value> Values() const override {
    // Before the first successful Next there is no current row, and the list is empty.
    if (!current_) return {};
    return rows_[*current_];
  }

  Status Err() const override {
    if (err_) return std::unexpected(*err_);
    return {};
  }

  Status Close() override {
    closed_ = true;
    return {};
  }

 private:
  std::vector<std::vector<value::Value>> rows_;
  std::shared_ptr<const bool> tx_ended_;
  std::size_t next_ = 0;
  std::optional<std::size_t> current_;
  bool closed_ = false;
  std::optional<Error> err_;
};

// A value as the field stores it: of the field's kind, a decimal at the
// field's scale.
Result<value::Value> storedValue(const dict::Field& field, const std::string& entity,
                                 const value::Value& v) {
  // The kind is compared for nulls too, so a null must carry the field's type to be stored.
  if (v.Kind() != field.type) {
    return std::unexpected(Errorf("{}: {}.{} stores {}, have {}", value::ErrKind, entity,
                                  field.name, field.type.String(), v.Kind().String()));
  }
  if (field.type != value::Decimal) return v;
  if (v.IsNull()) return value::Null(value::Decimal);
  // Decimals go through their text form to be parsed at the field's scale, so rows of one field do
  // not mix scales.
  return value::ParseDecimal(v.String(), field.scale);
}

// A declared result row: one value per column, each of the column's kind,
// decimals at the column's scale.
Result<std::vector<value::Value>> resultRow(const Statement& statement,
                                            std::vector<value::Value> row) {
  // The count is checked first because the loop below indexes statement.Results by the position in
  // the row.
  if (row.size() != statement.Results.size()) {
    return std::unexpected(Errorf("memstore: statement {} gave {} values for {} columns",
                                  statement.Name, row.size(), statement.Results.size()));
  }
  for (std::size_t i = 0; i < row.size(); ++i) {
    const ResultColumn& column = statement.Results[i];
    // Positions in the error text start at 1, so the value at index 0 is reported as result 1.
    if (row[i].Kind() != column.Type) {
      return std::unexpected(Errorf("{}: statement {} result {} is {}, have {}", value::ErrKind,
                                    statement.Name, i + 1, column.Type.String(),
                                    row[i].Kind().String()));
    }
    if (column.Type == value::Decimal && !row[i].IsNull()) {
      TY_ASSIGN_OR_RETURN(row[i], value::ParseDecimal(row[i].String(), column.Scale));
    }
  }
  return row;
}

// Ties an operation to the actor in the transaction's stamp, so that a transaction cannot claim,
// complete or log an operation under another principal.
Status checkKey(const OperationKey& key, const Stamp& stamp) {
  if (key.Principal != stamp.Actor) {
    return std::unexpected(Errorf("{}: operation of {} in a transaction of {}", ErrUnknown,
                                  key.Principal, stamp.Actor));
  }
  if (key.Command.empty() || key.ID.empty()) {
    return std::unexpected(Errorf("{}: operation key without command or identifier", ErrUnknown));
  }
  return {};
}

// Tells an absent value from an empty one: an empty payload is accepted, and only a missing one is
// refused.
Status present(const std::optional<std::string_view>& bytes, std::string_view what) {
  if (!bytes) return std::unexpected(Errorf("{}: no {}", ErrUnknown, what));
  return {};
}

// Works on its own State, taken from the committed one at the beginning. Reads go through live,
// writes through writable, and tables are copied on their first write by mutableTable. Commit
// publishes the whole State at once, while Rollback drops it. Either one ends the transaction and
// frees the store's single active slot, after which live refuses further calls.
class memTx : public Tx,
              public EffectsTx,
              public OperationLockTx,
              public RecordReserver,
              public ReservationNeeder,
              public RecordMatcher,
              public RelatedReader,
              public FileStatusReader {
 public:
  memTx(std::shared_ptr<Core> core, TxMode mode, Stamp stamp, std::string owner, State state)
      : core_(std::move(core)),
        mode_(mode),
        stamp_(std::move(stamp)),
        owner_(std::move(owner)),
        state_(std::move(state)) {}

  // A transaction dropped without Commit is rolled back here, which frees the slot for the next
  // one. After Commit this does nothing. The status is discarded because a destructor cannot
  // return it.
  ~memTx() override { (void)Rollback(); }

  // ---- Reader ----

  Result<record::Record> Get(const Context& ctx, std::string_view entity,
                             const record::ID& id) override {
    TY_TRY(live(ctx));
    TY_ASSIGN_OR_RETURN(const Binding* binding, core_->Bind(entity));
    TY_TRY(CheckID(*binding, id));
    // No deleted scope is applied, so a soft-deleted row is returned as well, with its DeletedAt
    // set.
    const record::Record* row = find(*binding, id);
    if (row == nullptr) return std::unexpected(notFound(entity, id));
    return *row;
  }

  Result<std::unique_ptr<Rows>> Query(const Context& ctx, std::string_view name,
                                      const std::vector<value::Value>& args) override {
    TY_TRY(live(ctx));
    auto statement = core_->statements.find(name);
    // A statement that writes is reported as unknown here, just as Exec reports one that only
    // reads.
    if (statement == core_->statements.end() || statement->second.Writes) {
      return std::unexpected(Errorf("{}: query {}", ErrUnknown, name));
    }
    // The lookup is dereferenced without a test, so a function must be registered for every
    // declared statement that reads.
    const QueryFunc& native = core_->options.queries.find(statement->second.Name)->second;
    // The function receives this transaction, so what it reads includes the transaction's own
    // uncommitted writes.
    TY_ASSIGN_OR_RETURN(std::vector<std::vector<value::Value>> rows, native(ctx, *this, args));
    for (std::vector<value::Value>& row : rows) {
      // All rows are checked and brought to scale before any is handed out, so a wrong row fails
      // the query and not a later Next.
      TY_ASSIGN_OR_RETURN(row, resultRow(statement->second, std::move(row)));
    }
    return std::make_unique<memRows>(std::move(rows), ended_);
  }

  Result<Page> Select(const Context& ctx, const store::Select& select) override {
    TY_TRY(live(ctx));
    // The null becomes an empty function, which the counter takes as no link restriction.
    return SelectPage(*core_, state_, select, nullptr);
  }

  // ---- Writer ----

  Result<record::ID> Insert(const Context& ctx, std::string_view entity,
                            const record::ValueMap& values) override {
    TY_TRY(writable(ctx));
    TY_ASSIGN_OR_RETURN(const Binding* binding, core_->Bind(entity));
    const dict::Entity& definition = *binding->entity;
    record::ValueMap stored;
    // Every stored field gets an entry, null of its own type, so that fields the caller leaves out
    // are present in the row.
    for (const dict::Field& field : definition.fields) {
      if (field.Stored()) stored[field.name] = value::Null(field.type);
    }
    for (const auto& [name, v] : values) {
      TY_ASSIGN_OR_RETURN(const dict::Field* field, storedField(*binding, name));
      TY_ASSIGN_OR_RETURN(stored[name], storedValue(*field, definition.name, v));
    }
    // Taken for reading only. The table is not copied until all checks have passed.
    const Table& table = *state_.tables.find(definition.name)->second;
    // Counts rows ever appended, not rows present: after three inserts and a hard delete of one,
    // the next ordinal is 4.
    std::int64_t ordinal = table.appended + 1;
    if (!definition.record_order.empty()) {
      // Written after the caller's values, so it replaces a value supplied for this field.
      stored[definition.record_order] = value::NewInteger(ordinal);
    }
    if (binding->assigns_identity) stored[definition.key.front()] = value::NewInteger(ordinal);
    record::ID id;
    // The identity is built only now because its first field may have just been assigned. The
    // parts follow the sequence of the declared key.
    for (const std::string& key : definition.key) id.push_back(stored[key]);
    if (Status shape = CheckID(*binding, id); !shape) {
      return std::unexpected(
          Errorf("{}: {} needs non-null key fields", shape.error(), definition.name));
    }
    // Soft-deleted rows remain in the table, so their identities count as taken.
    if (table.rows.contains(id)) {
      return std::unexpected(Errorf("{}: identity of {} exists", ErrUnique, definition.name));
    }
    record::Record row{.Entity = definition.name,
                       .ID = id,
                       .Version = 1,
                       .Values = std::move(stored),
                       .UpdatedBy = stamp_.Actor,
                       .UpdatedAt = stamp_.Now};
    // Comes before any change, so a refused insert neither copies the table nor uses up the
    // ordinal.
    TY_TRY(checkUnique(*binding, row));
    Table& changed = mutableTable(definition.name);
    // The ordinal is recorded together with its row, so a rollback discards both.
    changed.appended = ordinal;
    changed.rows.emplace(id, std::move(row));
    return id;
  }

  Status Update(const Context& ctx, std::string_view entity, const record::ID& id,
                std::int64_t expected, const record::ValueMap& values) override {
    TY_TRY(writable(ctx));
    TY_ASSIGN_OR_RETURN(const Binding* binding, core_->Bind(entity));
    // This is a copy, so an error on a later field leaves the stored row untouched. Fields not
    // named in values keep what they had.
    TY_ASSIGN_OR_RETURN(record::Record row, forChange(*binding, id, expected));
    for (const auto& [name, v] : values) {
      TY_ASSIGN_OR_RETURN(const dict::Field* field, storedField(*binding, name));
      TY_ASSIGN_OR_RETURN(value::Value stored, storedValue(*field, binding->entity->name, v));
      // Writing back the value already held is allowed, so a caller may submit a whole row: a key
      // of 7 may be sent as 7 but not as 8. Changing it would part the row from the identity it is
      // stored under, or from its place in the record order.
      if (assigned(*binding, name) && !stored.Equal((*row.Values)[name])) {
        return std::unexpected(
            Errorf("{}: {}.{} is kept by the store", ErrUnsupported, entity, name));
      }
      (*row.Values)[name] = std::move(stored);
    }
    // Checked on the finished copy, since a unique key may span several of the changed fields.
    TY_TRY(checkUnique(*binding, row));
    return store(std::move(row));
  }

  Status SoftDelete(const Context& ctx, std::string_view entity, const record::ID& id,
                    std::int64_t expected) override {
    return markDeleted(ctx, entity, id, expected, true);
  }

  Status Restore(const Context& ctx, std::string_view entity, const record::ID& id,
                 std::int64_t expected) override {
    return markDeleted(ctx, entity, id, expected, false);
  }

  Status HardDelete(const Context& ctx, std::string_view entity, const record::ID& id,
                    std::int64_t expected) override {
    TY_TRY(writable(ctx));
    TY_ASSIGN_OR_RETURN(const Binding* binding, core_->Bind(entity));
    // Uses found and not forChange: a deletion needs no next version, so a row at the highest
    // version can still be removed.
    TY_TRY(found(*binding, id, expected));
    // Only the row goes; the table's appended count stays, so a later insert does not receive its
    // ordinal again.
    mutableTable(binding->entity->name).rows.erase(id);
    return {};
  }

  Result<std::int64_t> Next(const Context& ctx, std::string_view sequence) override {
    TY_TRY(writable(ctx));
    auto it = state_.sequences.find(sequence);
    if (it == state_.sequences.end()) {
      return std::unexpected(Errorf("{}: sequence {}", ErrUnknown, sequence));
    }
    // Tested before the increment because signed overflow is undefined behaviour.
    if (it->second == maxVersion) {
      return std::unexpected(Errorf("{}: sequence {}", value::ErrOverflow, sequence));
    }
    // Gives the new value, so a sequence standing at 0 yields 1 first. The step is made in the
    // private state, and a rollback takes the number back.
    return ++it->second;
  }

  Result<std::int64_t> Exec(const Context& ctx, std::string_view name,
                            const std::vector<value::Value>& args) override {
    TY_TRY(writable(ctx));
    auto statement = core_->statements.find(name);
    if (statement == core_->statements.end() || !statement->second.Writes) {
      return std::unexpected(Errorf("{}: exec {}", ErrUnknown, name));
    }
    const ExecFunc& native = core_->options.execs.find(statement->second.Name)->second;
    Result<std::int64_t> count = native(ctx, *this, args);
    // Only the first error is kept, and writable and commit repeat it from then on. A statement
    // may have changed some rows before it failed, so its partial work must not be committed. The
    // errors of unknown names above are not recorded and leave the transaction usable.
    if (!count && !failed_) failed_ = count.error();
    return count;
  }

  // ---- Tx ----

  Status Commit() override {
    if (*ended_) return std::unexpected(endedError());
    // commit releases the lock on return, which end needs to take again. The transaction ends
    // whatever the result, so a caller that wants to retry must begin a new one.
    Status result = commit();
    end();
    return result;
  }

  Status Rollback() override {
    // Makes a second call harmless. It also keeps end from running twice, which could clear the
    // active flag while another transaction holds the slot.
    if (*ended_) return {};
    std::optional<Error> fault;
    {
      std::lock_guard lock(core_->mu);
      // The fault is taken out as it is read, so it strikes one rollback only.
      if (core_->faults.rollback) fault = std::exchange(core_->faults.rollback, std::nullopt);
    }
    // Runs even when a fault is reported, so the slot is freed in either case. The block above has
    // closed by now, because end locks the same mutex.
    end();
    if (fault) return std::unexpected(*fault);
    return {};
  }

  // ---- EffectsTx ----

  Result<Claim> ClaimOperation(const Context& ctx, const OperationKey& key,
                               std::string_view fingerprint) override {
    TY_TRY(writable(ctx));
    TY_TRY(checkKey(key, stamp_));
    if (fingerprint.empty()) return std::unexpected(Errorf("{}: empty fingerprint", ErrUnknown));
    auto it = state_.operations.find(key);
    if (it == state_.operations.end()) {
      // A new claim starts open. It must be completed in this transaction, since commit refuses
      // while any claim is open.
      state_.operations.emplace(key, Operation{.fingerprint = std::string(fingerprint)});
      return Claim{};
    }
    // A repeat of a finished operation with the same fingerprint gets the stored result instead of
    // running again. Another fingerprint under the same key is refused, and so is a second claim
    // while the first is still open.
    if (it->second.completed && it->second.fingerprint == fingerprint) {
      return Claim{.Done = true, .Stored = it->second.result};
    }
    return std::unexpected(Errorf("{}: operation {}", ErrOperationReuse, key.ID));
  }

  Status CompleteOperation(const Context& ctx, const OperationKey& key,
                           std::optional<std::string_view> result) override {
    TY_TRY(writable(ctx));
    TY_TRY(checkKey(key, stamp_));
    TY_TRY(present(result, "operation result"));
    auto it = state_.operations.find(key);
    // Completion happens once per claim; a later change of the result goes through
    // ReplaceOperationResult.
    if (it == state_.operations.end() || it->second.completed) {
      return std::unexpected(
          Errorf("{}: no open claim of operation {}", ErrOperationReuse, key.ID));
    }
    it->second.completed = true;
    it->second.result = std::string(*result);
    return {};
  }

  Status ReplaceOperationResult(const Context& ctx, const OperationKey& key,
                                std::string_view result) override {
    TY_TRY(writable(ctx));
    TY_TRY(checkKey(key, stamp_));
    auto it = state_.operations.find(key);
    // Replaces the result of a completed operation only, and leaves its fingerprint as it was, so
    // repeats of the claim still match.
    if (it == state_.operations.end() || !it->second.completed) {
      return std::unexpected(Errorf("{}: no completed operation {}", ErrNotFound, key.ID));
    }
    it->second.result = std::string(result);
    return {};
  }

  Result<std::string> ReadOperation(const Context& ctx, const OperationKey& key) override {
    TY_TRY(live(ctx));
    auto it = state_.operations.find(key);
    // An open claim is reported like a missing one, so a result is not read before it exists.
    // Reading needs no write mode, and the key is not compared with the actor.
    if (it == state_.operations.end() || !it->second.completed) {
      return std::unexpected(Errorf("{}: no completed operation {}", ErrNotFound, key.ID));
    }
    return it->second.result;
  }

  Status AppendAudit(const Context& ctx, const OperationKey& key,
                     std::optional<std::string_view> payload) override {
    TY_TRY(writable(ctx));
    TY_TRY(checkKey(key, stamp_));
    TY_TRY(present(payload, "audit payload"));
    // Entries are appended to the private state and so become visible together with the writes
    // they describe.
    state_.audit.push_back({.key = key, .stamp = stamp_, .payload = std::string(*payload)});
    return {};
  }

  Status EnqueueOutbox(const Context& ctx, const OperationKey& key, std::string_view kind,
                       std::string_view message_key,
                       std::optional<std::string_view> payload) override {
    TY_TRY(writable(ctx));
    TY_TRY(checkKey(key, stamp_));
    if (kind.empty() || message_key.empty()) {
      return std::unexpected(Errorf("{}: outbox message without kind or key", ErrUnknown));
    }
    TY_TRY(present(payload, "outbox payload"));
    for (const OutboxMessage& message : state_.outbox) {
      // A message is identified by operation key, kind and message key together; the same message
      // key under another kind is a separate message.
      if (message.key != key || message.kind != kind || message.message_key != message_key) {
        continue;
      }
      // Enqueuing the same message again succeeds without adding a second entry, while a different
      // payload under the same identity is an error.
      if (message.payload == *payload) return {};
      return std::unexpected(
          Errorf("{}: outbox message {} {}", ErrOperationReuse, kind, message_key));
    }
    state_.outbox.push_back({.key = key,
                             .stamp = stamp_,
                             .kind = std::string(kind),
                             .message_key = std::string(message_key),
                             .payload = std::string(*payload)});
    return {};
  }

  // ---- OperationLockTx ----

  // Write transactions never overlap here, so the transaction that can
  // write holds every operation identity already.
  Status LockOperation(const Context& ctx, const OperationKey&) override { return writable(ctx); }

  // ---- Reservations ----

  Status ReserveRecord(const Context& ctx, std::string_view entity, const record::ID& id) override {
    TY_TRY(live(ctx));
    // A store that is not shared has no other owners to guard against, so the call succeeds
    // without looking at the entity or the identity.
    if (!core_->options.shared) return {};
    TY_TRY(writable(ctx));
    TY_ASSIGN_OR_RETURN(const Binding* binding, core_->Bind(entity));
    TY_TRY(CheckID(*binding, id));
    if (find(*binding, id) == nullptr) return std::unexpected(notFound(entity, id));
    // Nothing is recorded: the call checks that no other owner holds the edit lock at this moment.
    return reserve(*binding, id);
  }

  bool NeedsReservations() const override { return core_->options.shared; }

  // ---- RecordMatcher ----

  Result<bool> Matches(const Context& ctx, std::string_view entity, std::string_view key,
                       const record::ID& id, const Filter& filter) override {
    TY_TRY(live(ctx));
    TY_ASSIGN_OR_RETURN(const Binding* binding, core_->Bind(entity));
    auto order = binding->orders.find(key);
    if (order == binding->orders.end()) {
      return std::unexpected(Errorf("{}: key {}.{}", ErrUnknown, entity, key));
    }
    // The filter is compiled before the row is looked up, so a bad filter is an error even when
    // the record does not exist.
    TY_ASSIGN_OR_RETURN(Matcher matcher, Matcher::Compile(*binding->entity, order->second.parts,
                                                          filter, ErrUnsupported));
    // A malformed identity cannot name a row, so the answer is false and not an error.
    if (!CheckID(*binding, id)) return false;
    const record::Record* row = find(*binding, id);
    if (row == nullptr) return false;
    // No scope is applied, so a soft-deleted row can match.
    return matcher.Matches(*row->Values);
  }

  // ---- RelatedReader ----

  Result<Page> SelectRelated(const Context& ctx, const RelatedSelect& select) override {
    TY_TRY(live(ctx));
    const dict::Relation* relation = nullptr;
    for (const dict::Relation& r : core_->dictionary.relations) {
      if (r.name == select.Relation) {
        relation = &r;
        break;
      }
    }
    // The relation must lead to many rows, end at the selected entity and pair its key lists one
    // to one, because links are compared position by position. Whatever condition fails, the same
    // error names the relation and the entity.
    if (select.Relation.empty() || relation == nullptr || !relation->many ||
        relation->to != select.Select.Entity ||
        relation->from_keys.size() != relation->to_keys.size()) {
      return std::unexpected(
          Errorf("{}: relation {} of {}", ErrUnknown, select.Relation, select.Select.Entity));
    }
    if (static_cast<int>(select.ParentDeleted) > 2) {
      return std::unexpected(Errorf("{}: parent deleted scope {}", ErrUnknown,
                                    static_cast<int>(select.ParentDeleted)));
    }
    TY_ASSIGN_OR_RETURN(const Binding* parent, core_->Bind(relation->from));
    // Holding link values in a set lets parents with equal links share one entry and keeps the
    // test of each child row to a lookup.
    std::set<std::vector<value::Value>, TupleLess> parents;
    for (const auto& [id, row] : state_.tables.find(parent->entity->name)->second->rows) {
      bool deleted = row.DeletedAt.has_value();
      // ActiveAndDeleted meets neither condition, so every parent is kept.
      if ((select.ParentDeleted == DeletedScope::ActiveOnly && deleted) ||
          (select.ParentDeleted == DeletedScope::DeletedOnly && !deleted)) {
        continue;
      }
      // A parent with a null in its link is left out and so has no related rows.
      if (auto link = linkValues(row, relation->from_keys)) parents.insert(std::move(*link));
    }
    // Refers to parents and relation, which live until SelectPage returns. A child with a null
    // link field belongs to no parent.
    auto linked = [&](const record::Record& row) {
      std::optional<std::vector<value::Value>> link = linkValues(row, relation->to_keys);
      return link && parents.contains(*link);
    };
    return SelectPage(*core_, state_, select.Select, linked);
  }

  // ---- FileStatusReader ----

  Result<store::FileStatus> FileStatus(const Context& ctx, std::string_view entity,
                                       std::string_view order, const record::ID& id) override {
    TY_TRY(live(ctx));
    TY_ASSIGN_OR_RETURN(const Binding* binding, core_->Bind(entity));
    const Table& table = *state_.tables.find(binding->entity->name)->second;
    // The count takes in every row of the table, soft-deleted ones too.
    store::FileStatus status{.Count = std::ssize(table.rows)};
    if (!order.empty() && order != binding->entity->record_order) {
      return std::unexpected(Errorf("{}: file order {}.{}", ErrUnknown, entity, order));
    }
    // Without an order or an identity there is no position to find, so the sort is spared and only
    // the count is filled in.
    if (order.empty() || id.empty()) return status;
    TY_TRY(CheckID(*binding, id));
    TY_ASSIGN_OR_RETURN(std::vector<const record::Record*> rows,
                        SortRows(binding->orders.find("")->second, table));
    for (std::size_t i = 0; i < rows.size(); ++i) {
      // Two identities are equal when neither is less than the other. At most one row passes,
      // since the table holds each identity once.
      if (TupleLess{}(*rows[i]->ID, id) || TupleLess{}(id, *rows[i]->ID)) continue;
      // Positions start at 1, so the row at index 0 gets number 1. An identity that is not in the
      // table leaves Number as it was initialised.
      status.Number = static_cast<std::int64_t>(i) + 1;
    }
    return status;
  }

 private:
  Status live(const Context& ctx) const {
    // Asked before the store is consulted, because the private state is emptied once the
    // transaction ends.
    if (*ended_) return std::unexpected(endedError());
    return core_->Usable(ctx);
  }

  // A failed statement fails every later write of the transaction.
  Status writable(const Context& ctx) const {
    TY_TRY(live(ctx));
    // The mode is tested before an earlier failure, so a read transaction answers with the
    // read-only error.
    if (mode_ != TxMode::Write) return std::unexpected(Error(ErrReadOnly));
    if (failed_) return std::unexpected(*failed_);
    return {};
  }

  const record::Record* find(const Binding& binding, const record::ID& id) const {
    // The pointer handed out leads into the table as it is now. After mutableTable copies that
    // table, the pointer no longer shows the row that later reads will find.
    const Table& table = *state_.tables.find(binding.entity->name)->second;
    auto it = table.rows.find(id);
    return it == table.rows.end() ? nullptr : &it->second;
  }

  static Error notFound(std::string_view entity, const record::ID& id) {
    std::vector<std::string> texts;
    for (const value::Value& v : id) texts.push_back(v.String());
    return Errorf("{}: {} {}", ErrNotFound, entity, fmt::join(texts, " "));
  }

  // The field a write names: a stored field of the entity.
  static Result<const dict::Field*> storedField(const Binding& binding, std::string_view name) {
    const dict::Field* field = binding.Field(name);
    if (field == nullptr || !field->Stored()) {
      return std::unexpected(
          Errorf("{}: stored field {}.{}", ErrUnknown, binding.entity->name, name));
    }
    return field;
  }

  // Whether the store keeps the field's value itself.
  static bool assigned(const Binding& binding, std::string_view field) {
    const dict::Entity& entity = *binding.entity;
    // Besides the record order, all key fields count as kept, even where the caller supplied the
    // identity at insert.
    if (field == entity.record_order) return true;
    return std::ranges::find(entity.key, field) != entity.key.end();
  }

  // In a shared store, a write reserves its record: another owner's edit
  // lock refuses it.
  Status reserve(const Binding& binding, const record::ID& id) {
    if (!core_->options.shared) return {};
    std::string holder = core_->EditLockOwner(binding.entity->name, id);
    // An empty holder means that nobody is editing the record. A lock held by the owner this
    // transaction began with does not stand in its way.
    if (!holder.empty() && holder != owner_) {
      return std::unexpected(
          Errorf("{}: {} is held for editing", ErrRecordBusy, binding.entity->name));
    }
    return {};
  }

  // Reads the stored record for a change: it must exist, be free to reserve
  // and carry the expected version.
  Result<const record::Record*> found(const Binding& binding, const record::ID& id,
                                      std::int64_t expected) {
    TY_TRY(CheckID(binding, id));
    const record::Record* row = find(binding, id);
    if (row == nullptr) return std::unexpected(notFound(binding.entity->name, id));
    // The lock is tested before the version, so a record held by someone else is reported as busy
    // even when the expected version is stale too.
    TY_TRY(reserve(binding, id));
    if (row->Version != expected) {
      // The conflict carries who changed the row and when, so a caller can show what overtook the
      // expected version.
      return std::unexpected(MakeError(record::Conflict{.Entity = row->Entity,
                                                        .ID = id,
                                                        .Expected = expected,
                                                        .Found = row->Version,
                                                        .ChangedBy = row->UpdatedBy,
                                                        .ChangedAt = row->UpdatedAt}));
    }
    return row;
  }

  // As found, for a write that moves the version: a copy to change.
  Result<record::Record> forChange(const Binding& binding, const record::ID& id,
                                   std::int64_t expected) {
    TY_ASSIGN_OR_RETURN(const record::Record* row, found(binding, id, expected));
    // store adds 1 to the version, so a row already at the limit has to be refused here.
    if (row->Version == maxVersion) {
      return std::unexpected(
          Errorf("{}: version of {} cannot move", value::ErrOverflow, binding.entity->name));
    }
    return *row;
  }

  // Soft-deletes (`deleted`) or restores a row; a row already in that state
  // is not found.
  Status markDeleted(const Context& ctx, std::string_view entity, const record::ID& id,
                     std::int64_t expected, bool deleted) {
    TY_TRY(writable(ctx));
    TY_ASSIGN_OR_RETURN(const Binding* binding, core_->Bind(entity));
    TY_ASSIGN_OR_RETURN(record::Record row, forChange(*binding, id, expected));
    // Compared only after the version, so a stale caller gets the conflict first. Deleting a
    // deleted row and restoring an active one both end here, without moving the version.
    if (row.DeletedAt.has_value() == deleted) {
      return std::unexpected(
          Errorf("{}: {} is {} already", ErrNotFound, entity, deleted ? "deleted" : "active"));
    }
    // Uses the stamp's time, the same that store writes to UpdatedAt.
    row.DeletedAt = deleted ? std::optional<Instant>(stamp_.Now) : std::nullopt;
    return store(std::move(row));
  }

  // Stores a changed row with the next version and the stamp.
  Status store(record::Record row) {
    // A row found at version 4 is stored as 5, so a second change that still expects 4 runs into
    // the conflict in found.
    row.Version += 1;
    row.UpdatedBy = stamp_.Actor;
    row.UpdatedAt = stamp_.Now;
    // The key needs its own copy, because the row that contains it is moved into the table by the
    // next statement.
    record::ID id = *row.ID;
    mutableTable(row.Entity).rows.insert_or_assign(std::move(id), std::move(row));
    return {};
  }

  // No other row of the table has the row's value of a unique key. Rows with
  // a null part never collide.
  Status checkUnique(const Binding& binding, const record::Record& row) const {
    const Table& table = *state_.tables.find(binding.entity->name)->second;
    for (const std::string& key : binding.unique_keys) {
      const Order& order = binding.orders.find(key)->second;
      // An error in deriving a key fails the write; a null part gives no values, and the key is
      // then skipped.
      TY_ASSIGN_OR_RETURN(std::optional<std::vector<value::Value>> mine, keyValues(order, row));
      if (!mine) continue;
      // Looks at every row, deleted ones included, so a soft-deleted row still occupies its unique
      // value.
      for (const auto& [id, other] : table.rows) {
        // Skips the row's own stored version, which would otherwise collide with its update.
        if (!TupleLess{}(id, *row.ID) && !TupleLess{}(*row.ID, id)) continue;
        TY_ASSIGN_OR_RETURN(std::optional<std::vector<value::Value>> theirs,
                            keyValues(order, other));
        if (theirs && !TupleLess{}(*mine, *theirs) && !TupleLess{}(*theirs, *mine)) {
          return std::unexpected(Errorf("{}: key {}.{}", ErrUnique, binding.entity->name, key));
        }
      }
    }
    return {};
  }

  // The key values of a row's declared parts; none when one is null.
  static Result<std::optional<std::vector<value::Value>>> keyValues(const Order& order,
                                                                    const record::Record& row) {
    std::vector<value::Value> values;
    // Only the first order.declared parts make up the unique key; any parts after them take no
    // part in the comparison.
    for (std::size_t i = 0; i < order.declared; ++i) {
      const keycodec::Part& part = order.parts[i];
      auto it = row.Values->find(part.field);
      if (it == row.Values->end() || it->second.IsNull()) return std::nullopt;
      // Compares values as the key part derives them, not as they are stored, so two different
      // stored values collide when the part maps them to the same key.
      TY_ASSIGN_OR_RETURN(value::Value key, part.Value(it->second));
      values.push_back(std::move(key));
    }
    return values;
  }

  // The row's values of the link fields; none when one is null.
  static std::optional<std::vector<value::Value>> linkValues(
      const record::Record& row, const std::vector<std::string>& fields) {
    std::vector<value::Value> values;
    for (const std::string& field : fields) {
      auto it = row.Values->find(field);
      // A missing field is treated like a null one, and a single such field voids the whole link.
      if (it == row.Values->end() || it->second.IsNull()) return std::nullopt;
      values.push_back(it->second);
    }
    return values;
  }

  // The transaction's own copy of a table, made when it first writes it.
  Table& mutableTable(const std::string& entity) {
    // Creates an empty entry for a table not yet written, which the test below recognises. Later
    // writes to the same table reuse the copy.
    std::shared_ptr<Table>& mine = owned_[entity];
    if (!mine) {
      auto it = state_.tables.find(entity);
      // The copy keeps the writes away from the committed state, which shares the original table
      // until now.
      mine = std::make_shared<Table>(*it->second);
      // The private state must point to the copy, or the transaction would not read its own writes
      // and commit would publish the old table.
      it->second = mine;
    }
    return *mine;
  }

  Status commit() {
    std::lock_guard lock(core_->mu);
    if (core_->closed) return std::unexpected(ClosedError());
    // A read transaction has nothing to publish, so the checks below do not apply to it.
    if (mode_ != TxMode::Write) return {};
    if (failed_) return std::unexpected(*failed_);
    // An open claim would be published without a result, and later claims under that key would be
    // refused for good.
    for (const auto& [key, operation] : state_.operations) {
      if (!operation.completed) {
        return std::unexpected(
            Errorf("memstore: commit with the claim of operation {} open", key.ID));
      }
    }
    // Each injected retry fails one commit: with retries at 2, two commits fail and the third
    // passes this point. These come before the commit fault, which is likewise used up once.
    if (core_->faults.retries > 0) {
      --core_->faults.retries;
      return std::unexpected(Errorf("{}: injected", ErrRetry));
    }
    if (core_->faults.commit) return std::unexpected(*std::exchange(core_->faults.commit, {}));
    // Replaces the pointer in one step under the lock, after every check has passed, so a failed
    // commit leaves the committed state as it was.
    core_->committed = std::make_shared<const State>(std::move(state_));
    return {};
  }

  // Ends the transaction and lets the next one begin.
  void end() {
    *ended_ = true;
    // Drops the private state before the slot is freed, and outside the lock, so that releasing
    // large tables does not hold up others.
    state_ = State{};
    owned_.clear();
    std::lock_guard lock(core_->mu);
    // Cleared last and under the lock that BeginTx holds while it tests the flag, so a waiter
    // cannot miss the change.
    core_->active = false;
    core_->idle.notify_all();
  }

  std::shared_ptr<Core> core_;
  const TxMode mode_;
  const Stamp stamp_;
  // The edit owner of the context the transaction began with.
  const std::string owner_;
  // The transaction's own view of everything.
  State state_;
  // The tables of state_ that this transaction copied to write them.
  std::map<std::string, std::shared_ptr<Table>, std::less<>> owned_;
  // The first error of a failed statement.
  std::optional<Error> failed_;
  // Shared with the rows that Query hands out, which learn from it that they may no longer be
  // read.
  std::shared_ptr<bool> ended_ = std::make_shared<bool>(false);
};

}  // namespace

// Admits one transaction at a time, read transactions included, and starts it on the latest
// committed state. With maintenance set, it may begin before the store is ready.
Result<std::unique_ptr<Tx>> BeginTx(const std::shared_ptr<Core>& core, const Context& ctx,
                                    TxMode mode, const Stamp& stamp, bool maintenance) {
  TY_TRY(ctx.Err());
  if (mode != TxMode::ReadSnapshot && mode != TxMode::Write) {
    return std::unexpected(
        Errorf("{}: transaction mode {}", ErrUnsupported, static_cast<int>(mode)));
  }
  // Keeps the state alive after the lock is released, even if core->committed is replaced
  // meanwhile.
  std::shared_ptr<const State> committed;
  {
    std::unique_lock lock(core->mu);
    auto refusal = [&]() -> Status {
      if (core->closed) return std::unexpected(ClosedError());
      if (!core->ready && !maintenance) {
        return std::unexpected(Errorf("{}: migrations not applied", ErrMaintenance));
      }
      return {};
    };
    TY_TRY(refusal());
    // Without the wait option a busy store refuses at once and does not queue the caller.
    if (core->active && !core->options.wait) {
      return std::unexpected(Errorf("{}: another transaction is active", ErrMaintenance));
    }
    // A loop, since a wait can end by the poll interval, by a spurious wakeup, or because another
    // waiter took the slot first. Waiters are not served in order of arrival.
    while (core->active) {
      TY_TRY(ctx.Err());
      auto until = Context::Clock::now() + pollInterval;
      if (std::optional<Context::Clock::time_point> deadline = ctx.Deadline()) {
        // Shortens the sleep so that a deadline 2 ms away is noticed after about 2 ms and not
        // after the full 5.
        until = std::min(until, *deadline);
      }
      core->idle.wait_until(lock, until);
      // The lock was released during the wait, so the store may have been closed by now and the
      // earlier answer no longer holds.
      TY_TRY(refusal());
    }
    // Claimed under the same lock that saw the slot free, so two callers cannot both take it. From
    // here on, the end of the transaction gives it back.
    core->active = true;
    committed = core->committed;
  }
  // Copies the State outside the lock. Its tables are held by pointer, so their rows are not
  // copied until a write needs them.
  return std::make_unique<memTx>(core, mode, stamp, EditOwner(ctx), *committed);
}

}  // namespace tessaly::store::memstore
