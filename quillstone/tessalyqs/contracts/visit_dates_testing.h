// Test support for the contract save's reviews: a unit that answers the
// questions recorded so far, matched by decision ID and facts, and a
// driver that runs the reviews the way a save runs again after each answer.
#ifndef QUILLSTONE_TESSALYQS_CONTRACTS_VISIT_DATES_TESTING_H_
#define QUILLSTONE_TESSALYQS_CONTRACTS_VISIT_DATES_TESTING_H_

#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quillstone/tessalyqs/contracts/visit_dates.h"
#include "quillstone/tessalyqs/workspace/unit_test_util.h"
#include "tessaly/record/draft.h"
#include "tessaly/value/value.h"
#include "tessaly/work/decision.h"
#include "tessaly/work/unit.h"

namespace quillstone::tessalyqs::testing {

namespace work = tessaly::work;

inline tessaly::value::Value date(std::string_view text) {
  return tessaly::value::ParseDate(text).value();
}

// A unit whose Require returns the recorded answer of the same decision ID
// and facts. The first question without one stops the run, and every later
// Require of the run gets the same error.
class RecordedUnit final : public KeepingUnit {
 public:
  explicit RecordedUnit(const std::map<std::pair<std::string, std::string>, work::Answer>& answers)
      : answers_(answers) {}

  tessaly::store::Writer& W() override { std::abort(); }
  tessaly::auth::Principal Actor() const override { return {}; }
  work::OperationID Op() const override { return {}; }
  tessaly::Instant Now() const override { return {}; }
  tessaly::value::Value BusinessDate() const override {
    return tessaly::value::Null(tessaly::value::Date);
  }
  tessaly::Status Authorize(const tessaly::Context&, tessaly::auth::Action,
                            const tessaly::auth::Target&) override {
    return {};
  }
  tessaly::Result<work::Answer> Require(const tessaly::Context&,
                                        const work::Decision& decision) override {
    if (stopped_) return std::unexpected(*stopped_);
    if (const auto found = answers_.find({decision.ID, decision.Facts}); found != answers_.end()) {
      return found->second;
    }
    stopped_ = tessaly::MakeError(work::DecisionRequired{.Decision = decision});
    return std::unexpected(*stopped_);
  }

 private:
  const std::map<std::pair<std::string, std::string>, work::Answer>& answers_;
  std::optional<tessaly::Error> stopped_{};
};

// A new CONTRACT draft starting on `work_date` with one service line per
// frequency, named "Service n" in the area `area` followed by n.
inline tessaly::record::Draft contractDraft(std::string_view work_date,
                                            const std::vector<std::string>& frequencies,
                                            std::string_view area = "Area") {
  namespace value = tessaly::value;
  tessaly::record::Draft draft;
  draft.Entity = "CONTRACT";
  draft.Values = tessaly::record::ValueMap{{"WORK_DATE", date(work_date)}};
  std::vector<tessaly::record::Line> lines;
  for (std::size_t i = 0; i < frequencies.size(); ++i) {
    const std::string n = std::to_string(i + 1);
    lines.push_back({.Values = tessaly::record::ValueMap{
                         {"I_NAME", value::NewText("Service " + n).value()},
                         {"AREA", value::NewText(std::string(area) + " " + n).value()},
                         {"FREQUENCY", value::NewText(frequencies[i]).value()}}});
  }
  draft.Lines = tessaly::record::LineMap{{"contract_services", std::move(lines)}};
  return draft;
}

// An answer to `decision` through its dialog, accepted with `values`, or
// cancelled while the dialog held them.
inline work::Answer dialogAnswer(const work::Decision& decision, tessaly::record::ValueMap values,
                                 bool cancelled = false) {
  work::Answer answer{.Dialog = decision.Dialog ? decision.Dialog->Name : "",
                      .DialogValues = values,
                      .DecisionID = decision.ID,
                      .Cancelled = cancelled,
                      .Facts = decision.Facts};
  if (!cancelled) answer.Values = std::move(values);
  return answer;
}

// The answer with a button of a decision without a dialog.
inline work::Answer buttonAnswer(const work::Decision& decision, std::string button) {
  return {.DecisionID = decision.ID,
          .Cancelled = button == decision.Cancel,
          .Button = std::move(button),
          .Facts = decision.Facts};
}

// Saves `contract` the way the framework does: every run starts from the
// draft as the user left it with the user's last answer to each question,
// and a question ends the run; `answer` gives the user's answer to it. The choices of the run
// that asks nothing more, or the first error other than a question.
struct ScriptedSave {
  tessaly::Result<store::contractGenerationChoices> Result{};
  std::vector<work::Decision> Asked{};  // in the order the runs asked them
  std::map<std::pair<std::string, std::string>, work::Answer> Answers{};
};
inline ScriptedSave runScriptedSave(
    const tessaly::record::Draft& contract,
    const std::function<work::Answer(const work::Decision&)>& answer, std::size_t runs = 1000) {
  ScriptedSave save;
  const tessaly::Context ctx = tessaly::Context::Background();
  for (std::size_t run = 0; run < runs; ++run) {
    tessaly::record::Draft draft = tessaly::record::CloneDraft(contract);
    RecordedUnit unit(save.Answers);
    save.Result = requireContractVisits(ctx, unit, draft);
    if (save.Result) return save;
    const auto* required = save.Result.error().As<work::DecisionRequired>();
    if (required == nullptr) return save;
    const work::Decision asked = required->Decision;
    save.Asked.push_back(asked);
    // The user's last answer to a question is the one that counts.
    std::erase_if(save.Answers,
                  [&](const auto& recorded) { return recorded.first.first == asked.ID; });
    save.Answers[{asked.ID, asked.Facts}] = answer(asked);
  }
  return save;
}

}  // namespace quillstone::tessalyqs::testing

#endif  // QUILLSTONE_TESSALYQS_CONTRACTS_VISIT_DATES_TESTING_H_
