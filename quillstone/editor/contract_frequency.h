// The questions a contract save asks, line by line, for what each service
// line's recurrence needs (a day of the month, start dates, a weekday or a
// set of weekdays, or the acknowledgement of an invalid frequency), and the
// service days of the contract once every line is answered.
//
// Pure functions over text values; any thread may call them.
#ifndef QUILLSTONE_EDITOR_CONTRACT_FREQUENCY_H_
#define QUILLSTONE_EDITOR_CONTRACT_FREQUENCY_H_

#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillstone/entry/entry.h"
#include "quillstone/recurrence/recurrence.h"
#include "quillstone/store/record.h"
#include "tessaly/base/error.h"
#include "tessaly/base/json.h"

namespace quillstone::editor {

// The recorded answers of a contract review: Approved[ID] is the facts the
// question was answered for and Approved[ID + "_choice"] the button chosen;
// Details[ID] the values entered.
struct ContractAnswers {
  std::map<std::string, std::string> Approved{};
  std::map<std::string, entry::Values> Details{};

  friend bool operator==(const ContractAnswers&, const ContractAnswers&) = default;
  tessaly::Status WriteJSON(tessaly::json::Writer& out) const;
  static tessaly::Result<ContractAnswers> ReadJSON(const nlohmann::json& tree,
                                                   std::string_view where = "Answers");
};

// What one service line's question asks, by its frequency code (-1 for an
// invalid frequency).
struct contractFrequencyPrompt {
  std::vector<entry::QuestionInput> Inputs{};
  std::string Title{};
  std::int64_t Code = -1;

  // The line's rule from the values entered for the inputs; an entered text
  // that does not fit its input, or a weekday outside 1 to 7, is
  // "invalid record".
  tessaly::Result<contracts::Rule> rule(std::string_view frequency, std::string_view first,
                                        const entry::Values& entered) const;
};

// The prompt of a line with `frequency`, named in its title by `name` (its
// area, or the item it serves), of a contract starting on `first`; a first
// date that does not read is "invalid record".
tessaly::Result<contractFrequencyPrompt> contractFrequencyQuestion(std::string_view frequency,
                                                                   std::string_view name,
                                                                   std::string_view first);

// The service days of the reviewed lines; the acknowledged invalid lines
// are listed in ReviewedWarnings, and Plan carries no warnings.
struct ContractRecurrence {
  std::string Identity{};
  contracts::Plan Plan{};
  std::vector<contracts::Warning> ReviewedWarnings{};

  friend bool operator==(const ContractRecurrence&, const ContractRecurrence&) = default;
  tessaly::Status WriteJSON(tessaly::json::Writer& out) const;
  static tessaly::Result<ContractRecurrence> ReadJSON(const nlohmann::json& tree,
                                                      std::string_view where = "Recurrence");
};

// The review of all lines: the next question to ask, in line order, or,
// with every line answered, the recurrence. An entered value that gives no
// rule withdraws that line's approval in `answers` and asks again.
struct ContractRecurrenceReview {
  ContractRecurrence Recurrence{};
  std::optional<entry::Question> Question{};
};
tessaly::Result<ContractRecurrenceReview> ReviewContractRecurrence(
    std::string_view fingerprint, const std::vector<store::Values>& lines, std::string_view start,
    std::string_view end, int months, ContractAnswers& answers);

}  // namespace quillstone::editor

#endif  // QUILLSTONE_EDITOR_CONTRACT_FREQUENCY_H_
