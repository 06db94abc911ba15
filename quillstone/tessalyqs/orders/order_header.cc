/*
 * Routes entry of the ORDERS and CONTRACT header fields to the entry code that owns them.
 * jobHeaderFields loads the catalog and wires the services into one OrderHeaderFields, whose When,
 * Picture, Prepare and Valid then serve the form. Its Valid keeps the financial, party, commission
 * and forward phone cases and passes the rest to OrderHeaderEntry::Valid, which applies prompt
 * dependencies, asks about missing text, tries customer or postal entry, and ends most remaining
 * paths in finishHeaderEntry. The hooks share nothing mutable of their own: values move through
 * the draft, and answers arrive in the Eval, so the order of the steps within a hook matters.
 */
#include "quillstone/tessalyqs/orders/order_header.h"

#include <algorithm>
#include <string>
#include <utility>

#include "quillstone/orders/payment.h"
#include "quillstone/store/save_choices.h"
#include "quillstone/store/values.h"
#include "quillstone/tessalyqs/orders/calculation_state.h"
#include "quillstone/tessalyqs/orders/party_entry.h"
#include "quillstone/tessalyqs/orders/postal_entry.h"
#include "quillstone/tessalyqs/reference/header_checks.h"
#include "quillstone/tessalyqs/reference/profiles.h"
#include "quillstone/tessalyqs/reference/typed_values.h"
#include "tessaly/app/contract.h"
#include "tessaly/base/unicode.h"

namespace quillstone::tessalyqs {
namespace {

namespace entry = tessaly::entry;
namespace record = tessaly::record;
namespace value = tessaly::value;
using tessaly::Error;
using tessaly::Result;

// Compares whole names, case included, so a search field such as by_PHONE does not count as PHONE.
template <std::size_t N>
bool among(std::string_view field, const std::array<std::string_view, N>& names) {
  return std::find(names.begin(), names.end(), field) != names.end();
}

// When refuses these outright, before it needs the session's tables or the user's profile.
constexpr std::array<std::string_view, 13> kHeaderReadOnly = {
    "TYPE",       "DISTRICT",   "LAST_DATE",  "LAST_TIME",  "OTHER_TAX",  "TAX_TOTAL", "WORK_TIME",
    "BASE_PRICE", "COMPANY_ID", "ORDER_DATE", "PROC_STAMP", "TIME_TOTAL", "WORK_TOTAL"};
// Leaving one of these backward puts back the value it held on arrival.
constexpr std::array<std::string_view, 17> kHeaderRestoresBackward = {
    "CITY",      "STATE",     "STREET",     "F_NAME",     "L_NAME",  "COMPANY",
    "PHONE",     "SOURCE",    "SOURCE_PRC", "AGENT",      "AGENT_PRC", "BILL_TO",
    "BILL_PHONE", "BILL_LNAME", "BILL_ST",  "BILL_CITY",  "BILL_STATE"};
// Entry::Valid hands these to the customer entry and returns its result directly, so they do not
// pass through finishHeaderEntry.
constexpr std::array<std::string_view, 4> kCustomerKeys = {"COMPANY", "BILL_TO", "PHONE",
                                                           "BILL_PHONE"};
// Postal entry is tried first for these; when it reports the field as not handled, the framework's
// own VALID runs instead.
constexpr std::array<std::string_view, 4> kPostalFields = {"ZIP", "CITY", "BILL_ZIP", "BILL_CITY"};
// The party entry prepares and checks these numbers. The two _PRC fields are also in
// kHeaderRestoresBackward, but that list is read only in OrderHeaderEntry::Valid, which
// OrderHeaderFields::Valid does not reach for them.
constexpr std::array<std::string_view, 4> kCommissionFields = {"SOURCE_COM", "SOURCE_PRC",
                                                               "AGENT_COM", "AGENT_PRC"};
// The fields whose WHEN reads the user's profile.
constexpr std::array<std::string_view, 5> kProfileWhen = {"CITY", "STATE", "PO_NO", "BILL_CITY",
                                                          "BILL_STATE"};
// The fields whose PICTURE depends on the user's country.
constexpr std::array<std::string_view, 6> kProfilePicture = {"ZIP",     "PHONE",      "STATE",
                                                             "BILL_ZIP", "BILL_PHONE", "BILL_STATE"};

// The name must match exactly, so a draft of "$search.ORDERS" is not an order draft here.
bool orderEntity(const record::Draft& draft) {
  return draft.Entity == "ORDERS" || draft.Entity == "CONTRACT";
}
bool backward(const entry::Eval& eval) { return eval.Direction == entry::Direction::Reverse; }

// Reads through the reader of the running step when there is one, and otherwise through the
// session's tables; with neither, it fails rather than assume an empty profile.
Result<OrderEntryProfile> readProfile(const tessaly::Context& ctx,
                                      const tessaly::app::Session& session,
                                      tessaly::store::Reader* reader) {
  tessaly::store::Reader* source = reader != nullptr ? reader : session.Tables.get();
  if (source == nullptr) {
    return std::unexpected(Error::New("Order entry requires application tables"));
  }
  return ReadOrderEntryProfile(ctx, *source, session.Principal);
}

// Writes the prompt dependencies of leaving `field` into the draft.
tessaly::Status applyDependencies(record::Draft& draft, const schema::Table& table,
                                  std::string_view field) {
  // Only the two first names are passed on as current values, and a null one is left out, so the
  // rules see it as absent rather than as an empty string.
  store::Values current;
  for (const char* name : {"F_NAME", "BILL_FNAME"}) {
    if (!draft.Values) break;
    const auto found = draft.Values->find(name);
    if (found != draft.Values->end() && !found->second.IsNull()) {
      current[name] = found->second.String();
    }
  }
  for (const auto& [name, text] :
       store::OrderHeaderDependencies(current, field, draftText(draft, field))) {
    // Each result is turned into the column's canonical text and then its typed value, so the
    // draft holds what normal entry would store. An unknown name stops the loop with an error;
    // dependencies written before it stay in the draft.
    const schema::Field* legacy = table.Field(name);
    if (legacy == nullptr) {
      return std::unexpected(tessaly::Errorf("Order dependency field {} is missing", name));
    }
    TY_ASSIGN_OR_RETURN(const std::optional<std::string> canonical,
                        store::CanonicalFieldValue(*legacy, text));
    TY_ASSIGN_OR_RETURN(value::Value typed, catalogTyped(*legacy, canonical));
    if (!draft.Values) draft.Values.emplace();
    (*draft.Values)[name] = std::move(typed);
  }
  return {};
}

// True only when the step is finished: accepted, with no question to answer, no lookup to open and
// no move of the cursor.
bool plainAcceptance(const entry::Result& result) {
  return result.Accept && !result.Decision && result.Lookup.empty() && result.Focus.empty();
}

}  // namespace

Result<std::shared_ptr<const OrderHeaderFields>> jobHeaderFields(std::string_view service_field,
                                                                 std::string_view parent,
                                                                 std::string_view child,
                                                                 OrderHeaderServices services) {
  TY_ASSIGN_OR_RETURN(schema::Catalog loaded, schema::LoadRuntime());
  // The customer and postal entries below keep raw pointers to tables inside this catalog, so the
  // entry must own a share of it for as long as it lives.
  auto catalog = std::make_shared<const schema::Catalog>(std::move(loaded));
  const schema::Table* order = catalog->Table(parent);
  if (order == nullptr) return std::unexpected(Error::New("Order structure missing"));
  const schema::Table* line = catalog->Table(child);
  if (line == nullptr) return std::unexpected(Error::New("Order detail structure missing"));
  // Filled in before the two entries are built, because both take the same postal service from
  // here.
  if (!services.Postal) services.Postal = std::make_shared<const orderPostalService>();
  OrderHeaderEntry entry;
  entry.Catalog = catalog;
  entry.FieldEntry = tessaly::app::ResolveEntity(nullptr).FieldEntry;
  entry.Customer = OrderCustomerEntry{.Order = order,
                                      .Line = line,
                                      .Contract = parent == "CONTRACT",
                                      .Retail = false,
                                      .ServiceField = std::string(service_field),
                                      .Postal = services.Postal};
  entry.Postal = OrderPostalEntry{
      .Source = order, .ServiceField = std::string(service_field), .Service = services.Postal};
  // Party entry gets a default made for the parent table, while the finance reader is handed on
  // just as the caller gave it.
  if (!services.Parties) {
    TY_ASSIGN_OR_RETURN(services.Parties, NewOrderParties(parent));
  }
  return std::make_shared<const OrderHeaderFields>(std::move(entry), std::move(services.Parties),
                                                   std::move(services.Finance));
}

// The base class is initialized before the members, so it copies FieldEntry while `entry` is still
// whole; only afterwards is `entry` moved into entry_.
OrderHeaderFields::OrderHeaderFields(OrderHeaderEntry entry,
                                     std::shared_ptr<const OrderPartyEntry> parties,
                                     std::shared_ptr<const OrderFinanceReader> finance)
    : forwardingFieldEntry(entry.FieldEntry),
      entry_(std::move(entry)),
      parties_(std::move(parties)),
      finance_(std::move(finance)) {}

Result<entry::Result> OrderHeaderFields::Prepare(const tessaly::Context& ctx,
                                                 const tessaly::app::Session& session,
                                                 tessaly::store::Reader* reader,
                                                 record::Draft& draft,
                                                 const entry::Eval& eval) const {
  const std::string& field = eval.Field;
  const bool party = field == "SOURCE" || field == "AGENT";
  // Numbers are prepared for the party fields and for their commission fields alike. The step is
  // skipped when the object was built without a party entry.
  if ((party || among(field, kCommissionFields)) && parties_) {
    TY_TRY(parties_->PrepareNumbers(ctx, reader, draft, eval));
  }
  // Arriving on SOURCE or AGENT also captures the order calculation, which needs a real reader;
  // unlike readProfile, there is no fallback to the session's tables.
  if (party) {
    if (reader == nullptr) {
      return std::unexpected(Error::New("Order entry requires application tables"));
    }
    TY_TRY(captureOrderCalculation(ctx, *reader, &draft, "edit"));
  }
  if (field == "PHONE") return preparePhone(ctx, session, reader, draft, field);
  return forwardingFieldEntry::Prepare(ctx, session, reader, draft, eval);
}

Result<bool> OrderHeaderFields::When(const tessaly::Context& ctx,
                                     const tessaly::app::Session& session, record::Draft& draft,
                                     const entry::Eval& eval) const {
  if (!orderEntity(draft)) {
    return std::unexpected(Error::New("Order header context requires Order draft"));
  }
  const std::string& field = eval.Field;
  // The checks run from cheap to costly. Fields settled by name, by the catalog or by the
  // financial rule return before the tables are required, so they get an answer even in a session
  // without tables.
  if (field == "QS_SCREEN_TOTAL" || field == "QS_JOBSTATUS") return false;
  if (entry_.Customer.Order->ManagedField(field)) return false;
  if (among(field, kHeaderReadOnly)) return false;
  if (field == "DUE_DATE" || field == "CANCEL_RES") return orderFinancialWhen(draft, field);
  if (!session.Tables) {
    return std::unexpected(Error::New("Order entry requires application tables"));
  }
  // For fields outside kProfileWhen the profile stays default-constructed, which saves a read; a
  // field whose rule in HeaderWhen starts to use the profile must be added to that list.
  OrderEntryProfile profile;
  if (among(field, kProfileWhen)) {
    TY_ASSIGN_OR_RETURN(profile, ReadOrderEntryProfile(ctx, *session.Tables, session.Principal));
  }
  // A draft with a Base counts as an edit, one without as an add. The framework's WHEN is asked
  // only if this rule lets the cursor in, so both must agree.
  TY_ASSIGN_OR_RETURN(const bool entered,
                      profile.HeaderWhen(&draft, draft.Base ? "edit" : "add", eval));
  if (!entered) return false;
  return forwardingFieldEntry::When(ctx, session, draft, eval);
}

Result<tessaly::dict::Picture> OrderHeaderFields::Picture(const tessaly::Context& ctx,
                                                          const tessaly::app::Session& session,
                                                          tessaly::store::Reader* reader,
                                                          std::string_view field) const {
  OrderEntryProfile profile;
  if (among(field, kProfilePicture)) {
    TY_ASSIGN_OR_RETURN(profile, readProfile(ctx, session, reader));
  }
  // An empty picture from the profile means it has no opinion, and the framework's picture is
  // used. Fields outside kProfilePicture ask a default profile, so CITY gets its picture without
  // any store.
  if (std::string picture = profile.Picture(field); !picture.empty()) return picture;
  return forwardingFieldEntry::Picture(ctx, session, reader, field);
}

Result<entry::Result> OrderHeaderFields::Valid(const tessaly::Context& ctx,
                                               const tessaly::app::Session& session,
                                               tessaly::store::Reader* reader,
                                               record::Draft& draft,
                                               const entry::Eval& eval) const {
  if (!orderEntity(draft)) {
    return std::unexpected(Error::New("Order header context requires Order draft"));
  }
  const std::string& field = eval.Field;
  if (field == "DUE_DATE" || field == "CANCEL_RES") return financialHeaderValid(draft, eval);
  // A backward move restores the arrival value before anything is checked. Forward, the
  // missing-text question comes first: its result ends the step, and otherwise the Eval it
  // returns, not the original one, goes on to the party entry.
  if (field == "SOURCE" || field == "AGENT") {
    if (backward(eval)) return restoreEntryValue(eval);
    TY_ASSIGN_OR_RETURN(headerCheck checked, headerRequired(draft, eval));
    if (checked.Result) return std::move(*checked.Result);
    if (!parties_) return forwardingFieldEntry::Valid(ctx, session, reader, draft, checked.Eval);
    return parties_->Name(ctx, session, reader, draft, checked.Eval);
  }
  if (among(field, kCommissionFields)) {
    if (!parties_) return forwardingFieldEntry::Valid(ctx, session, reader, draft, eval);
    return parties_->Numbers(ctx, session, reader, draft, eval);
  }
  // Only a forward move checks the phone. Going backward falls through to entry_.Valid, where
  // PHONE is among the restored fields. A phone that passes still goes to entry_.Valid, which
  // treats it as a customer key.
  if (field == "PHONE" && !backward(eval)) {
    TY_ASSIGN_OR_RETURN(const OrderEntryProfile profile, readProfile(ctx, session, reader));
    TY_ASSIGN_OR_RETURN(headerCheck checked, phoneValid(profile, draft, eval));
    if (checked.Result) return std::move(*checked.Result);
    return entry_.Valid(ctx, session, reader, draft, checked.Eval);
  }
  return entry_.Valid(ctx, session, reader, draft, eval);
}

Result<entry::Result> OrderHeaderEntry::Valid(const tessaly::Context& ctx,
                                              const tessaly::app::Session& session,
                                              tessaly::store::Reader* reader,
                                              record::Draft& draft,
                                              const entry::Eval& eval) const {
  if (!orderEntity(draft)) return std::unexpected(Error::New("header VALID requires Order draft"));
  const std::string& field = eval.Field;
  // This must come before the dependencies; otherwise a field that is only being put back would
  // already have changed other values in the draft.
  if (backward(eval) && among(field, kHeaderRestoresBackward)) return restoreEntryValue(eval);
  // Runs before the blank check, because it can clear a prompt left in the field: on an order,
  // COMPANY holding "Company Name" becomes empty, and headerRequired then sees it as blank.
  // Contracts keep such text.
  if (!Customer.Contract) TY_TRY(applyDependencies(draft, *Customer.Order, field));

  headerCheck checked{.Eval = eval};
  const bool city = field == "CITY" || field == "BILL_CITY";
  // A blank city with no answer yet skips the question here. Example: CITY is empty and ZIP is
  // 12345; postal entry patches CITY to ELM, and finishHeaderEntry finds text and asks nothing. If
  // the Eval carries an answer to the question, the check runs now to take it.
  const bool unchecked_city =
      city && tessaly::unicode::TrimSpace(draftText(draft, field)).empty() &&
      answerTo(eval, std::string(kHeaderBlankMemory) + field) == nullptr;
  if (!unchecked_city) {
    TY_ASSIGN_OR_RETURN(checked, headerRequired(draft, eval));
    if (checked.Result) return std::move(*checked.Result);
  }
  if (among(field, kCustomerKeys)) {
    return Customer.valid(ctx, session, reader, draft, checked.Eval, true);
  }
  if (among(field, kPostalFields)) {
    TY_ASSIGN_OR_RETURN(OrderPostalResolution resolved,
                        Postal.Resolve(ctx, session, reader, draft, checked.Eval));
    if (resolved.Handled) return finishHeaderEntry(draft, checked.Eval, std::move(resolved.Result));
  }
  // MAP is restored here and not with the list above, so its dependencies and blank check have
  // already run.
  if (field == "MAP" && backward(eval)) return restoreEntryValue(eval);
  TY_ASSIGN_OR_RETURN(entry::Result result,
                      FieldEntry->Valid(ctx, session, reader, draft, checked.Eval));
  return finishHeaderEntry(draft, checked.Eval, std::move(result));
}

Result<entry::Result> OrderHeaderEntry::finishHeaderEntry(record::Draft& draft,
                                                          const entry::Eval& eval,
                                                          entry::Result result) const {
  // A result that still has a question, lookup or focus is passed on, and the city is not
  // questioned until the step is complete.
  if ((eval.Field == "CITY" || eval.Field == "BILL_CITY") && plainAcceptance(result)) {
    if (!draft.Values) draft.Values.emplace();
    // headerRequired looks at the draft, so the patch has to be copied in first; without it, a
    // city just found by postal entry would still count as blank.
    for (const auto& [name, typed] : result.Patch) (*draft.Values)[name] = typed;
    TY_ASSIGN_OR_RETURN(headerCheck checked, headerRequired(draft, eval));
    if (checked.Result) return std::move(*checked.Result);
  }
  return billingDefaults(draft, eval, std::move(result));
}

Result<entry::Result> OrderHeaderFields::financialHeaderValid(record::Draft& draft,
                                                              const entry::Eval& eval) const {
  if (backward(eval)) return restoreEntryValue(eval);
  const std::string& field = eval.Field;
  const schema::Field* legacy = entry_.Customer.Order->Field(field);
  if (legacy == nullptr) return std::unexpected(Error::New("Order financial field missing"));
  const bool reason = field == "CANCEL_RES";
  const std::string typed = draftText(draft, field);
  std::string text;
  // A reason loses only trailing spaces: "  moved  " becomes "  moved". For a text of spaces
  // alone, find_last_not_of returns npos, and adding one wraps to 0, which gives an empty string.
  // A due date is trimmed at both ends.
  if (reason) {
    text = typed.substr(0, typed.find_last_not_of(' ') + 1);
  } else {
    text = std::string(tessaly::unicode::TrimSpace(typed));
  }
  Result<std::optional<std::string>> canonical = store::CanonicalFieldValue(*legacy, text);
  // Bad input from the user comes back as a message on a result that is not accepted; the error
  // channel is kept for failures such as a missing column.
  if (!canonical) return entry::Result{.Message = canonical.error().message()};
  if (!reason) {
    if (auto due = orders::CheckDueDate(draftText(draft, "WORK_DATE"), canonical->value_or(""));
        !due) {
      return entry::Result{.Message = due.error().message()};
    }
  } else {
    // Upper case is applied only to a changed reason. Typing "moved away" over an empty field
    // stores "MOVED AWAY", but a field that arrived as "moved away" and is left alone keeps its
    // case.
    if (canonical->value_or("") != eval.EntryValue.String()) {
      canonical = tessaly::unicode::ToUpper(canonical->value_or(""));
    }
    if (!draft.Values) draft.Values.emplace();
    // The cleaned reason goes into the draft before the question, so the check works on the text
    // that would be stored and not on what was typed.
    TY_ASSIGN_OR_RETURN((*draft.Values)[field], catalogTyped(*legacy, *canonical));
    TY_ASSIGN_OR_RETURN(headerCheck checked,
                        orderMissingInformation(draft, eval, "Cancellation reason is empty."));
    if (checked.Result) return std::move(*checked.Result);
  }
  TY_ASSIGN_OR_RETURN(value::Value stored, catalogTyped(*legacy, *canonical));
  return entry::Result{.Accept = true, .Patch = {{field, std::move(stored)}}};
}

int orderFormNumber(std::string_view form) {
  // The index is zero-based, so "order_assignments" at index 2 gives 3, and 0 stays free to mean
  // no match.
  for (std::size_t i = 0; i < orderForms.size(); ++i) {
    if (orderForms[i].Name == form) return static_cast<int>(i) + 1;
  }
  return 0;
}

}  // namespace quillstone::tessalyqs
