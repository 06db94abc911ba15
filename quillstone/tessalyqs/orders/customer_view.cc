/*
 * Answers for the customer form: its entry handler names, pictures, shown company name, layout and
 * the check of its search GETs. Pictures come from the behaviour given to the constructor. A
 * search check takes the typed text from the draft, normalises it under the GET's key and returns
 * it as a patch instead of writing it to the draft. A phone search also needs the profile of the
 * session's principal.
 */
#include "quillstone/tessalyqs/orders/customer_view.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <utility>

#include "quillstone/orders/header.h"
#include "quillstone/store/file_search.h"
#include "quillstone/tessalyqs/reference/company.h"
#include "quillstone/tessalyqs/reference/profiles.h"
#include "quillstone/tessalyqs/reference/reference_files.h"

namespace quillstone::tessalyqs {
namespace {

namespace app = tessaly::app;
namespace value = tessaly::value;
using tessaly::Context;
using tessaly::Error;
using tessaly::Result;

constexpr std::string_view kEntity = "CUSTOMER";
// Search GETs live in a draft of this name, apart from a customer's own, and validSearch refuses
// any other.
constexpr std::string_view kSearchDraft = "$search.CUSTOMER";

}  // namespace

customerView::customerView(std::shared_ptr<const app::FieldEntry> pictures, schema::Table source,
                           std::map<std::string, whenRule, std::less<>> eligibility,
                           std::map<std::string, bool, std::less<>> prepare,
                           std::map<std::string, store::OrderSearchKey, std::less<>> keys)
    : forwardingFieldEntry(std::move(pictures)),
      source_(std::move(source)),
      eligibility_(std::move(eligibility)),
      prepare_(std::move(prepare)),
      keys_(std::move(keys)) {}

std::vector<std::string> customerView::EntryHandlers() const {
  return {std::string(kCustomerSearchHandler), std::string(kCustomerEntryHandler)};
}

Result<tessaly::dict::Picture> customerView::Picture(const Context& ctx,
                                                     const app::Session& session,
                                                     tessaly::store::Reader* reader,
                                                     std::string_view field) const {
  return forwardingFieldEntry::Picture(ctx, session, reader, field == "by_phone" ? "PHONE" : field);
}

// COMPANY is in every successful result: a record without values, without a COMMERCIAL of true or
// without a name gives an empty text, not a missing key.
Result<tessaly::record::ValueMap> customerView::Display(
    const Context&, const app::Session&, tessaly::store::Reader&,
    const tessaly::record::Record& record) const {
  std::string company;
  if (record.Values) {
    auto commercial = record.Values->find("COMMERCIAL");
    auto name = record.Values->find("ACCT_NAME");
    if (commercial != record.Values->end() && commercial->second.String() == "true" &&
        name != record.Values->end()) {
      company = name->second.String();
    }
  }
  TY_ASSIGN_OR_RETURN(value::Value shown, value::NewText(company));
  return tessaly::record::ValueMap{{"COMPANY", std::move(shown)}};
}

Result<nlohmann::json> customerView::Layout(const Context& ctx, const app::Session& session,
                                            std::string_view entity, std::string_view form) const {
  if (entity != kEntity || form != "customer") return nlohmann::json();
  TY_ASSIGN_OR_RETURN(tessaly::layout::Form layout, referenceLayout("customer.json"));
  return companyLayout(ctx, session, std::move(layout));
}

// Has three outcomes: an error for a call that does not fit, a message without Accept for text the
// user can correct, and Accept for the rest, with a patch unless the GET is empty.
Result<tessaly::entry::Result> customerView::validSearch(const Context& ctx,
                                                         const app::Session& session,
                                                         tessaly::record::Draft& draft,
                                                         const tessaly::entry::Eval& eval) const {
  auto key = keys_.find(eval.Field);
  if (key == keys_.end() || draft.Entity != kSearchDraft) {
    return std::unexpected(Error::New("invalid Customer Search GET"));
  }
  const value::Value* typed = draftValue(draft, eval.Field);
  // Leaving before the profile is read lets an empty phone GET pass even in a session without
  // tables.
  if (typed == nullptr || typed->IsNull()) return tessaly::entry::Result{.Accept = true};
  store::FileSearchOptions options{.Table = std::string(kEntity)};
  // Keys on other fields skip the profile, so a reader is demanded for phone searches alone.
  if (key->second.Field == "PHONE") {
    if (!session.Tables) return std::unexpected(Error::New("customer search requires a reader"));
    TY_ASSIGN_OR_RETURN(const OrderEntryProfile profile,
                        ReadOrderEntryProfile(ctx, *session.Tables, session.Principal));
    options.Country = profile.Text("COUNTRY");
    options.AreaCode = profile.Text("AREA_CODE");
    // A profile with ID 0 turns masking off whatever its country.
    options.PhoneMasked = profile.ID != 0 && orders::PhoneMasked(true, options.Country);
  }
  // Kept as a Result so that a refusal becomes the message below, with the key's title in it,
  // instead of an error of the request.
  Result<std::string> criterion =
      store::normalizeFileSearch(key->second, typed->String(), false, options);
  if (!criterion) {
    return tessaly::entry::Result{
        .Message = fmt::format("Check the {} and try again.", key->second.Title)};
  }
  TY_ASSIGN_OR_RETURN(value::Value normalised, value::NewText(*criterion));
  return tessaly::entry::Result{.Accept = true, .Patch = {{eval.Field, std::move(normalised)}}};
}

}  // namespace quillstone::tessalyqs
