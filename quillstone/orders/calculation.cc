/*
 * Pins the figures an order or contract was stored with and later decides whether they still apply
 * to a draft. ProjectCalculation checks the source record, reads its live lines, settles the
 * stored total and taxes, and hashes three things: the exact stored state, the lines' money and
 * the lines' time. CheckCalculationHolds then compares a fresh snapshot with the pinned policy and
 * recomputes the line hashes from the draft's current lines. The hashes are taken over JSON text,
 * so the order and spelling of what is written there decide whether an older pin still matches.
 */
#include "quillstone/orders/calculation.h"

#include <fmt/format.h>

#include <array>
#include <nlohmann/json.hpp>
#include <vector>

#include "tessaly/base/hash.h"
#include "tessaly/base/json_codec.h"
#include "tessaly/base/unicode.h"
#include "tessaly/decimal/decimal.h"

namespace quillstone::orders {
namespace {

using tessaly::Error;
namespace json = tessaly::json;

// Counts live lines; deleted ones do not use up the limit.
constexpr std::size_t maxLines = 99;

// An exact comparison: "TRUE", a blank or a missing field reads as false.
bool isTrue(const FieldTexts& values, std::string_view field) {
  return TextOf(values, field) == "true";
}

// The mode must match in case as well; "Edit" is unknown.
bool knownMode(std::string_view mode) {
  return mode == "edit" || mode == "history" || mode == "closing" || mode == "contract";
}

std::string money(std::int64_t cents) { return tessaly::decimal::Format(cents, 2); }

// The kept lines read for the totals, and the proof of their stored state.
struct ReadLines {
  std::vector<Line> lines;
  // The texts of the same live lines, in the same order as the parsed ones; the two fingerprints
  // are computed from these.
  std::vector<FieldTexts> values;
  json::Writer proof;
};

// Parses the live lines and writes their proof entries in the same pass, so both cover the same
// records in the same order. One unreadable price, time or commission factor fails the whole
// reading.
Result<ReadLines> readLines(std::span<const CalculationRecord> records) {
  ReadLines out;
  out.proof.BeginArray();
  for (const CalculationRecord& record : records) {
    // Skipped before the limit and before any parsing, so an unreadable price on a deleted line
    // does no harm.
    if (record.Deleted) continue;
    // Checked before the line is added: 99 live lines pass, the hundredth is refused.
    if (out.lines.size() == maxLines) return std::unexpected(Error(ErrCalculationInvalid));
    const FieldTexts& values = record.Values;
    Line line;
    TY_ASSIGN_OR_RETURN(line.Amount, Money(TextOf(values, "PRICE")));
    TY_ASSIGN_OR_RETURN(line.Seconds, Seconds(TextOf(values, "I_TIME")));
    const std::string_view factor = TextOf(values, "PAY_COMM");
    // A blank factor is no error; the line then keeps the commission a new Line starts with.
    if (!tessaly::unicode::TrimSpace(factor).empty()) {
      TY_ASSIGN_OR_RETURN(line.Commission, tessaly::decimal::Parse(factor, 1));
    }
    line.Tax = TextOf(values, "I_TAX");
    // The amount enters as parsed cents, but tax and time as raw texts. A price of "100.0" is
    // written as 10000, the same as "100.00", whereas a tax of " 1" keeps its blank and differs
    // from "1".
    out.proof.BeginArray()
        .Int(record.ID)
        .Int(record.Version)
        .Int(line.Amount)
        .String(line.Tax)
        .String(TextOf(values, "I_TIME"))
        .EndArray();
    out.lines.push_back(std::move(line));
    out.values.push_back(values);
  }
  out.proof.EndArray();
  return out;
}

// The stored figures: total, tax 1 and tax 2 in cents.
struct StoredFigures {
  std::int64_t total = 0;
  std::int64_t tax1 = 0;
  std::int64_t tax2 = 0;
};

// Reads the stored total and taxes and returns a total that includes the taxes where the lines
// show that it was stored without them. lines_subtotal is the sum of the live lines in cents and
// serves for that comparison alone.
Result<StoredFigures> storedFigures(const FieldTexts& values, std::string_view mode,
                                    std::int64_t lines_subtotal) {
  const bool posted = isTrue(values, "POSTED");
  const bool contract = mode == "contract";
  // Posted orders carry their total in WORK_TOTAL; a contract uses BASE_PRICE whether posted or
  // not.
  const std::string_view total_field = !contract && posted ? "WORK_TOTAL" : "BASE_PRICE";
  StoredFigures out;
  TY_ASSIGN_OR_RETURN(out.total, Money(TextOf(values, total_field)));
  TY_ASSIGN_OR_RETURN(out.tax1, Money(TextOf(values, "TAX_TOTAL")));
  TY_ASSIGN_OR_RETURN(out.tax2, Money(TextOf(values, "OTHER_TAX")));
  // A total stored before its taxes were added holds the lines' net: the
  // stored taxes come on top of it.
  if (contract || (mode == "edit" && !posted)) {
    TY_ASSIGN_OR_RETURN(const std::int64_t with_taxes, MoneySum({out.total, out.tax1, out.tax2}));
    // With 100.00 stored, 8.00 tax and lines of 108.00, the sum matches and the total becomes
    // 108.00. With lines of 100.00 it does not match, and the stored 100.00 is taken to include
    // the tax.
    if (with_taxes == lines_subtotal) out.total = with_taxes;
  }
  return out;
}

// Hashes the mode, the record's identity and version, its raw money and time texts and the line
// entries. The field order is part of the hash: moving, adding or dropping a field makes proofs
// taken earlier fail to match.
std::string proofOf(const CalculationRecord& record, std::string_view mode,
                    std::string_view line_entries) {
  json::Writer out;
  out.BeginArray().String(mode).Int(record.ID).Int(record.Version);
  for (std::string_view field :
       {"POSTED", "BASE_PRICE", "WORK_TOTAL", "TAX_TOTAL", "OTHER_TAX", "TIME_TOTAL"}) {
    // A field the record lacks is written as an empty text, so the positions of the others do not
    // move.
    out.String(TextOf(record.Values, field));
  }
  // The entries are a finished JSON array already and go in unquoted, as a nested array.
  out.Raw(line_entries).EndArray();
  return tessaly::Sha256Hex(out.text());
}

// Passes on an error from computing the fingerprint as it is, so an unreadable line is told apart
// from a changed one.
Status matches(std::string_view want, const Result<std::string>& got) {
  if (!got) return std::unexpected(got.error());
  if (*got != want) return std::unexpected(Error(ErrCalculationConflict));
  return {};
}

}  // namespace

tessaly::Status CalculationPolicy::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(json::WriteMember(out, "SourceID", SourceID));
  TY_TRY(json::WriteMember(out, "Version", Version));
  TY_TRY(json::WriteMember(out, "Mode", Mode));
  TY_TRY(json::WriteMember(out, "Proof", Proof));
  TY_TRY(json::WriteMember(out, "Financial", Financial));
  TY_TRY(json::WriteMember(out, "Duration", Duration));
  TY_TRY(json::WriteMember(out, "ResetDuration", ResetDuration));
  // Written only when true; a reader that finds no such member keeps the default, false.
  TY_TRY(json::WriteMemberOmitEmpty(out, "Cancelled", Cancelled));
  out.EndObject();
  return {};
}

Result<CalculationPolicy> CalculationPolicy::ReadJSON(const nlohmann::json& tree,
                                                      std::string_view where) {
  CalculationPolicy out;
  TY_ASSIGN_OR_RETURN(const bool present, json::ReadObject(tree, where));
  // Without an object to read, the result is a default policy, which pins nothing.
  if (!present) return out;
  TY_TRY(json::ReadMember(tree, "SourceID", out.SourceID));
  TY_TRY(json::ReadMember(tree, "Version", out.Version));
  TY_TRY(json::ReadMember(tree, "Mode", out.Mode));
  TY_TRY(json::ReadMember(tree, "Proof", out.Proof));
  TY_TRY(json::ReadMember(tree, "Financial", out.Financial));
  TY_TRY(json::ReadMember(tree, "Duration", out.Duration));
  TY_TRY(json::ReadMember(tree, "ResetDuration", out.ResetDuration));
  TY_TRY(json::ReadMember(tree, "Cancelled", out.Cancelled));
  return out;
}

tessaly::Status CalculationSnapshot::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(json::WriteMember(out, "Policy", Policy));
  TY_TRY(json::WriteMember(out, "Totals", Totals));
  TY_TRY(json::WriteMember(out, "FinancialBasis", FinancialBasis));
  TY_TRY(json::WriteMember(out, "DurationBasis", DurationBasis));
  out.EndObject();
  return {};
}

Result<CalculationSnapshot> CalculationSnapshot::ReadJSON(const nlohmann::json& tree,
                                                          std::string_view where) {
  CalculationSnapshot out;
  TY_ASSIGN_OR_RETURN(const bool present, json::ReadObject(tree, where));
  // As with the policy, an absent object gives an empty snapshot and not an error.
  if (!present) return out;
  TY_TRY(json::ReadMember(tree, "Policy", out.Policy));
  TY_TRY(json::ReadMember(tree, "Totals", out.Totals));
  TY_TRY(json::ReadMember(tree, "FinancialBasis", out.FinancialBasis));
  TY_TRY(json::ReadMember(tree, "DurationBasis", out.DurationBasis));
  return out;
}

Status CheckCalculationSource(const CalculationRecord& record, std::string_view mode) {
  // Comes first, so an unknown mode is invalid even for a deleted record, which would otherwise
  // count as a conflict.
  if (!knownMode(mode) || record.ID < 1 || record.Version < 1) {
    return std::unexpected(Error(ErrCalculationInvalid));
  }
  if (record.Deleted) return std::unexpected(Error(ErrCalculationConflict));
  const bool voided = isTrue(record.Values, "VOIDED");
  if (mode == "history" && voided) return std::unexpected(Error(ErrCalculationConflict));
  // Closing refuses a voided or posted order as invalid, while a voided one in the history is a
  // conflict. The modes edit and contract accept both states.
  if (mode == "closing" && (voided || isTrue(record.Values, "POSTED"))) {
    return std::unexpected(Error(ErrCalculationInvalid));
  }
  return {};
}

// Lines without the measured value leave no trace, so adding, removing or renaming a note line
// does not break a pin. The values are parsed first: "12.5" and "12.50" give the same fingerprint.
Result<std::string> CalculationBasis(std::span<const FieldTexts> lines, bool duration) {
  json::Writer out;
  out.BeginArray();
  for (const FieldTexts& line : lines) {
    if (duration) {
      TY_ASSIGN_OR_RETURN(const std::int64_t seconds, Seconds(TextOf(line, "I_TIME")));
      // Times of 1:00 and 1:30 become [3600,5400]; a line with zero time is left out.
      if (seconds != 0) out.Int(seconds);
      continue;
    }
    TY_ASSIGN_OR_RETURN(const std::int64_t amount, Money(TextOf(line, "PRICE")));
    // Skipped before the tax is looked at, so the tax code of a line without an amount has no
    // effect.
    if (amount == 0) continue;
    const std::string_view code = tessaly::unicode::TrimSpace(TextOf(line, "I_TAX"));
    // A blank code counts as "0": 125.00 with code 1 and 30 with none become
    // [[12500,"1"],[3000,"0"]].
    out.BeginArray().Int(amount).String(code.empty() ? "0" : code).EndArray();
  }
  out.EndArray();
  // With no lines to count this is the hash of "[]", not an empty text.
  return tessaly::Sha256Hex(out.text());
}

Result<CalculationSnapshot> ProjectCalculation(const CalculationRecord& record,
                                               std::span<const CalculationRecord> lines,
                                               std::string_view mode) {
  // Must come before the reading: a deleted or voided source is reported as such and not through
  // some parse error in its lines.
  TY_TRY(CheckCalculationSource(record, mode));
  TY_ASSIGN_OR_RETURN(const ReadLines kept, readLines(lines));
  // Stored taxes are not recomputed: the lines are summed without rates.
  Tax untaxed;
  untaxed.Known = true;
  TY_ASSIGN_OR_RETURN(const Totals of_lines, Sum(kept.lines, untaxed));
  // Sum gives its subtotal as text; it goes back to cents to be compared with the stored figures.
  TY_ASSIGN_OR_RETURN(const std::int64_t lines_subtotal, Money(of_lines.Subtotal));
  TY_ASSIGN_OR_RETURN(const StoredFigures stored,
                      storedFigures(record.Values, mode, lines_subtotal));
  // The subtotal follows from the stored total, not from the lines: 108.00 less 8.00 tax is
  // 100.00, and a total kept at 100.00 gives 92.00.
  TY_ASSIGN_OR_RETURN(const std::int64_t subtotal,
                      MoneyNet({stored.total}, {stored.tax1, stored.tax2}));

  CalculationSnapshot out;
  // Filled by position, so this list has to follow the member order of Totals. The time is the
  // stored text with its leading blanks, while the commissionable amount and the count come from
  // the live lines.
  out.Totals =
      Totals{money(subtotal),
             money(stored.tax1),
             money(stored.tax2),
             money(stored.total),
             std::string(TextOf(record.Values, "TIME_TOTAL")),
             of_lines.Commissionable,
             of_lines.Count,
             fmt::format("Stored {} {} / version {}", mode == "contract" ? "Contract" : "Order",
                         TextOf(record.Values, "WORK_ORDER"), record.Version)};
  TY_ASSIGN_OR_RETURN(out.FinancialBasis, CalculationBasis(kept.values, false));
  TY_ASSIGN_OR_RETURN(out.DurationBasis, CalculationBasis(kept.values, true));
  // A new snapshot pins both money and time; a caller loosens the pin by clearing a flag in its
  // policy.
  out.Policy = CalculationPolicy{.SourceID = record.ID,
                                 .Version = record.Version,
                                 .Mode = std::string(mode),
                                 .Proof = proofOf(record, mode, kept.proof.text()),
                                 .Financial = true,
                                 .Duration = true};
  return out;
}

Result<CalculationSnapshot> CheckCalculationHolds(const CalculationSnapshot& snapshot,
                                                  const std::optional<CalculationPolicy>& policy,
                                                  std::span<const FieldTexts> lines) {
  if (!policy) return CalculationSnapshot{};
  // With neither flag set, the proof and the lines are not looked at, and the result carries the
  // policy but no figures.
  if (!policy->Financial && !policy->Duration) {
    CalculationSnapshot out;
    out.Policy = *policy;
    return out;
  }
  // An empty proof is a conflict even when both sides are empty, since two missing proofs prove
  // nothing. Source, version and mode need no comparison of their own, because they are part of
  // the hash.
  if (policy->Proof.empty() || policy->Proof != snapshot.Policy.Proof) {
    return std::unexpected(Error(ErrCalculationConflict));
  }
  // The snapshot's fingerprint comes from the stored lines, the other from the draft's.
  if (policy->Financial) TY_TRY(matches(snapshot.FinancialBasis, CalculationBasis(lines, false)));
  if (policy->Duration) TY_TRY(matches(snapshot.DurationBasis, CalculationBasis(lines, true)));
  CalculationSnapshot out = snapshot;
  // The given policy replaces the fresh one, so flags the caller has set, such as ResetDuration,
  // survive the check.
  out.Policy = *policy;
  return out;
}

}  // namespace quillstone::orders
