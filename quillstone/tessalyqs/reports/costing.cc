// The estimated costing sheets: one row per service line of every order the
// sheet's statement selects and its condition keeps, with the order's
// header texts, the company's header lines and the catalogue's unit costs.
#include "quillstone/store/costing.h"

#include <algorithm>
#include <charconv>
#include <functional>
#include <iterator>
#include <map>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "quillstone/report/catalogue.h"
#include "quillstone/store/register_report.h"
#include "quillstone/tessalyqs/reference/stored_record.h"
#include "quillstone/tessalyqs/reports/document_print.h"
#include "quillstone/tessalyqs/reports/reports.h"
#include "tessaly/report/definition/parameters.h"

namespace quillstone::tessalyqs {

namespace {

using tessaly::Errorf;
using tessaly::Result;
using tessaly::Status;
namespace app = tessaly::app;
namespace value = tessaly::value;
namespace expression = tessaly::expression;

constexpr int kMaxLines = 99;

// An order the sheet's statement gives, with the fields its condition
// tests and its header fields (store::kCostingHeaderFields).
struct costingOrder {
  value::Value id;
  value::Value sequence;
  value::Value posted, order_date, work_date, company, lines;
  std::vector<value::Value> header{};
  // Whether the sheet's condition keeps it.
  bool kept = false;
};

// Drains the rows of `name` run with `args`, giving each to `take`.
Status eachRow(const tessaly::Context& ctx, tessaly::store::Reader& reader, std::string_view name,
               const std::vector<value::Value>& args,
               const std::function<Status(std::vector<value::Value>)>& take) {
  TY_ASSIGN_OR_RETURN(std::unique_ptr<tessaly::store::Rows> rows, reader.Query(ctx, name, args));
  Status status;
  while (status && rows->Next()) status = take(rows->Values());
  if (status) status = rows->Err();
  Status closing = rows->Close();
  TY_TRY(status);
  return closing;
}

// The orders the sheet's statement gives, drained before any is read.
Result<std::vector<costingOrder>> costingOrders(const tessaly::Context& ctx,
                                                tessaly::store::Reader& reader,
                                                const adoptionReport& plan,
                                                const std::vector<value::Value>& args) {
  std::vector<costingOrder> out;
  TY_TRY(
      eachRow(ctx, reader, plan.statement.Name, args, [&](std::vector<value::Value> row) -> Status {
        if (row.size() != 7 + store::kCostingHeaderFields.size()) {
          return std::unexpected(Errorf("invalid costing source projection"));
        }
        std::vector<value::Value> header(std::make_move_iterator(row.begin() + 7),
                                         std::make_move_iterator(row.end()));
        out.push_back({std::move(row[0]), std::move(row[1]), std::move(row[2]), std::move(row[3]),
                       std::move(row[4]), std::move(row[5]), std::move(row[6]),
                       std::move(header)});
        return {};
      }));
  return out;
}

bool isPosted(const costingOrder& order) {
  return order.posted.Kind() == value::Bool && !order.posted.IsNull() &&
         order.posted.Bool().value_or(false);
}

// The order's count of service lines as its statement gives it; 0 for none.
std::int64_t lineCount(const costingOrder& order) {
  if (order.lines.IsNull()) return 0;
  return order.lines.Integer().value_or(0);
}

// The first day of a span ending as the run's does whose kept orders'
// rows are within `limit`, each day taken whole: walking back from the
// last day, the last reached before the rows would pass it (by the orders'
// order date, or work date); none when the last day alone passes it.
std::string firstDayWithin(const std::vector<costingOrder>& orders, std::size_t limit,
                           bool by_order_date) {
  std::vector<std::pair<std::string, std::size_t>> days;  // day, rows
  for (const costingOrder& order : orders) {
    if (!order.kept) continue;
    const value::Value& date = by_order_date ? order.order_date : order.work_date;
    days.emplace_back(
        date.IsNull() ? std::string() : date.String(),
        static_cast<std::size_t>(std::clamp<std::int64_t>(lineCount(order), 1, kMaxLines)));
  }
  std::ranges::sort(days, std::greater<>());
  std::size_t rows = 0;
  std::string from;
  for (std::size_t i = 0; i < days.size(); ++i) {
    rows += days[i].second;
    if (rows > limit) break;
    // A day is taken whole or not at all.
    if (i + 1 == days.size() || days[i + 1].first != days[i].first) from = days[i].first;
  }
  return from;
}

// A stored date's text as a condition reads it: empty for none.
expression::Value dateValue(const value::Value& date) {
  return expression::Date(date.IsNull() ? std::string() : date.String());
}

// A whole number in the trimmed text; 0 when there is none.
std::int64_t wholeNumber(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  std::int64_t number = 0;
  const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (failure != std::errc() || end != text.data() + text.size()) return 0;
  return number;
}

// A service line as a sheet prints it.
struct costingLine {
  value::Value name, price, quantity;
};

// A line's decimal field; zero at scale 4 when it is missing or null.
value::Value lineAmount(const value::Value* amount) {
  if (amount != nullptr && !amount->IsNull() && amount->Kind() == value::Decimal) return *amount;
  return *value::NewDecimal(0, 4);
}

Result<value::Value> lineName(const value::Value* name) {
  return value::NewText(name == nullptr ? std::string() : name->String());
}

// The field of a line record; null when it is missing.
const value::Value* lineField(const tessaly::record::Record& line, std::string_view field) {
  if (!line.Values) return nullptr;
  const auto found = line.Values->find(std::string(field));
  return found == line.Values->end() ? nullptr : &found->second;
}

Result<costingLine> recordLine(const tessaly::record::Record& line) {
  TY_ASSIGN_OR_RETURN(value::Value name, lineName(lineField(line, "I_NAME")));
  return costingLine{std::move(name), lineAmount(lineField(line, "PRICE")),
                     lineAmount(lineField(line, "QUANTITY"))};
}

// What a sheet prints of an order: its header fields as the product's
// texts, its count of service lines and its first lines, as many as that.
struct costingDetail {
  store::Values values{};
  std::int64_t count = 0;
  std::vector<costingLine> lines{};
};

// The orders a batch reads together: enough to make few requests of a
// span of thousands, few enough that their details stay small.
constexpr std::size_t kDetailBatch = 2000;

// The identities as the detail reads take them: "[12,15]".
std::string identityList(std::span<const costingOrder* const> orders) {
  std::string out = "[";
  for (const costingOrder* order : orders) {
    if (out.size() > 1) out += ',';
    out += std::to_string(order->id.Integer().value_or(0));
  }
  out += ']';
  return out;
}

// The details of a batch of kept orders, by identity: their header fields
// as the statement gave them, and one request for the lines of all of
// them, not one for each.
Result<std::unordered_map<std::int64_t, costingDetail>> batchDetails(
    const tessaly::Context& ctx, tessaly::store::Reader& reader,
    std::span<const costingOrder* const> orders) {
  TY_ASSIGN_OR_RETURN(value::Value list, value::NewText(identityList(orders)));
  const std::vector<value::Value> args = {std::move(list)};
  std::unordered_map<std::int64_t, costingDetail> out;
  out.reserve(orders.size());
  for (const costingOrder* order : orders) {
    tessaly::record::ValueMap fields;
    for (std::size_t i = 0; i < store::kCostingHeaderFields.size(); ++i) {
      fields.emplace(std::string(store::kCostingHeaderFields[i]), order->header[i]);
    }
    costingDetail& detail = out[order->id.Integer().value_or(0)];
    detail.values = legacyTexts(fields);
    detail.count = lineCount(*order);
  }
  TY_TRY(
      eachRow(ctx, reader, costingLines().Name, args, [&](std::vector<value::Value> row) -> Status {
        if (row.size() != 4) {
          return std::unexpected(Errorf("invalid costing line projection"));
        }
        TY_ASSIGN_OR_RETURN(value::Value name, lineName(&row[1]));
        out[row.front().Integer().value_or(0)].lines.push_back(
            {std::move(name), lineAmount(&row[2]), lineAmount(&row[3])});
        return {};
      }));
  return out;
}

// The details of the order in hand, which must still be the version the
// run was asked for.
Result<std::unordered_map<std::int64_t, costingDetail>> currentDetail(
    const tessaly::Context& ctx, tessaly::store::Reader& reader, const costingOrder& order,
    const app::ReportRecord& in_hand) {
  TY_ASSIGN_OR_RETURN(const tessaly::record::Record record, reader.Get(ctx, "ORDERS", {order.id}));
  if (record.Version != in_hand.Version) {
    return std::unexpected(
        tessaly::Error::New("the current Order changed. Reopen it before printing"));
  }
  TY_ASSIGN_OR_RETURN(store::Record stored, legacyStoredRecord(&record));
  costingDetail detail{.values = std::move(stored.Values)};
  detail.count = wholeNumber(store::Text(detail.values, "ORDERLINES"));
  if (detail.count > 0 && detail.count <= kMaxLines) {
    TY_ASSIGN_OR_RETURN(const tessaly::store::Page lines,
                        orderLines(ctx, reader, *order.id.Integer(), detail.count));
    for (const tessaly::record::Record& line : lines.Rows) {
      TY_ASSIGN_OR_RETURN(costingLine printed, recordLine(line));
      detail.lines.push_back(std::move(printed));
    }
  }
  std::unordered_map<std::int64_t, costingDetail> out;
  out.emplace(order.id.Integer().value_or(0), std::move(detail));
  return out;
}

}  // namespace

Status costSheets(const tessaly::Context& ctx, tessaly::store::Reader& reader,
                  const app::Session& session, const app::Run& run, const adoptionReport& plan,
                  app::Result& out, std::size_t limit) {
  namespace definition = tessaly::report::definition;
  TY_ASSIGN_OR_RETURN(const definition::Definition report, reportDefinition(run.Definition.Body));
  const std::string today = session.BusinessDate.String();
  const std::string actual = run.ActualDate.IsNull() ? std::string() : run.ActualDate.String();
  TY_ASSIGN_OR_RETURN(const definition::ResolvedParameters resolved,
                      definition::ResolveParametersDay(
                          report, run.Params, today,
                          actual.empty() ? std::nullopt : std::optional<std::string_view>(actual)));
  TY_ASSIGN_OR_RETURN(const definition::Compiled compiled,
                      report::Compile(report::SelectVariant(resolved.Display, report)));

  const bool current = report.Scope == "current";
  std::vector<value::Value> args;
  if (current) {
    if (!run.Current || run.Current->Entity != "ORDERS" || run.Current->ID.size() != 1) {
      return std::unexpected(tessaly::Error::New("select an Order to print"));
    }
    args.push_back(run.Current->ID.front());
  } else {
    for (const char* name : {"FROM", "TO"}) {
      const auto found = resolved.Display.find(name);
      TY_ASSIGN_OR_RETURN(
          value::Value arg,
          value::NewText(found == resolved.Display.end() ? std::string() : found->second));
      args.push_back(std::move(arg));
    }
  }
  TY_ASSIGN_OR_RETURN(std::vector<costingOrder> orders, costingOrders(ctx, reader, plan, args));
  if (current && orders.empty())
    return std::unexpected(tessaly::Error(tessaly::store::ErrNotFound));

  out.Columns = {"O.ID",        "O.SEQUENCE",   "O.POSTED",  "O.ORDER_DATE",
                 "O.WORK_DATE", "R.COMPANY",    "H.COMPANY", "H.TITLE",
                 "H.ADDRESSES", "L.POSITION",   "I_NAME",    "PRICE",
                 "QUANTITY",    "C.I_MATERIAL", "C.I_LABOR", "C.I_OTHER"};
  out.Types = {value::Integer, value::Integer, value::Bool,    value::Date,
               value::Date,    value::Text,    value::Text,    value::Text,
               value::Text,    value::Integer, value::Text,    value::Decimal,
               value::Decimal, value::Decimal, value::Decimal, value::Decimal};
  out.Rows.clear();
  out.Records.clear();
  std::map<std::string, std::string> headers;

  // The condition reads the parameters and each order's fields, set in
  // turn: it drops an order before the order is read whole. The rows of
  // the orders it keeps, a line each or one for an order of none, are
  // counted before any is read.
  std::map<std::string, expression::Value> context = resolved.Values;
  std::size_t rows = 0;
  for (costingOrder& order : orders) {
    TY_TRY(ctx.Err());
    context["R.COMPANY"] = expression::Text(store::reportCompanyCode(order.company.String()));
    context["O.POSTED"] = expression::Boolean(isPosted(order));
    context["O.WORK_DATE"] = dateValue(order.work_date);
    context["O.ORDER_DATE"] = dateValue(order.order_date);
    TY_ASSIGN_OR_RETURN(order.kept, compiled.Matches(context, today));
    if (order.kept)
      rows += static_cast<std::size_t>(std::clamp<std::int64_t>(lineCount(order), 1, kMaxLines));
  }
  if (rows > limit) {
    return std::unexpected(reportTooBroad(
        firstDayWithin(orders, limit, plan.definition.ID == "ORDERS_COSTING_ORDER_DATE")));
  }
  // One order's rows, a line each or one for an order of none.
  const auto print = [&](const costingOrder& order, const costingDetail& detail) -> Status {
    const store::Values& values = detail.values;
    const std::int64_t count = detail.count;
    if (count < 0 || count > kMaxLines) {
      return std::unexpected(
          Errorf("job {} has an invalid service-line count", store::Text(values, "WORK_ORDER")));
    }
    const std::string company = store::reportCompanyCode(order.company.String());
    auto header = headers.find(company);
    if (header == headers.end()) {
      TY_ASSIGN_OR_RETURN(const stationery paper, readStationery(ctx, reader, company, false));
      std::string joined;
      for (const std::string& line : paper.Company) {
        if (!joined.empty()) joined += '\n';
        joined += line;
      }
      header = headers.emplace(company, std::move(joined)).first;
    }
    const store::CostingHeading heading = store::CostingHeader(values, current);
    // The order's cells, made once and shared by its lines' rows.
    std::vector<value::Value> cells = {order.id, order.sequence, value::NewBool(isPosted(order))};
    for (const char* field : {"ORDER_DATE", "WORK_DATE"}) {
      const std::string day = store::Text(values, field);
      TY_ASSIGN_OR_RETURN(value::Value date,
                          day.empty() ? value::Null(value::Date) : value::ParseDate(day));
      cells.push_back(std::move(date));
    }
    for (const std::string* text :
         {&company, &std::as_const(header->second), &heading.Title, &heading.Addresses}) {
      TY_ASSIGN_OR_RETURN(value::Value cell, value::NewText(*text));
      cells.push_back(std::move(cell));
    }
    const std::size_t lines = std::min(detail.lines.size(), static_cast<std::size_t>(count));
    for (std::size_t position = 0; position < std::max<std::size_t>(lines, 1); ++position) {
      if (out.Rows.size() >= limit) return std::unexpected(reportTooBroad());
      std::vector<value::Value> row;
      row.reserve(out.Columns.size());
      row.insert(row.end(), cells.begin(), cells.end());
      row.push_back(value::NewInteger(static_cast<std::int64_t>(position)));
      if (position < lines) {
        const costingLine& line = detail.lines[position];
        row.insert(row.end(), {line.name, line.price, line.quantity});
      } else {
        TY_ASSIGN_OR_RETURN(value::Value name, lineName(nullptr));
        row.insert(row.end(), {std::move(name), lineAmount(nullptr), lineAmount(nullptr)});
      }
      for (int cost = 0; cost < 3; ++cost) row.push_back(*value::NewDecimal(0, 4));
      out.Rows.push_back(std::move(row));
    }
    return {};
  };

  std::vector<const costingOrder*> kept;
  for (const costingOrder& order : orders) {
    if (order.kept) kept.push_back(&order);
  }
  for (std::size_t first = 0; first < kept.size(); first += kDetailBatch) {
    TY_TRY(ctx.Err());
    const std::span<const costingOrder* const> batch(
        kept.begin() + static_cast<std::ptrdiff_t>(first),
        std::min(kDetailBatch, kept.size() - first));
    TY_ASSIGN_OR_RETURN(const auto details,
                        current ? currentDetail(ctx, reader, *batch.front(), *run.Current)
                                : batchDetails(ctx, reader, batch));
    for (const costingOrder* order : batch) {
      const auto found = details.find(order->id.Integer().value_or(0));
      if (found == details.end())
        return std::unexpected(tessaly::Error(tessaly::store::ErrNotFound));
      TY_TRY(print(*order, found->second));
    }
  }
  return salesCosts(ctx, reader, out);
}

}  // namespace quillstone::tessalyqs
