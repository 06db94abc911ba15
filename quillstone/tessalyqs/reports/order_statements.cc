// The builders that fill the order reports' computed columns: the
// end-of-day register's marks, the commission statements' letterheads and
// address blocks, and the statements' and labels' recipients. Each reads
// the reference files once through the run's reader and writes only into
// the materialized result.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <set>
#include <span>
#include <unordered_map>
#include <utility>

#include "quillstone/schema/catalog.h"
#include "quillstone/store/order_labels.h"
#include "quillstone/store/register_report.h"
#include "quillstone/tessalyqs/reports/reports.h"
#include "tessaly/report/definition/parameters.h"

namespace quillstone::tessalyqs {

namespace {

using tessaly::Errorf;
using tessaly::Status;
namespace app = tessaly::app;
namespace value = tessaly::value;

constexpr std::string_view kPartyFields = "ACCT_NAME STREET CITY STATE ZIP";
constexpr std::string_view kCustomerFields =
    "id PHONE ACCT_NAME COMMERCIAL SALUTATION F_NAME L_NAME STREET CITY STATE ZIP";

std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const std::size_t space = text.find(' ');
    out.push_back(text.substr(0, space));
    text = space == std::string_view::npos ? "" : text.substr(space + 1);
  }
  return out;
}

// The text of `cell` as the product's rules read it; none for no value.
std::optional<std::string> cellText(const value::Value& cell) {
  if (cell.IsNull() || !cell.Kind().Valid()) return std::nullopt;
  return cell.String();
}

void put(store::Values& values, std::string name, const value::Value& cell) {
  if (auto text = cellText(cell)) values[std::move(name)] = std::move(*text);
}

std::optional<std::size_t> columnOf(const app::Result& out, std::string_view name) {
  for (std::size_t i = 0; i < out.Columns.size(); ++i) {
    if (out.Columns[i] == name) return i;
  }
  return std::nullopt;
}

// The run's parameters resolved against `body` for the session's business
// date, as the texts the product's rules read.
tessaly::Result<std::map<std::string, std::string>> resolvedTexts(
    const std::vector<std::uint8_t>& body, const app::Run& run, const app::Session& session,
    bool actual) {
  return reportParameterTexts(body, run.Params, session.BusinessDate,
                              actual ? run.ActualDate : value::Null(value::Date));
}

// The register's parameters, with the company question for a run that
// answers it.
tessaly::Result<std::map<std::string, std::string>> registerParams(const adoptionReport& plan,
                                                                   const app::Session& session,
                                                                   const app::Run& run) {
  const bool company = run.Params.contains("COMPANY") && plan.companyBody.has_value();
  return resolvedTexts(company ? *plan.companyBody : plan.definition.Body, run, session, false);
}

// Beyond this many accounts a run's rows bill, reading every customer
// once costs less than looking each account up.
constexpr std::size_t kMostAccountsLookedUp = 2000;

// The accounts (BILL_PHONE and BILL_TO) the rows of `out` bill, each once
// in the order first met; none when there are more than
// kMostAccountsLookedUp.
std::optional<std::vector<std::pair<std::string, std::string>>> billedAccounts(
    const app::Result& out) {
  const std::optional<std::size_t> phone = columnOf(out, "BILL_PHONE");
  const std::optional<std::size_t> name = columnOf(out, "BILL_TO");
  std::vector<std::pair<std::string, std::string>> accounts;
  std::set<std::pair<std::string, std::string>> seen;
  const auto text = [](const std::vector<value::Value>& row, std::optional<std::size_t> at) {
    if (!at || *at >= row.size()) return std::string();
    const value::Value& cell = row[*at];
    return cell.IsNull() || !cell.Kind().Valid() ? std::string() : cell.String();
  };
  for (const auto& row : out.Rows) {
    std::pair<std::string, std::string> account{text(row, phone), text(row, name)};
    if (!seen.insert(account).second) continue;
    if (accounts.size() == kMostAccountsLookedUp) return std::nullopt;
    accounts.push_back(std::move(account));
  }
  return accounts;
}

std::int64_t identityNumber(std::string_view text) {
  std::int64_t number = 0;
  const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (failure != std::errc() || end != text.data() + text.size()) return 0;
  return number;
}

}  // namespace

Status statementMaster(const tessaly::Context& ctx, tessaly::store::Reader& reader,
                       std::string_view table, std::string_view fields,
                       const std::function<void(store::Values)>& visit,
                       const std::vector<value::Value>& args) {
  const std::vector<std::string_view> names = words(fields);
  TY_ASSIGN_OR_RETURN(std::unique_ptr<tessaly::store::Rows> rows,
                      reader.Query(ctx, fmt::format("qs.statement.{}", table), args));
  while (rows->Next()) {
    const std::vector<value::Value> row = rows->Values();
    store::Values values;
    for (std::size_t i = 0; i < names.size() && i < row.size(); ++i) {
      put(values, std::string(names[i]), row[i]);
    }
    visit(std::move(values));
  }
  Status status = rows->Err();
  Status closing = rows->Close();
  if (!status) return status;
  return closing;
}

tessaly::Result<std::map<std::string, std::string>> statementLogos(const tessaly::Context& ctx,
                                                                   tessaly::store::Reader& reader) {
  std::map<std::string, std::string> logos;
  TY_TRY(statementMaster(ctx, reader, "qs_ty_complogo",
                         "COMPANY_ID COMPANY STREET STATEZIP LINE1 LINE2 SLOGAN LUSEHEADER",
                         [&](store::Values row) {
                           const std::string key = store::reportCompanyCode(store::Text(row, "COMPANY_ID"));
                           if (!logos.contains(key)) logos.emplace(key, store::ReportCompanyHeader(row));
                         }));
  return logos;
}

Status commissionHeaders(const tessaly::Context& ctx, tessaly::store::Reader& reader,
                         std::string_view report, app::Result& out) {
  std::string_view column = "AGENT";
  std::string_view file = "qs_ty_person";
  if (report == "ORDERS_TECH_COMPENSATION") {
    column = "TECH";
  } else if (report == "ORDERS_SOURCE_COMMISSION") {
    column = "SOURCE";
    file = "qs_ty_sources";
  }
  std::unordered_map<std::string, store::Values> parties;
  TY_TRY(statementMaster(ctx, reader, file, kPartyFields, [&](store::Values row) {
    std::string name = store::Text(row, "ACCT_NAME");
    parties.try_emplace(std::move(name), std::move(row));
  }));
  TY_ASSIGN_OR_RETURN(const auto logos, statementLogos(ctx, reader));

  const auto company = columnOf(out, "R.COMPANY");
  const auto party = columnOf(out, column);
  const auto logo = columnOf(out, "H.LOGO");
  const auto address = columnOf(out, "H.ADDRESS");
  if (!company || !party || !logo || !address) {
    return std::unexpected(Errorf("missing statement columns for {}", report));
  }
  // The bands of each company and party, made once for all their rows.
  std::map<std::pair<std::string, std::string>, std::pair<value::Value, value::Value>> made;
  for (auto& row : out.Rows) {
    std::pair<std::string, std::string> key{row[*company].String(), row[*party].String()};
    auto bands = made.find(key);
    if (bands == made.end()) {
      const auto found = parties.find(key.second);
      const std::optional<store::Values> partyValues =
          found == parties.end() ? std::nullopt : std::optional<store::Values>(found->second);
      auto [letterhead, block] = store::CommissionBands(key.first, partyValues, logos);
      TY_ASSIGN_OR_RETURN(value::Value head, value::NewText(letterhead));
      TY_ASSIGN_OR_RETURN(value::Value lines, value::NewText(block));
      bands = made.emplace(std::move(key), std::pair{std::move(head), std::move(lines)}).first;
    }
    row[*logo] = bands->second.first;
    row[*address] = bands->second.second;
  }
  return {};
}

std::optional<std::pair<std::string_view, std::vector<value::Value>>> registerSource(
    const adoptionReport& plan, const app::Session& session, const app::Run& run) {
  const tessaly::Result<std::map<std::string, std::string>> params =
      registerParams(plan, session, run);
  if (!params) return std::nullopt;
  const auto text = [&](const char* name) {
    const auto found = params->find(name);
    return found == params->end() ? std::string() : found->second;
  };
  const std::string mode = text("MODE");
  const adoptionReport::window* window = nullptr;
  if (mode == "E") window = plan.windowOf("INV_DATE");
  if (mode == "N") window = plan.windowOf("WORK_DATE");
  if (window == nullptr) return std::nullopt;
  std::vector<value::Value> span;
  for (const char* name : {"FROM", "TO"}) {
    // The marks compare the dates as texts: the span's must be dates as
    // the rows hold them.
    const tessaly::Result<value::Value> day = value::ParseDate(text(name));
    if (!day || day->String() != text(name)) return std::nullopt;
    tessaly::Result<value::Value> bound = value::NewText(text(name));
    if (!bound) return std::nullopt;
    span.push_back(std::move(*bound));
  }
  return std::pair{std::string_view(window->statement.Name), std::move(span)};
}

Status registerMarks(const tessaly::Context& ctx, tessaly::store::Reader& reader,
                     const adoptionReport& plan, const app::Session& session, const app::Run& run,
                     app::Result& out) {
  TY_ASSIGN_OR_RETURN(const auto params, registerParams(plan, session, run));
  std::optional<std::map<std::string, int>> slots;
  const auto mode = params.find("MODE");
  if (mode != params.end() && mode->second == "N") {
    TY_ASSIGN_OR_RETURN(slots, orderReportSlots(ctx, reader));
  }

  // Each order enters with the texts of the few fields the register reads,
  // not with every column of its row, since a register over years holds
  // each of its orders; R.COMPANY enters as the order's COMPANY_ID.
  std::array<std::optional<std::size_t>, store::kRegisterFields.size()> read;
  for (std::size_t c = 0; c < out.Columns.size(); ++c) {
    const std::string_view column = out.Columns[c];
    const std::string_view name = column == "R.COMPANY" ? "COMPANY_ID" : column;
    const auto field = std::ranges::find(store::kRegisterFields, name);
    if (field != store::kRegisterFields.end()) read[field - store::kRegisterFields.begin()] = c;
  }
  store::RegisterOrders orders;
  orders.Reserve(out.Rows.size());
  std::array<std::string, store::kRegisterFields.size()> texts;
  for (std::size_t i = 0; i < out.Rows.size(); ++i) {
    if (i >= out.Records.size() || out.Records[i].ID.empty()) {
      return std::unexpected(Errorf("report row {} has no record identity", i + 1));
    }
    TY_ASSIGN_OR_RETURN(const std::int64_t id, out.Records[i].ID.front().Integer());
    for (std::size_t f = 0; f < texts.size(); ++f) {
      const bool held = read[f] && *read[f] < out.Rows[i].size();
      texts[f] = held ? cellText(out.Rows[i][*read[f]]).value_or("") : std::string();
    }
    orders.Add(id, texts);
  }
  TY_ASSIGN_OR_RETURN(const auto marks, store::InvoiceRegister(orders, params, slots));

  const auto invoice = columnOf(out, "R.INVOICE");
  const auto inScope = columnOf(out, "R.IN_SCOPE");
  const auto group = columnOf(out, "R.DATE_GROUP");
  const auto position = columnOf(out, "R.REGISTER_ORDER");
  for (std::size_t i = 0; i < out.Rows.size(); ++i) {
    const auto found = marks.find(orders.ID(i));
    const store::RegisterMark mark = found == marks.end() ? store::RegisterMark{} : found->second;
    auto& row = out.Rows[i];
    if (invoice) {
      TY_ASSIGN_OR_RETURN(row[*invoice], value::NewText(mark.Invoice));
    }
    if (inScope) row[*inScope] = value::NewBool(found != marks.end());
    if (group) {
      TY_ASSIGN_OR_RETURN(row[*group], value::NewText(mark.DateGroup));
    }
    if (position) row[*position] = value::NewInteger(mark.Position);
  }
  return {};
}

tessaly::Result<OrderRecipients> OrderRecipients::Read(const tessaly::Context& ctx,
                                                      tessaly::store::Reader& reader,
                                                      const app::Session& session,
                                                      const app::Run& run, app::Result& out) {
  OrderRecipients made;
  made.history_ = run.Definition.ID != "ORDERS_LABELS";
  if (!made.history_) {
    TY_ASSIGN_OR_RETURN(const auto params,
                        resolvedTexts(run.Definition.Body, run, session, true));
    TY_ASSIGN_OR_RETURN(const schema::Catalog catalog, schema::Load());
    made.labels_ = store::NewOrderLabels(catalog);
    TY_TRY(statementMaster(ctx, reader, "qs_ty_customer", kCustomerFields, [&](store::Values row) {
      made.labels_.Add(store::Text(row, "id"), row);
    }));
    if (const auto found = params.find("PARTY"); found != params.end()) made.party_ = found->second;
    if (const auto found = params.find("SORT"); found != params.end()) made.sort_ = found->second;
  } else {
    // One copy of the customers serves the ageing and the bands.
    const auto take = [&](const store::Values& row) {
      made.customers_.Add(identityNumber(store::Text(row, "id")), row);
    };
    // The customers billed: those of the accounts the rows name, each
    // looked up, when they are few, as in a history or the receivables
    // over a month; else every customer, read once.
    const std::optional<std::vector<std::pair<std::string, std::string>>> billed =
        billedAccounts(out);
    if (billed) {
      for (const auto& [phone, name] : *billed) {
        TY_ASSIGN_OR_RETURN(const value::Value p, value::NewText(phone));
        TY_ASSIGN_OR_RETURN(const value::Value n, value::NewText(name));
        TY_TRY(statementMaster(ctx, reader, "qs_ty_customer.account", kCustomerFields, take,
                               {p, n}));
      }
    } else {
      TY_TRY(statementMaster(ctx, reader, "qs_ty_customer", kCustomerFields, take));
    }
    TY_ASSIGN_OR_RETURN(made.logos_, statementLogos(ctx, reader));
    if (run.Definition.ID == "ORDERS_RECEIVABLES") {
      TY_TRY(ageReceivables(ctx, reader, session, run, out, made.customers_));
    }
  }
  // The history bands read these fields of an order alone: its row is
  // made of them, not of every column.
  static const std::set<std::string> kHistoryFields = {
      "BILL_PHONE", "BILL_TO",   "BILL_SALUT", "BILL_FNAME", "BILL_LNAME",
      "BILL_ST",    "BILL_CITY", "BILL_STATE", "BILL_ZIP",   "COMPANY_ID"};
  for (std::size_t i = 0; i < out.Columns.size(); ++i) {
    std::string name = out.Columns[i] == "R.COMPANY" ? "COMPANY_ID" : out.Columns[i];
    if (!made.history_ || kHistoryFields.contains(name)) made.read_.emplace_back(i, std::move(name));
  }
  return made;
}

tessaly::Result<OrderRecipients::cells> OrderRecipients::cellsOf(
    const app::Result& out, const std::vector<value::Value>& row) {
  store::Values values;
  for (const auto& [i, name] : read_) {
    if (i < row.size()) put(values, name, row[i]);
  }
  std::map<std::string, std::string> computed;
  if (history_) {
    const std::optional<std::size_t> customer =
        customers_.Find(store::Text(values, "BILL_PHONE"), store::Text(values, "BILL_TO"));
    const store::Values fields = customer ? customers_.ValuesOf(*customer) : store::Values();
    computed = store::HistoryBands(values, customer ? &fields : nullptr, logos_);
  } else {
    computed = labels_.Columns(values, party_, sort_);
  }
  cells made;
  for (auto& [name, text] : computed) {
    auto column = written_.find(name);
    if (column == written_.end()) column = written_.emplace(name, columnOf(out, name)).first;
    if (!column->second) continue;
    // A letterhead is its company's: the orders of all its customers
    // share one cell of it.
    if (name == "H.LOGO") {
      auto letterhead = letterheads_.find(text);
      if (letterhead == letterheads_.end()) {
        TY_ASSIGN_OR_RETURN(value::Value cell, value::NewText(text));
        letterhead = letterheads_.emplace(std::move(text), std::move(cell)).first;
      }
      made.emplace_back(*column->second, letterhead->second);
      continue;
    }
    TY_ASSIGN_OR_RETURN(value::Value cell, value::NewText(text));
    made.emplace_back(*column->second, std::move(cell));
  }
  return made;
}

Status OrderRecipients::Fill(app::Result& out, std::size_t from) {
  const auto fill = [](std::vector<value::Value>& row, const cells& made) {
    for (const auto& [c, cell] : made) {
      if (c < row.size()) row[c] = cell;
    }
  };
  const auto rows = std::span(out.Rows).subspan(std::min(from, out.Rows.size()));
  if (!history_) {
    for (auto& row : rows) {
      TY_ASSIGN_OR_RETURN(const cells made, cellsOf(out, row));
      fill(row, made);
    }
    return {};
  }
  // The bands read only the texts of a few fields, which the orders of one
  // customer and company share: each such set of texts is made into bands
  // once. A field's text holds no NUL, which parts them in the key.
  std::string key;
  for (auto& row : rows) {
    key.clear();
    for (const auto& [i, name] : read_) {
      if (i < row.size() && !row[i].IsNull() && row[i].Kind().Valid()) {
        appendCellText(key, row[i]);
      }
      key += '\0';
    }
    auto found = bands_.find(key);
    if (found == bands_.end()) {
      TY_ASSIGN_OR_RETURN(cells made, cellsOf(out, row));
      found = bands_.emplace(key, std::move(made)).first;
    }
    fill(row, found->second);
  }
  return {};
}

Status orderRecipients(const tessaly::Context& ctx, tessaly::store::Reader& reader,
                       const app::Session& session, const app::Run& run, app::Result& out) {
  TY_ASSIGN_OR_RETURN(OrderRecipients recipients,
                      OrderRecipients::Read(ctx, reader, session, run, out));
  return recipients.Fill(out, 0);
}

}  // namespace quillstone::tessalyqs
