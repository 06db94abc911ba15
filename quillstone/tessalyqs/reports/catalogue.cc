// The report catalogue as one user sees it: the plans the user may run,
// each definition fitted to the user's company, currency and tax label, its
// defaults drawn from the data, and the one Help list of a report prompt
// the product narrows.
//
// Runs for every listing, prompt and run start, so that a damaged value of
// one user's profile or of the saved merge costs a warning, never the list.
#include <algorithm>
#include <charconv>
#include <utility>

#include "quillstone/store/preferences.h"
#include "quillstone/store/receivables.h"
#include "quillstone/store/report_catalogue.h"
#include "quillstone/tessalyqs/orders/customer_help.h"
#include "quillstone/tessalyqs/reference/profiles.h"
#include "quillstone/tessalyqs/reports/reports.h"
#include "tessaly/base/log.h"
#include "tessaly/base/unicode.h"
#include "tessaly/store/tables.h"

namespace quillstone::tessalyqs {

namespace {

using tessaly::Errorf;
using tessaly::Status;
namespace app = tessaly::app;
namespace value = tessaly::value;
using tessaly::report::definition::Definition;

constexpr std::string_view kPhonePicture = "@K (999)999-9999";

bool holds(const tessaly::auth::Principal& principal, std::string_view role) {
  return std::ranges::find(principal.roles, role) != principal.roles.end();
}

// The user's company: DEF_COMP as a whole number, 0 when it is none.
int defaultCompany(const OrderEntryProfile& profile) {
  const std::string stored = profile.Text("DEF_COMP");
  const std::string_view text = tessaly::unicode::TrimSpace(stored);
  int number = 0;
  const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (failure != std::errc() || end != text.data() + text.size()) return 0;
  return number;
}

void replaceAll(std::vector<std::uint8_t>& body, std::string_view from, std::string_view to) {
  std::string text(body.begin(), body.end());
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  body.assign(text.begin(), text.end());
}

std::string boundText(const std::vector<value::Value>& bounds, std::size_t at) {
  return at < bounds.size() ? bounds[at].String() : std::string();
}

// The receivables' customer range entered as phone numbers, from the
// lowest to the highest billing phone on file.
void receivableDefaults(Definition& report, const std::vector<value::Value>& phones) {
  for (auto& parameter : report.Parameters) {
    if (parameter.Name != "ID_FROM" && parameter.Name != "ID_TO") continue;
    parameter.InputPicture = kPhonePicture;
    parameter.Uppercase = false;
    parameter.Default = boundText(phones, parameter.Name == "ID_FROM" ? 0 : 1);
  }
}

// The labels' date range by work date, or by order date when they are
// sorted by it.
void orderLabelDefaults(Definition& report, const std::vector<value::Value>& dates) {
  for (auto& parameter : report.Parameters) {
    if (parameter.Name != "DATE_FROM" && parameter.Name != "DATE_TO") continue;
    const std::size_t work = parameter.Name == "DATE_FROM" ? 0 : 1;
    parameter.Default = boundText(dates, work);
    parameter.DefaultBy = tessaly::report::definition::ParameterDefault{
        .Name = "SORT", .Values = {{"4", boundText(dates, work)}, {"5", boundText(dates, work + 2)}}};
  }
}

// What every declaration of a session's catalogue is fitted to: the
// user's profile and company, the currency and tax label of its country,
// and whether the user's rights limit the order reports.
struct catalogueFit {
  OrderEntryProfile profile;
  std::string currency;
  std::string tax;
  bool one_company = false;
  bool rights = false;
};

tessaly::Result<catalogueFit> fitOf(const tessaly::Context& ctx, const app::Session& session,
                                    std::string_view fallback_currency) {
  if (session.Tables == nullptr) {
    return std::unexpected(Errorf("report application tables are unavailable"));
  }
  catalogueFit fit;
  TY_ASSIGN_OR_RETURN(fit.profile,
                      ReadOrderEntryProfile(ctx, *session.Tables, session.Principal));
  const value::Value& country = fit.profile.Value("COUNTRY");
  const bool has_country = !country.IsNull() && country.Kind().Valid();
  fit.currency = store::CountryCurrency(
      has_country ? std::optional<std::string>(country.String()) : std::nullopt,
      std::string(fallback_currency));
  fit.tax = store::ReportTaxLabel(fit.profile.Text("COUNTRY"));
  const int company = defaultCompany(fit.profile);
  fit.one_company = company >= 1 && company <= 99;
  fit.rights = holds(session.Principal, "qs:profile");
  return fit;
}

// The declaration of `plan` for the session's user, fitted to `fit` and
// the data's ranges; none when the user may not run it. `zips`, the
// customers' postal range, is read by the first plan that needs it.
tessaly::Result<std::optional<app::ReportDefinition>> declared(
    const tessaly::Context& ctx, const app::Session& session, const adoptionReport& plan,
    const catalogueFit& fit, std::optional<std::vector<value::Value>>& zips) {
  tessaly::store::Reader& reader = *session.Tables;
  const OrderEntryProfile& profile = fit.profile;
  if (fit.rights && plan.definition.Entity == "ORDERS" &&
      !holds(session.Principal, plan.ordinal <= 10 ? "qs:RUN_DAILY" : "qs:RUN_PERI")) {
    return std::nullopt;
  }
  app::ReportDefinition copy = plan.definition;
  const std::string& id = copy.ID;
  if (id == "ORDERS_DOCUMENT") {
    copy.Current = app::CurrentDocument{.Field = "MODE", .Selection = "CURRENT"};
  } else if (id == "CONTRACT_DOCUMENT_CURRENT" || id == "REGISTER_RECEIPT") {
    copy.Current = app::CurrentDocument{};
  }
  if (fit.one_company && plan.companyBody) copy.Body = *plan.companyBody;
  if (plan.dataset == "CUSTOMER") {
    if (!zips) {
      TY_ASSIGN_OR_RETURN(zips, reportBounds(ctx, reader, customerZipRange()));
    }
    TY_ASSIGN_OR_RETURN(copy.Body, customerPrompts(ctx, reader, copy.Body, profile, *zips));
  }
  replaceAll(copy.Body, "{CURRENCY}", fit.currency);
  replaceAll(copy.Body, "{TAX}", fit.tax);
  if (id == "ORDERS_RECEIVABLES") {
    TY_ASSIGN_OR_RETURN(const auto phones, reportBounds(ctx, reader, receivableRange()));
    TY_ASSIGN_OR_RETURN(Definition report, reportDefinition(copy.Body));
    receivableDefaults(report, phones);
    if (fit.one_company) {
      companyHeading(report);
    } else {
      store::ReceivableAllCompanies(report);
    }
    TY_ASSIGN_OR_RETURN(copy.Body, reportBody(report));
  } else if (id == "ORDERS_LABELS") {
    TY_ASSIGN_OR_RETURN(const auto dates, reportBounds(ctx, reader, orderDates()));
    TY_ASSIGN_OR_RETURN(Definition report, reportDefinition(copy.Body));
    orderLabelDefaults(report, dates);
    TY_ASSIGN_OR_RETURN(copy.Body, reportBody(report));
  } else if (id == "ORDERS_DISPATCH" && profile.ID != 0) {
    tessaly::Result<std::vector<std::uint8_t>> laid =
        dispatchLayout(ctx, reader, profile.ID, copy.Body);
    if (!laid && laid.error().Is(ErrDispatchLines)) {
      // One damaged count of one user's profile keeps the plan's layout
      // rather than hiding every report from that user.
      const tessaly::log::Attr attrs[] = {{"profile", std::to_string(profile.ID)}};
      tessaly::log::Warn(laid.error().message(), attrs);
    } else if (!laid) {
      return std::unexpected(laid.error());
    } else {
      copy.Body = std::move(*laid);
    }
  }
  return copy;
}

}  // namespace

tessaly::Result<std::vector<app::ReportDefinition>> ReportsBehavior::Definitions(
    const tessaly::Context& ctx, const app::Session& session) const {
  TY_ASSIGN_OR_RETURN(const catalogueFit fit, fitOf(ctx, session, currency_));
  std::optional<std::vector<value::Value>> zips;
  std::vector<app::ReportDefinition> out;
  for (const adoptionReport& plan : plans_) {
    TY_ASSIGN_OR_RETURN(std::optional<app::ReportDefinition> one,
                        declared(ctx, session, plan, fit, zips));
    if (one) out.push_back(std::move(*one));
  }
  return out;
}

// Only the report asked for is declared: the catalogue reads the data's
// ranges for some of its reports, and the saved mail merge (7 MB at a
// large shop) for the mailing labels, none of which another report's
// parameters or run needs.
tessaly::Result<std::optional<app::ReportDefinition>> ReportsBehavior::FindDefinition(
    const tessaly::Context& ctx, const app::Session& session, std::string_view id) const {
  const auto plan = std::ranges::find(plans_, id, [](const adoptionReport& p) -> const std::string& {
    return p.definition.ID;
  });
  if (plan == plans_.end()) return std::nullopt;
  TY_ASSIGN_OR_RETURN(const catalogueFit fit, fitOf(ctx, session, currency_));
  std::optional<std::vector<value::Value>> zips;
  return declared(ctx, session, *plan, fit, zips);
}

tessaly::Result<app::LookupSpec> ReportsBehavior::LookupFor(const tessaly::Context&,
                                                            const app::Session&,
                                                            tessaly::record::Draft&,
                                                            std::string_view field) const {
  if (field == "BILL_FROM" || field == "BILL_TO") return customerRoleBounds("B");
  return std::unexpected(tessaly::Error(app::UseDeclared));
}

}  // namespace quillstone::tessalyqs
