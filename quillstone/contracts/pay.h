// The pay of a contract's technicians on the jobs a contract save
// generates: the exact pay bases of one technician on one job (service
// time, wages at the labor rate, commission at the commission rate), and
// the records of the pay review that turns them into TE_LINES values after
// asking about every row that needs a decision (no Personnel record, pay
// below the Personnel minimum or above the job's commissionable total, and
// double bookings).
//
// Wages and commission stay exact rationals until they are written, where
// they are rounded once to cents, half away from zero.
//
// Pure functions over legacy texts; any thread may call them.
#ifndef QUILLSTONE_CONTRACTS_PAY_H_
#define QUILLSTONE_CONTRACTS_PAY_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillstone/editor/technician.h"
#include "quillstone/orders/pricing.h"
#include "quillstone/store/record.h"
#include "tessaly/base/error.h"
#include "tessaly/base/json.h"

namespace quillstone::contracts {

// The most service time a generated job may give its technicians, 999:59.
inline constexpr std::int64_t kContractJobSecondsLimit = 999 * 3600 + 59 * 60;

// The totals of one generated job's service lines as its pay sees them:
// PRICE in cents, I_TIME as a duration and PAY_COMM in tenths, summed with
// no tax. Only Duration and Commissionable are meant to be read. Parse and
// range errors of a line are returned as they are.
tessaly::Result<orders::Totals> contractJobPayTotals(const std::vector<store::Values>& services);

// The pay bases of one technician on one job.
struct contractPayBases {
  std::string Duration{};         // "HHH:MM", leftover seconds dropped
  std::string WagesBasis{};       // exact rational text
  std::string CommissionBasis{};  // exact rational text
};

// Wages are the labor rate times the job's hours; commission is the
// commissionable total times the commission rate over 100, or the minimum
// commission when the rate is zero. A job over 999:59 is "invalid record"
// with the time-limit detail; a rate that does not read is its parse
// error.
tessaly::Result<contractPayBases> calculatedContractPay(const orders::Totals& totals,
                                                        const editor::TechnicianContext& context);

// The answers collected for one review row; an absent optional is a
// question not yet answered.
struct ContractGeneratedPayChoice {
  std::int64_t Instance = 0;
  std::int64_t TemplateRow = 0;
  std::optional<bool> IncreaseWages{};
  std::optional<bool> IncreaseCommission{};
  // Empty keeps the calculation; otherwise the money amount to use.
  std::optional<std::string> Wages{};
  std::optional<std::string> Commission{};
  bool Conflicts = false;
  bool MissingPersonnel = false;

  friend bool operator==(const ContractGeneratedPayChoice&,
                         const ContractGeneratedPayChoice&) = default;
  tessaly::Status WriteJSON(tessaly::json::Writer& out) const;
};

// The kinds of pay question, in the order one row asks them.
inline constexpr std::string_view kPayMissingPersonnel = "missing_personnel";
inline constexpr std::string_view kPayMinimumWages = "minimum_wages";
inline constexpr std::string_view kPayExcessWages = "excess_wages";
inline constexpr std::string_view kPayMinimumCommission = "minimum_commission";
inline constexpr std::string_view kPayExcessCommission = "excess_commission";
inline constexpr std::string_view kPayConflicts = "conflicts";

// The next open question of the pay review.
struct ContractGeneratedPayQuestion {
  std::int64_t Instance = 0;
  std::int64_t TemplateRow = 0;
  std::string Kind{};
  // The question's fingerprint: it changes with the review and the amounts.
  std::string Key{};
  std::string Name{};
  std::string Date{};
  std::string Slot{};
  std::string Amount{};   // two decimals
  std::string Minimum{};  // two decimals
  std::string Base{};     // the row's commissionable total
  // The whole text for the missing-personnel and conflicts questions.
  std::string Message{};

  friend bool operator==(const ContractGeneratedPayQuestion&,
                         const ContractGeneratedPayQuestion&) = default;
};

// One technician row of one generated job as it will be written.
struct ContractGeneratedPayRow {
  std::int64_t Instance = 0;
  std::int64_t TemplateRow = 0;
  store::Values Values{};  // TE_LINES texts by field name

  friend bool operator==(const ContractGeneratedPayRow&, const ContractGeneratedPayRow&) = default;
  tessaly::Status WriteJSON(tessaly::json::Writer& out) const;
};

struct ContractGeneratedPayResolution {
  // In review order; those settled before an open question.
  std::vector<ContractGeneratedPayRow> Rows{};
  std::optional<ContractGeneratedPayQuestion> Question{};
  // Set only when no question is open.
  std::string Fingerprint{};
};

// The settled pay of one save, tied to the assignment review it was made
// for.
struct ContractGeneratedPayPolicy {
  std::string Review{};
  std::string Fingerprint{};
  // In the order the rows were first answered.
  std::vector<ContractGeneratedPayChoice> Choices{};

  friend bool operator==(const ContractGeneratedPayPolicy&,
                         const ContractGeneratedPayPolicy&) = default;
};

}  // namespace quillstone::contracts

#endif  // QUILLSTONE_CONTRACTS_PAY_H_
