// Which records a document run prints and with which print options: the
// record in hand, or the orders of a period or of a contract, and the
// Yes/No/Cancel questions the user's preferences ask for.
#include <algorithm>
#include <array>
#include <charconv>
#include <utility>

#include "quillstone/store/document_projection.h"
#include "quillstone/tessalyqs/reference/profiles.h"
#include "quillstone/tessalyqs/reference/stored_record.h"
#include "quillstone/tessalyqs/reports/document_print.h"
#include "tessaly/base/unicode.h"
#include "tessaly/engine/errors.h"
#include "tessaly/report/definition/parameters.h"

namespace quillstone::tessalyqs {

namespace {

namespace app = tessaly::app;
namespace value = tessaly::value;
namespace work = tessaly::work;
using tessaly::Errorf;
using tessaly::Result;
using tessaly::Status;

// An absent parameter reads as empty text, so callers treat absent and empty alike.
std::string param(const app::Run& run, const std::string& name) {
  const auto found = run.Params.find(name);
  return found == run.Params.end() ? std::string() : found->second;
}

tessaly::Error invalidInput() { return tessaly::Error(tessaly::engine::ErrInput); }

// The current record's identity, which must be a stored record of `entity`.
Result<value::Value> currentID(std::string_view entity, const app::Run& run) {
  // printOptions later reads run.Current and its version without testing that they are there, and
  // relies on these checks.
  const auto& current = run.Current;
  if (!current || current->Entity != entity || current->ID.size() != 1 || current->Version <= 0) {
    return std::unexpected(Errorf("select a current {} record to print", entity));
  }
  return current->ID.front();
}

// The statement arguments of a contract or period mode.
Result<std::vector<std::string>> selectionArguments(std::string_view mode, const app::Run& run) {
  // The order is that of the statement's arguments: the contract or the two dates, then the
  // company twice. Contract 42 for all companies gives CON#00042, 00, 00.
  std::vector<std::string> args;
  if (mode == "CONTRACT") {
    const std::string text = param(run, "CONTRACT");
    int number = -1;
    const auto [end, failed] = std::from_chars(text.data(), text.data() + text.size(), number);
    // from_chars stops at the first character that is not a digit, so the end is compared to
    // refuse text such as "12a". The range keeps the number within the five digits it is padded
    // to.
    if (text.empty() || failed != std::errc{} || end != text.data() + text.size() || number < 0 ||
        number > 99999) {
      return std::unexpected(invalidInput());
    }
    args.push_back(fmt::format("CON#{:05d}", number));
  } else if (mode == "WORK_DATE" || mode == "ORDER_DATE" || mode == "INVOICE_DATE") {
    std::string from = param(run, std::string(mode) + "_FROM"),
                to = param(run, std::string(mode) + "_TO");
    // The dates are compared as text, which orders them rightly when they have a fixed width and
    // begin with the year, as 2024-03-01 does. Equal dates pass and select one day.
    if (from.empty() || to.empty() || from > to) {
      return std::unexpected(Errorf("choose a valid date range"));
    }
    args = {std::move(from), std::move(to)};
  } else {
    return std::unexpected(invalidInput());
  }
  std::string company = param(run, "COMPANY");
  // documentPlan puts the COMPANY question in the company body alone; without an answer, 00 stands
  // for all companies.
  if (company.empty()) company = "00";
  args.push_back(company);
  args.push_back(company);
  return args;
}

// `mode` becomes part of the statement name. documentIDs calls selectionArguments first, which
// refuses a mode outside its four, so no other name is queried.
Result<std::vector<value::Value>> statementIDs(const tessaly::Context& ctx,
                                               tessaly::store::Reader& reader,
                                               std::string_view mode,
                                               const std::vector<std::string>& texts) {
  std::vector<value::Value> args;
  for (const std::string& text : texts) {
    TY_ASSIGN_OR_RETURN(value::Value arg, value::NewText(text));
    args.push_back(std::move(arg));
  }
  TY_ASSIGN_OR_RETURN(std::unique_ptr<tessaly::store::Rows> rows,
                      reader.Query(ctx, "qs.doc." + std::string(mode), args));
  std::vector<value::Value> ids;
  Status status;
  while (rows->Next()) {
    // Exactly kReportRowLimit ids pass; one row more fails the selection rather than cutting it
    // short. The loop breaks instead of returning so that the rows are still closed below.
    if (ids.size() >= static_cast<std::size_t>(kReportRowLimit)) {
      status = std::unexpected(Errorf("select a shorter period"));
      break;
    }
    std::vector<value::Value> row = rows->Values();
    if (row.empty()) {
      status = std::unexpected(Errorf("document selection row has no identity"));
      break;
    }
    ids.push_back(std::move(row.front()));
  }
  if (status) status = rows->Err();
  const Status closing = rows->Close();
  if (!status) return std::unexpected(status.error());
  if (!closing) return std::unexpected(closing.error());
  return ids;
}

// Whether the profile's default company is one company, 1..99.
bool oneCompany(const OrderEntryProfile& profile) {
  // Blank text, "0", "100" and "7A" give false; " 7 " and "07" give true.
  const std::string text = profile.Text("DEF_COMP");
  const std::string_view trimmed = tessaly::unicode::TrimSpace(text);
  int company = 0;
  const auto [end, failed] =
      std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), company);
  return !trimmed.empty() && failed == std::errc{} && end == trimmed.data() + trimmed.size() &&
         company >= 1 && company <= 99;
}

// None stands for an absent or null field; a stored empty text comes back as empty text, so the
// two stay distinct for DocumentPreferences.
std::optional<std::string> preference(const tessaly::record::ValueMap& values,
                                      std::string_view field) {
  const auto found = values.find(std::string(field));
  if (found == values.end() || found->second.IsNull()) return std::nullopt;
  return found->second.String();
}

bool preferenceFlag(const tessaly::record::ValueMap& values, std::string_view field) {
  return preference(values, field).value_or("") == "true";
}

// The options and layout from the current record and the user's SYSTEM row.
Status printOptions(const tessaly::Context& ctx, tessaly::store::Reader& reader,
                    const adoptionReport& plan, const app::Run& run,
                    const OrderEntryProfile& profile, printSelection& out) {
  // One set of options serves the whole run. For an order in hand the posted state comes from the
  // record; for a wider selection it comes from the mode, and is false for those other than
  // INVOICE_DATE whatever their orders hold.
  bool posted = out.mode == "INVOICE_DATE", estimate = false;
  const std::string& entity = plan.definition.Entity;
  if (out.mode == "CURRENT" || out.mode == "BLANK") {
    const tessaly::record::ID id = {out.ids.front()};
    TY_ASSIGN_OR_RETURN(const tessaly::record::Record stored, reader.Get(ctx, entity, id));
    if (stored.DeletedAt) return std::unexpected(tessaly::Error(tessaly::store::ErrNotFound));
    // The record must still be at the version the user has in hand; a change since then is
    // reported as a conflict instead of printing the newer data.
    if (stored.Version != run.Current->Version) {
      return std::unexpected(storedConflict(entity, id, run.Current->Version, stored));
    }
    if (entity == "ORDERS") {
      posted = canonicalText(stored.Values, "POSTED") == "true";
      estimate = canonicalText(stored.Values, "ESTIMATE") == "true";
    }
  }
  std::optional<std::string> totals, prices, times;
  // Without a stored profile the three preferences stay unset, and graphics and layout keep their
  // defaults.
  if (profile.ID > 0) {
    TY_ASSIGN_OR_RETURN(const tessaly::record::Record row,
                        reader.Get(ctx, "SYSTEM", {value::NewInteger(profile.ID)}));
    const tessaly::record::ValueMap values = row.Values.value_or(tessaly::record::ValueMap{});
    totals = preference(values, "SUM_ORDER");
    prices = preference(values, "PRINTPRICE");
    times = preference(values, "PRINT_TIME");
    out.graphics = preferenceFlag(values, "GRAPHIC_PR");
    out.layout.Preprinted = preferenceFlag(values, "PRE_PRINT");
    out.layout.GuideLines = preferenceFlag(values, "PRINT_UNDE");
  }
  out.layout.Blank = out.mode == "BLANK";
  out.options =
      store::DocumentPreferences(totals, prices, times, posted || out.layout.Blank, estimate);
  // On a blank form "A" cannot remain here, so the times question is not asked for it.
  if (out.layout.Blank && out.options.Times != "Y") out.options.Times = "N";
  out.title = plan.definition.Title;
  // Ties an answer to what it was given for, such as ORDERS/3/7/WORK_DATE. questions ignores
  // answers with other facts, so a new profile version or mode asks again. The ids of the records
  // are not part of it.
  out.facts = fmt::format("{}/{}/{}/{}", entity, profile.ID, profile.Version, out.mode);
  return {};
}

// The pointer to member lets one loop in printSelection::questions read and set a different option
// for each entry.
struct question {
  std::string_view id;
  std::string_view title;
  std::string report::OrderDocumentOptions::*setting;
};

constexpr std::array<question, 3> kQuestions = {{
    {"PRINT_TOTALS", "Print Totals", &report::OrderDocumentOptions::Totals},
    {"PRINT_PRICES", "Print Prices", &report::OrderDocumentOptions::Prices},
    {"PRINT_TIMES", "Print Times", &report::OrderDocumentOptions::Times},
}};

}  // namespace

std::vector<work::Decision> printSelection::questions(const std::vector<work::Answer>& answers) {
  // Changes `options` besides listing questions: a setting of "A" takes Y or N from a matching
  // answer, and one that still holds "A" becomes an open question. Other settings are left alone
  // even if an answer exists.
  std::vector<work::Decision> open;
  for (const question& q : kQuestions) {
    std::string& setting = options.*q.setting;
    if (setting != "A") continue;
    for (const work::Answer& answer : answers) {
      if (answer.DecisionID != q.id || answer.Facts != facts) continue;
      // Matching answers are applied in turn, so the last yes or no stands. "cancel" changes
      // nothing; on its own it leaves the question open, and documents then refuses to print.
      if (answer.Button == "no") setting = "N";
      if (answer.Button == "yes") setting = "Y";
    }
    if (setting != "A") continue;
    open.push_back({.ID = std::string(q.id),
                    .Title = title,
                    .Question = std::string(q.title) + "?",
                    .Severity = work::Severity::Info,
                    .Buttons = {{"yes", "Yes"}, {"no", "No"}, {"cancel", "Cancel"}},
                    .Default = "yes",
                    .Cancel = "cancel",
                    .Facts = facts});
  }
  return open;
}

Result<std::vector<value::Value>> documentIDs(const tessaly::Context& ctx,
                                              tessaly::store::Reader& reader,
                                              std::string_view entity, const app::Run& run) {
  const std::string mode = param(run, "MODE");
  if (mode == "BLANK" || mode == "CURRENT") {
    TY_ASSIGN_OR_RETURN(value::Value id, currentID(entity, run));
    return std::vector<value::Value>{std::move(id)};
  }
  TY_ASSIGN_OR_RETURN(const std::vector<std::string> args, selectionArguments(mode, run));
  return statementIDs(ctx, reader, mode, args);
}

Result<printSelection> selectDocuments(const tessaly::Context& ctx, const app::Session& session,
                                       tessaly::store::Reader& reader, const adoptionReport& plan,
                                       const app::Run& run) {
  TY_ASSIGN_OR_RETURN(const OrderEntryProfile profile,
                      ReadOrderEntryProfile(ctx, reader, session.Principal));
  // The body that asks for a company is used when the plan has one and the user's default is a
  // single company; otherwise the plain body is resolved.
  const bool company = plan.companyBody && oneCompany(profile);
  TY_ASSIGN_OR_RETURN(const tessaly::report::definition::Definition definition,
                      reportDefinition(company ? *plan.companyBody : plan.definition.Body));
  TY_ASSIGN_OR_RETURN(const tessaly::report::definition::ResolvedParameters resolved,
                      tessaly::report::definition::ResolveParametersDay(
                          definition, run.Params, session.BusinessDate.String()));
  app::Run selecting = run;
  selecting.Params = resolved.Display;
  // A contract report prints the record in hand, so its mode is fixed here whatever parameters
  // came in.
  if (plan.definition.Entity == "CONTRACT") selecting.Params = {{"MODE", "CURRENT"}};
  printSelection out;
  out.mode = param(selecting, "MODE");
  TY_ASSIGN_OR_RETURN(out.ids, documentIDs(ctx, reader, plan.definition.Entity, selecting));
  // printOptions takes the first id in some modes, so an empty selection must return before it;
  // title, facts and options then keep their defaults.
  if (out.ids.empty()) return out;
  TY_TRY(printOptions(ctx, reader, plan, selecting, profile, out));
  return out;
}

// Lists the questions open before any answer is given. Nothing is kept for the print itself:
// documents selects again and applies the answers there.
Result<std::vector<work::Decision>> documentQuestions(
    const tessaly::Context& ctx, const app::Session& session, tessaly::store::Reader& reader,
    const std::vector<adoptionReport>& plans, std::string_view report, const app::Run& run) {
  const auto plan = std::ranges::find(
      plans, report, [](const adoptionReport& p) -> std::string_view { return p.definition.ID; });
  if (plan == plans.end()) return std::unexpected(tessaly::Error(tessaly::store::ErrNotFound));
  TY_ASSIGN_OR_RETURN(printSelection selection, selectDocuments(ctx, session, reader, *plan, run));
  return selection.questions({});
}

}  // namespace quillstone::tessalyqs
