// The accounts receivable report on the report road: its rows completed
// with the aging of every account and the user's interest rate, its
// document finished with the recalculated interest, and that interest
// written to the orders inside the run's finishing unit.
#include <algorithm>
#include <functional>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "quillstone/orders/money.h"
#include "tessaly/base/json.h"
#include "quillstone/store/receivables.h"
#include "quillstone/tessalyqs/reference/profiles.h"
#include "quillstone/tessalyqs/reference/stored_record.h"
#include "quillstone/tessalyqs/reports/reports.h"
#include "tessaly/engine/errors.h"
#include "tessaly/engine/report.h"
#include "tessaly/report/definition/parameters.h"
#include "tessaly/store/capabilities.h"

namespace quillstone::tessalyqs {

namespace {

using tessaly::Errorf;
using tessaly::Status;
namespace app = tessaly::app;
namespace value = tessaly::value;
namespace expression = tessaly::expression;

constexpr std::string_view kRateMissing = "No interest rate is set in the preferences.";

// The derived value in the column's kind; other kinds keep the cell.
tessaly::Result<value::Value> typed(const expression::Value& derived, value::Kind kind,
                                    const value::Value& cell) {
  if (kind == value::Text) return value::NewText(derived.Text());
  if (kind == value::Bool) return value::NewBool(derived.Boolean());
  if (kind == value::Decimal || kind == value::Integer) {
    const mpq_class* held = derived.Number();
    if (kind == value::Decimal) {
      // An amount whole in cents is those cents; any other goes through
      // its text at two places, which rounds it.
      if (held != nullptr) {
        mpz_class units = held->get_num() * 100;
        if (mpz_divisible_p(units.get_mpz_t(), held->get_den_mpz_t()) != 0) {
          mpz_divexact(units.get_mpz_t(), units.get_mpz_t(), held->get_den_mpz_t());
          if (units.fits_slong_p()) return value::NewDecimal(units.get_si(), 2);
        }
      }
      TY_ASSIGN_OR_RETURN(const mpq_class number, derived.Rat());
      return value::ParseDecimal(expression::FormatNumber(number, 2), 2);
    }
    TY_ASSIGN_OR_RETURN(const mpq_class number, derived.Rat());
    const mpz_class whole = number.get_num();
    if (!whole.fits_slong_p()) return std::unexpected(Errorf("{}: number out of range", whole.get_str()));
    return value::NewInteger(whole.get_si());
  }
  return cell;
}

// The monthly rate in hundredths of a per cent of the user's profile; 0
// without one.
tessaly::Result<std::int64_t> interestRate(const tessaly::Context& ctx,
                                           tessaly::store::Reader& reader,
                                           const app::Session& session) {
  TY_ASSIGN_OR_RETURN(const OrderEntryProfile profile,
                      ReadOrderEntryProfile(ctx, reader, session.Principal));
  if (profile.ID == 0) return 0;
  TY_ASSIGN_OR_RETURN(const tessaly::record::Record system,
                      reader.Get(ctx, "SYSTEM", {value::NewInteger(profile.ID)}));
  if (!system.Values) return 0;
  const auto found = system.Values->find("INT_RATE");
  if (found == system.Values->end() || found->second.IsNull()) return 0;
  // A value of another kind is refused before its text is read.
  TY_TRY(found->second.DecimalUnits());
  return orders::Money(found->second.String());
}

struct interestWrite {
  std::size_t row = 0;
  store::Values fields{};
};

// Calls `visit` with each row of a receivables result as the order its
// rules read: row i is order i + 1, R.COMPANY read as COMPANY_ID.
void eachReceivableOrder(const app::Result& result,
                         const std::function<void(const store::ReceivableOrder&)>& visit) {
  using Order = store::ReceivableOrder;
  // Each column read, with the field of the order it fills; of a field
  // given twice the later column wins.
  static const std::pair<std::string_view, std::string Order::*> kTexts[] = {
      {"BALANCE", &Order::balance},     {"BILL_PHONE", &Order::bill_phone},
      {"BILL_TO", &Order::bill_to},     {"COMPANY", &Order::company},
      {"R.COMPANY", &Order::company_id}, {"DUE_DATE", &Order::due},
      {"INTEREST", &Order::interest},   {"INT_DATE", &Order::int_date},
      {"WORK_DATE", &Order::work},      {"R.ACCOUNT", &Order::account}};
  static const std::pair<std::string_view, bool Order::*> kFlags[] = {
      {"POSTED", &Order::posted}, {"VOIDED", &Order::voided}};
  std::vector<std::pair<std::size_t, std::string Order::*>> texts;
  std::vector<std::pair<std::size_t, bool Order::*>> flags;
  for (std::size_t c = 0; c < result.Columns.size(); ++c) {
    for (const auto& [name, field] : kTexts) {
      if (result.Columns[c] == name) texts.emplace_back(c, field);
    }
    for (const auto& [name, field] : kFlags) {
      if (result.Columns[c] == name) flags.emplace_back(c, field);
    }
  }
  const auto present = [](const std::vector<value::Value>& row, std::size_t c) {
    return c < row.size() && !row[c].IsNull() && row[c].Kind().Valid();
  };
  for (std::size_t i = 0; i < result.Rows.size(); ++i) {
    Order order{.ID = static_cast<std::int64_t>(i) + 1};
    const auto& row = result.Rows[i];
    // A text cell is read where it lies; the orders' texts are most of
    // what this copies, twice a run.
    for (const auto& [c, field] : texts) {
      if (present(row, c)) appendCellText(order.*field, row[c]);
    }
    for (const auto& [c, field] : flags) {
      if (!present(row, c)) continue;
      if (row[c].Kind() == value::Bool) {
        order.*field = *row[c].Bool();
      } else {
        order.*field = row[c].String() == "true";
      }
    }
    visit(order);
  }
}

std::vector<store::ReceivableOrder> receivableOrders(const app::Result& result) {
  std::vector<store::ReceivableOrder> orders;
  orders.reserve(result.Rows.size());
  eachReceivableOrder(result,
                      [&](const store::ReceivableOrder& order) { orders.push_back(order); });
  return orders;
}

// The ageing of the rows of `out`. It reads every row at once: their
// orders are listed compactly, and only while it reads them.
tessaly::Result<store::ReceivableAgeing> ageing(const schema::Catalog& catalog,
                                                const app::Result& out,
                                                const store::AccountCustomers& customers,
                                                std::string_view today,
                                                const std::map<std::string, std::string>& params) {
  store::ReceivableOrders orders;
  orders.Reserve(out.Rows.size());
  eachReceivableOrder(out, [&](const store::ReceivableOrder& order) { orders.Add(order); });
  return store::AgeReceivables(catalog, orders, customers, today, params);
}

}  // namespace

tessaly::Result<std::map<std::string, std::string>> reportParameterTexts(
    const std::vector<std::uint8_t>& body, const std::map<std::string, std::string>& params,
    const value::Value& today, const value::Value& actual) {
  TY_ASSIGN_OR_RETURN(const auto definition, reportDefinition(body));
  const std::string day = today.String();
  const std::string actual_day = actual.String();
  TY_ASSIGN_OR_RETURN(auto resolved,
                      tessaly::report::definition::ResolveParametersDay(
                          definition, params, day,
                          actual.IsNull() ? std::nullopt
                                          : std::optional<std::string_view>(actual_day)));
  return std::move(resolved.Display);
}

Status ageReceivables(const tessaly::Context& ctx, tessaly::store::Reader& reader,
                      const app::Session& session, const app::Run& run, app::Result& out,
                      const store::AccountCustomers& customers) {
  TY_ASSIGN_OR_RETURN(const auto params, reportParameterTexts(run.Definition.Body, run.Params,
                                                              session.BusinessDate, run.ActualDate));
  TY_ASSIGN_OR_RETURN(const schema::Catalog catalog, schema::Load());
  TY_ASSIGN_OR_RETURN(const store::ReceivableAgeing derived,
                      ageing(catalog, out, customers, session.BusinessDate.String(), params));
  std::int64_t rate = 0;
  if (const auto recalc = params.find("RECALC"); recalc != params.end() && recalc->second == "true") {
    TY_ASSIGN_OR_RETURN(rate, interestRate(ctx, reader, session));
    // Charging at no rate would move every interest date and charge
    // nothing: that period's interest would be lost for good.
    if (rate == 0) {
      return std::unexpected(tessaly::MakeError(tessaly::engine::Invalid{
          .Problems = {{.Field = "RECALC", .Message = std::string(kRateMissing)}}}));
    }
  }
  // Each derived value goes straight into the columns of its name; an
  // account's values are typed once for all its orders.
  const auto names = store::ReceivableAgeing::Names();
  for (std::size_t c = 0; c < out.Columns.size(); ++c) {
    const auto name = std::ranges::find(names, std::string_view(out.Columns[c]),
                                        &store::ReceivableAgeing::Name::name);
    if (name == names.end()) continue;
    const auto k = static_cast<std::size_t>(name - names.begin());
    // A column of a fixed kind that takes the value (not a kind that keeps
    // each row's own cell) shares one typed value among an account's rows.
    const bool fixed = c < out.Types.size();
    const bool once = name->shared && fixed &&
                      (out.Types[c] == value::Text || out.Types[c] == value::Bool ||
                       out.Types[c] == value::Decimal || out.Types[c] == value::Integer);
    std::vector<std::optional<value::Value>> made(once ? derived.accounts.size() : 0);
    for (std::size_t i = 0; i < out.Rows.size() && i < derived.rows.size(); ++i) {
      auto& row = out.Rows[i];
      if (c >= row.size()) continue;
      const expression::Value* value = derived.Of(i, k);
      if (value == nullptr) continue;
      const value::Kind kind = fixed ? out.Types[c] : row[c].Kind();
      if (!once) {
        TY_ASSIGN_OR_RETURN(row[c], typed(*value, kind, row[c]));
        continue;
      }
      std::optional<value::Value>& cell = made[derived.rows[i].account];
      if (!cell) {
        TY_ASSIGN_OR_RETURN(cell, typed(*value, kind, row[c]));
      }
      row[c] = *cell;
    }
  }
  for (auto& row : out.Rows) row.push_back(value::NewInteger(rate));
  out.Columns.push_back("R.RATE");
  if (!out.Types.empty()) out.Types.push_back(value::Integer);
  return {};
}

tessaly::Result<tessaly::report::definition::Document> receivableDocument(
    const tessaly::Context& ctx, const app::ReportDefinition& definition,
    const app::Result& result, const std::map<std::string, std::string>& params,
    const tessaly::engine::ReportContext& render, tessaly::work::Unit* unit) {
  TY_ASSIGN_OR_RETURN(tessaly::report::definition::Document doc,
                      tessaly::engine::ReportDocument(ctx, definition, result, params, render));
  if (result.Rows.empty()) return doc;
  TY_ASSIGN_OR_RETURN(const auto resolved, reportParameterTexts(definition.Body, params,
                                                                render.BusinessDate,
                                                                render.ActualDate));
  const auto column = std::ranges::find(result.Columns, "R.RATE");
  if (column == result.Columns.end() || result.Rows.size() != result.Records.size()) {
    return std::unexpected(tessaly::Error(tessaly::engine::ErrState));
  }
  const auto at = static_cast<std::size_t>(column - result.Columns.begin());
  if (at >= result.Rows.front().size()) return std::unexpected(tessaly::Error(tessaly::engine::ErrState));
  TY_ASSIGN_OR_RETURN(const std::int64_t rate, result.Rows.front()[at].Integer());
  TY_ASSIGN_OR_RETURN(const schema::Catalog catalog, schema::Load());

  std::vector<interestWrite> writes;
  store::ReceivableWrite collect;
  if (unit != nullptr) {
    for (const std::int64_t shown : doc.SourceIDs) {
      const auto& ref = result.Records.at(static_cast<std::size_t>(shown - 1));
      TY_TRY(tessaly::store::Reserve(ctx, unit->W(), "ORDERS", ref.ID));
    }
    collect = [&](const store::ReceivableOrder& order, std::int64_t,
                  const store::Values& fields) -> Status {
      writes.push_back({.row = static_cast<std::size_t>(order.ID - 1), .fields = fields});
      return {};
    };
  }
  TY_TRY(store::FinishReceivables(catalog, receivableOrders(result), rate, doc, resolved, collect));
  if (unit == nullptr) return doc;

  // Every order to write still holds what was materialized, so that a
  // stale one stops the finishing before any file changes.
  for (const interestWrite& write : writes) {
    const auto& ref = result.Records.at(write.row);
    TY_ASSIGN_OR_RETURN(const tessaly::record::Record stored, unit->W().Get(ctx, "ORDERS", ref.ID));
    if (stored.Version != ref.Version) {
      return std::unexpected(storedConflict("ORDERS", ref.ID, ref.Version, stored));
    }
  }
  const auto calc = resolved.find("CALC_DATE");
  TY_ASSIGN_OR_RETURN(const value::Value date,
                      value::ParseDate(calc == resolved.end() ? "" : calc->second));
  for (const interestWrite& write : writes) {
    const auto& ref = result.Records.at(write.row);
    const std::string interest = store::Text(write.fields, "INTEREST");
    TY_ASSIGN_OR_RETURN(const value::Value amount, value::ParseDecimal(interest, 2));
    TY_TRY(unit->W().Update(ctx, "ORDERS", ref.ID, ref.Version,
                            {{"INTEREST", amount}, {"INT_DATE", date}}));
    tessaly::json::Writer details;
    details.BeginObject().Key("INTEREST").String(interest);
    details.Key("INT_DATE").String(store::Text(write.fields, "INT_DATE")).EndObject();
    TY_TRY(unit->Audit(ctx, {.Action = "report_interest",
                             .Affected = {{.Entity = "ORDERS", .ID = ref.ID}},
                             .Details = std::move(details).Take()}));
  }
  return doc;
}

Status finishReceivables(const tessaly::Context& ctx, const app::Session& session,
                         tessaly::work::Unit* unit, const app::Run& run, const app::Result& result) {
  const auto recalc = run.Params.find("RECALC");
  if (recalc == run.Params.end() || recalc->second != "true") return {};
  if (unit == nullptr) return std::unexpected(tessaly::Error(tessaly::engine::ErrState));
  tessaly::engine::ReportContext render;
  render.BusinessDate = session.BusinessDate;
  render.ActualDate = run.ActualDate;
  render.TimeZone = session.TimeZone;
  render.Company = session.Company;
  TY_TRY(receivableDocument(ctx, run.Definition, result, run.Params, render, unit));
  return {};
}

}  // namespace quillstone::tessalyqs
