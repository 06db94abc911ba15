// The driver and the database: opening, the single active transaction,
// migrations, inspection, backups, edit locks and injected faults.
#include "tessaly/store/memstore/memstore.h"

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <utility>

#include "tessaly/base/hash.h"
#include "tessaly/base/quote.h"
#include "tessaly/store/filter.h"
#include "tessaly/store/memstore/internal.h"

namespace tessaly::store::memstore {

// A null sorts before a value, and when one tuple is a prefix of the other the shorter comes
// first: (1, null) precedes (1, 5), and (1) precedes (1, 2). The maps keyed by identity treat two
// identities as the same row when neither is less, so a change here changes which rows count as
// equal.
bool TupleLess::operator()(const std::vector<value::Value>& a,
                           const std::vector<value::Value>& b) const {
  std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (a[i].IsNull() != b[i].IsNull()) return a[i].IsNull();
    // Both are null here, which counts as equal, so the next position decides.
    if (a[i].IsNull()) continue;
    if (int c = CompareValues(a[i], b[i]); c != 0) return c < 0;
  }
  return a.size() < b.size();
}

// Gives null for an unknown name; otherwise the field lives in the core's dictionary and the
// pointer lasts as long as that does.
const dict::Field* Binding::Field(std::string_view name) const {
  auto it = fields.find(name);
  return it == fields.end() ? nullptr : it->second;
}

// Takes no lock because the bindings are filled while the database opens and stay fixed
// afterwards. For the same reason the returned pointer remains valid for the life of the core.
Result<const Binding*> Core::Bind(std::string_view entity) const {
  auto it = entities.find(entity);
  if (it == entities.end()) return std::unexpected(Errorf("{}: entity {}", ErrUnknown, entity));
  return &it->second;
}

Error ClosedError() { return Errorf("{}: database is closed", ErrMaintenance); }

// Takes mu itself, and std::mutex is not recursive, so it must not be called with mu held. The
// lock ends on return, so callers take mu again to read guarded state, and the database may have
// closed in between.
Status Core::Usable(const Context& ctx) {
  TY_TRY(ctx.Err());
  std::lock_guard lock(mu);
  if (closed) return std::unexpected(ClosedError());
  return {};
}

// Returns a copy, since the entry may be erased once the lock is released. An empty result can
// mean only that there is no lock, because LockEdit refuses an empty owner.
std::string Core::EditLockOwner(std::string_view entity, const record::ID& id) {
  std::lock_guard lock(locks_mu);
  auto table = edit_locks.find(entity);
  if (table == edit_locks.end()) return {};
  auto it = table->second.find(id);
  return it == table->second.end() ? std::string() : it->second;
}

Status CheckID(const Binding& binding, const record::ID& id) {
  const dict::Entity& entity = *binding.entity;
  bool ok = id.size() == entity.key.size();
  // The size check guards the indexing: with a wrong count, ok is false and the loop body does not
  // run. For a key of two fields, one value or three fail here without a look at the kinds.
  for (std::size_t i = 0; ok && i < id.size(); ++i) {
    const dict::Field* field = binding.Field(entity.key[i]);
    ok = field != nullptr && !id[i].IsNull() && id[i].Kind() == field->type;
  }
  if (!ok) return std::unexpected(Errorf("{}: identity of {}", ErrUnknown, entity.name));
  return {};
}

namespace {

// Whether a native function of the statement's form is registered.
bool hasNative(const Options& options, const Statement& statement) {
  // The two forms are looked up apart, so a writing statement is not satisfied by a query function
  // of the same name.
  return statement.Writes ? options.execs.contains(statement.Name)
                          : options.queries.contains(statement.Name);
}

// Binds every entity of the core's dictionary to an empty table.
Status bindEntities(Core& core, State& state) {
  // The binding keeps pointers into core.dictionary, so the dictionary must be in its final place
  // before this runs and must not change afterwards.
  for (const dict::Entity& entity : core.dictionary.entities) {
    Binding binding{.entity = &entity};
    for (const dict::Field& field : entity.fields) binding.fields.emplace(field.name, &field);
    // Copied so that the record order, if the entity has one, can join the list under its empty
    // name and be bound like any other key.
    std::vector<dict::SearchKey> keys = entity.search_keys;
    if (std::optional<dict::SearchKey> entry = entity.EntryOrder()) keys.push_back(*entry);
    for (const dict::SearchKey& key : keys) {
      TY_ASSIGN_OR_RETURN(std::vector<keycodec::Part> parts,
                          core.model->Order(entity.name, key.name));
      // The parts already include the tie-breakers, so declared marks where the key's own parts
      // end. A cursor in record order consists of the entity's key fields.
      Order order{.parts = std::move(parts),
                  .declared = key.parts.size(),
                  .nulls_first = key.nulls == "first",
                  .cursor_fields = key.name.empty() ? entity.key : key.CursorFields()};
      binding.orders.emplace(key.name, std::move(order));
      // The record order is left out even if marked unique, since unique_keys lists search keys by
      // name.
      if (key.unique && !key.name.empty()) binding.unique_keys.push_back(key.name);
    }
    // A key of several fields keeps the default false, as does a single key field that is not an
    // integer, so those rows must bring their identity with them.
    if (entity.key.size() == 1) {
      const dict::Field* field = binding.Field(entity.key.front());
      binding.assigns_identity = field != nullptr && field->type == value::Integer;
    }
    if (!core.entities.emplace(entity.name, std::move(binding)).second) {
      return std::unexpected(Errorf("{}: entity {} declared twice", ErrSchema, entity.name));
    }
    // Each entity gets a table from the start, even an empty one, so a known entity has an entry
    // in tables.
    state.tables.emplace(entity.name, std::make_shared<const Table>());
  }
  return {};
}

// Every statement must declare sound results and have a native function of
// its form.
Status bindStatements(Core& core, std::span<const Statement> statements) {
  for (const Statement& statement : statements) {
    TY_TRY(statement.ValidateResults());
    if (!hasNative(core.options, statement)) {
      return std::unexpected(
          Errorf("memstore: statement {} has no native function", statement.Name));
    }
    // When two statements share a name, the later one replaces the earlier.
    core.statements.insert_or_assign(statement.Name, statement);
  }
  return {};
}

// The version lives in the core's memory and starts at 0, so the first migration applied to a
// newly opened database must have version 1.
class memMigrator : public Migrator {
 public:
  explicit memMigrator(std::shared_ptr<Core> core) : core_(std::move(core)) {}

  Result<std::int64_t> Current(const Context& ctx) override {
    // Usable locks and releases mu before the next line takes it again; calling it under that lock
    // would deadlock.
    TY_TRY(core_->Usable(ctx));
    std::lock_guard lock(core_->mu);
    return core_->schema_version;
  }

  Status Apply(const Context& ctx, std::span<const Migration> migrations) override {
    for (const Migration& migration : migrations) {
      // Read again on each pass because run moves it forward. At version 2, a list of 1, 2, 3
      // skips the first two and runs the third; a 5 straight after that is refused, since it
      // leaves out 4.
      TY_ASSIGN_OR_RETURN(std::int64_t current, Current(ctx));
      if (migration.Version <= current) continue;
      if (migration.Version != current + 1) {
        return std::unexpected(
            Errorf("{}: migration {} follows version {}", ErrSchema, migration.Version, current));
      }
      TY_TRY(run(ctx, migration));
    }
    // For an empty list this is the only check of the context and the closed flag. The database
    // then becomes ready even if no migration had to run, while a failure above returns before
    // ready is set and keeps the migrations already committed.
    TY_TRY(Current(ctx));
    std::lock_guard lock(core_->mu);
    core_->ready = true;
    return {};
  }

 private:
  // Runs one migration's step in a write transaction of its own and records
  // its version with the commit.
  Status run(const Context& ctx, const Migration& migration) {
    Stamp stamp{.Actor = "", .Now = core_->clock().Now()};
    // The last argument marks it as maintenance, which lets it begin before the database is ready;
    // Apply sets ready only after its migrations.
    TY_ASSIGN_OR_RETURN(std::unique_ptr<Tx> tx, BeginTx(core_, ctx, TxMode::Write, stamp, true));
    // A migration without a step counts as a success, so its version is still recorded.
    Status result = migration.Up ? migration.Up(ctx, *tx) : Status();
    // Commits only after a successful step. The rollback that follows runs on both paths and its
    // result is dropped, so the caller sees the error of the step or of the commit.
    if (result) result = tx->Commit();
    (void)tx->Rollback();
    if (!result) {
      return std::unexpected(Errorf("memstore: migration {} {}: {}", migration.Version,
                                    migration.Name, result.error()));
    }
    std::lock_guard lock(core_->mu);
    // Reached only after the commit succeeded, so a failed migration leaves the version alone and
    // the next Apply tries it again.
    core_->schema_version = migration.Version;
    return {};
  }

  std::shared_ptr<Core> core_;
};

// The dictionary bound at open serves as the schema. Check compares another dictionary with it and
// reads no rows.
class memInspector : public Inspector {
 public:
  explicit memInspector(std::shared_ptr<Core> core) : core_(std::move(core)) {}

  Result<std::vector<Error>> Check(const Context& ctx,
                                   const dict::Dictionary& dictionary) override {
    TY_TRY(core_->Usable(ctx));
    // Mismatches are collected as results, so one call reports them together; the call itself
    // fails only when the context is done or the database closed.
    std::vector<Error> problems;
    for (const dict::Entity& entity : dictionary.entities) {
      const dict::Entity* bound = boundTable(entity.table);
      if (bound == nullptr) {
        problems.push_back(Errorf("{}: table {} does not exist", ErrSchema, entity.table));
        // A missing table is one problem; going on would add another for each of its columns.
        continue;
      }
      for (const dict::Field& field : entity.fields) {
        if (!field.Stored()) continue;
        // Matched by column name, so a field that was renamed but kept its column is no problem.
        auto column = std::ranges::find(bound->fields, field.column, &dict::Field::column);
        if (column == bound->fields.end() || !column->Stored()) {
          problems.push_back(
              Errorf("{}: table {} has no column {}", ErrSchema, entity.table, field.column));
        } else if (column->type != field.type || column->scale != field.scale) {
          problems.push_back(Errorf("{}: column {}.{} is {}, the dictionary says {}", ErrSchema,
                                    entity.table, field.column, typeName(*column),
                                    typeName(field)));
        }
      }
    }
    return problems;
  }

  Result<std::vector<store::Column>> Columns(const Context& ctx, std::string_view table) override {
    TY_TRY(core_->Usable(ctx));
    const dict::Entity* entity = boundTable(table);
    if (entity == nullptr) return std::unexpected(Errorf("{}: table {}", ErrUnknown, table));
    std::vector<store::Column> columns;
    for (const dict::Field& field : entity->fields) {
      if (field.Stored()) columns.push_back({field.column, typeName(field), true});
    }
    const dict::System& system = entity->system;
    // An empty name means the entity does not use that system column, and it is skipped. Among
    // these columns the last member is true only for deleted_at, while for fields and derived
    // columns it is true throughout.
    for (const auto& [name, type] : {std::pair{system.version, "integer"},
                                     {system.deleted_at, "timestamp"},
                                     {system.created_at, "timestamp"},
                                     {system.updated_at, "timestamp"},
                                     {system.updated_by, "text"}}) {
      if (!name.empty()) columns.push_back({name, type, name == system.deleted_at});
    }
    // The derived key columns come last, after the stored fields and the system columns, under
    // their generated names.
    for (const keycodec::Column& derived : core_->model->Columns(entity->name)) {
      columns.push_back({derived.name, derived.type.String(), true});
    }
    return columns;
  }

  Result<std::vector<std::string>> Tables(const Context& ctx) override {
    TY_TRY(core_->Usable(ctx));
    std::vector<std::string> names;
    for (const dict::Entity& entity : core_->dictionary.entities) names.push_back(entity.table);
    // Sorted so that the result does not depend on the order of entities in the dictionary.
    std::ranges::sort(names);
    return names;
  }

 private:
  const dict::Entity* boundTable(std::string_view table) const {
    for (const dict::Entity& entity : core_->dictionary.entities) {
      if (entity.table == table) return &entity;
    }
    return nullptr;
  }

  // Includes the scale for decimals; otherwise a mismatch between scale 2 and scale 3 would read
  // as decimal against decimal.
  static std::string typeName(const dict::Field& field) {
    if (field.type == value::Decimal) return fmt::format("decimal({})", field.scale);
    return field.type.String();
  }

  std::shared_ptr<Core> core_;
};

// A backup file: the line "memstore backup 1 " with the SHA-256 of the
// rest, then one JSON line per record and one per sequence.
constexpr std::string_view backupHeader = "memstore backup 1 ";

class memBackup : public Backup {
 public:
  explicit memBackup(std::shared_ptr<Core> core) : core_(std::move(core)) {}

  Status Create(const Context& ctx, const std::string& path) override {
    // Taken before the file is opened, so a failed snapshot leaves an existing backup at this path
    // untouched.
    TY_ASSIGN_OR_RETURN(std::string body, snapshot(ctx));
    // Binary mode keeps the bytes on disk equal to those hashed; a platform that rewrites line
    // ends would otherwise break the checksum in Verify.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << backupHeader << Sha256Hex(body) << '\n' << body;
    // Closing flushes the buffer, so the check that follows covers a failed open, write and flush
    // in one place.
    out.close();
    if (!out) return std::unexpected(Errorf("memstore: backup {}: cannot write", Quote(path)));
    return {};
  }

  Status Verify(const Context& ctx, const std::string& path) override {
    TY_TRY(core_->Usable(ctx));
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected(Errorf("memstore: backup {}: cannot read", Quote(path)));
    std::string header;
    std::getline(in, header);
    std::stringstream rest;
    // An empty body is valid: inserting nothing only sets the fail bit on rest, str() still
    // returns the empty text, and its hash matches the one Create wrote.
    rest << in.rdbuf();
    std::string body = rest.str();
    // Compares the whole line, so a different format number fails in the same way as a wrong hash.
    if (header != std::string(backupHeader) + Sha256Hex(body)) {
      return std::unexpected(Errorf("memstore: backup {}: damaged", Quote(path)));
    }
    std::istringstream lines(body);
    for (std::string line; std::getline(lines, line);) {
      TY_ASSIGN_OR_RETURN(nlohmann::json tree, json::Parse(line));
      // A sequence line need only parse. A record line must also read as a record and name an
      // entity this database knows.
      if (json::Member(tree, "sequence") != nullptr) continue;
      TY_ASSIGN_OR_RETURN(record::Record row, record::Record::ReadJSON(tree));
      TY_TRY(core_->Bind(row.Entity));
    }
    std::lock_guard lock(core_->mu);
    // Reached only when each line has passed, so a failed check keeps the time of the last
    // success.
    core_->last_verified = core_->clock().Now();
    return {};
  }

  // Gives the default Instant until a Verify has succeeded since the database was opened.
  Result<Instant> LastVerified(const Context& ctx) override {
    TY_TRY(core_->Usable(ctx));
    std::lock_guard lock(core_->mu);
    return core_->last_verified;
  }

 private:
  // The committed state as backup lines, read in a snapshot of its own so
  // that no transaction is half applied.
  Result<std::string> snapshot(const Context& ctx) {
    TY_ASSIGN_OR_RETURN(std::unique_ptr<Tx> tx,
                        BeginTx(core_, ctx, TxMode::ReadSnapshot, {}, false));
    std::shared_ptr<const State> state;
    {
      // The scope ends before Rollback, keeping to the rule that nothing is called while mu is
      // held. The copied pointer keeps this state alive after the transaction has ended.
      std::lock_guard lock(core_->mu);
      state = core_->committed;
    }
    (void)tx->Rollback();
    std::string body;
    // Both maps are ordered, so rows come out by entity and identity and the same state gives the
    // same text. Operations, audit events and outbox messages are not written.
    for (const auto& [entity, table] : state->tables) {
      for (const auto& [id, row] : table->rows) {
        TY_ASSIGN_OR_RETURN(std::string line, row.ToJSON());
        body += line + '\n';
      }
    }
    for (const auto& [name, number] : state->sequences) {
      json::Writer out;
      out.BeginObject().Key("sequence").String(name).Key("value").Int(number).EndObject();
      body += out.text() + '\n';
    }
    return body;
  }

  std::shared_ptr<Core> core_;
};

class memDB : public DB,
              public EffectsDB,
              public EditLocker,
              public DedicatedSessionDB,
              public FaultInjector {
 public:
  explicit memDB(std::shared_ptr<Core> core)
      : core_(core), backup_(core), inspector_(core), migrator_(core) {}

  // The helpers are members, so these references are valid only as long as the memDB, although
  // each helper shares the core.
  store::Backup& Backup() override { return backup_; }
  store::Inspector& Inspector() override { return inspector_; }
  store::Migrator& Migrator() override { return migrator_; }

  Result<std::unique_ptr<Tx>> Begin(const Context& ctx, TxMode mode, const Stamp& stamp) override {
    // Not a maintenance transaction, so Apply must have succeeded first.
    return BeginTx(core_, ctx, mode, stamp, false);
  }

  Status Close() override {
    std::lock_guard lock(core_->mu);
    if (core_->closed) return std::unexpected(ClosedError());
    core_->closed = true;
    // Wakes every waiter so that each can see the closed flag; waking one could leave the rest
    // asleep.
    core_->idle.notify_all();
    return {};
  }

  bool DurableCommands() const override { return true; }
  bool DedicatedSession() const override { return core_->options.dedicated_session; }

  Status LockEdit(const Context& ctx, std::string_view owner,
                  const record::Record& record) override {
    // Without sharing, edit locks do nothing and succeed before any argument is checked.
    if (!core_->options.shared) return {};
    if (owner.empty() || !record.ID || record.ID->empty()) {
      return std::unexpected(Errorf("{}: edit lock without owner or record", ErrUnknown));
    }
    TY_ASSIGN_OR_RETURN(const Binding* binding, core_->Bind(record.Entity));
    TY_TRY(CheckID(*binding, *record.ID));
    TY_ASSIGN_OR_RETURN(std::unique_ptr<Tx> tx, Begin(ctx, TxMode::ReadSnapshot, {}));
    // The snapshot stays open until the lock is recorded. Ending it sooner would let a writer
    // change the row between the check and the insert.
    Status locked = lock(*tx, ctx, owner, record);
    (void)tx->Rollback();
    return locked;
  }

  // Clears the owner's locks across all entities; an owner without locks is no error.
  void ReleaseEdit(std::string_view owner) override {
    std::lock_guard lock(core_->locks_mu);
    for (auto& [entity, locks] : core_->edit_locks) {
      std::erase_if(locks, [&](const auto& entry) { return entry.second == owner; });
    }
  }

  // Sets the number of waiting retries; a second call replaces it and does not add to it.
  void FailWithRetry(int n) override {
    std::lock_guard lock(core_->mu);
    core_->faults.retries = n;
  }
  void FailCommit(Error err) override {
    std::lock_guard lock(core_->mu);
    core_->faults.commit = std::move(err);
  }
  void FailRollback(Error err) override {
    std::lock_guard lock(core_->mu);
    core_->faults.rollback = std::move(err);
  }

 private:
  // Locks the record for `owner` while `tx`, a read snapshot, keeps every
  // writer out: the stored record must be unchanged, active and unlocked.
  Status lock(Tx& tx, const Context& ctx, std::string_view owner, const record::Record& record) {
    Result<record::Record> stored = tx.Get(ctx, record.Entity, *record.ID);
    // A missing row is not passed on as not found: it falls through and is reported as busy, like
    // a changed or deleted one.
    if (!stored && !stored.error().Is(ErrNotFound)) return std::unexpected(stored.error());
    if (!stored || stored->Version != record.Version || stored->DeletedAt) {
      return std::unexpected(
          Errorf("{}: {} changed since it was read", ErrRecordBusy, record.Entity));
    }
    std::lock_guard lock(core_->locks_mu);
    // The first lock on an entity creates its inner map. An existing entry stays as it is, so a
    // second lock on the same row fails, even for the same owner.
    auto [it, inserted] = core_->edit_locks[record.Entity].emplace(*record.ID, std::string(owner));
    if (!inserted) {
      return std::unexpected(Errorf("{}: {} is held for editing", ErrRecordBusy, record.Entity));
    }
    return {};
  }

  std::shared_ptr<Core> core_;
  memBackup backup_;
  memInspector inspector_;
  memMigrator migrator_;
};

// Holds only options. Each Open builds a core of its own, so two databases opened from one driver
// share no rows.
class memDriver : public Driver, public NormalizedDriver, public StatementSupporter {
 public:
  explicit memDriver(Options options) : options_(std::move(options)) {}

  std::string Name() const override { return std::string(DriverName); }

  Result<std::unique_ptr<DB>> Open(const Context& ctx, const Config&,
                                   const dict::Dictionary& dictionary,
                                   std::span<const Statement> statements) override {
    TY_TRY(ctx.Err());
    auto core = std::make_shared<Core>();
    core->options = options_;
    // Copied into the core first, because the model is bound from this copy and the entity
    // bindings point into it. bindEntities in turn needs the model for its key orders.
    core->dictionary = dictionary;
    TY_ASSIGN_OR_RETURN(core->model, keycodec::Bind(core->dictionary, options_.normalizers));
    auto state = std::make_shared<State>();
    TY_TRY(bindEntities(*core, *state));
    TY_TRY(bindStatements(*core, statements));
    state->sequences.insert(options_.sequences.begin(), options_.sequences.end());
    // Set without mu because no other thread can reach the core until the database is returned.
    core->committed = std::move(state);
    return std::make_unique<memDB>(std::move(core));
  }

  std::unique_ptr<Driver> WithKeyNormalizers(
      std::vector<std::shared_ptr<const keycodec::Normalizer>> normalizers) const override {
    // Works on a copy, so this driver keeps its own normalizers; in the new one the given list
    // replaces the old and is not added to it.
    Options options = options_;
    options.normalizers = std::move(normalizers);
    return std::make_unique<memDriver>(std::move(options));
  }

  bool SupportsStatement(const Statement& statement) const override {
    // Uses the same test as bindStatements, so a statement refused here would also fail Open. Open
    // checks the declared results as well.
    return hasNative(options_, statement);
  }

 private:
  Options options_;
};

}  // namespace

// Checks nothing yet; a bad option, such as a reserved normalizer name, shows up as an error from
// Open.
std::unique_ptr<Driver> NewDriver(Options options) {
  return std::make_unique<memDriver>(std::move(options));
}

}  // namespace tessaly::store::memstore
