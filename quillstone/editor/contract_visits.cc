/*
 * Turns a service plan into job selections by replaying recorded answers day by day and stopping
 * at the first day that still needs one. Start checks the plan once and fixes the labels and
 * billing data; Advance then appends one job per settled day and moves its position, so it can be
 * called again after each new answer. Questions and answers meet through the day key, and the
 * identity stored under that key tells whether an answer belongs to this review. Plan lines count
 * from 1, while the services of a job count from 0.
 */
#include "quillstone/editor/contract_visits.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>

#include "quillstone/store/errors.h"

namespace quillstone::editor {
namespace {

using tessaly::Error;
using tessaly::Result;

// Sunday must stay first, because weekdayName computes its index from that order.
constexpr std::array<const char*, 7> kWeekdays{"Sunday",   "Monday", "Tuesday", "Wednesday",
                                               "Thursday", "Friday", "Saturday"};

Error invalid() { return Error(store::ErrInvalid); }

// The result is a view into the caller's text and must be used while that text lives. A text of
// blanks alone becomes empty.
std::string_view withoutTrailingBlanks(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// Index 0 gives co_service_date_0001. Four digits are a minimum width, so a longer number is not
// cut and keys stay distinct.
std::string dayKey(std::size_t day) { return fmt::format("co_service_date_{:04d}", day + 1); }
std::string serviceInput(std::size_t line) { return fmt::format("SERVICE_{:03d}", line + 1); }

// The English name of a valid date's weekday.
std::string weekdayName(std::string_view date) {
  // Day numbers count from a Monday; index 0 here is Sunday.
  const std::int64_t number = store::contractGenerationDate(date).value_or(0);
  // Day number 0, a Monday, gives index 1; number 6 gives 7 % 7 = 0, Sunday. A date that does not
  // read would be named Monday, so pass only dates that validateContractDates has accepted.
  return kWeekdays[static_cast<std::size_t>((number + 1) % 7)];
}

// Tells apart two kinds of absence: nullptr means there is no such entry, while a pointer to an
// empty optional means the entry was recorded without a value. The pointer leads into the map and
// lasts only as long as the entry.
const std::optional<std::string>* recordedValue(const entry::Values* recorded,
                                                const std::string& name) {
  if (recorded == nullptr) return nullptr;
  const auto found = recorded->find(name);
  return found == recorded->end() ? nullptr : &found->second;
}

}  // namespace

tessaly::Status validateContractDates(const std::vector<contracts::ServiceDay>& days,
                                      const std::vector<contracts::Warning>& warnings,
                                      std::size_t lines) {
  // One slot more than there are lines, so that a line number counted from 1 is its own index;
  // slot 0 stays unused.
  std::vector<bool> seen(lines + 1);
  for (const contracts::ServiceDay& day : days) {
    if (!store::contractGenerationDate(day.Date)) return std::unexpected(invalid());
    // Repeats are refused only within a day; the same line may be served on many days, so the
    // marks are cleared for each.
    std::fill(seen.begin(), seen.end(), false);
    for (const int line : day.Lines) {
      // The range tests must come before seen[line], which would otherwise be read outside the
      // vector for a line such as 0 - 1 or lines + 1.
      if (line < 1 || static_cast<std::size_t>(line) > lines || seen[line]) {
        return std::unexpected(invalid());
      }
      seen[line] = true;
    }
  }
  for (const contracts::Warning& warning : warnings) {
    if (warning.Line < 1 || static_cast<std::size_t>(warning.Line) > lines) {
      return std::unexpected(invalid());
    }
  }
  return {};
}

Result<ContractDateWalk> ContractDateWalk::Start(std::string_view identity,
                                                 const std::vector<store::Values>& services,
                                                 bool monthly,
                                                 const std::vector<std::string>& billing_dates,
                                                 const std::vector<contracts::ServiceDay>& days,
                                                 const std::vector<contracts::Warning>& warnings) {
  // An identity is what ties answers to this review, so a walk without one is refused before the
  // plan is looked at.
  if (identity.empty()) return std::unexpected(invalid());
  TY_TRY(validateContractDates(days, warnings, services.size()));
  ContractDateWalk walk;
  walk.identity_ = std::string(identity);
  for (const store::Values& line : services) {
    // The position of a label is also the number of its checkbox: "Kitchen   " and "Spray   " in
    // the first service give "Kitchen, Spray" for SERVICE_001.
    walk.labels_.push_back(fmt::format("{}, {}", withoutTrailingBlanks(store::Text(line, "AREA")),
                                       withoutTrailingBlanks(store::Text(line, "I_NAME"))));
  }
  walk.choices_.Monthly = monthly;
  walk.choices_.BillingDates = billing_dates;
  walk.choices_.Jobs.reserve(days.size());
  return walk;
}

namespace {

// The question of one day: the planned date and lines, or, asked again,
// what the user entered before.
entry::Question dayQuestion(const std::string& identity, const std::vector<std::string>& labels,
                            std::size_t index, const contracts::ServiceDay& day,
                            const entry::Values* recorded) {
  // The Key carries the identity; it has to be recorded under Code in Approved for Advance to
  // accept the answer.
  entry::Question question{
      .CancelChoice = "all",
      .Title = "Please confirm Dates and Services",
      .Options = {{"ok", "OK"}, {"all", "OK ALL"}},
      .Default = "ok",
      .Code = dayKey(index),
      .Message = recorded == nullptr ? "Day: " + weekdayName(day.Date) : "Choose a service date.",
      .Key = identity};
  question.Inputs.reserve(labels.size() + 1);
  question.Inputs.push_back({.Name = "DATE", .Label = "Date", .Type = "date", .Value = day.Date});
  for (std::size_t line = 0; line < labels.size(); ++line) {
    const bool planned = std::find(day.Lines.begin(), day.Lines.end(),
                                   static_cast<int>(line) + 1) != day.Lines.end();
    question.Inputs.push_back({.Name = serviceInput(line),
                               .Label = labels[line],
                               .Type = "checkbox",
                               .Value = planned ? "true" : "false"});
  }
  // Entered values replace the planned ones, including an empty one, so a cleared date comes back
  // cleared. An input with no recorded entry keeps its planned value.
  if (recorded != nullptr) {
    for (entry::QuestionInput& input : question.Inputs) {
      if (const std::optional<std::string>* entered = recordedValue(recorded, input.Name)) {
        input.Value = *entered;
      }
    }
  }
  return question;
}

}  // namespace

Result<ContractDatesReview> ContractDateWalk::Advance(
    const std::vector<contracts::ServiceDay>& days, ContractAnswers& answers) {
  // The position moves on only when a day has given its job. A return from inside the loop, with a
  // question or an error, leaves it on the same day, and no job is added twice.
  for (; next_ < days.size(); ++next_) {
    const contracts::ServiceDay& day = days[next_];
    store::contractJobSelection job;
    if (all_) {
      job.Date = day.Date;
      // Plan lines {2, 1} become services {1, 0} and, sorted, {0, 1}: the ascending order that
      // answered days have as well.
      for (const int line : day.Lines) job.Services.push_back(line - 1);
      std::sort(job.Services.begin(), job.Services.end());
      choices_.Jobs.push_back(std::move(job));
      continue;
    }
    const std::string key = dayKey(next_);
    const auto approved = answers.Approved.find(key);
    // An answer given for another identity counts as none: the day is asked as planned and the old
    // details are ignored.
    if (approved == answers.Approved.end() || approved->second != identity_) {
      return ContractDatesReview{.Question = dayQuestion(identity_, labels_, next_, day, nullptr)};
    }
    const auto choice = answers.Approved.find(key + "_choice");
    if (choice == answers.Approved.end() || (choice->second != "ok" && choice->second != "all")) {
      return std::unexpected(invalid());
    }
    const auto details = answers.Details.find(key);
    // With no details recorded, the empty values make the date missing, so the day is asked again
    // and not refused.
    static const entry::Values kNone;
    const entry::Values& recorded = details == answers.Details.end() ? kNone : details->second;
    const std::optional<std::string>* date = recordedValue(&recorded, "DATE");
    if (date == nullptr || !date->has_value() || !store::contractGenerationDate(**date)) {
      // Only the approval goes; the details stay, and the question below is filled from them. A
      // further call without a new answer finds no approval and asks the day as planned.
      answers.Approved.erase(approved);
      return ContractDatesReview{.Question =
                                     dayQuestion(identity_, labels_, next_, day, &recorded)};
    }
    // The entered date is not compared with the plan or with other days, so jobs keep plan order
    // even if their dates do not ascend.
    job.Date = **date;
    // Unlike a bad date, a missing or unknown checkbox text is an error and is not asked again. If
    // no box is ticked, the job is still added, with no services.
    for (std::size_t line = 0; line < labels_.size(); ++line) {
      const std::optional<std::string>* done = recordedValue(&recorded, serviceInput(line));
      if (done == nullptr || !done->has_value() || (**done != "true" && **done != "false")) {
        return std::unexpected(invalid());
      }
      if (**done == "true") job.Services.push_back(static_cast<int>(line));
    }
    // Set after this day's own answer was read, so "all" takes effect from the next day on.
    all_ = choice->second == "all";
    choices_.Jobs.push_back(std::move(job));
  }
  return ContractDatesReview{.Choices = choices_};
}

// Starts a new walk on each call, so the answers are replayed from the first day. Keep a
// ContractDateWalk instead to go on from where the last call stopped.
Result<ContractDatesReview> ReviewContractDates(
    std::string_view identity, const std::vector<store::Values>& services, bool monthly,
    const std::vector<std::string>& billing_dates, const std::vector<contracts::ServiceDay>& days,
    const std::vector<contracts::Warning>& warnings, ContractAnswers& answers) {
  TY_ASSIGN_OR_RETURN(
      ContractDateWalk walk,
      ContractDateWalk::Start(identity, services, monthly, billing_dates, days, warnings));
  return walk.Advance(days, answers);
}

}  // namespace quillstone::editor
