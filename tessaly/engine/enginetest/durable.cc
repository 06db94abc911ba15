#include "tessaly/engine/enginetest/durable.h"

#include <utility>

#include "tessaly/engine/enginetest/forwarding_tx.h"

namespace tessaly::engine::enginetest {

Result<std::vector<work::Decision>> ScriptedCommand::Prepare(const Context& ctx,
                                                             store::Reader& reader,
                                                             const work::Request& request) const {
  ++prepared;
  if (!prepare_) return std::vector<work::Decision>{};
  return prepare_(ctx, reader, request);
}

Result<work::Result> ScriptedCommand::Execute(const Context& ctx, work::Unit& unit,
                                              const work::Request& request) const {
  ++executed;
  if (!execute_) return work::Result{};
  return execute_(ctx, unit, request);
}

Result<std::optional<app::Replacement>> RecordingSaveHooks::BeforeWrite(
    const Context& ctx, work::Unit& unit, record::Draft& draft) const {
  ++before_calls;
  if (!before) return std::optional<app::Replacement>{};
  return before(ctx, unit, draft);
}

Status RecordingSaveHooks::AfterWrite(const Context& ctx, work::Unit& unit, record::Draft& draft,
                                      const record::ID& id) const {
  ++after_calls;
  written = id;
  if (!after) return {};
  return after(ctx, unit, draft, id);
}

Status RecordingPolicies::OnDelete(const Context& ctx, work::Unit& unit,
                                   const record::Record& record) const {
  deleted.push_back(record);
  ops.push_back(unit.Op());
  if (!on_delete) return {};
  return on_delete(ctx, unit, record);
}

Status RecordingPolicies::OnRestore(const Context& ctx, work::Unit& unit,
                                    const record::Record& record) const {
  restored.push_back(record);
  ops.push_back(unit.Op());
  if (!on_restore) return {};
  return on_restore(ctx, unit, record);
}

// Forwards every call to the inner transaction and keeps the audit entries
// and messages of the transaction until it commits.
class DurableDB::tx : public ForwardingTx,
                      public store::EffectsTx,
                      public store::RecordReserver,
                      public store::ReservationNeeder {
 public:
  tx(DurableDB& db, std::unique_ptr<store::Tx> inner) : ForwardingTx(std::move(inner)), db_(db) {}

  Status Commit() override {
    TY_TRY(ForwardingTx::Commit());
    for (Effect& e : audit_) db_.audit.push_back(std::move(e));
    for (Effect& e : outbox_) db_.outbox.push_back(std::move(e));
    audit_.clear();
    outbox_.clear();
    return {};
  }

  Result<store::Claim> ClaimOperation(const Context& ctx, const store::OperationKey& key,
                                      std::string_view fingerprint) override {
    ++db_.claims;
    if (db_.claim_retries > 0) {
      --db_.claim_retries;
      return std::unexpected(Error(store::ErrRetry));
    }
    return effects().ClaimOperation(ctx, key, fingerprint);
  }
  Status CompleteOperation(const Context& ctx, const store::OperationKey& key,
                           std::optional<std::string_view> result) override {
    return effects().CompleteOperation(ctx, key, result);
  }
  Result<std::string> ReadOperation(const Context& ctx, const store::OperationKey& key) override {
    return effects().ReadOperation(ctx, key);
  }
  Status ReplaceOperationResult(const Context& ctx, const store::OperationKey& key,
                                std::string_view result) override {
    return effects().ReplaceOperationResult(ctx, key, result);
  }
  Status AppendAudit(const Context& ctx, const store::OperationKey& key,
                     std::optional<std::string_view> payload) override {
    TY_TRY(effects().AppendAudit(ctx, key, payload));
    audit_.push_back(
        {.key = key, .payload = std::string(payload.value_or("")), .kind = {}, .message_key = {}});
    return {};
  }
  Status EnqueueOutbox(const Context& ctx, const store::OperationKey& key, std::string_view kind,
                       std::string_view message_key,
                       std::optional<std::string_view> payload) override {
    TY_TRY(effects().EnqueueOutbox(ctx, key, kind, message_key, payload));
    outbox_.push_back({.key = key,
                       .payload = std::string(payload.value_or("")),
                       .kind = std::string(kind),
                       .message_key = std::string(message_key)});
    return {};
  }

  Status ReserveRecord(const Context& ctx, std::string_view entity, const record::ID& id) override {
    return store::Reserve(ctx, inner(), entity, id);
  }
  bool NeedsReservations() const override { return store::NeedsReservations(inner()); }

 private:
  store::EffectsTx& effects() { return dynamic_cast<store::EffectsTx&>(inner()); }

  DurableDB& db_;
  std::vector<Effect> audit_;
  std::vector<Effect> outbox_;
};

class DurableDB::lockingTx : public DurableDB::tx, public store::OperationLockTx {
 public:
  lockingTx(DurableDB& db, std::unique_ptr<store::Tx> inner) : tx(db, std::move(inner)), db_(db) {}

  Status LockOperation(const Context& ctx, const store::OperationKey& key) override {
    db_.locked.push_back(key);
    return dynamic_cast<store::OperationLockTx&>(inner()).LockOperation(ctx, key);
  }

 private:
  DurableDB& db_;
};

Result<std::unique_ptr<store::Tx>> DurableDB::Begin(const Context& ctx, store::TxMode mode,
                                                    const store::Stamp& stamp) {
  TY_ASSIGN_OR_RETURN(std::unique_ptr<store::Tx> inner, this->inner().Begin(ctx, mode, stamp));
  ++begun;
  if (locks_) return std::make_unique<lockingTx>(*this, std::move(inner));
  return std::make_unique<tx>(*this, std::move(inner));
}

Result<record::Record> DurableBed::Insert(std::string_view entity, const record::ValueMap& values) {
  TY_ASSIGN_OR_RETURN(std::unique_ptr<store::Tx> tx,
                      inner->Begin(Context::Background(), store::TxMode::Write,
                                   {.Actor = "setup", .Now = clock->Now()}));
  Result<record::ID> id = tx->Insert(Context::Background(), entity, values);
  if (!id) {
    (void)tx->Rollback();
    return std::unexpected(id.error());
  }
  Result<record::Record> row = tx->Get(Context::Background(), entity, *id);
  if (!row) {
    (void)tx->Rollback();
    return row;
  }
  TY_TRY(tx->Commit());
  return row;
}

Result<record::Record> DurableBed::Get(std::string_view entity, const record::ID& id) {
  TY_ASSIGN_OR_RETURN(std::unique_ptr<store::Tx> tx,
                      inner->Begin(Context::Background(), store::TxMode::ReadSnapshot,
                                   {.Actor = "setup", .Now = clock->Now()}));
  Result<record::Record> row = tx->Get(Context::Background(), entity, id);
  (void)tx->Rollback();
  return row;
}

Result<DurableBed> BuildDurable(const Builder& builder, bool locks) {
  DurableBed bed;
  bed.clock = builder.clock;
  bed.authorizer = builder.authorizer;
  TY_ASSIGN_OR_RETURN(bed.inner, builder.OpenStore());
  bed.db = std::make_unique<DurableDB>(*bed.inner, locks);
  TY_ASSIGN_OR_RETURN(bed.engine, New(bed.db.get(), builder.dictionary, builder.authorizer,
                                      builder.clock.get(), builder.options));
  return bed;
}

DurableTest::DurableTest() { builder_.authorizer->Allow(Any, Any, Any, Any); }

void DurableTest::Rebuild(bool locks) {
  bed_.engine.reset();
  bed_.db.reset();
  bed_.inner.reset();
  Result<DurableBed> bed = BuildDurable(builder_, locks);
  ASSERT_TRUE(bed) << bed.error().message();
  bed_ = *std::move(bed);
}

app::Session DurableTest::SessionOf(std::string user) {
  app::Session session;
  session.ID = "s1";
  session.Principal = User(std::move(user));
  session.BusinessDate = *value::NewDate(2024, 3, 5);
  return session;
}

}  // namespace tessaly::engine::enginetest
