// The state shared by a memstore database and its transactions.
#ifndef TESSALY_STORE_MEMSTORE_INTERNAL_H_
#define TESSALY_STORE_MEMSTORE_INTERNAL_H_

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessaly/dict/dict.h"
#include "tessaly/record/record.h"
#include "tessaly/store/capabilities.h"
#include "tessaly/store/keycodec/keycodec.h"
#include "tessaly/store/memstore/memstore.h"
#include "tessaly/store/store.h"

namespace tessaly::store::memstore {

// Orders identities (and other tuples of one shape) value by value.
struct TupleLess {
  bool operator()(const std::vector<value::Value>& a, const std::vector<value::Value>& b) const;
};

// One table: its rows by identity, with every stored field in Values.
struct Table {
  std::map<record::ID, record::Record, TupleLess> rows{};
  // The append ordinal of the last row inserted.
  std::int64_t appended = 0;
};

// A durable operation recorded under its key.
struct Operation {
  std::string fingerprint{};
  bool completed = false;
  std::string result{};
};

struct AuditEvent {
  OperationKey key{};
  Stamp stamp{};
  std::string payload{};
};

struct OutboxMessage {
  OperationKey key{};
  Stamp stamp{};
  std::string kind{};
  std::string message_key{};
  std::string payload{};
};

// Everything a transaction can change. Tables are shared between states
// until a transaction writes one, which then gets a copy of its own.
struct State {
  std::map<std::string, std::shared_ptr<const Table>, std::less<>> tables{};
  std::map<std::string, std::int64_t, std::less<>> sequences{};
  std::map<OperationKey, Operation> operations{};
  std::vector<AuditEvent> audit{};
  std::vector<OutboxMessage> outbox{};
};

// One key order of an entity, bound.
struct Order {
  // The declared parts, then the tie-breaker parts.
  std::vector<keycodec::Part> parts{};
  std::size_t declared = 0;
  bool nulls_first = false;
  // The fields whose raw values make a row's cursor.
  std::vector<std::string> cursor_fields{};
};

// An entity bound to its table.
struct Binding {
  const dict::Entity* entity = nullptr;
  std::map<std::string, const dict::Field*, std::less<>> fields{};
  // By key name; the empty name is the record order.
  std::map<std::string, Order, std::less<>> orders{};
  // The names of the unique search keys.
  std::vector<std::string> unique_keys{};
  // The key is one integer field and the store assigns it.
  bool assigns_identity = false;

  const dict::Field* Field(std::string_view name) const;
};

// The faults waiting to fire.
struct Faults {
  int retries = 0;
  std::optional<Error> commit{};
  std::optional<Error> rollback{};
};

// What a database and all its transactions share. The definition part is
// fixed when the database opens; the rest is guarded as marked.
//
// Lock order: mu, then locks_mu. Nothing is called while either is held.
struct Core {
  Options options{};
  dict::Dictionary dictionary{};
  std::optional<keycodec::Model> model{};
  std::map<std::string, Binding, std::less<>> entities{};
  std::map<std::string, Statement, std::less<>> statements{};

  std::mutex mu;
  // Signalled whenever the active transaction ends or the database closes.
  std::condition_variable idle;
  bool active = false;                       // guarded by mu
  bool closed = false;                       // guarded by mu
  bool ready = false;                        // guarded by mu: Apply succeeded since open
  std::int64_t schema_version = 0;           // guarded by mu
  std::shared_ptr<const State> committed{};  // guarded by mu
  Faults faults{};                           // guarded by mu
  Instant last_verified{};                   // guarded by mu

  std::mutex locks_mu;
  // Edit locks: entity, then identity, to the owner.
  std::map<std::string, std::map<record::ID, std::string, TupleLess>, std::less<>>
      edit_locks{};  // guarded by locks_mu

  const Clock& clock() const { return options.clock ? *options.clock : SystemClock(); }
  // The binding of a known entity, else ErrUnknown.
  Result<const Binding*> Bind(std::string_view entity) const;
  // Fails once `ctx` is done or the database closed.
  Status Usable(const Context& ctx);
  // The owner of the edit lock on a row; empty when none.
  std::string EditLockOwner(std::string_view entity, const record::ID& id);
};

// The error of every call on a closed database.
Error ClosedError();

// Fails unless `id` has the shape of the entity's identity: one non-null
// value of the field's kind per key field.
Status CheckID(const Binding& binding, const record::ID& id);

// Begins a transaction on `core`; with `maintenance` it may run before the
// database is ready (migrations).
Result<std::unique_ptr<Tx>> BeginTx(const std::shared_ptr<Core>& core, const Context& ctx,
                                    TxMode mode, const Stamp& stamp, bool maintenance);

// A page of `select` over the rows of `state`, keeping only rows for which
// `linked` (when given) is true.
Result<Page> SelectPage(const Core& core, const State& state, const store::Select& select,
                        const std::function<bool(const record::Record&)>& linked);

// The rows of a table in the order `order` sorts them.
Result<std::vector<const record::Record*>> SortRows(const Order& order, const Table& table);

}  // namespace tessaly::store::memstore

#endif  // TESSALY_STORE_MEMSTORE_INTERNAL_H_
