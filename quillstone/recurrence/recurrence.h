// The recurrence rules of service contracts: which days of a contract's
// window each service line is due, months added to a date with month-end
// clamping, and the equal installments a contract is billed in.
//
// Dates are texts "YYYY-MM-DD" of the proleptic Gregorian calendar, years 1
// to 9999; weekdays are numbered 1 = Sunday to 7 = Saturday. A line's
// FREQUENCY (visits per year, one decimal) is read in tenths, the frequency
// code: 120 is monthly, 520 weekly, 3650 daily.
//
// Pure functions that keep no state; any thread may call them.
#ifndef QUILLSTONE_RECURRENCE_RECURRENCE_H_
#define QUILLSTONE_RECURRENCE_RECURRENCE_H_

#include <array>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessaly/base/error.h"
#include "tessaly/base/json.h"

namespace quillstone::contracts {

using tessaly::Result;
using tessaly::Status;

// The recurrence of one service line, in line order.
struct Rule {
  std::string Frequency{};           // "frequency": FREQUENCY as stored
  std::string Weekdays{};            // "weekdays": one weekday, or a set such as "2,5"
  std::vector<std::string> Dates{};  // "dates": the selected dates

  friend bool operator==(const Rule&, const Rule&) = default;
  Status WriteJSON(tessaly::json::Writer& out) const;
  static Result<Rule> ReadJSON(const nlohmann::json& tree, std::string_view where = "rule");
};

// A day with the 1-based positions of the rules due on it, ascending.
struct ServiceDay {
  std::string Date{};          // "date"
  std::vector<int> Lines{};    // "lines"

  friend bool operator==(const ServiceDay&, const ServiceDay&) = default;
  Status WriteJSON(tessaly::json::Writer& out) const;
  static Result<ServiceDay> ReadJSON(const nlohmann::json& tree,
                                     std::string_view where = "day");
};

// A rule that was skipped, with the reason shown to the user.
struct Warning {
  int Line = 0;           // "line": 1-based rule position
  std::string Message{};  // "message"

  friend bool operator==(const Warning&, const Warning&) = default;
  Status WriteJSON(tessaly::json::Writer& out) const;
  static Result<Warning> ReadJSON(const nlohmann::json& tree,
                                  std::string_view where = "warning");
};

// The service days of a contract window, ascending and one per date, and
// the warnings of the rules skipped, in line order.
struct Plan {
  std::vector<ServiceDay> Days{};    // "days"
  std::vector<Warning> Warnings{};   // "warnings", left out when empty

  friend bool operator==(const Plan&, const Plan&) = default;
  Status WriteJSON(tessaly::json::Writer& out) const;
  static Result<Plan> ReadJSON(const nlohmann::json& tree, std::string_view where = "plan");
};

// One installment's share of a contract's billed amounts, two-place texts.
struct BillingAmounts {
  std::string BasePrice{};     // "base_price"
  std::string TaxTotal{};      // "tax_total"
  std::string OtherTax{};      // "other_tax"
  std::string ServicePrice{};  // "service_price": the share less both taxes

  friend bool operator==(const BillingAmounts&, const BillingAmounts&) = default;
  Status WriteJSON(tessaly::json::Writer& out) const;
  static Result<BillingAmounts> ReadJSON(const nlohmann::json& tree,
                                         std::string_view where = "installment");
};

// The seventeen valid frequency codes, ascending: 0.3, 0.5, 1, 2, 3, 4, 6,
// 12, 24, 26, 52, 104, 165, 208, 260, 312 and 365 visits a year.
inline constexpr std::array<std::int64_t, 17> kFrequencyCodes = {
    3, 5, 10, 20, 30, 40, 60, 120, 240, 260, 520, 1040, 1650, 2080, 2600, 3120, 3650};

// The frequency code of a FREQUENCY text, when it is one of the seventeen
// valid codes: surrounding blanks are ignored and places beyond the first
// must be zeros ("12", "12.0" and " 12 " are 120; "0.35" and "7" are none).
std::optional<std::int64_t> FrequencyCode(std::string_view frequency);

// The service days from `start` to `end`, both included, of a contract of
// `months` months with one rule per service line. A rule with an invalid
// frequency is skipped with the warning "Invalid Frequency in line %d";
// any other fault of a rule ends the call with its error. The window may
// reach at most ten calendar years past the start.
Result<Plan> Dates(std::string_view start, std::string_view end, int months,
                   const std::vector<Rule>& rules);

// The date `months` (0 to 999) months after `start`, its day clamped to the
// last day of that month.
Result<std::string> AddMonths(std::string_view start, int months);

// `count` (0 to 99) installments of a total and its two taxes: each share
// rounded to cents half away from zero, the last one taking the remainder,
// so that they add up to the amounts exactly: 100.00 over 3 is 33.33,
// 33.33 and 33.34.
Result<std::vector<BillingAmounts>> BillingInstallments(std::string_view total,
                                                        std::string_view tax,
                                                        std::string_view second_tax, int count);

}  // namespace quillstone::contracts

#endif  // QUILLSTONE_RECURRENCE_RECURRENCE_H_
