// Test helpers of durable work: commands with scripted Prepare and Execute,
// save hooks, delete and restore policies, and a database over another
// that keeps what its committed transactions audited and queued, and can
// make operation claims ask for a retry.
#ifndef TESSALY_ENGINE_ENGINETEST_DURABLE_H_
#define TESSALY_ENGINE_ENGINETEST_DURABLE_H_

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tessaly/app/hooks.h"
#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/engine/engine.h"
#include "tessaly/engine/enginetest/enginetest.h"
#include "tessaly/record/draft.h"
#include "tessaly/record/record.h"
#include "tessaly/store/capabilities.h"
#include "tessaly/store/store.h"
#include "tessaly/work/unit.h"

namespace tessaly::engine::enginetest {

// A command whose Prepare and Execute run the functions given (none: no
// questions, and a result with no outcome), counting the calls.
class ScriptedCommand : public work::Command {
 public:
  using PrepareFunc = std::function<Result<std::vector<work::Decision>>(
      const Context&, store::Reader&, const work::Request&)>;
  using ExecuteFunc =
      std::function<Result<work::Result>(const Context&, work::Unit&, const work::Request&)>;

  explicit ScriptedCommand(std::string name, ExecuteFunc execute = {}, PrepareFunc prepare = {})
      : name_(std::move(name)), execute_(std::move(execute)), prepare_(std::move(prepare)) {}

  std::string Name() const override { return name_; }
  Result<std::vector<work::Decision>> Prepare(const Context& ctx, store::Reader& reader,
                                              const work::Request& request) const override;
  Result<work::Result> Execute(const Context& ctx, work::Unit& unit,
                               const work::Request& request) const override;

  mutable std::atomic<int> prepared{0};
  mutable std::atomic<int> executed{0};

 private:
  std::string name_;
  ExecuteFunc execute_;
  PrepareFunc prepare_;
};

// Save hooks that run the functions given (none: nothing happens), with
// the drafts and identities they were called with.
class RecordingSaveHooks : public app::SaveHooks {
 public:
  using BeforeFunc = std::function<Result<std::optional<app::Replacement>>(
      const Context&, work::Unit&, record::Draft&)>;
  using AfterFunc =
      std::function<Status(const Context&, work::Unit&, record::Draft&, const record::ID&)>;

  Result<std::optional<app::Replacement>> BeforeWrite(const Context& ctx, work::Unit& unit,
                                                      record::Draft& draft) const override;
  Status AfterWrite(const Context& ctx, work::Unit& unit, record::Draft& draft,
                    const record::ID& id) const override;

  BeforeFunc before{};
  AfterFunc after{};
  mutable int before_calls = 0;
  mutable int after_calls = 0;
  // The identity AfterWrite was last given.
  mutable std::optional<record::ID> written{};
};

// Delete and restore policies that run the functions given (none:
// nothing), with the records they were called with.
class RecordingPolicies : public app::DeletePolicy, public app::RestorePolicy {
 public:
  using PolicyFunc = std::function<Status(const Context&, work::Unit&, const record::Record&)>;

  Status OnDelete(const Context& ctx, work::Unit& unit,
                  const record::Record& record) const override;
  Status OnRestore(const Context& ctx, work::Unit& unit,
                   const record::Record& record) const override;

  PolicyFunc on_delete{};
  PolicyFunc on_restore{};
  mutable std::vector<record::Record> deleted{};
  mutable std::vector<record::Record> restored{};
  // The operation identities of the units the policies ran in.
  mutable std::vector<work::OperationID> ops{};
};

// One audit entry or outbox message that a committed transaction kept.
struct Effect {
  store::OperationKey key{};
  // The audit payload; for a message its kind, key and payload.
  std::string payload{};
  std::string kind{};
  std::string message_key{};
};

// The contracts of store.h and the durable-operation capabilities over
// another database, which must outlive it. Its transactions offer
// store::EffectsTx, reservations and, with `locks`, store::OperationLockTx,
// each answered by the inner transaction. Single-threaded.
class DurableDB : public PlainDB, public store::EffectsDB {
 public:
  DurableDB(store::DB& inner, bool locks) : PlainDB(inner), locks_(locks) {}

  Result<std::unique_ptr<store::Tx>> Begin(const Context& ctx, store::TxMode mode,
                                           const store::Stamp& stamp) override;
  bool DurableCommands() const override { return true; }

  // The next `n` claims fail with store::ErrRetry.
  int claim_retries = 0;
  // What committed transactions audited and queued, in order.
  std::vector<Effect> audit{};
  std::vector<Effect> outbox{};
  // The operation locks taken, in order.
  std::vector<store::OperationKey> locked{};
  // Transactions begun, claims asked.
  int begun = 0;
  int claims = 0;

 private:
  class tx;
  class lockingTx;

  bool locks_;
};

// An engine over a DurableDB over the in-memory store. The engine goes
// before the databases, the databases before the clock.
struct DurableBed {
  std::shared_ptr<enginetest::Clock> clock{};
  std::shared_ptr<enginetest::Authorizer> authorizer{};
  std::unique_ptr<store::DB> inner{};
  std::unique_ptr<DurableDB> db{};
  std::unique_ptr<Engine> engine{};

  // Inserts a record as the user "setup" and gives it as stored.
  Result<record::Record> Insert(std::string_view entity, const record::ValueMap& values);
  // The stored record, read in a snapshot of its own.
  Result<record::Record> Get(std::string_view entity, const record::ID& id);
};

// Builds the bed from the builder's dictionary, store options, options and
// authorizer.
Result<DurableBed> BuildDurable(const Builder& builder, bool locks = true);

// A fixture with a DurableBed built from builder_ before each test, whose
// authorizer allows everything until a test says otherwise. A test that
// changes builder_ calls Rebuild.
class DurableTest : public ::testing::Test {
 protected:
  DurableTest();
  void SetUp() override { Rebuild(); }
  // Builds bed_ anew; a failure fails the test.
  void Rebuild(bool locks = true);

  const Engine& engine() const { return *bed_.engine; }
  // The session "s1" of `user` on the business date 2024-03-05.
  static app::Session SessionOf(std::string user = "ann");

  const Context ctx_ = Context::Background();
  Builder builder_;
  DurableBed bed_;
};

}  // namespace tessaly::engine::enginetest

#endif  // TESSALY_ENGINE_ENGINETEST_DURABLE_H_
