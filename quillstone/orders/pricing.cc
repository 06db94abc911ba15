/*
 * Turns typed or stored texts into exact rational numbers, calculates with them, and rounds only
 * when a figure is written back as text. CatalogBasis and Infer produce a Basis, Extend multiplies
 * it by a quantity to get the texts of a line, and Sum adds lines up into Totals. PreviewLine
 * supplies Sum with lines that are still being edited, so it replaces unreadable input where the
 * other paths return an error. No state is shared between calls; failures travel back as Result or
 * Status through the TY_ macros.
 */
#include "quillstone/orders/pricing.h"

#include <nlohmann/json.hpp>

#include "tessaly/base/json_codec.h"
#include "tessaly/base/unicode.h"
#include "tessaly/decimal/decimal.h"

namespace quillstone::orders {
namespace {

using tessaly::Error;
namespace json = tessaly::json;

// Limit for the seconds of one line, not for their sum. It also keeps the 64-bit sum in Sum from
// overflowing, since that would take more than ninety billion lines.
constexpr std::int64_t maxSummedSeconds = 99'999'999;

// The basis's rate and time per unit, read.
struct ExactBasis {
  Exact rate;
  Exact seconds;
};

// Both texts give the same ErrInvalidBasis, so a caller cannot tell which one was unreadable.
// Extend reads through here as well as Check, so a basis that was never checked is still refused
// before it is used.
Result<ExactBasis> readBasis(const Basis& basis) {
  std::optional<Exact> rate = Exact::Read(basis.Rate);
  if (!rate) return std::unexpected(Error(ErrInvalidBasis));
  std::optional<Exact> seconds = Exact::Read(basis.Seconds);
  if (!seconds) return std::unexpected(Error(ErrInvalidBasis));
  return ExactBasis{*std::move(rate), *std::move(seconds)};
}

// The range is tested first because get_si on a larger number would silently return only its low
// bits.
std::optional<std::int64_t> fit(const mpz_class& number) {
  if (!number.fits_slong_p()) return std::nullopt;
  return number.get_si();
}

// Cents of an exact tax base at a percentage rate, with `shared` cents
// more, rounded once.
Result<std::int64_t> percentOf(const mpz_class& cents, const Exact& rate, const Exact& shared) {
  // The shared cents are added before the rounding so that fractions from both sources count
  // together. Halves go away from zero: 250 cents at 5 percent is 12.5 and gives 13, and -250
  // gives -13.
  return Rounded(Exact(mpq_class(cents)) * rate / Exact(100) + shared, 0);
}

// Tax codes, matched exactly: " 1" is untaxed.
bool taxedFirst(std::string_view code) { return code == "1" || code == "3"; }
bool taxedSecond(std::string_view code) { return code == "2" || code == "3"; }

// A PRICE, QUANTITY or room figure that holds nothing: empty or zero.
bool zeroFigure(std::string_view text) {
  if (text.empty()) return true;
  // A text that cannot be read, or has more than four decimals, does not count as zero, so
  // BlankServiceLine keeps a line with a mistyped figure.
  Result<Exact> value = Fixed(text, 4);
  return value && value->IsZero();
}

}  // namespace

tessaly::Status Basis::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(json::WriteMember(out, "rate", Rate));
  TY_TRY(json::WriteMember(out, "seconds", Seconds));
  TY_TRY(json::WriteMemberOmitEmpty(out, "catalog_id", CatalogID));
  TY_TRY(json::WriteMemberOmitEmpty(out, "catalog_version", CatalogVersion));
  TY_TRY(json::WriteMember(out, "name", Name));
  out.EndObject();
  return {};
}

// A missing member keeps its default, which restores the catalog numbers that WriteJSON leaves out
// at 0. When no object is present the result has an empty rate, and Check then refuses it.
Result<Basis> Basis::ReadJSON(const nlohmann::json& tree, std::string_view where) {
  Basis out;
  TY_ASSIGN_OR_RETURN(const bool present, json::ReadObject(tree, where));
  if (!present) return out;
  TY_TRY(json::ReadMember(tree, "rate", out.Rate));
  TY_TRY(json::ReadMember(tree, "seconds", out.Seconds));
  TY_TRY(json::ReadMember(tree, "catalog_id", out.CatalogID));
  TY_TRY(json::ReadMember(tree, "catalog_version", out.CatalogVersion));
  TY_TRY(json::ReadMember(tree, "name", out.Name));
  return out;
}

tessaly::Status Totals::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(json::WriteMember(out, "subtotal", Subtotal));
  TY_TRY(json::WriteMember(out, "tax1", Tax1));
  TY_TRY(json::WriteMember(out, "tax2", Tax2));
  TY_TRY(json::WriteMember(out, "total", Total));
  TY_TRY(json::WriteMember(out, "duration", Duration));
  TY_TRY(json::WriteMember(out, "commissionable", Commissionable));
  TY_TRY(json::WriteMember(out, "count", Count));
  TY_TRY(json::WriteMember(out, "tax_source", TaxSource));
  out.EndObject();
  return {};
}

// Unlike a stored Basis, the figures are taken as they stand; nothing here tests that they are
// numbers or that they add up.
Result<Totals> Totals::ReadJSON(const nlohmann::json& tree, std::string_view where) {
  Totals out;
  TY_ASSIGN_OR_RETURN(const bool present, json::ReadObject(tree, where));
  if (!present) return out;
  TY_TRY(json::ReadMember(tree, "subtotal", out.Subtotal));
  TY_TRY(json::ReadMember(tree, "tax1", out.Tax1));
  TY_TRY(json::ReadMember(tree, "tax2", out.Tax2));
  TY_TRY(json::ReadMember(tree, "total", out.Total));
  TY_TRY(json::ReadMember(tree, "duration", out.Duration));
  TY_TRY(json::ReadMember(tree, "commissionable", out.Commissionable));
  TY_TRY(json::ReadMember(tree, "count", out.Count));
  TY_TRY(json::ReadMember(tree, "tax_source", out.TaxSource));
  return out;
}

Result<Basis> CatalogBasis(std::int64_t id, std::int64_t version, std::string_view name,
                           std::string_view price, std::string_view duration, std::string_view kind,
                           std::int64_t other_net) {
  TY_ASSIGN_OR_RETURN(Exact rate, Fixed(price, 4));
  TY_ASSIGN_OR_RETURN(const std::int64_t seconds, Seconds(duration));
  // One factor of 100 turns the percentage into a fraction and the other turns cents into currency
  // units: 10 percent of 25000 cents is 10 * 25000 / 10000 = 25. For any other kind other_net has
  // no effect.
  if (kind == "%") rate = rate * Exact(other_net) / Exact(10000);
  return Basis{rate.Text(), std::to_string(seconds), id, version, std::string(name)};
}

Result<Basis> Infer(std::string_view name, std::string_view quantity, std::string_view amount,
                    std::string_view duration) {
  TY_ASSIGN_OR_RETURN(const Exact count, Fixed(quantity, 2));
  TY_ASSIGN_OR_RETURN(const Exact money, Fixed(amount, 2));
  TY_ASSIGN_OR_RETURN(const std::int64_t seconds, Seconds(duration));
  Basis out{"0", "0", 0, 0, std::string(name)};
  // A zero quantity cannot be divided by, so the typed amount and time are not carried into the
  // basis, and extending it later gives 0.00.
  if (!count.IsZero()) {
    // The quotient stays a fraction: 100.00 for 3 units is stored as 100/3, not as 33.33, so 3
    // units extend back to exactly 100.00.
    out.Rate = (money / count).Text();
    out.Seconds = (Exact(seconds) / count).Text();
  }
  return out;
}

Status Check(const Basis& basis) {
  // The numbers read are dropped, as only the error matters here. The catalog numbers and the name
  // are not examined.
  TY_TRY(readBasis(basis));
  return {};
}

Result<Basis> decodeServiceBasis(std::string_view text) {
  TY_ASSIGN_OR_RETURN(const nlohmann::json tree, json::Parse(text));
  TY_ASSIGN_OR_RETURN(Basis basis, Basis::ReadJSON(tree));
  TY_TRY(Check(basis));
  return basis;
}

Result<Extension> Extend(const Basis& basis, std::string_view quantity) {
  TY_ASSIGN_OR_RETURN(const ExactBasis exact, readBasis(basis));
  TY_ASSIGN_OR_RETURN(const Exact count, Fixed(quantity, 2));
  Extension out;
  // Works from the exact rate and not from UnitRate, which is rounded to four places: 300 units at
  // 100/3 are 10000.00, but at 33.3333 they would be 9999.99.
  TY_ASSIGN_OR_RETURN(out.Amount, Format(exact.rate * count, 2));
  TY_TRY(CheckDocumentAmount("line amount", out.Amount));
  TY_ASSIGN_OR_RETURN(out.Time, Duration(exact.seconds * count));
  TY_ASSIGN_OR_RETURN(out.UnitRate, Format(exact.rate, 4));
  return out;
}

Result<Totals> Sum(std::span<const Line> lines, const Tax& tax) {
  // These have no fixed width, so a sum may pass the 64-bit range midway and come back; only the
  // final figures have to fit.
  mpz_class subtotal, taxable1, taxable2, commission;
  Exact shared1, shared2;
  std::int64_t seconds = 0;
  for (const Line& line : lines) {
    if (line.Seconds < 0 || line.Seconds > maxSummedSeconds) {
      return std::unexpected(Error(ErrInvalidDuration));
    }
    const mpz_class amount(static_cast<long>(line.Amount));
    subtotal += amount;
    // A line with a share stays out of the taxable sums, so it needs no known tax context and its
    // code is ignored.
    if (line.Share) {
      shared1 = shared1 + Exact(line.Amount) * line.Share->First;
      shared2 = shared2 + Exact(line.Amount) * line.Share->Second;
    } else {
      if (taxedFirst(line.Tax)) taxable1 += amount;
      if (taxedSecond(line.Tax)) taxable2 += amount;
    }
    // The factor is in tenths, so this sum is in tenths of a cent until it is divided by 10 below:
    // 10000 * 10 + 5000 * 5 is 125000, which becomes 12500 cents.
    commission += amount * static_cast<long>(line.Commission);
    seconds += line.Seconds;
  }
  // Must come before the rates are read, because an absent rate counts as 0 and would quietly give
  // a total without tax.
  if (!tax.Known && (taxable1 != 0 || taxable2 != 0)) {
    return std::unexpected(Error(ErrTaxContext));
  }

  const Exact rate1 = tax.First.value_or(Exact());
  Exact rate2 = tax.Second.value_or(Exact());
  // Tax 2 is then also charged on tax 1: 8 percent over 5 percent becomes 8 * 1.05 = 8.4 percent
  // of the net amount.
  if (tax.OverTax) rate2 = rate2 * (Exact(1) + rate1 / Exact(100));
  TY_ASSIGN_OR_RETURN(const std::int64_t tax1, percentOf(taxable1, rate1, shared1));
  TY_ASSIGN_OR_RETURN(const std::int64_t tax2, percentOf(taxable2, rate2, shared2));

  const std::optional<std::int64_t> sub = fit(subtotal);
  const std::optional<std::int64_t> total =
      fit(subtotal + static_cast<long>(tax1) + static_cast<long>(tax2));
  if (!sub || !total || !commission.fits_slong_p()) return std::unexpected(Error(ErrTotalRange));
  TY_ASSIGN_OR_RETURN(const std::int64_t commissionable,
                      Rounded(Exact(mpq_class(commission, 10)), 0));

  using tessaly::decimal::Format;
  // Format is here the decimal version that takes cents, brought in by the using declaration, and
  // not the one Extend calls with exact numbers.
  return Totals{Format(*sub, 2),
                Format(tax1, 2),
                Format(tax2, 2),
                Format(*total, 2),
                OrderTime(seconds),
                Format(commissionable, 2),
                static_cast<std::int64_t>(lines.size()),
                tax.Source};
}

Status CheckDocumentTotals(const Totals& totals) {
  // The first failure returns, so its label is the one reported even if a later figure is too
  // large as well.
  TY_TRY(CheckDocumentAmount("subtotal", totals.Subtotal));
  TY_TRY(CheckDocumentAmount("tax 1", totals.Tax1));
  TY_TRY(CheckDocumentAmount("tax 2", totals.Tax2));
  return CheckDocumentAmount("total", totals.Total);
}

Line PreviewLine(const ServiceValues& values) {
  Line line;
  if (Result<std::int64_t> price = tessaly::decimal::Parse(TextOf(values, "PRICE"), 2)) {
    line.Amount = *price;
  } else if (Result<std::int64_t> last =
                 tessaly::decimal::Parse(TextOf(values, LastKey("PRICE")), 2)) {
    line.Amount = *last;
  }

  const std::string_view code = tessaly::unicode::TrimSpace(TextOf(values, "I_TAX"));
  // An empty code is accepted as it is, so clearing the field makes the line untaxed instead of
  // bringing back the last code.
  const bool known_code = code.empty() || code == "0" || code == "1" || code == "2" || code == "3";
  line.Tax = known_code ? code : TextOf(values, LastKey("I_TAX"));

  // An empty time reads as 0 seconds and is therefore not replaced by the last value.
  if (Result<std::int64_t> time = Seconds(TextOf(values, "I_TIME"))) {
    line.Seconds = *time;
  } else if (Result<std::int64_t> last = Seconds(TextOf(values, LastKey("I_TIME")))) {
    line.Seconds = *last;
  }

  // The commission factor has no last value to fall back to; if unreadable it stays 0.
  if (Result<std::int64_t> factor = tessaly::decimal::Parse(TextOf(values, "PAY_COMM"), 1)) {
    line.Commission = *factor;
  }
  return line;
}

bool BlankServiceLine(const FieldTexts& values) {
  for (std::string_view field : {"AREA", "I_NAME", "I_UNIT"}) {
    if (!tessaly::unicode::TrimSpace(TextOf(values, field)).empty()) return false;
  }
  for (std::string_view field : {"ROOM_LEN", "ROOM_WID", "QUANTITY", "PRICE"}) {
    if (!zeroFigure(TextOf(values, field))) return false;
  }
  Result<std::int64_t> time = Seconds(TextOf(values, "I_TIME"));
  // An unreadable time counts as content, like an unreadable figure above.
  if (!time || *time != 0) return false;
  // Not trimmed, unlike in PreviewLine, so " 0" makes the line count as filled.
  const std::string_view code = TextOf(values, "I_TAX");
  return code.empty() || code == "0";
}

}  // namespace quillstone::orders
