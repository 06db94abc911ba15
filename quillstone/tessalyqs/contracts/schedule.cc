/*
 * Takes a contract draft one step further through its schedule questions. A step fingerprints the
 * draft, then either starts over with the duration review or reloads the state kept in the draft's
 * working memory, and runs the recurrence review over the answers gathered so far. If a question
 * comes back, it is turned into a decision and the state is stored for the next step; otherwise
 * the state is dropped and the finished recurrence returned. The stored Facts tie the answers to
 * one fingerprint, so a contract changed between steps is refused. Dialogs are declared and looked
 * up by names built from the same two patterns, which have to change together.
 */
#include "quillstone/tessalyqs/contracts/schedule.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "quillstone/schema/catalog.h"
#include "quillstone/store/errors.h"
#include "quillstone/tessalyqs/contracts/buffers.h"
#include "quillstone/tessalyqs/contracts/duration.h"
#include "quillstone/tessalyqs/orders/working_json.h"
#include "tessaly/base/hash.h"
#include "tessaly/base/json_codec.h"

namespace quillstone::tessalyqs {
namespace {

namespace json = tessaly::json;
namespace value = tessaly::value;
using tessaly::Error;
using tessaly::Result;

// The picture's length serves as both the field width and the name suffix: "9,9" has three
// characters and gives qs_days_3. Two pictures of equal length would therefore share a name.
tessaly::dict::Dialog daysDialog(std::string picture, std::string label) {
  // Taken before the picture is moved into the field below.
  const int width = static_cast<int>(picture.size());
  return {.name = fmt::format("qs_days_{}", width),
          .title = "Service days",
          .fields = {{.name = "DAYS",
                      .label = std::move(label),
                      .type = value::Text,
                      .width = width,
                      .picture = std::move(picture),
                      .blank = "empty"}},
          .groups = {{.fields = {"DAYS"}}}};
}

// Builds one date field per requested date. The single empty group in the initializer has to exist
// before the loop, which appends to the front group.
tessaly::dict::Dialog datesDialog(int count) {
  tessaly::dict::Dialog dialog{
      .name = fmt::format("qs_dates_{}", count), .title = "Service dates", .groups = {{}}};
  for (int n = 1; n <= count; ++n) {
    dialog.fields.push_back({.name = fmt::format("DATE{}", n),
                             .label = fmt::format("Service date {}", n),
                             .type = value::Date,
                             .blank = "null"});
    dialog.groups.front().fields.push_back(dialog.fields.back().name);
  }
  return dialog;
}

// Drops at most one trailing colon. The result is a view into the caller's text and must not
// outlive it.
std::string_view withoutColon(std::string_view label) {
  if (label.ends_with(':')) label.remove_suffix(1);
  return label;
}

// An absent value is treated like empty text. An empty date becomes a null that still has the date
// kind, because answer later compares kinds with this value; a date that cannot be parsed passes
// its error on.
Result<value::Value> initialValue(const entry::QuestionInput& input) {
  const std::string text = input.Value.value_or("");
  if (input.Type == "date") {
    return text.empty() ? value::Null(value::Date) : value::ParseDate(text);
  }
  return value::NewText(text);
}

Result<contractSchedule> storedSchedule(const tessaly::record::Draft& draft,
                                        std::string_view fingerprint) {
  TY_ASSIGN_OR_RETURN(const nlohmann::json tree, reviewMemory(draft, kContractScheduleMemory));
  Result<contractSchedule> schedule = contractSchedule::ReadJSON(tree);
  // A state that cannot be decoded and one saved under another fingerprint end in the same
  // conflict error, so the caller handles both alike.
  if (!schedule || schedule->Facts != fingerprint)
    return std::unexpected(Error(store::ErrConflict));
  return schedule;
}

tessaly::Status storeSchedule(tessaly::record::Draft& draft, const contractSchedule& schedule) {
  return putWorkingJSON(draft, kContractScheduleMemory, schedule);
}

}  // namespace

Result<nlohmann::json> reviewMemory(const tessaly::record::Draft& draft, std::string_view key) {
  const Error conflict(store::ErrConflict);
  const Result<std::optional<std::string>> text = workingBytes(draft, key);
  // Covers a failed read as well as a key with nothing stored.
  if (!text || !*text) return std::unexpected(conflict);
  Result<nlohmann::json> tree = json::Parse(**text);
  if (!tree || !tree->is_object()) return std::unexpected(conflict);
  // Empty answer maps are written as null, so only their absence counts.
  const auto answers = tree->find("Answers");
  if (answers == tree->end() || !answers->is_object() || !answers->contains("Approved") ||
      !answers->contains("Details")) {
    return std::unexpected(conflict);
  }
  return tree;
}

void forgetReviewMemory(tessaly::record::Draft& draft, std::string_view key) {
  if (draft.Working) draft.Working->erase(std::string(key));
}

// Widths 1, 3 and 5 belong to the weekday lists and 2 to the day of the month, so the width alone
// tells the four day dialogs apart.
std::vector<tessaly::dict::Dialog> frequencyDialogs() {
  return {daysDialog("9", "Day of week (1 = Sunday)"),
          daysDialog("9,9", "Days of week (1 = Sunday)"),
          daysDialog("9,9,9", "Days of week (1 = Sunday)"),
          daysDialog("99", "Day of month"),
          datesDialog(1),
          datesDialog(2)};
}

// The question's code and key travel as the decision's ID and Facts. The answer has to bring both
// back, and contractSchedule::answer compares them.
Result<tessaly::work::Decision> frequencyDecision(const entry::Question& question) {
  tessaly::work::Decision decision{.ID = question.Code,
                                   .Title = question.Title,
                                   .Question = question.Message,
                                   .Facts = question.Key};
  if (question.Inputs.empty()) {
    // Default and Cancel name the only button, and answer accepts no other button ID for a
    // question without inputs.
    decision.Buttons = {{.ID = "ok", .Label = "OK"}};
    decision.Default = "ok";
    decision.Cancel = "ok";
    return decision;
  }
  const entry::QuestionInput& first = question.Inputs.front();
  tessaly::work::DialogRef dialog;
  // The first input settles the dialog family. For days the picture's length picks the dialog, as
  // in daysDialog; otherwise the number of inputs does, so two dates open qs_dates_2.
  if (first.Name == "DAYS") {
    dialog.Name = fmt::format("qs_days_{}", first.InputPicture.size());
    // The question's own message wins; the label only fills in when there is none.
    if (decision.Question.empty()) decision.Question = std::string(withoutColon(first.Label));
  } else {
    dialog.Name = fmt::format("qs_dates_{}", question.Inputs.size());
  }
  if (decision.Question.empty()) decision.Question = "Enter the starting service date.";
  // The map must exist before it is filled, and answer dereferences it whenever a decision has a
  // dialog.
  dialog.Initial.emplace();
  for (const entry::QuestionInput& input : question.Inputs) {
    TY_ASSIGN_OR_RETURN(value::Value initial, initialValue(input));
    (*dialog.Initial)[input.Name] = std::move(initial);
  }
  decision.Dialog = std::move(dialog);
  return decision;
}

// Rebuilds the decision from the question instead of keeping it, so the expected dialog name,
// fields and kinds come from the same code that asked. On an error Details may be partly filled;
// reviewContractSchedule then abandons the whole state.
tessaly::Status contractSchedule::answer(const std::optional<entry::Question>& question,
                                         const tessaly::entry::Eval& eval) {
  const Error conflict(store::ErrConflict);
  if (!eval.Resume || !eval.Resume->Answer || !question) return std::unexpected(conflict);
  const tessaly::entry::ResumeInput& resume = *eval.Resume;
  const tessaly::work::Answer& given = *resume.Answer;
  if (given.DecisionID != question->Code || given.Facts != question->Key) {
    return std::unexpected(conflict);
  }
  TY_ASSIGN_OR_RETURN(const tessaly::work::Decision decision, frequencyDecision(*question));
  std::string choice = "ok";
  if (decision.Dialog) {
    if (resume.Dialog != decision.Dialog->Name) return std::unexpected(conflict);
    // A cancelled dialog counts with the values it held.
    const tessaly::record::ValueMap& values = given.Cancelled ? resume.DialogValues : given.Values;
    if (given.Cancelled) choice = "cancel";
    entry::Values& details = Answers.Details[question->Code];
    // Values from an earlier answer to the same question must not mix with the new ones.
    details.clear();
    // Walks the expected fields, not the submitted ones: a missing field is an error, an extra one
    // is ignored.
    for (const auto& [name, initial] : *decision.Dialog->Initial) {
      const auto found = values.find(name);
      // A null of the right kind passes and is recorded as no value.
      if (found == values.end() || found->second.Kind() != initial.Kind()) {
        return std::unexpected(Error(store::ErrInvalid));
      }
      details[name] = found->second.IsNull() ? std::nullopt
                                             : std::optional<std::string>(found->second.String());
    }
  } else if (given.Button != "ok" || !resume.Dialog.empty()) {
    return std::unexpected(Error(store::ErrInvalid));
  }
  // One question leaves two entries. For co_frequency_0001 they are co_frequency_0001, holding the
  // key, and co_frequency_0001_choice, holding "ok" or "cancel".
  Answers.Approved[question->Code] = question->Key;
  Answers.Approved[question->Code + "_choice"] = std::move(choice);
  return {};
}

// The member names must stay the same as in ReadJSON, and reviewMemory also looks for "Answers" by
// name.
tessaly::Status contractSchedule::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(json::WriteMember(out, "Facts", Facts));
  TY_TRY(json::WriteMember(out, "Window", Window));
  TY_TRY(json::WriteMember(out, "Answers", Answers));
  out.EndObject();
  return {};
}

Result<contractSchedule> contractSchedule::ReadJSON(const nlohmann::json& tree,
                                                    std::string_view where) {
  contractSchedule schedule;
  TY_ASSIGN_OR_RETURN(const bool present, json::ReadObject(tree, where));
  // With no object present the result is a default schedule, not an error.
  if (!present) return schedule;
  TY_TRY(json::ReadMember(tree, "Facts", schedule.Facts));
  TY_TRY(json::ReadMember(tree, "Window", schedule.Window));
  TY_TRY(json::ReadMember(tree, "Answers", schedule.Answers));
  return schedule;
}

// Hashes a JSON array of the stored record, the header and the service lines. Changing its order
// or content changes the fingerprint, and states already stored are then refused as a conflict.
Result<contractScheduleInput> contractScheduleInputs(const tessaly::record::Draft& draft) {
  TY_ASSIGN_OR_RETURN(const schema::Catalog catalog, schema::LoadRuntime());
  TY_ASSIGN_OR_RETURN(ContractBuffers buffers, contractBuffers(catalog, draft));
  json::Writer out;
  out.BeginArray();
  if (draft.Base) {
    TY_TRY(draft.Base->WriteJSON(out));
  } else {
    // A draft without a stored record writes null, so the header keeps its second place.
    out.Null();
  }
  TY_TRY(json::Write(out, buffers.Header));
  TY_TRY(json::WriteElements(out, buffers.Services));
  out.EndArray();
  // The services are already written to the hashed text, so they can be moved out here.
  return contractScheduleInput{.Fingerprint = tessaly::Sha256Hex(out.text()),
                               .Services = std::move(buffers.Services)};
}

Result<contractScheduleReview> reviewContractSchedule(tessaly::record::Draft& draft,
                                                      const tessaly::entry::Eval& eval) {
  // Computed anew on every step; this is how an edit between two questions comes to light.
  TY_ASSIGN_OR_RETURN(const contractScheduleInput inputs, contractScheduleInputs(draft));
  value::Value first;
  if (draft.Values) {
    if (const auto found = draft.Values->find("WORK_DATE"); found != draft.Values->end()) {
      first = found->second;
    }
  }
  contractSchedule schedule;
  // The answer to a notice without a dialog has an empty dialog name, so it continues from the
  // stored state.
  const bool opening = !eval.Resume || eval.Resume->Dialog == kContractDurationDialog;
  if (opening) {
    forgetReviewMemory(draft, kContractScheduleMemory);
    TY_ASSIGN_OR_RETURN(contractDurationReview duration,
                        reviewContractDuration(first, inputs.Fingerprint, eval));
    if (duration.Decision) {
      // Nothing is stored while the duration is open; the next step starts over with its answer.
      return contractScheduleReview{.Decision = std::move(duration.Decision)};
    }
    schedule = {.Facts = inputs.Fingerprint, .Window = std::move(duration.Window)};
  } else {
    Result<contractSchedule> stored = storedSchedule(draft, inputs.Fingerprint);
    if (!stored) {
      forgetReviewMemory(draft, kContractScheduleMemory);
      return std::unexpected(std::move(stored).error());
    }
    schedule = std::move(*stored);
  }
  const editor::contractResolvedWindow& window = schedule.Window;
  // Captures by reference, so a second call sees the answers recorded after the first.
  const auto review = [&] {
    return editor::ReviewContractRecurrence(inputs.Fingerprint, inputs.Services, window.Start,
                                            window.End, static_cast<int>(window.Duration.Months),
                                            schedule.Answers);
  };
  Result<editor::ContractRecurrenceReview> reviewed = review();
  // The first run reproduces the question that was put last, the answer is recorded against it,
  // and the second run finds what is still open. When opening, the resumed answer belongs to the
  // duration and is not recorded here.
  if (reviewed && !opening) {
    if (tessaly::Status answered = schedule.answer(reviewed->Question, eval); !answered) {
      reviewed = std::unexpected(std::move(answered).error());
    } else {
      reviewed = review();
    }
  }
  contractScheduleReview out{.Window = window};
  if (!reviewed || !reviewed->Question) {
    // Failure and completion both end the review, so no state may remain for a later answer to
    // pick up.
    forgetReviewMemory(draft, kContractScheduleMemory);
    if (!reviewed) return std::unexpected(std::move(reviewed).error());
    out.Recurrence = std::move(reviewed->Recurrence);
    return out;
  }
  out.Recurrence = std::move(reviewed->Recurrence);
  TY_ASSIGN_OR_RETURN(out.Decision, frequencyDecision(*reviewed->Question));
  // Stored only after the decision is built, with the answer just recorded included.
  TY_TRY(storeSchedule(draft, schedule));
  return out;
}

}  // namespace quillstone::tessalyqs
