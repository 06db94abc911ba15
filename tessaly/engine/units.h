// Internal to package engine: the command unit that the body of a durable
// operation works with, its writer, the stored completion of an operation
// and the context values of a durable run.
#ifndef TESSALY_ENGINE_UNITS_H_
#define TESSALY_ENGINE_UNITS_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessaly/app/hooks.h"
#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/base/json.h"
#include "tessaly/base/time.h"
#include "tessaly/engine/engine.h"
#include "tessaly/engine/internal.h"
#include "tessaly/store/capabilities.h"
#include "tessaly/store/store.h"
#include "tessaly/work/request.h"
#include "tessaly/work/unit.h"

namespace tessaly::engine {

// A unit of a report run that the run's seal has completed already.
inline constexpr ErrorKind errReportSealed{"engine: report already sealed"};

// Passes of the restart loop of one durable run, and unit passes of the
// independent sub-operations below one independent request of its root.
inline constexpr int MaxPasses = 32;
// Levels of nested independent sub-operations.
inline constexpr int MaxIndependentDepth = 32;

// The context value by which the passes of a durable run carry the
// fingerprint of the run's root request.
struct durableParentKey {
  std::string fingerprint;
};

// The context value by which a report run carries its root operation, so
// that every unit below it takes the run's admission fence.
struct reportAdmission {
  work::OperationID root;
};

// A context whose units run under the report run of `root`.
Context withReportAdmission(const Context& ctx, work::OperationID root);

// The store's key of an operation identity and a sub-operation name (empty
// for the operation itself).
store::OperationKey operationKey(const work::OperationID& op, std::string_view name);

// The record stored as the completion of a durable operation: a JSON
// object of format 1, or of format 2, which a text follows to the end of
// the bytes: the entry of the result's Data named by its member Trailing,
// left out of the object. A report's rows, which are JSON themselves, so
// go in as they are rather than quoted into a JSON string (every quote
// of their texts escaped once more).
struct storedCommandResult {
  std::int64_t Format = 1;
  std::string Entity{};
  std::string Fingerprint{};
  // The fingerprint of the root request of the run that completed it.
  std::string ParentFingerprint{};
  work::Result Result{};
  // Of format 2 alone: the Data entry whose text follows the object.
  std::string Trailing{};

  Status WriteJSON(json::Writer& out) const;
  static tessaly::Result<storedCommandResult> ReadJSON(const nlohmann::json& tree,
                                                       std::string_view where = "completion");
};

// The bytes of a completion: of format 2, the report rows following the
// object, when its result holds them (`stored`'s Format and Trailing are
// then not read); else the object of `stored` as it is.
tessaly::Result<std::string> encodeCommandResult(const storedCommandResult& stored);
// Reads a stored completion of either format: "engine: invalid command
// completion: " and the parse error, or "engine: invalid command
// completion format" for anything but a fingerprint and the outcome "done"
// in format 1, or in format 2 with a Trailing entry the object lacks.
tessaly::Result<storedCommandResult> decodeCommandResult(std::string_view bytes);

// An independent deep copy of a request.
work::Request cloneRequest(const work::Request& request);

// Whether every answer names its decision and no two share a scope and a
// decision ID.
bool uniqueAnswers(const std::vector<work::Answer>& answers);

// The answers of one request, found by their scope and decision ID at the
// cost of a lookup, so that a run that asks many questions pays for each
// answer once rather than once per question. It refers to the request's
// answers: the request must outlive it and keep its answers unchanged.
class answerIndex {
 public:
  explicit answerIndex(const work::Request& request);

  // The request's revision with, of its answers, only the first (in the
  // request's order) under the operation name `scope` to `decision` (same
  // ID and facts) for that revision; none without one. Engine::requireAnswer
  // finds in it what it finds in the whole request.
  work::Request narrowed(std::string_view scope, const work::Decision& decision) const;

 private:
  // The answers ordered by scope and decision ID, the request's order kept
  // among equals.
  std::vector<const work::Answer*> sorted_;
  std::int64_t revision_ = 0;
};

class commandUnit;

// The writer of a command unit: reads go straight to the transaction;
// writes and reservations are refused with the unit's abort error once it
// has one, and a failure becomes it. It offers reservations, updates and
// inserts of many records and no other capability of the transaction.
class commandWriter final : public store::Writer,
                            public store::RecordReserver,
                            public store::BulkUpdater,
                            public store::BulkInserter,
                            public store::ReservationNeeder {
 public:
  commandWriter(store::Tx& tx, commandUnit& unit) : tx_(tx), unit_(unit) {}

  tessaly::Result<record::Record> Get(const Context& ctx, std::string_view entity,
                                      const record::ID& id) override;
  tessaly::Result<std::unique_ptr<store::Rows>> Query(
      const Context& ctx, std::string_view name, const std::vector<value::Value>& args) override;
  tessaly::Result<store::Page> Select(const Context& ctx, const store::Select& select) override;

  tessaly::Result<record::ID> Insert(const Context& ctx, std::string_view entity,
                                     const record::ValueMap& values) override;
  Status Update(const Context& ctx, std::string_view entity, const record::ID& id,
                std::int64_t expected, const record::ValueMap& values) override;
  Status SoftDelete(const Context& ctx, std::string_view entity, const record::ID& id,
                    std::int64_t expected) override;
  Status Restore(const Context& ctx, std::string_view entity, const record::ID& id,
                 std::int64_t expected) override;
  Status HardDelete(const Context& ctx, std::string_view entity, const record::ID& id,
                    std::int64_t expected) override;
  tessaly::Result<std::int64_t> Next(const Context& ctx, std::string_view sequence) override;
  tessaly::Result<std::int64_t> Exec(const Context& ctx, std::string_view name,
                                     const std::vector<value::Value>& args) override;

  Status ReserveRecord(const Context& ctx, std::string_view entity, const record::ID& id) override;
  Status ReserveRecords(const Context& ctx, std::string_view entity,
                        std::span<const record::ID> ids) override;
  bool NeedsReservations() const override;
  Status UpdateMany(const Context& ctx, std::string_view entity,
                    std::span<const store::RecordUpdate> changes) override;
  tessaly::Result<std::vector<record::ID>> InsertMany(
      const Context& ctx, std::string_view entity, std::span<const record::ValueMap> rows) override;

 private:
  store::Tx& tx_;
  commandUnit& unit_;
};

// The engine's unit of work: one pass of a durable operation over one
// write transaction. The first failure of any of its checked operations is
// kept as the unit's abort error; from then on those operations return it
// without touching the store, and the pass ends with it whatever the body
// returns. A unit belongs to the thread that runs its pass and lives no
// longer than the pass.
class commandUnit final : public work::Unit, public activeUnit {
 public:
  commandUnit(const Engine& engine, store::Tx& tx, store::EffectsTx& effects, app::Session session,
              work::Request request, store::OperationKey key, Instant now,
              std::string parent_fingerprint);
  commandUnit(const commandUnit&) = delete;
  commandUnit& operator=(const commandUnit&) = delete;

  store::Writer& W() override { return writer_; }
  auth::Principal Actor() const override { return session_.Principal; }
  work::OperationID Op() const override { return req_.Op; }
  Instant Now() const override { return now_; }
  value::Value BusinessDate() const override { return session_.BusinessDate; }

  Status Authorize(const Context& ctx, auth::Action action, const auth::Target& target) override;
  tessaly::Result<work::Answer> Require(const Context& ctx,
                                        const work::Decision& decision) override;
  tessaly::Result<std::optional<work::Result>> Independent(const Context& ctx,
                                                           std::string_view name) override;
  Status Audit(const Context& ctx, const work::AuditEntry& entry) override;
  Status Outbox(const Context& ctx, const work::Message& message) override;

  void fail(const Error& err) override;

  // The first failure recorded; none while the unit is healthy.
  const std::optional<Error>& abort() const { return abort_; }
  // The engine whose pass made the unit.
  const Engine& engine() const { return engine_; }
  store::Tx& tx() { return tx_; }
  const app::Session& session() const { return session_; }

  // The report offer a save hook attached; none otherwise.
  const std::optional<ReportOffer>& reportOffer() const { return report_offer_; }
  void setReportOffer(ReportOffer offer) { report_offer_ = std::move(offer); }

 private:
  // Records `err` (unless an abort error is recorded already) and gives it
  // back as the failure of the call.
  std::unexpected<Error> failWith(Error err);

  std::optional<ReportOffer> report_offer_;
  const Engine& engine_;
  store::Tx& tx_;
  store::EffectsTx& effects_;
  app::Session session_;
  work::Request req_;
  answerIndex answers_;
  store::OperationKey key_;
  Instant now_;
  std::optional<Error> abort_;
  std::string parent_fingerprint_;
  commandWriter writer_;

  friend class commandWriter;
};

}  // namespace tessaly::engine

#endif  // TESSALY_ENGINE_UNITS_H_
