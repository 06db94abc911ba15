/*
 * Tests whether a workspace's FREQUENCY column can hold a value and words the refusal when it
 * cannot. The column's width and decimals come from the reader, the value is compared with them as
 * a scaled integer, and only a failed test walks the listed frequency codes to name those that
 * would pass it. The draft check repeats this for the live service lines that carry a FREQUENCY,
 * reading the column again for each, and ends at the first refusal.
 */
#include "quillstone/tessalyqs/orderform/frequency_column.h"

#include <string>
#include <vector>

#include "quillstone/calendar/order_config.h"
#include "quillstone/conversion/conversion.h"
#include "quillstone/recurrence/recurrence.h"
#include "quillstone/store/errors.h"
#include "quillstone/tessalyqs/orders/calculation_state.h"
#include "tessaly/decimal/decimal.h"

namespace quillstone::tessalyqs {
namespace {

namespace value = tessaly::value;
using tessaly::Result;
using tessaly::Status;

std::int64_t power10(std::int64_t exponent) {
  std::int64_t out = 1;
  for (std::int64_t i = 0; i < exponent; ++i) out *= 10;
  return out;
}

// Whether `units` at `scale` fits the column: its places beyond the
// column's decimals are zeros and its text at the column's decimals is
// within the width.
bool fits(const frequencyColumn& column, std::int64_t units, std::int64_t scale) {
  // Bounding both scales to 0 through 8 comes first because it keeps the exponents given to
  // power10 within 0 to 8, where its product cannot overflow.
  if (column.Decimals < 0 || column.Decimals > 8 || scale < 0 || scale > 8) return false;
  std::int64_t at = units;
  if (scale > column.Decimals) {
    // For a column of width 2 without decimals, 104.0 arrives as 1040 at scale 1: cut is 10,
    // nothing remains, and 104 goes on to fail the width. 0.5 arrives as 5 and fails here, since 5
    // % 10 is not 0.
    const std::int64_t cut = power10(scale - column.Decimals);
    if (at % cut != 0) return false;
    at /= cut;
  } else if (__builtin_mul_overflow(at, power10(column.Decimals - scale), &at)) {
    return false;
  }
  // The width counts every character of the text, the decimal point included, so 999.9 just fills
  // width 5.
  return std::ssize(tessaly::decimal::Format(at, static_cast<int>(column.Decimals))) <=
         column.Width;
}

Result<frequencyColumn> storedColumn(const tessaly::Context& ctx, tessaly::store::Reader& reader) {
  TY_ASSIGN_OR_RETURN(const std::optional<calendar::Row> row,
                      calendar::firstRow(ctx, reader, kFrequencyColumnStatement));
  // Without a row of two values the struct's own defaults, width 5 and 1 decimal, stand in for the
  // column.
  if (!row || row->size() < 2) return frequencyColumn{};
  frequencyColumn out;
  TY_ASSIGN_OR_RETURN(out.Width, (*row)[0].Integer());
  TY_ASSIGN_OR_RETURN(out.Decimals, (*row)[1].Integer());
  return out;
}

std::string storable(const frequencyColumn& column) {
  std::string out;
  for (const std::int64_t code : contracts::kFrequencyCodes) {
    if (!frequencyFits(column, code)) continue;
    if (!out.empty()) out += ", ";
    // Codes are in tenths: 520 is listed as 52, while 5 keeps its decimal.
    out += code % 10 == 0 ? std::to_string(code / 10) : tessaly::decimal::Format(code, 1);
  }
  return out;
}

}  // namespace

tessaly::store::Statement frequencyColumnStatement() {
  return tessaly::store::Statement{
      .Name = std::string(kFrequencyColumnStatement),
      .SQL = {{std::string(conversion::Driver), "SELECT 5,1"}},
      .Results = {{.Type = value::Integer}, {.Type = value::Integer}}};
}

bool frequencyFits(const frequencyColumn& column, std::int64_t tenths) {
  return fits(column, tenths, 1);
}

Result<std::string> frequencyRefusal(const tessaly::Context& ctx, tessaly::store::Reader& reader,
                                     const value::Value& frequency) {
  // A null, or a value that is neither Decimal nor Integer, leaves both at zero and is tested as
  // the number 0.
  std::int64_t units = 0;
  std::int64_t scale = 0;
  if (!frequency.IsNull() && frequency.Kind() == value::Decimal) {
    TY_ASSIGN_OR_RETURN(const value::ScaledUnits held, frequency.DecimalUnits());
    units = held.units;
    scale = held.scale;
  } else if (!frequency.IsNull() && frequency.Kind() == value::Integer) {
    TY_ASSIGN_OR_RETURN(units, frequency.Integer());
  }
  TY_ASSIGN_OR_RETURN(const frequencyColumn column, storedColumn(ctx, reader));
  if (fits(column, units, scale)) return std::string();
  return "This workspace can store only the frequencies " + storable(column) + ".";
}

Status checkContractFrequencies(const tessaly::Context& ctx, tessaly::store::Reader& reader,
                                const tessaly::record::Draft& draft) {
  for (const tessaly::record::Line& line : serviceLines(draft)) {
    // A line passes unexamined when it is not live, has no values or has no FREQUENCY entry.
    if (!liveLine(line) || !line.Values) continue;
    const auto found = line.Values->find("FREQUENCY");
    if (found == line.Values->end()) continue;
    TY_ASSIGN_OR_RETURN(const std::string refused, frequencyRefusal(ctx, reader, found->second));
    if (!refused.empty()) return std::unexpected(store::NewValidationError({{"FREQUENCY", refused}}));
  }
  return {};
}

}  // namespace quillstone::tessalyqs
