/*
 * Turns a contract's settled schedule into generation choices, asking the user about one planned
 * day at a time. Both entry points first run the schedule review until it has no more questions,
 * build a contractDateReview from its window and recurrence, and then step through the days.
 * reviewContractVisits takes one answer per call and carries the review in the draft's working
 * memory, while requireContractVisits loops within one run and holds it in a local.
 * contractDateGetList turns a day's question into a decision, and step matches the returning
 * answer to it by the code and key set there.
 */
#include "quillstone/tessalyqs/contracts/visit_dates.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "quillstone/store/errors.h"
#include "quillstone/store/references.h"
#include "quillstone/tessalyqs/orders/working_json.h"
#include "tessaly/base/hash.h"
#include "tessaly/base/json_codec.h"

namespace quillstone::tessalyqs {
namespace {

namespace json = tessaly::json;
namespace value = tessaly::value;
using tessaly::Error;
using tessaly::Result;

// Empty when no option has the value. The view points into `question`, so contractDateGetList
// copies it into the dialog.
std::string_view optionLabel(const entry::Question& question, std::string_view choice) {
  for (const entry::Choice& option : question.Options) {
    if (option.Value == choice) return option.Label;
  }
  return {};
}

// State that can't be read back counts as a conflict, the same error as for a changed contract. A
// tree that ReadJSON finds absent gives a blank review instead, whose empty recurrence identity
// step then compares with the draft's fingerprint.
Result<contractDateReview> storedReview(const tessaly::record::Draft& draft) {
  TY_ASSIGN_OR_RETURN(const nlohmann::json tree, reviewMemory(draft, kContractDatesMemory));
  Result<contractDateReview> review = contractDateReview::ReadJSON(tree);
  if (!review) return std::unexpected(Error(store::ErrConflict));
  return review;
}

tessaly::Status storeReview(tessaly::record::Draft& draft, const contractDateReview& review) {
  return putWorkingJSON(draft, kContractDatesMemory, review);
}

}  // namespace

contractReviewQuestions::contractReviewQuestions(const tessaly::Context& ctx,
                                                 tessaly::work::Unit& unit)
    : ctx_(ctx), unit_(unit) {}

Result<tessaly::entry::Eval> contractReviewQuestions::ask(const tessaly::work::Decision& decision) {
  // Keeping only the latest ID is enough, because a refused question is the next one asked. If
  // weekday 8 is refused for co_frequency_0003, the second ask for that ID stops here before
  // Require can hand back the 8 again.
  if (decision.ID == answered_) {
    return std::unexpected(
        tessaly::MakeError(tessaly::work::DecisionRequired{.Decision = decision}));
  }
  TY_ASSIGN_OR_RETURN(tessaly::work::Answer answer, unit_.Require(ctx_, decision));
  answered_ = decision.ID;
  // The answer as the review takes it back: from the dialog the decision
  // opened, with the values that dialog held when it was left. An answer
  // that echoes no dialog left it as it opened.
  tessaly::entry::ResumeInput resume;
  if (decision.Dialog) {
    resume.Dialog = decision.Dialog->Name;
    resume.DialogValues = answer.DialogValues;
    if (resume.DialogValues.empty() && decision.Dialog->Initial) {
      resume.DialogValues = *decision.Dialog->Initial;
    }
  }
  resume.Answer = std::move(answer);
  return tessaly::entry::Eval{.Resume = std::move(resume)};
}

tessaly::dict::Dialog contractVisitDialog() {
  tessaly::dict::Dialog dialog{.name = std::string(kContractDateDialog),
                               .title = "Please confirm Dates and Services",
                               .fields = {{.name = "DATE",
                                           .label = "Date",
                                           .type = value::Date,
                                           .blank = "null",
                                           .required = true}},
                               .groups = {{.fields = {"DATE"}}}};
  // As many services as a job can have when no profile limits them.
  const int services = store::OrderServiceLineLimit({});
  for (int line = 1; line <= services; ++line) {
    dialog.fields.push_back({.name = fmt::format("SERVICE_{:03d}", line),
                             .type = value::Bool,
                             .picture = "Y",
                             .blank = "empty"});
    dialog.groups.front().fields.push_back(dialog.fields.back().name);
  }
  return dialog;
}

// Each input becomes an initial value and a GET entry under the same name, so a contract with 12
// lines gives 13 of each, the date included. The question's code and key must pass through
// unchanged as ID and facts, because step compares them with the answer.
Result<tessaly::work::Decision> contractDateGetList(const entry::Question& question) {
  tessaly::work::DialogRef dialog{
      .Name = std::string(kContractDateDialog),
      .Initial = tessaly::record::ValueMap{},
      .GetList = std::vector<tessaly::work::GET>{},
      .AcceptLabel = std::string(optionLabel(question, question.Default)),
      .CancelLabel = std::string(optionLabel(question, question.CancelChoice))};
  dialog.GetList->reserve(question.Inputs.size());
  for (const entry::QuestionInput& input : question.Inputs) {
    // Every type other than "date" is taken as a yes/no value. step makes the same split when it
    // checks an answer, so the two have to agree.
    const value::Kind kind = input.Type == "date" ? value::Date : value::Bool;
    const std::string text = input.Value.value_or("");
    // An unset value and an empty text both stay null of the input's kind; only other text is
    // parsed.
    value::Value initial = value::Null(kind);
    if (!text.empty()) {
      TY_ASSIGN_OR_RETURN(initial, value::Parse(kind, text));
    }
    dialog.Initial->emplace(input.Name, std::move(initial));
    dialog.GetList->push_back({.Name = input.Name, .Label = input.Label});
  }
  return tessaly::work::Decision{.ID = question.Code,
                                 .Title = question.Title,
                                 .Question = question.Message,
                                 .Dialog = std::move(dialog),
                                 .Facts = question.Key};
}

Result<contractDateReview> newContractDateReview(const editor::contractResolvedWindow& window,
                                                 const editor::ContractRecurrence& recurrence) {
  if (recurrence.Identity.empty() || !recurrence.Plan.Warnings.empty()) {
    return std::unexpected(Error(store::ErrInvalid));
  }
  // Window and recurrence go into one array so that a single digest covers both. A change to the
  // plan's days alone gives a new identity even if the recurrence's own identity stays the same.
  json::Writer out;
  out.BeginArray();
  TY_TRY(window.WriteJSON(out));
  TY_TRY(recurrence.WriteJSON(out));
  out.EndArray();
  contractDateReview review;
  review.Identity = tessaly::Sha256Hex(out.text());
  review.Window = window;
  review.Recurrence = recurrence;
  return review;
}

Result<editor::ContractDatesReview> contractDateReview::step(const tessaly::record::Draft& draft,
                                                             const tessaly::entry::Eval& eval) {
  // Taken afresh on each call, so an edit made to the draft between two answers shows up as a
  // different fingerprint.
  TY_ASSIGN_OR_RETURN(const contractScheduleInput inputs, contractScheduleInputs(draft));
  return step(inputs, eval);
}

Result<editor::ContractDatesReview> contractDateReview::step(const contractScheduleInput& inputs,
                                                             const tessaly::entry::Eval& eval) {
  if (inputs.Fingerprint != Recurrence.Identity) return std::unexpected(Error(store::ErrConflict));
  const std::vector<contracts::ServiceDay>& days = Recurrence.Plan.Days;
  if (!walk_) {
    TY_ASSIGN_OR_RETURN(walk_, editor::ContractDateWalk::Start(
                                   Identity, inputs.Services, Window.Duration.Monthly,
                                   Window.BillingDates, days, Recurrence.Plan.Warnings));
  }
  // The open question isn't stored but found by walking the days with the answers so far. With the
  // first two days settled this stops at co_service_date_0003, and only then can the resumed
  // answer be compared with it.
  Result<editor::ContractDatesReview> review = walk_->Advance(days, Answers);
  if (!review || !eval.Resume) return review;

  const tessaly::entry::ResumeInput& resume = *eval.Resume;
  const std::optional<entry::Question>& question = review->Question;
  // The code alone wouldn't identify the question, as codes only number the days and recur from
  // one review to the next. The key ties the answer to this review's identity.
  if (resume.Dialog != kContractDateDialog || !question || !resume.Answer ||
      resume.Answer->DecisionID != question->Code || resume.Answer->Facts != question->Key) {
    return std::unexpected(Error(store::ErrConflict));
  }
  const bool cancelled = resume.Answer->Cancelled;
  // Cancelling still supplies values: "OK ALL" records what the dialog held when it was left, so a
  // service ticked just before is kept.
  const tessaly::record::ValueMap& values = cancelled ? resume.DialogValues : resume.Answer->Values;
  entry::Values recorded;
  for (const entry::QuestionInput& input : question->Inputs) {
    const auto found = values.find(input.Name);
    // A null date passes, because the walk then asks the same day again, but a null service
    // doesn't. Values collect in `recorded` first, so a bad input leaves `Answers` unchanged.
    const bool fits =
        found != values.end() &&
        (input.Type == "date" ? found->second.Kind() == value::Date
                              : found->second.Kind() == value::Bool && !found->second.IsNull());
    if (!fits) return std::unexpected(Error(store::ErrInvalid));
    recorded[input.Name] =
        found->second.IsNull() ? std::nullopt : std::optional<std::string>(found->second.String());
  }
  // Approval takes two entries, the key under the code and the chosen option under the code with
  // "_choice" added, such as co_service_date_0002 and co_service_date_0002_choice.
  Answers.Approved[question->Code] = question->Key;
  Answers.Approved[question->Code + "_choice"] =
      cancelled ? question->CancelChoice : question->Default;
  Answers.Details[question->Code] = std::move(recorded);
  return walk_->Advance(days, Answers);
}

tessaly::Status contractDateReview::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(json::WriteMember(out, "Identity", Identity));
  TY_TRY(json::WriteMember(out, "Window", Window));
  TY_TRY(json::WriteMember(out, "Recurrence", Recurrence));
  TY_TRY(json::WriteMember(out, "Answers", Answers));
  out.EndObject();
  return {};
}

// Member names must match those in WriteJSON. An absent object gives a blank review, not an error.
Result<contractDateReview> contractDateReview::ReadJSON(const nlohmann::json& tree,
                                                        std::string_view where) {
  contractDateReview review;
  TY_ASSIGN_OR_RETURN(const bool present, json::ReadObject(tree, where));
  if (!present) return review;
  TY_TRY(json::ReadMember(tree, "Identity", review.Identity));
  TY_TRY(json::ReadMember(tree, "Window", review.Window));
  TY_TRY(json::ReadMember(tree, "Recurrence", review.Recurrence));
  TY_TRY(json::ReadMember(tree, "Answers", review.Answers));
  return review;
}

Result<contractVisitsReview> reviewContractVisits(tessaly::record::Draft& draft,
                                                  const tessaly::entry::Eval& eval) {
  contractDateReview review;
  tessaly::entry::Eval first = eval;
  if (eval.Resume && eval.Resume->Dialog == kContractDateDialog) {
    TY_ASSIGN_OR_RETURN(review, storedReview(draft));
  } else {
    // Any other input starts over, so state from an earlier date review is dropped before the
    // schedule review runs.
    forgetReviewMemory(draft, kContractDatesMemory);
    TY_ASSIGN_OR_RETURN(contractScheduleReview schedule, reviewContractSchedule(draft, eval));
    if (schedule.Decision) return contractVisitsReview{.Decision = std::move(schedule.Decision)};
    TY_ASSIGN_OR_RETURN(review, newContractDateReview(schedule.Window, schedule.Recurrence));
    // The answer that completed the schedule is not one of this review's.
    first = tessaly::entry::Eval{};
  }
  Result<editor::ContractDatesReview> step = review.step(draft, first);
  // A failed step and a finished one both end the review, so the state is dropped in either case
  // and a later date answer has nothing to resume. The error is tested first because `step` may be
  // dereferenced only when it holds a value.
  if (!step || !step->Question) {
    forgetReviewMemory(draft, kContractDatesMemory);
    if (!step) return std::unexpected(std::move(step).error());
    return contractVisitsReview{.Choices = std::move(step->Choices)};
  }
  // Stored after the step, so the answer just recorded is part of the state the next call reads.
  TY_TRY(storeReview(draft, review));
  TY_ASSIGN_OR_RETURN(tessaly::work::Decision decision, contractDateGetList(*step->Question));
  return contractVisitsReview{.Decision = std::move(decision)};
}

Result<store::contractGenerationChoices> requireContractVisits(const tessaly::Context& ctx,
                                                               tessaly::work::Unit& unit,
                                                               tessaly::record::Draft& draft) {
  forgetReviewMemory(draft, kContractDatesMemory);
  contractReviewQuestions questions(ctx, unit);
  tessaly::entry::Eval eval;
  contractScheduleReview schedule;
  for (;;) {
    TY_ASSIGN_OR_RETURN(schedule, reviewContractSchedule(draft, eval));
    if (!schedule.Decision) break;
    TY_ASSIGN_OR_RETURN(eval, questions.ask(*schedule.Decision));
  }
  // The draft stays as it is for the rest of the run, so its schedule
  // inputs are taken once, and the review is held here rather than read
  // back from working memory at every step.
  TY_ASSIGN_OR_RETURN(const contractScheduleInput inputs, contractScheduleInputs(draft));
  TY_ASSIGN_OR_RETURN(contractDateReview review,
                      newContractDateReview(schedule.Window, schedule.Recurrence));
  // `eval` may still hold the last schedule answer, which step would refuse as a conflict because
  // it isn't from the date dialog.
  eval = {};
  for (;;) {
    TY_ASSIGN_OR_RETURN(editor::ContractDatesReview step, review.step(inputs, eval));
    if (!step.Question) return std::move(step.Choices);
    TY_ASSIGN_OR_RETURN(const tessaly::work::Decision decision,
                        contractDateGetList(*step.Question));
    TY_ASSIGN_OR_RETURN(eval, questions.ask(decision));
  }
}

}  // namespace quillstone::tessalyqs
