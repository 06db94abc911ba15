/*
 * Works out what technicians earn on generated jobs and settles the open points by question and
 * answer. contractJobPayTotals and calculatedContractPay supply the bases while the assignments
 * are planned; Resolve and Settle then run rows through rowResolution with the user's choices. No
 * progress is stored between calls: the choices so far are replayed from the start, and the first
 * point without an answer becomes the next question. Amounts remain exact rationals until they are
 * written out with two decimals.
 */
#include "quillstone/contracts/pay.h"

#include <fmt/format.h>

#include <map>
#include <utility>

#include "quillstone/calendar/fingerprint.h"
#include "quillstone/commission/percentage.h"
#include "quillstone/contracts/assignments.h"
#include "quillstone/orders/money.h"
#include "quillstone/store/errors.h"
#include "quillstone/store/names.h"
#include "tessaly/base/json_codec.h"
#include "tessaly/base/unicode.h"
#include "tessaly/decimal/decimal.h"

namespace quillstone::contracts {
namespace {

namespace json = tessaly::json;
using orders::Exact;
using tessaly::Error;
using tessaly::Result;
using tessaly::Status;

// A compensation amount must fit the TE_LINES money fields.
constexpr std::int64_t kCompensationLimit = 9999999;

Error invalid() { return Error(store::ErrInvalid); }

// The seconds of a job's total time "%3d:%02d", whose hours have no cap:
// a job of 1000 hours must reach the time limit rather than fail to read.
Result<std::int64_t> jobSeconds(std::string_view duration) {
  // Trimming takes off the padding that "%3d" puts before short hours, as in "  1:30".
  const std::string_view text = tessaly::unicode::TrimSpace(duration);
  const std::size_t colon = text.find(':');
  const std::string_view hours = text.substr(0, colon);
  // Text without a colon or with anything but digits before it is left to orders::Seconds to
  // judge. The cap of 12 digits keeps the hours times 3600 well inside 64 bits.
  if (colon == std::string_view::npos || hours.empty() || hours.size() > 12 ||
      hours.find_first_not_of("0123456789") != std::string_view::npos) {
    return orders::Seconds(text);
  }
  std::int64_t whole_hours = 0;
  for (const char digit : hours) whole_hours = whole_hours * 10 + (digit - '0');
  // The minutes are read as a time with zero hours, so orders::Seconds still checks them.
  // "1000:30" gives 1000 * 3600 + 1800 = 3601800 seconds, which the caller can then hold against
  // its limit.
  TY_ASSIGN_OR_RETURN(const std::int64_t rest,
                      orders::Seconds(fmt::format("0:{}", text.substr(colon + 1))));
  return whole_hours * 3600 + rest;
}

Exact exactOrZero(std::string_view text) {
  // Empty or unreadable text counts as zero and gives no error, so a minimum that cannot be read
  // acts as no minimum.
  return Exact::Read(tessaly::unicode::TrimSpace(text)).value_or(Exact{});
}

// The money an excess answer names, within the TE_LINES fields.
Result<Exact> compensation(std::string_view text) {
  Result<std::int64_t> cents = orders::Money(text);
  // The limit is compared in cents, so the widest amount is 99999.99 in either direction. Text
  // that is no money at all gets the same error.
  if (!cents || *cents < -kCompensationLimit || *cents > kCompensationLimit) {
    return std::unexpected(invalid());
  }
  // Dividing exact numbers keeps the cents whole: 45010 becomes 450.1 with no binary rounding.
  return Exact(*cents) / Exact(100);
}

// Rounding to two decimals belongs here, at the end. The comparisons with minimum and base use the
// exact amounts.
Result<std::string> money(const Exact& amount) { return orders::Format(amount, 2); }

std::string conflictsMessage(const contractGeneratedTechnicianReview& row) {
  std::string message = fmt::format("{} on {}, {}", row.Name, row.Date, row.Slot);
  for (const editor::TechnicianConflict& booking : row.Context.Conflicts) {
    message += fmt::format("\nAlready assigned to job {} (duration {}).", booking.Number,
                           booking.Duration);
  }
  for (const std::int64_t instance : row.PlannedConflicts) {
    // Instances count from 0 and the message from 1, so instance 2 is shown as job 3. Billing jobs
    // are included in that count.
    message += fmt::format("\nAlso assigned to generated service job {} in this Contract Save.",
                           instance + 1);
  }
  return message;
}

// One row's way through its questions: each step either settles its part
// of the pay or leaves the question to ask.
class rowResolution {
 public:
  rowResolution(const contractAssignmentReview& review,
                const contractGeneratedTechnicianReview& row,
                const ContractGeneratedPayChoice& choice)
      : review_(review),
        row_(row),
        choice_(choice),
        wages_(exactOrZero(row.WagesBasis)),
        commission_(exactOrZero(row.CommissionBasis)),
        base_(exactOrZero(row.Commissionable)) {}

  // The question to ask, or nothing once every answer is in and fits.
  Result<std::optional<ContractGeneratedPayQuestion>> settle() {
    const bool personless = row_.Context.PersonID == 0;
    // An answer to a question this row does not raise is refused, here and in the steps below. It
    // points to a choice made for other facts, and ignoring it would hide that.
    if (choice_.MissingPersonnel && !personless) return std::unexpected(invalid());
    // Asked before the amounts, since without a person the rates behind those amounts are zero.
    if (personless && !choice_.MissingPersonnel) {
      return question(kPayMissingPersonnel, wages_, Exact{},
                      "No Personnel record was found. Generated time follows the actual "
                      "services; pay uses zero Personnel defaults. Continue or review the "
                      "technician?");
    }
    // Wages are settled completely before commission is looked at, and answers overwrite wages_.
    // The next question, conflicts included, therefore shows the wages as answered.
    TY_ASSIGN_OR_RETURN(auto asked, settleAmount(wages_, exactOrZero(row_.Context.MinimumLabor),
                                                 choice_.IncreaseWages, choice_.Wages,
                                                 kPayMinimumWages, kPayExcessWages));
    if (asked) return asked;
    TY_ASSIGN_OR_RETURN(
        asked, settleAmount(commission_, exactOrZero(row_.Context.MinimumCommission),
                            choice_.IncreaseCommission, choice_.Commission, kPayMinimumCommission,
                            kPayExcessCommission));
    if (asked) return asked;
    // Bookings on existing jobs and double bookings within this save share one question and one
    // answer.
    const bool booked = !row_.Context.Conflicts.empty() || !row_.PlannedConflicts.empty();
    if (choice_.Conflicts && !booked) return std::unexpected(invalid());
    if (booked && !choice_.Conflicts) {
      return question(kPayConflicts, wages_, Exact{}, conflictsMessage(row_));
    }
    return std::nullopt;
  }

  // The TE_LINES values of the settled row.
  Result<ContractGeneratedPayRow> values() const {
    TY_ASSIGN_OR_RETURN(const std::string labor, money(wages_));
    TY_ASSIGN_OR_RETURN(const std::string commission, money(commission_));
    std::string percentage = "0.00";
    // A percentage of a zero base has no value, so it stays 0.00 and the division is avoided.
    if (!base_.IsZero()) {
      TY_ASSIGN_OR_RETURN(
          percentage, money(commission::HeldRate(commission::EffectiveRate(commission_, base_))));
    }
    return ContractGeneratedPayRow{.Instance = row_.Instance,
                                   .TemplateRow = row_.TemplateRow,
                                   .Values = {{"TECH", row_.Name},
                                              {"TIME", row_.Duration},
                                              {"LABOR", labor},
                                              {"TECH_PRC", percentage},
                                              {"TECH_COM", commission},
                                              {"BONUS", "0.00"},
                                              {"TE_TYPE", ""}}};
  }

 private:
  // The minimum question, then the excess question, of wages or
  // commission; `value` takes each answer as it comes.
  Result<std::optional<ContractGeneratedPayQuestion>> settleAmount(
      Exact& value, const Exact& minimum, const std::optional<bool>& increase,
      const std::optional<std::string>& excess, std::string_view minimum_kind,
      std::string_view excess_kind) const {
    // Strictly below: an amount equal to the minimum asks nothing. Wages of 30 with a minimum of
    // 40 ask; a yes makes them 40, a no leaves 30.
    if (cmp(value.rational(), minimum.rational()) < 0) {
      if (!increase) return question(minimum_kind, value, minimum, "");
      if (*increase) value = minimum;
    } else if (increase) {
      return std::unexpected(invalid());
    }
    // Compares the amount after the minimum step, so an increase can itself lead to the excess
    // question: 30 raised to 40 on a job with a base of 20 asks again. An amount equal to the base
    // passes.
    if (cmp(value.rational(), base_.rational()) > 0) {
      if (!excess) return question(excess_kind, value, minimum, "");
      // An empty answer keeps the amount as it is; other text must read as money and replaces it.
      if (!excess->empty()) {
        TY_ASSIGN_OR_RETURN(value, compensation(*excess));
      }
    } else if (excess) {
      return std::unexpected(invalid());
    }
    return std::nullopt;
  }

  Result<std::optional<ContractGeneratedPayQuestion>> question(std::string_view kind,
                                                               const Exact& amount,
                                                               const Exact& minimum,
                                                               std::string message) const {
    // The key covers the plan's fingerprint, the row, the kind and the figures, so a key from
    // another plan or other amounts does not match this question.
    json::Writer facts;
    facts.BeginArray();
    facts.String(review_.Fingerprint);
    facts.Int(row_.Instance);
    facts.Int(row_.TemplateRow);
    facts.String(kind);
    // The exact text is hashed, not the rounded one shown to the user: two amounts that both print
    // as 3.33 still give different keys.
    facts.String(amount.Text());
    facts.String(minimum.Text());
    facts.String(base_.Text());
    facts.EndArray();
    ContractGeneratedPayQuestion out{.Instance = row_.Instance,
                                     .TemplateRow = row_.TemplateRow,
                                     .Kind = std::string(kind),
                                     .Key = calendar::calendarFingerprintOfJSON(facts.text()),
                                     .Name = row_.Name,
                                     .Date = row_.Date,
                                     .Slot = row_.Slot,
                                     .Base = row_.Commissionable,
                                     .Message = std::move(message)};
    // These two can fail, so they are filled in after the rest, and an error replaces the whole
    // question.
    TY_ASSIGN_OR_RETURN(out.Amount, money(amount));
    TY_ASSIGN_OR_RETURN(out.Minimum, money(minimum));
    return out;
  }

  const contractAssignmentReview& review_;
  const contractGeneratedTechnicianReview& row_;
  const ContractGeneratedPayChoice& choice_;
  Exact wages_;
  Exact commission_;
  Exact base_;
};

// The choice of each row by its position; "invalid record" for a choice
// naming no row or a row twice.
Result<std::vector<const ContractGeneratedPayChoice*>> choicesByRow(
    const std::vector<contractGeneratedTechnicianReview>& rows,
    const std::vector<ContractGeneratedPayChoice>& choices) {
  // Rows are found by instance and template row together, since one job can have several
  // technicians and one technician several jobs.
  std::map<std::pair<std::int64_t, std::int64_t>, std::size_t> position;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    position.emplace(std::pair(rows[i].Instance, rows[i].TemplateRow), i);
  }
  // A null pointer means that the row has no choice yet. The others point into choices, which must
  // stay alive and unchanged while the result is in use.
  std::vector<const ContractGeneratedPayChoice*> out(rows.size(), nullptr);
  for (const ContractGeneratedPayChoice& choice : choices) {
    const auto found = position.find({choice.Instance, choice.TemplateRow});
    // A slot already filled means a second choice for the same row. Taking either would make the
    // result depend on their order.
    if (found == position.end() || out[found->second] != nullptr) return std::unexpected(invalid());
    out[found->second] = &choice;
  }
  return out;
}

}  // namespace

Result<orders::Totals> contractJobPayTotals(const std::vector<store::Values>& services) {
  std::vector<orders::Line> lines;
  lines.reserve(services.size());
  for (const store::Values& service : services) {
    TY_ASSIGN_OR_RETURN(const std::int64_t cents, orders::Money(store::Text(service, "PRICE")));
    TY_ASSIGN_OR_RETURN(const std::int64_t seconds,
                        orders::Seconds(store::Text(service, "I_TIME")));
    // Read with one decimal place as a whole number of tenths, so "1.0" becomes 10.
    TY_ASSIGN_OR_RETURN(const std::int64_t tenths,
                        tessaly::decimal::Parse(
                            tessaly::unicode::TrimSpace(store::zeroText(service, "PAY_COMM")), 1));
    lines.push_back({.Amount = cents, .Tax = "", .Seconds = seconds, .Commission = tenths});
  }
  orders::Tax untaxed;
  untaxed.Known = true;
  return orders::Sum(lines, untaxed);
}

Result<contractPayBases> calculatedContractPay(const orders::Totals& totals,
                                               const editor::TechnicianContext& context) {
  TY_ASSIGN_OR_RETURN(const std::int64_t seconds, jobSeconds(totals.Duration));
  // Checked before the time is formatted, because the three hour digits of "HHH:MM" and the TIME
  // field built from it could not hold more.
  if (seconds > kContractJobSecondsLimit) {
    return std::unexpected(
        tessaly::Errorf("{}: generated technician time exceeds 999:59", store::ErrInvalid));
  }
  TY_ASSIGN_OR_RETURN(const Exact labor_rate, orders::Fixed(context.LaborRate, 2));
  TY_ASSIGN_OR_RETURN(const Exact commission_rate, orders::Fixed(context.CommissionRate, 2));
  // For 001:30 at 20.00 this is 20 * 5400 / 3600 = 30. The arithmetic is exact, so 20 minutes at
  // 10.00 stay ten thirds until money rounds them.
  const Exact wages = labor_rate * Exact(seconds) / Exact(3600);
  // With no commission rate the minimum itself becomes the basis, so the minimum question does not
  // come up later. Otherwise the rate is a percentage: 10.00 on 100.00 gives 10.
  const Exact commission = commission_rate.IsZero()
                               ? exactOrZero(context.MinimumCommission)
                               : exactOrZero(totals.Commissionable) * commission_rate / Exact(100);
  return contractPayBases{
      .Duration = fmt::format("{:03d}:{:02d}", seconds / 3600, seconds % 3600 / 60),
      .WagesBasis = wages.Text(),
      .CommissionBasis = commission.Text()};
}

Result<ContractGeneratedPayResolution> contractAssignmentReview::Resolve(
    const std::vector<ContractGeneratedPayChoice>& choices) const {
  // Runs over the complete list of choices first, so a stray or doubled choice fails even when an
  // earlier row still has an open question.
  TY_ASSIGN_OR_RETURN(const auto chosen, choicesByRow(Rows, choices));
  // Stands in for rows without a choice. It lives outside the loop because the row resolution
  // keeps a reference to it.
  const ContractGeneratedPayChoice unanswered;
  ContractGeneratedPayResolution out;
  for (std::size_t i = 0; i < Rows.size(); ++i) {
    const ContractGeneratedPayChoice& choice = chosen[i] == nullptr ? unanswered : *chosen[i];
    rowResolution row(*this, Rows[i], choice);
    TY_ASSIGN_OR_RETURN(out.Question, row.settle());
    // Returns with the rows settled so far and an empty Fingerprint. Callers must look at Question
    // first, as the rows are complete only when there is none.
    if (out.Question) return out;
    TY_ASSIGN_OR_RETURN(ContractGeneratedPayRow values, row.values());
    out.Rows.push_back(std::move(values));
  }
  json::Writer facts;
  facts.BeginArray();
  facts.String("contract-generated-pay-v1");
  facts.String(Fingerprint);
  // The choices are hashed in the order given and next to the resulting rows, so the same answers
  // in another order lead to another fingerprint.
  TY_TRY(json::Write(facts, choices));
  TY_TRY(json::Write(facts, out.Rows));
  facts.EndArray();
  out.Fingerprint = calendar::calendarFingerprintOfJSON(facts.text());
  return out;
}

Result<std::optional<ContractGeneratedPayQuestion>> contractAssignmentReview::Settle(
    std::size_t row, const ContractGeneratedPayChoice& choice) const {
  // The position is not checked, and the row is taken from it alone: the Instance and TemplateRow
  // inside the choice are not compared, so the caller has to pair them correctly.
  rowResolution resolution(*this, Rows[row], choice);
  TY_ASSIGN_OR_RETURN(std::optional<ContractGeneratedPayQuestion> question, resolution.settle());
  if (question) return question;
  // A settled row whose values cannot be written fails here as it does in
  // Resolve, before any later row is asked.
  TY_TRY(resolution.values());
  return std::nullopt;
}

Status ContractGeneratedPayChoice::WriteJSON(json::Writer& out) const {
  // Hashed by Resolve, answers not yet given included, so changing a name or the order here
  // changes the fingerprints of resolutions.
  out.BeginObject();
  TY_TRY(json::WriteMember(out, "Instance", Instance));
  TY_TRY(json::WriteMember(out, "TemplateRow", TemplateRow));
  TY_TRY(json::WriteMember(out, "IncreaseWages", IncreaseWages));
  TY_TRY(json::WriteMember(out, "IncreaseCommission", IncreaseCommission));
  TY_TRY(json::WriteMember(out, "Wages", Wages));
  TY_TRY(json::WriteMember(out, "Commission", Commission));
  TY_TRY(json::WriteMember(out, "Conflicts", Conflicts));
  TY_TRY(json::WriteMember(out, "MissingPersonnel", MissingPersonnel));
  out.EndObject();
  return {};
}

Status ContractGeneratedPayRow::WriteJSON(json::Writer& out) const {
  // Also part of the resolution's fingerprint, which thereby covers the final pay values and not
  // just the answers that led to them.
  out.BeginObject();
  TY_TRY(json::WriteMember(out, "Instance", Instance));
  TY_TRY(json::WriteMember(out, "TemplateRow", TemplateRow));
  TY_TRY(json::WriteMember(out, "Values", Values));
  out.EndObject();
  return {};
}

}  // namespace quillstone::contracts
