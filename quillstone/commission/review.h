// The compensation review: a commission amount is checked against the
// party's minimum and against the base it is paid from. Below the minimum
// the user is asked whether to raise it; above the base, for the amount to
// use. The review is a small state machine kept in the hidden value
// "_COMPENSATION_" + the minimum code, so that a question is asked once per
// visit and an answer, when it comes back, is matched to the question it
// answers: an answer counts only when Approved[code] equals the question's
// Key, which holds a random call text drawn when the review started.
//
// Pure functions over the value map of percentage.h. The caller supplies
// the evaluation and the random source, turns a question into one for the
// user, records the answer in Approved and Details and runs the rule again.
#ifndef QUILLSTONE_COMMISSION_REVIEW_H_
#define QUILLSTONE_COMMISSION_REVIEW_H_

#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillstone/commission/percentage.h"
#include "tessaly/base/json.h"

namespace quillstone::commission {

// Draws a fresh random text.
using Random = std::function<std::string()>;

// A random source over the operating system's generator: 32 hex digits.
Random SystemRandom();

// The caller's view of one field visit.
struct Evaluation {
  std::string Field{};
  // "save" when the save pass evaluates the field, else the entry action.
  std::string Action{};
  // The field the evaluation started from, and the serial of its visit.
  std::string CallingField{};
  std::int64_t Focus = 0;
  std::int64_t CallingFocus = 0;
  // The text typed into the field in this step, under the field's name.
  Values Input{};
  // Question code to the Key answered, code + "_choice" to the option.
  std::map<std::string, std::string> Approved{};
  // Question code to the inputs entered with the answer.
  std::map<std::string, Values> Details{};
  // Draws the review's call text; SystemRandom when empty.
  commission::Random Random{};
};

struct Choice {
  std::string Value{};
  std::string Label{};

  tessaly::Status WriteJSON(tessaly::json::Writer& out) const;
  static Result<Choice> ReadJSON(const nlohmann::json& tree, std::string_view where = "Choice");
  friend bool operator==(const Choice&, const Choice&) = default;
};

struct Input {
  std::string Name{};
  std::string Label{};
  std::string Type{};
  std::optional<std::string> Value{};
  // The largest absolute value allowed, in hundredths.
  std::int64_t MaxAbs = 0;

  tessaly::Status WriteJSON(tessaly::json::Writer& out) const;
  static Result<Input> ReadJSON(const nlohmann::json& tree, std::string_view where = "Input");
  friend bool operator==(const Input&, const Input&) = default;
};

// A question of the review. JSON members "Code", "Key", "Title",
// "Message", "Default", "CancelChoice", "Options", "Inputs".
struct Question {
  std::string Code{};
  std::string Key{};
  std::string Title{};
  std::string Message{};
  std::string Default{};
  std::string CancelChoice{};
  std::vector<Choice> Options{};
  std::vector<Input> Inputs{};

  tessaly::Status WriteJSON(tessaly::json::Writer& out) const;
  static Result<Question> ReadJSON(const nlohmann::json& tree, std::string_view where = "Question");
  friend bool operator==(const Question&, const Question&) = default;
};

struct Reviewed {
  Exact Amount{};
  std::optional<commission::Question> Question{};
};

// The two questions of a review, under the question code `code` pinned to
// `key`: whether to raise an amount below the minimum, and the amount to
// use in place of one above the base, its input starting at `rounded`.
Question MinimumQuestion(std::string_view code, std::string key);
Question ExcessQuestion(std::string_view code, std::string key, std::string rounded);

// Reviews `amount` against `minimum` and `base`. `target` names the amount
// field's typed input in the evaluation's Input; a change of `pin`
// restarts the review. Only the rounding range error is answered.
Result<Reviewed> Calculate(const Evaluation& eval, Values& values, std::string_view target,
                           std::string_view minimum_code, std::string_view excess_code,
                           std::string_view pin, const Exact& amount, const Exact& minimum,
                           const Exact& base);

// Turns the percentage of `percentage_field` into a reviewed amount in
// `amount_field`, unless the base is zero or the amount already is that
// percentage of the base (and no review of the same computation is open).
Result<std::optional<Question>> Percentage(const Evaluation& eval, Values& values,
                                           std::string_view percentage_field,
                                           std::string_view amount_field, std::string_view target,
                                           std::string_view minimum_code,
                                           std::string_view excess_code, std::string_view pin,
                                           const Exact& minimum, const Exact& base);

// The source or agent commission of the order header, for `party` "SOURCE"
// or "AGENT": its percentage and amount fields reviewed and kept in step.
// `entry_value` is the field's text when the visit began.
Result<std::optional<Question>> PartyCompensation(const Evaluation& eval, Values& values,
                                                  std::string_view party,
                                                  std::string_view entry_value, const Exact& base,
                                                  bool recalculate_rate,
                                                  bool calculate_compensation);

}  // namespace quillstone::commission

#endif  // QUILLSTONE_COMMISSION_REVIEW_H_
