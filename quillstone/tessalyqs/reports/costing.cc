// The estimated costing sheets: one row per service line of every order the
// sheet's statement selects and its condition keeps, with the order's
// header texts, the company's header lines and the catalogue's unit costs.
#include "quillstone/store/costing.h"

#include <charconv>
#include <map>
#include <utility>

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

struct costingOrder {
  value::Value id;
  value::Value sequence;
};

// The orders the sheet's statement gives, drained before any is read.
Result<std::vector<costingOrder>> costingOrders(const tessaly::Context& ctx,
                                                tessaly::store::Reader& reader,
                                                const adoptionReport& plan,
                                                std::vector<value::Value> args) {
  TY_ASSIGN_OR_RETURN(std::unique_ptr<tessaly::store::Rows> rows,
                      reader.Query(ctx, plan.statement.Name, args));
  std::vector<costingOrder> out;
  Status status;
  while (rows->Next()) {
    std::vector<value::Value> row = rows->Values();
    if (row.size() < 2) {
      status = std::unexpected(Errorf("invalid costing source projection"));
      break;
    }
    out.push_back({std::move(row[0]), std::move(row[1])});
  }
  if (status) status = rows->Err();
  Status closing = rows->Close();
  TY_TRY(status);
  TY_TRY(closing);
  return out;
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

expression::Value dateOf(const store::Values& values, std::string_view field) {
  return expression::Date(store::Text(values, field));
}

// A line's decimal field; zero at scale 4 when it is missing or null.
value::Value lineAmount(const tessaly::record::Record* line, std::string_view field) {
  if (line != nullptr && line->Values) {
    const auto found = line->Values->find(std::string(field));
    if (found != line->Values->end() && !found->second.IsNull() &&
        found->second.Kind() == value::Decimal) {
      return found->second;
    }
  }
  return *value::NewDecimal(0, 4);
}

Result<value::Value> lineName(const tessaly::record::Record* line) {
  if (line == nullptr || !line->Values) return value::NewText("");
  const auto found = line->Values->find("I_NAME");
  return value::NewText(found == line->Values->end() ? std::string() : found->second.String());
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
  TY_ASSIGN_OR_RETURN(const std::vector<costingOrder> orders,
                      costingOrders(ctx, reader, plan, std::move(args)));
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

  for (const costingOrder& order : orders) {
    TY_ASSIGN_OR_RETURN(const tessaly::record::Record record,
                        reader.Get(ctx, "ORDERS", {order.id}));
    if (current && record.Version != run.Current->Version) {
      return std::unexpected(
          tessaly::Error::New("the current Order changed. Reopen it before printing"));
    }
    TY_ASSIGN_OR_RETURN(const store::Record stored, legacyStoredRecord(&record));
    const store::Values& values = stored.Values;
    const std::string company = store::reportCompanyCode(store::Text(values, "COMPANY_ID"));
    const bool posted = store::Text(values, "POSTED") == "true";

    std::map<std::string, expression::Value> context = resolved.Values;
    context["R.COMPANY"] = expression::Text(company);
    context["O.POSTED"] = expression::Boolean(posted);
    context["O.WORK_DATE"] = dateOf(values, "WORK_DATE");
    context["O.ORDER_DATE"] = dateOf(values, "ORDER_DATE");
    TY_ASSIGN_OR_RETURN(const bool matches, compiled.Matches(context, today));
    if (!matches) continue;

    const std::int64_t count = wholeNumber(store::Text(values, "ORDERLINES"));
    if (count < 0 || count > kMaxLines) {
      return std::unexpected(
          Errorf("job {} has an invalid service-line count", store::Text(values, "WORK_ORDER")));
    }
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

    tessaly::store::Page lines;
    if (count > 0) {
      TY_ASSIGN_OR_RETURN(lines, orderLines(ctx, reader, *order.id.Integer(), count));
    }
    const std::size_t printed = std::max<std::size_t>(lines.Rows.size(), 1);
    for (std::size_t position = 0; position < printed; ++position) {
      if (out.Rows.size() >= limit) {
        return std::unexpected(tessaly::Error(tessaly::store::ErrTooBroad));
      }
      const tessaly::record::Record* line =
          position < lines.Rows.size() ? &lines.Rows[position] : nullptr;
      std::vector<value::Value> row;
      row.reserve(out.Columns.size());
      row.push_back(order.id);
      row.push_back(order.sequence);
      row.push_back(value::NewBool(posted));
      for (const char* field : {"ORDER_DATE", "WORK_DATE"}) {
        const std::string day = store::Text(values, field);
        TY_ASSIGN_OR_RETURN(value::Value date,
                            day.empty() ? value::Null(value::Date) : value::ParseDate(day));
        row.push_back(std::move(date));
      }
      for (const std::string* text :
           {&company, &std::as_const(header->second), &heading.Title, &heading.Addresses}) {
        TY_ASSIGN_OR_RETURN(value::Value cell, value::NewText(*text));
        row.push_back(std::move(cell));
      }
      row.push_back(value::NewInteger(static_cast<std::int64_t>(position)));
      TY_ASSIGN_OR_RETURN(value::Value name, lineName(line));
      row.push_back(std::move(name));
      row.push_back(lineAmount(line, "PRICE"));
      row.push_back(lineAmount(line, "QUANTITY"));
      for (int cost = 0; cost < 3; ++cost) row.push_back(*value::NewDecimal(0, 4));
      out.Rows.push_back(std::move(row));
    }
  }
  return salesCosts(ctx, reader, out);
}

}  // namespace quillstone::tessalyqs
