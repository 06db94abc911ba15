/*
 * Works out when a contract's services fall due, asking for what the frequency alone leaves open.
 * Each service line's frequency is turned into a prompt, and the answers to that prompt into a
 * rule. The review walks the lines in order and returns at the first one that still needs an
 * answer; the caller asks, adds the answer and calls again. Once no line is open, the rules
 * together give the plan of dates. Answers count only under the fingerprint they were given for.
 * The answers and the finished recurrence can also be written to JSON and read back.
 */
#include "quillstone/editor/contract_frequency.h"

#include <fmt/format.h>

#include <charconv>
#include <nlohmann/json.hpp>

#include "quillstone/store/contract_plan.h"
#include "quillstone/store/errors.h"
#include "tessaly/base/json_codec.h"
#include "tessaly/base/unicode.h"
#include "tessaly/expression/civil/civil.h"

namespace quillstone::editor {
namespace {

namespace json = tessaly::json;
namespace civil = tessaly::expression::civil;
using tessaly::Error;
using tessaly::Result;

Error invalid() { return Error(store::ErrInvalid); }

// Cuts spaces only; tabs and leading blanks stay.
std::string_view withoutTrailingBlanks(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

std::optional<std::string> entered(const entry::Values& values, const std::string& name) {
  const auto found = values.find(name);
  return found == values.end() ? std::nullopt : found->second;
}

std::optional<std::int64_t> wholeNumber(std::string_view text) {
  text = tessaly::unicode::TrimSpace(text);
  std::int64_t number = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
  // The whole trimmed text has to be the number: "2,5" stops at the comma and gives nothing, as
  // does a number too large for 64 bits.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return number;
}

entry::QuestionInput textInput(std::string name, std::string label, std::string value,
                               std::string picture) {
  // Taken before `picture` is moved into the result. The picture's length is also the limit on
  // typing: 5 for "9,9,9".
  const auto length = static_cast<std::int64_t>(picture.size());
  return entry::QuestionInput{.InputPicture = std::move(picture),
                              .Name = std::move(name),
                              .Label = std::move(label),
                              .Type = "text",
                              .Value = std::move(value),
                              .MaxLength = length};
}

entry::QuestionInput dateInput(std::string name, std::string label, std::string value) {
  return entry::QuestionInput{
      .Name = std::move(name), .Label = std::move(label), .Type = "date", .Value = std::move(value)};
}

// An entered text fits a picture of "9" places and literal commas; blank
// digits are allowed, an empty text always passes. A dialog answers a
// field's text with its trailing blanks cut, so a shorter text is read
// with them back: "5" is the day "5 " typed from the left, while "2,5" is
// still short of a comma that "9,9,9" asks for.
bool fitsPicture(std::string_view text, std::string_view picture) {
  if (text.empty()) return true;
  // The loop below looks only at the picture's places, so extra characters have to be refused
  // here.
  if (text.size() > picture.size()) return false;
  for (std::size_t i = 0; i < picture.size(); ++i) {
    const char typed = i < text.size() ? text[i] : ' ';
    const bool fits = picture[i] == '9' ? (typed == ' ' || (typed >= '0' && typed <= '9'))
                                        : typed == picture[i];
    if (!fits) return false;
  }
  return true;
}

// The first date's day `day` of its own month, when that month has it.
std::string dayOfFirstMonth(std::string_view first, std::string_view days) {
  // With a first date of 2024-02-10, "5 " gives 2024-02-05, while "30" gives an empty text because
  // February has no such day. A blank or non-numeric day gives an empty text as well.
  const std::optional<std::int64_t> day = wholeNumber(days);
  if (!day || *day < 1 || *day > 31) return "";
  const std::string date = fmt::format("{}-{:02d}", first.substr(0, 7), *day);
  return civil::Serial(date) ? date : "";
}

// What a line's question names it by: its area, or the item it serves
// when the line has no area, so that the title never ends on nothing.
std::string serviceNamed(const store::Values& line) {
  const std::string area(withoutTrailingBlanks(store::Text(line, "AREA")));
  return area.empty() ? std::string(withoutTrailingBlanks(store::Text(line, "I_NAME"))) : area;
}

// One row of the weekday table: the frequency code it applies to, and the label, proposed value
// and picture of its single input.
struct WeekdayPrompt {
  std::int64_t Code;
  const char* Label;
  const char* Value;
  const char* Picture;
};
// Weekdays count from 1 for Sunday, so "2,5" proposes Monday and Thursday, and "1,7" excludes the
// weekend.
constexpr WeekdayPrompt kWeekdaySets[] = {
    {1040, "Service Days:", "2,5", "9,9"},         {1650, "Service Days:", "2,3,4", "9,9,9"},
    {2080, "Days to exclude:", "1,6,7", "9,9,9"}, {2600, "Days to exclude:", "1,7", "9,9"},
    {3120, "Day to exclude:", "1", "9"},
};

}  // namespace

// The start date is checked first, whatever the frequency, so a bad one fails even when there is
// nothing to ask. The branches on the code here and those in rule() belong together: an input
// added here needs its name read there.
Result<contractFrequencyPrompt> contractFrequencyQuestion(std::string_view frequency,
                                                          std::string_view named,
                                                          std::string_view first) {
  TY_ASSIGN_OR_RETURN(const std::int64_t day_number, store::contractGenerationDate(first));
  contractFrequencyPrompt prompt;
  // -1 marks a frequency that has no code. It matches no branch below, so the prompt has no
  // inputs, and the review tells it from a valid frequency that needs no question by this code.
  prompt.Code = contracts::FrequencyCode(frequency).value_or(-1);
  const std::string name(withoutTrailingBlanks(named));
  const std::int64_t code = prompt.Code;
  if (code == 3 || code == 5 || code == 10) {
    // Proposes the start date's own day: "10" for 2024-02-10.
    prompt.Title = "Please specify Date this month for " + name;
    prompt.Inputs = {textInput("DAYS", "Service Date:", std::string(first.substr(8, 2)), "99")};
  } else if (code >= 20 && code <= 120) {
    prompt.Title = "Please specify Start Date for " + name;
    prompt.Inputs = {dateInput("DATE1", "Service Date:", std::string(first))};
  } else if (code == 240) {
    // The second visit is proposed two weeks after the first.
    TY_ASSIGN_OR_RETURN(const std::string later, civil::Add(first, 14));
    prompt.Title = "Please specify Start Date for " + name;
    prompt.Inputs = {dateInput("DATE1", "Service Date 1:", std::string(first)),
                     dateInput("DATE2", "Service Date 2:", later)};
  } else if (code == 260 || code == 520) {
    // Julian day numbers: day 0 was a Monday; 1 is Sunday here.
    const std::int64_t weekday = (day_number + 1) % 7 + 1;
    // The start date's own weekday is proposed. Monday 2024-01-01 is day 2460311, a multiple of
    // seven, so (0 + 1) % 7 + 1 gives 2.
    prompt.Title = "Please specify Day of Week for " + name;
    prompt.Inputs = {textInput("DAYS", "Service Day:", std::to_string(weekday), "9")};
  } else {
    // A code without a row leaves the prompt without inputs, which the review takes as nothing to
    // ask.
    for (const WeekdayPrompt& set : kWeekdaySets) {
      if (set.Code != code) continue;
      prompt.Title = "Please specify Day of Week for " + name;
      prompt.Inputs = {textInput("DAYS", set.Label, set.Value, set.Picture)};
    }
  }
  return prompt;
}

Result<contracts::Rule> contractFrequencyPrompt::rule(std::string_view frequency,
                                                      std::string_view first,
                                                      const entry::Values& values) const {
  // The form of every input is checked before any is used. Blank texts pass here, for dates and
  // pictures alike; the branches below decide whether a blank will do.
  for (const entry::QuestionInput& input : Inputs) {
    const std::string text = entered(values, input.Name).value_or("");
    const bool fits = input.Type == "date"
                          ? text.empty() || store::contractGenerationDate(text).has_value()
                          : fitsPicture(text, input.InputPicture);
    if (!fits) return std::unexpected(invalid());
  }
  contracts::Rule rule{.Frequency = std::string(frequency)};
  const std::string days = entered(values, "DAYS").value_or("");
  if (Code == 3 || Code == 5 || Code == 10) {
    // Only the day is asked for; the month comes from the start date.
    rule.Dates = {dayOfFirstMonth(first, days)};
  } else if (Code >= 20 && Code <= 120) {
    rule.Dates = {entered(values, "DATE1").value_or("")};
  } else if (Code == 240) {
    rule.Dates = {entered(values, "DATE1").value_or(""), entered(values, "DATE2").value_or("")};
  } else if (Code == 260 || Code == 520 || Code == 3120) {
    // These codes need exactly one weekday, so a blank that passed the picture is refused here.
    // Going through the number also drops stray blanks: "5 " becomes "5".
    const std::optional<std::int64_t> weekday = wholeNumber(days);
    if (!weekday || *weekday < 1 || *weekday > 7) return std::unexpected(invalid());
    rule.Weekdays = std::to_string(*weekday);
  } else if (Code >= 1040 && Code <= 2600) {
    // The list is handed on as typed, with its commas. Whether the days are served or excluded is
    // not marked in the rule; it follows from the frequency.
    rule.Weekdays = days;
  }
  return rule;
}

// A result with a question set has no plan yet, so callers look at `Question` first. `answers` is
// read and also changed: an approval whose values turn out wrong is taken back.
Result<ContractRecurrenceReview> ReviewContractRecurrence(std::string_view fingerprint,
                                                          const std::vector<store::Values>& lines,
                                                          std::string_view start,
                                                          std::string_view end, int months,
                                                          ContractAnswers& answers) {
  // An empty fingerprint would match an empty approval, so it is refused.
  if (fingerprint.empty()) return std::unexpected(invalid());
  // The prompts for all lines are built first, so an error in one of them comes up before any
  // question is asked.
  std::vector<contractFrequencyPrompt> prompts;
  for (const store::Values& line : lines) {
    TY_ASSIGN_OR_RETURN(contractFrequencyPrompt prompt,
                        contractFrequencyQuestion(store::Text(line, "FREQUENCY"),
                                                  serviceNamed(line), start));
    prompts.push_back(std::move(prompt));
  }
  ContractRecurrenceReview review;
  review.Recurrence.Identity = std::string(fingerprint);
  std::vector<contracts::Rule> rules;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Lines count from 1 in ids and messages: the first is co_frequency_0001. The id comes from
    // the position, so an answer belongs to a place in the list, and the fingerprint ties it to
    // the content.
    const int line = static_cast<int>(i) + 1;
    const std::string id = fmt::format("co_frequency_{:04d}", line);
    const contractFrequencyPrompt& prompt = prompts[i];
    const auto approved = answers.Approved.find(id);
    // An approval given under another fingerprint does not count, so the question is asked again.
    const bool answered = approved != answers.Approved.end() && approved->second == fingerprint;
    if (prompt.Code == -1) {
      const std::string message = fmt::format("Invalid Frequency in line {}", line);
      if (!answered) {
        review.Question = entry::Question{.CancelChoice = "ok",
                                          .Title = "Contract frequency",
                                          .Options = {{"ok", "OK"}},
                                          .Default = "ok",
                                          .Code = id,
                                          .Message = message,
                                          .Key = std::string(fingerprint)};
        return review;
      }
      review.Recurrence.ReviewedWarnings.push_back(contracts::Warning{line, message});
      // The line still gets a rule, so that the rules stay one per line and in the order of the
      // lines.
      rules.push_back(contracts::Rule{.Frequency = "invalid"});
      continue;
    }
    const std::string frequency = store::Text(lines[i], "FREQUENCY");
    if (prompt.Inputs.empty()) {
      TY_ASSIGN_OR_RETURN(contracts::Rule rule, prompt.rule(frequency, start, {}));
      rules.push_back(std::move(rule));
      continue;
    }
    // Built before the check for an answer because it serves twice: for the first asking, and for
    // asking again when the entered values do not fit.
    entry::Question question{.CancelChoice = "cancel",
                             .Inputs = prompt.Inputs,
                             .Title = prompt.Title,
                             .Options = {{"ok", "OK"}, {"cancel", "Cancel"}},
                             .Default = "ok",
                             .Code = id,
                             .Key = std::string(fingerprint)};
    if (!answered) {
      review.Question = std::move(question);
      return review;
    }
    // The button pressed is kept apart from the approval, under an id such as
    // co_frequency_0001_choice. An approval without it, or with another word, makes the whole
    // review fail instead of asking again.
    const auto choice = answers.Approved.find(id + "_choice");
    if (choice == answers.Approved.end() ||
        (choice->second != "ok" && choice->second != "cancel")) {
      return std::unexpected(invalid());
    }
    // Without details each input reads as blank, which rule() accepts or refuses by the frequency.
    const auto found = answers.Details.find(id);
    const entry::Values details = found == answers.Details.end() ? entry::Values{} : found->second;
    Result<contracts::Rule> rule = prompt.rule(frequency, start, details);
    if (!rule) {
      // Without this, the next call would take the same wrong values as answered again.
      answers.Approved.erase(id);
      question.Message = "Check the entered recurrence values.";
      // Shows what was entered in place of the proposal, so that it can be corrected.
      for (entry::QuestionInput& input : question.Inputs) input.Value = entered(details, input.Name);
      review.Question = std::move(question);
      return review;
    }
    rules.push_back(std::move(*rule));
  }
  TY_ASSIGN_OR_RETURN(review.Recurrence.Plan, contracts::Dates(start, end, months, rules));
  // The plan is returned without the warnings from Dates; those that were acknowledged above are
  // in ReviewedWarnings.
  review.Recurrence.Plan.Warnings.clear();
  return review;
}

// The member names are the stored form and have to match those in ReadJSON. The first member that
// fails to write ends the call with its error.
tessaly::Status ContractAnswers::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(json::WriteMember(out, "Approved", Approved));
  TY_TRY(json::WriteMember(out, "Details", Details));
  out.EndObject();
  return {};
}

Result<ContractAnswers> ContractAnswers::ReadJSON(const nlohmann::json& tree,
                                                  std::string_view where) {
  ContractAnswers answers;
  TY_ASSIGN_OR_RETURN(const bool present, json::ReadObject(tree, where));
  // When there is no object to read, the result is empty answers, not an error.
  if (!present) return answers;
  TY_TRY(json::ReadMember(tree, "Approved", answers.Approved));
  TY_TRY(json::ReadMember(tree, "Details", answers.Details));
  return answers;
}

// The identity is written with the plan, so whoever reads it back can tell which fingerprint the
// plan was made for.
tessaly::Status ContractRecurrence::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(json::WriteMember(out, "Identity", Identity));
  TY_TRY(json::WriteMember(out, "Plan", Plan));
  TY_TRY(json::WriteMember(out, "ReviewedWarnings", ReviewedWarnings));
  out.EndObject();
  return {};
}

Result<ContractRecurrence> ContractRecurrence::ReadJSON(const nlohmann::json& tree,
                                                        std::string_view where) {
  ContractRecurrence recurrence;
  TY_ASSIGN_OR_RETURN(const bool present, json::ReadObject(tree, where));
  // As with the answers, no object gives an empty recurrence; its empty Identity sets it apart
  // from a reviewed one, since the review refuses an empty fingerprint.
  if (!present) return recurrence;
  TY_TRY(json::ReadMember(tree, "Identity", recurrence.Identity));
  TY_TRY(json::ReadMember(tree, "Plan", recurrence.Plan));
  TY_TRY(json::ReadMember(tree, "ReviewedWarnings", recurrence.ReviewedWarnings));
  return recurrence;
}

}  // namespace quillstone::editor
