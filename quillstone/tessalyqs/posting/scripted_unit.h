// A unit of work over a transaction that answers its questions from a
// script and keeps what it audits: the order save tests, the crash tests'
// peer and the posting benchmark run the save's hooks in it.
#ifndef QUILLSTONE_TESSALYQS_POSTING_SCRIPTED_UNIT_H_
#define QUILLSTONE_TESSALYQS_POSTING_SCRIPTED_UNIT_H_

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quillstone/tessalyqs/workspace/unit_test_util.h"
#include "tessaly/store/store.h"
#include "tessaly/value/value.h"
#include "tessaly/work/unit.h"

namespace quillstone::tessalyqs::testing {

// A unit over a transaction of the test acting for `user`: a question is
// answered by the scripted answer of its decision ID (given the question's
// facts), else the unit stops with DecisionRequired. Every question asked
// and every audit entry is kept.
class ScriptedUnit final : public KeepingUnit {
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

 private:
  tessaly::store::Writer& tx_;
  std::string user_;
};

inline tessaly::work::Answer button(std::string id) { return {.Button = std::move(id)}; }

}  // namespace quillstone::tessalyqs::testing

#endif  // QUILLSTONE_TESSALYQS_POSTING_SCRIPTED_UNIT_H_
