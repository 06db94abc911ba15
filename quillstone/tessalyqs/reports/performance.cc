// What the order reports read beyond the order row: the calendar's slot
// order, the dispatch list's spacing, the postal-code groups and source
// figures of the performance reports and the catalogue costs of the sales
// analysis, each looked up the way a legacy index seek finds a key.
#include <algorithm>
#include <optional>
#include <utility>

#include "quillstone/calendar/order_config.h"
#include "quillstone/store/preferences.h"
#include "quillstone/store/report_catalogue.h"
#include "quillstone/tessalyqs/reference/profiles.h"
#include "quillstone/tessalyqs/reports/reports.h"

namespace quillstone::tessalyqs {

namespace {

using tessaly::Errorf;
using tessaly::Status;
namespace app = tessaly::app;
namespace value = tessaly::value;

// The position of the column `name` in `out`; none when it has none.
std::optional<std::size_t> columnOf(const app::Result& out, std::string_view name) {
  // Names are compared exactly, and the first of two equal names wins.
  const auto found = std::ranges::find(out.Columns, name);
  if (found == out.Columns.end()) return std::nullopt;
  return static_cast<std::size_t>(found - out.Columns.begin());
}

// For columns a report cannot do without: absence becomes an error that names the column, where
// columnOf leaves the choice to its caller.
tessaly::Result<std::size_t> neededColumn(const app::Result& out, std::string_view name) {
  const std::optional<std::size_t> at = columnOf(out, name);
  if (!at) return std::unexpected(Errorf("report has no column {}", name));
  return *at;
}

// The order must match the statement's columns after its key, because reportSeek copies by
// position: S.COST is the second target, so it takes the third value of the reference row.
constexpr std::string_view kSourceTargets[] = {"S.PUB_DATE", "S.COST", "S.COPIES", "S.OVERHEAD"};
constexpr std::string_view kCostTargets[] = {"C.I_MATERIAL", "C.I_LABOR", "C.I_OTHER"};

}  // namespace

// Maps each slot label to its place in the calendar, counted from 1. A configuration with an open
// issue is refused, so no report is ordered by slots that are in doubt.
tessaly::Result<std::map<std::string, int>> orderReportSlots(const tessaly::Context& ctx,
                                                             tessaly::store::Reader& reader) {
  TY_ASSIGN_OR_RETURN(const calendar::Config config, calendar::orderCalendarConfig(ctx, reader));
  if (!config.Issue.empty()) return std::unexpected(Errorf("report slot order: {}", config.Issue));
  std::map<std::string, int> order;
  int position = 0;
  for (const calendar::Slot& slot : config.Slots) {
    // Counted before the label is stored, so a repeated label still uses up a number while emplace
    // keeps its first place. Labels A, B, A, C give A 1, B 2 and C 4.
    ++position;
    // Only trailing blanks are cut, on a view, so the slot itself is unchanged: "08-10 " is stored
    // as "08-10".
    std::string_view label = slot.Label;
    while (label.ends_with(' ')) label.remove_suffix(1);
    order.emplace(label, position);
  }
  return order;
}

// Fills the target columns of each result row from the first reference row whose key begins with
// the row's `field` text. The statement must return its rows in ascending byte order of the key,
// because they are searched by halves and not sorted here.
Status reportSeek(const tessaly::Context& ctx, tessaly::store::Reader& reader, app::Result& out,
                  std::string_view statement, std::string_view field,
                  std::span<const std::string_view> targets) {
  // The reference rows are read whole before any row of the result is
  // touched, so that a failed read leaves the result as it was.
  std::vector<std::vector<value::Value>> kept;
  {
    TY_ASSIGN_OR_RETURN(std::unique_ptr<tessaly::store::Rows> rows,
                        reader.Query(ctx, statement, {}));
    // Carries the first error out of the loop instead of returning at once, so that the cursor is
    // still closed after a row of the wrong width.
    Status status;
    while (status && rows->Next()) {
      std::vector<value::Value> row = rows->Values();
      // A reference row is its key followed by one value per target. The copy below relies on this
      // width when it reads index i + 1.
      if (row.size() != targets.size() + 1) {
        status = std::unexpected(Errorf("invalid report reference row of {}", statement));
      } else {
        kept.push_back(std::move(row));
      }
    }
    if (status) status = rows->Err();
    // Closed whatever happened before. A read error is returned ahead of a closing error.
    Status closing = rows->Close();
    TY_TRY(status);
    TY_TRY(closing);
  }
  // Parallel to `kept`: the position found in one is the row in the other.
  std::vector<std::string> keys;
  keys.reserve(kept.size());
  for (const auto& row : kept) keys.push_back(row.front().String());

  // The key column is required even when there are no reference rows. S.FOUND and the targets are
  // optional, and a missing one is skipped.
  TY_ASSIGN_OR_RETURN(const std::size_t key, neededColumn(out, field));
  const std::optional<std::size_t> found = columnOf(out, "S.FOUND");
  std::vector<std::optional<std::size_t>> written;
  for (std::string_view target : targets) written.push_back(columnOf(out, target));

  for (std::vector<value::Value>& row : out.Rows) {
    const std::string text = row[key].String();
    // std::string compares as unsigned bytes, which is the legacy order.
    const auto next = std::ranges::lower_bound(keys, text);
    // The key "ACME" lands on "ACME ADS" and matches, while on "ACMI" it does not. An empty key
    // matches the first row, since every text begins with it.
    const bool match = next != keys.end() && next->starts_with(text);
    // Written for misses too. The target columns of a miss keep the values they came with.
    if (found) row[*found] = value::NewBool(match);
    if (!match) continue;
    const std::vector<value::Value>& reference =
        kept[static_cast<std::size_t>(next - keys.begin())];
    for (std::size_t i = 0; i < written.size(); ++i) {
      if (written[i]) row[*written[i]] = reference[i + 1];
    }
  }
  return {};
}

Status salesCosts(const tessaly::Context& ctx, tessaly::store::Reader& reader, app::Result& out) {
  return reportSeek(ctx, reader, out, reportCosts().Name, "I_NAME", kCostTargets);
}

// Completes the rows of a performance report for the session's user. The postal-code report gets
// its groups and returns early, as it uses neither sources nor currency; the other reports get the
// source figures, then the currency symbol.
Status ReportsBehavior::performance(const tessaly::Context& ctx, tessaly::store::Reader& reader,
                                    std::string_view report, app::Result& out,
                                    const app::Session& session) const {
  TY_ASSIGN_OR_RETURN(const OrderEntryProfile profile,
                      ReadOrderEntryProfile(ctx, reader, session.Principal));
  std::optional<std::string> country;
  // No profile and a null country both leave this unset. An empty country is set, and that matters
  // for the currency: unset falls back to the configured symbol, empty does not.
  if (profile.ID != 0 && !profile.Value("COUNTRY").IsNull()) country = profile.Text("COUNTRY");

  if (report == "ORDERS_PERFORMANCE_ZIP") {
    TY_ASSIGN_OR_RETURN(const std::size_t zip, neededColumn(out, "ZIP"));
    TY_ASSIGN_OR_RETURN(const std::size_t group, neededColumn(out, "R.ZIP_GROUP"));
    for (std::vector<value::Value>& row : out.Rows) {
      TY_ASSIGN_OR_RETURN(row[group], value::NewText(store::PerformanceZIP(row[zip].String(),
                                                                           country.value_or(""))));
    }
    return {};
  }
  // The seek first: it reads its statement whole before it changes a row,
  // so a failed read leaves the rows as they were.
  TY_TRY(reportSeek(ctx, reader, out, reportSources().Name, "SOURCE", kSourceTargets));
  // Optional, unlike the postal-code columns. The symbol depends on the run and not on the row, so
  // it is worked out once and also goes to rows without a source.
  if (const std::optional<std::size_t> currency = columnOf(out, "H.CURRENCY")) {
    TY_ASSIGN_OR_RETURN(const value::Value symbol,
                        value::NewText(store::CountryCurrency(country, currency_)));
    for (std::vector<value::Value>& row : out.Rows) row[*currency] = symbol;
  }
  return {};
}

// Returns the report body with the profile's blank lines set in its layouts. A null or absent
// ADD_LINES gives the body back unchanged; a SYSTEM record that cannot be read is an error.
tessaly::Result<std::vector<std::uint8_t>> dispatchLayout(const tessaly::Context& ctx,
                                                          tessaly::store::Reader& reader,
                                                          std::int64_t profile,
                                                          const std::vector<std::uint8_t>& body) {
  TY_ASSIGN_OR_RETURN(const tessaly::record::Record record,
                      reader.Get(ctx, "SYSTEM", {value::NewInteger(profile)}));
  if (!record.Values) return body;
  const auto lines = record.Values->find("ADD_LINES");
  if (lines == record.Values->end() || lines->second.IsNull()) return body;
  const tessaly::Result<std::int64_t> count = lines->second.Integer();
  // The failed conversion is tested first, so *count is read only when there is one. 0 and 9 are
  // accepted; -1, 10 and a value that is not an integer are refused.
  if (!count || *count < 0 || *count > 9) {
    return std::unexpected(tessaly::Error(ErrDispatchLines));
  }
  if (*count == 0) return body;
  TY_ASSIGN_OR_RETURN(tessaly::report::definition::Definition report, reportDefinition(body));
  report.Layout.BlankRecords = static_cast<int>(*count);
  // Each variant has a layout of its own, so setting the report's alone would leave the variants
  // with their old spacing.
  for (auto& variant : report.Variants) variant.Layout.BlankRecords = static_cast<int>(*count);
  return reportBody(report);
}

}  // namespace quillstone::tessalyqs
