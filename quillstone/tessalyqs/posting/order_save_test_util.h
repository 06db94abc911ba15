// The fixture of the order save tests: the posting workspace with the
// statements a save reads and writes, a unit of work over the test's
// transaction that answers questions from a script and keeps its audit
// entries, and makers of profiles, counters, orders and their children.
#ifndef QUILLSTONE_TESSALYQS_POSTING_ORDER_SAVE_TEST_UTIL_H_
#define QUILLSTONE_TESSALYQS_POSTING_ORDER_SAVE_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "quillstone/tessalyqs/posting/document_numbers.h"
#include "quillstone/tessalyqs/posting/posting_test_util.h"
#include "tessaly/work/unit.h"

namespace quillstone::tessalyqs::testing {

// A unit over a transaction of the test acting for `user`: a question is
// answered by the scripted answer of its decision ID (given the question's
// facts), else the unit stops with DecisionRequired. Every question asked
// and every audit entry is kept.
class ScriptedUnit final : public tessaly::work::Unit {
 public:
  ScriptedUnit(tessaly::store::Writer& tx, std::string user) : tx_(tx), user_(std::move(user)) {}

  tessaly::store::Writer& W() override { return tx_; }
  tessaly::auth::Principal Actor() const override { return {.user_id = user_, .roles = {"*"}}; }
  tessaly::work::OperationID Op() const override { return op; }
  tessaly::Instant Now() const override { return now; }
  tessaly::value::Value BusinessDate() const override {
    return tessaly::value::ParseDate("2026-12-28").value();
  }
  tessaly::Status Authorize(const tessaly::Context&, tessaly::auth::Action,
                            const tessaly::auth::Target&) override {
    return {};
  }
  tessaly::Result<tessaly::work::Answer> Require(const tessaly::Context&,
                                                 const tessaly::work::Decision& d) override {
    asked.push_back(d);
    const auto found = answers.find(d.ID);
    if (found == answers.end()) {
      return std::unexpected(tessaly::MakeError(tessaly::work::DecisionRequired{.Decision = d}));
    }
    tessaly::work::Answer answer = found->second;
    answer.DecisionID = d.ID;
    answer.Facts = d.Facts;
    return answer;
  }
  tessaly::Result<std::optional<tessaly::work::Result>> Independent(const tessaly::Context&,
                                                                    std::string_view) override {
    return std::nullopt;
  }
  tessaly::Status Audit(const tessaly::Context&, const tessaly::work::AuditEntry& entry) override {
    audits.push_back(entry);
    return {};
  }
  tessaly::Status Outbox(const tessaly::Context&, const tessaly::work::Message&) override {
    return {};
  }

  // The actions of the audit entries, in order.
  std::vector<std::string> actions() const {
    std::vector<std::string> out;
    for (const auto& entry : audits) out.push_back(entry.Action);
    return out;
  }

  // The operation the unit runs and its clock.
  tessaly::work::OperationID op{};
  tessaly::Instant now{};
  std::map<std::string, tessaly::work::Answer> answers;
  std::vector<tessaly::work::Decision> asked;
  std::vector<tessaly::work::AuditEntry> audits;

 private:
  tessaly::store::Writer& tx_;
  std::string user_;
};

inline tessaly::work::Answer button(std::string id) { return {.Button = std::move(id)}; }

class OrderSaveTest : public PostingTest {
 public:
  // Opens the workspace with the numbering statements and `more`.
  void openSave(std::vector<tessaly::store::Statement> more = {},
                const std::function<void(tessaly::store::zarerid::Statements&)>& bind = {}) {
    more.push_back(reads("qs.order.profile_owner", {tessaly::value::Integer}));
    more.push_back(reads("qs.counter.find", {tessaly::value::Integer}));
    for (auto& statement : OrderDocumentCounterStatements()) more.push_back(std::move(statement));
    open(std::move(more), bind);
  }

  // The profile of MARY, the workspace's own user, with `values`.
  void mary(tessaly::record::ValueMap values) {
    auto rows = query("qs.order.profile_owner", {text("MARY")});
    ASSERT_TRUE(rows) << rows.error().message();
    if (!rows->empty()) {
      update("SYSTEM", *rows->front().front().Integer(), values);
      return;
    }
    values.emplace("USER_NAME", text("MARY"));
    insert("SYSTEM", values);
  }
  // With DEF_COMP `company`.
  void mary(std::string_view company) { mary({{"DEF_COMP", text(company)}}); }
  // The counter row `name` at `at`, made when the workspace has none.
  void counter(std::string_view name, std::int64_t at) {
    tessaly::record::ValueMap values{{"VALUE", integer(at)},
                                     {"MIN_VALUE", integer(1)},
                                     {"MAX_VALUE", integer(99999)},
                                     {"HEX", boolean(false)}};
    auto rows = query("qs.counter.find", {text(name)});
    ASSERT_TRUE(rows) << rows.error().message();
    if (!rows->empty()) {
      update("COUNTERS", *rows->front().front().Integer(), values);
      return;
    }
    values.emplace("NAME", text(name));
    insert("COUNTERS", values);
  }
  // The draft of the stored record `id` of ORDERS, its values as stored.
  tessaly::record::Draft stored(std::int64_t id) {
    tessaly::record::Draft draft = orderDraft("ORDERS");
    draft.Base = get("ORDERS", id);
    draft.Values = draft.Base->Values;
    return draft;
  }
  std::string field(std::string_view entity, std::int64_t id, std::string_view name) {
    const tessaly::record::Record record = get(entity, id);
    const auto found = record.Values->find(std::string(name));
    return found == record.Values->end() ? "" : found->second.String();
  }
  ScriptedUnit unit() { return ScriptedUnit(*tx_, "MARY"); }
};

}  // namespace quillstone::tessalyqs::testing

#endif  // QUILLSTONE_TESSALYQS_POSTING_ORDER_SAVE_TEST_UTIL_H_
