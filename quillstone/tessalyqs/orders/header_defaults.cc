// The values the header takes without the user typing them: a new draft's
// defaults, the billing block filled from the site block, and the
// preparation of a stored job opened in one of the later Orders forms.
#include <string>
#include <utility>

#include "quillstone/calendar/session.h"
#include "quillstone/calendar/texts.h"
#include "quillstone/store/order_defaults.h"
#include "quillstone/store/values.h"
#include "quillstone/tessalyqs/orders/calculation_state.h"
#include "quillstone/tessalyqs/orders/customer_binding.h"
#include "quillstone/tessalyqs/orders/order_header.h"
#include "quillstone/tessalyqs/reference/header_checks.h"
#include "quillstone/tessalyqs/reference/profiles.h"
#include "quillstone/tessalyqs/reference/reference_files.h"
#include "quillstone/tessalyqs/reference/typed_values.h"
#include "tessaly/base/unicode.h"
#include "tessaly/work/decision.h"

namespace quillstone::tessalyqs {
namespace {

namespace entry = tessaly::entry;
namespace record = tessaly::record;
namespace value = tessaly::value;
namespace work = tessaly::work;
using tessaly::Error;
using tessaly::Result;

// Ties the question raised in openOrderForm to its answer: answerTo matches on this text, so the
// Decision's ID and the lookup must use the same constant.
constexpr std::string_view kClosingQuestion = "closing_open_future";

// The texts a contract shows in its empty fields.
constexpr std::pair<std::string_view, std::string_view> kContractPlaceholders[] = {
    {"COMPANY", "Company Name"},
    {"F_NAME", "First Name"},
    {"L_NAME", "Last Name"},
    {"STREET", "Street"},
    {"MAP", "Map    "}};

// The only fields billingDefaults compares before and after the fill. A change that
// OrderBillingDefaults makes to a name outside this list would not reach the patch.
constexpr std::string_view kBillingFields[] = {"BILL_TO",    "BILL_PHONE", "BILL_SALUT",
                                               "BILL_FNAME", "BILL_LNAME", "BILL_ST",
                                               "BILL_CITY",  "BILL_STATE", "BILL_ZIP"};

// The profile's values as texts; empty without a preferences row.
store::Values profileTexts(const OrderEntryProfile& profile) {
  store::Values out;
  // An ID of zero marks a user without a preferences row. The empty map then hands
  // ApplyOrderProfileDefaults no profile fields at all.
  if (profile.ID == 0) return out;
  for (const std::string_view field : kOrderProfileFields) {
    out[std::string(field)] = catalogString(profile.Value(field));
  }
  return out;
}

store::Values draftTexts(const record::Draft& draft) {
  store::Values out;
  if (!draft.Values) return out;
  for (const auto& [name, typed] : *draft.Values) out[name] = catalogString(typed);
  return out;
}

// A value of spaces alone counts as blank, since the text is trimmed before the test.
bool blank(const store::Values& values, std::string_view field) {
  return tessaly::unicode::TrimSpace(store::Text(values, field)).empty();
}

// "Sat" for "SAT".
std::string titleCase(std::string_view day) {
  std::string out = tessaly::unicode::ToUpper(day.substr(0, 1));
  // The minimum keeps the start position inside the text: an empty day gives substr(0), where
  // substr(1) would throw. For "SAT" the first letter is kept as "S" and the rest is lowered to
  // "at".
  for (const char c : day.substr(std::min<std::size_t>(1, day.size()))) {
    out += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  return out;
}

}  // namespace

// Builds the defaults as texts in layers, where a later layer overwrites an earlier one: blank
// values per field, fixed values, profile values, then the session date. The texts are turned into
// typed values at the end, and the draft is written only once all of them have converted.
tessaly::Status OrderHeaderFields::Defaults(const tessaly::Context& ctx,
                                            const tessaly::app::Session& session,
                                            tessaly::store::Reader& reader,
                                            record::Draft& draft) const {
  const schema::Table& table = *entry_.Customer.Order;
  // A draft with a Base comes from a stored record, and defaults would overwrite its values. The
  // entity must also be the table this header was built for, because the field list below is taken
  // from that table.
  if ((draft.Entity != "ORDERS" && draft.Entity != "CONTRACT") || draft.Base ||
      draft.Entity != table.Name) {
    return std::unexpected(Error::New("Order defaults require a new Order draft"));
  }
  if (session.BusinessDate.Kind() != value::Date) {
    return std::unexpected(Error::New("Order defaults require the session business date"));
  }
  TY_ASSIGN_OR_RETURN(const OrderEntryProfile profile,
                      ReadOrderEntryProfile(ctx, reader, session.Principal));
  store::Values values;
  std::vector<const schema::Field*> fields;
  for (const schema::Field& field : table.Fields) {
    // Managed fields stay out of both the values and the field list, so this method writes nothing
    // for them.
    if (table.ManagedField(field.Name)) continue;
    TY_ASSIGN_OR_RETURN(const value::Value blank_value, sourceDefaultValue(field));
    values[field.Name] = catalogString(blank_value);
    fields.push_back(&field);
  }
  // Set before the profile is applied so that a preference can replace it: with DEF_COMP "03" an
  // order ends up with COMPANY_ID "03" rather than "01".
  values["TYPE"] = "J";
  values["COMPANY_ID"] = "01";
  const bool contract = entry_.Customer.Contract;
  if (contract) {
    values["TYPE"] = "";
    if (profile.ID != 0) {
      for (const char* field : {"SALUTATION", "CITY", "STATE", "ZIP"}) {
        values[field] = catalogString(profile.Value(field));
      }
      values["PHONE"] = profile.InitialPhone();
    }
    for (const auto& [field, text] : kContractPlaceholders) values[std::string(field)] = text;
    // Must follow the profile copy. A preferred city such as "ELM" is kept, and the placeholder
    // appears only when the profile gave none.
    if (blank(values, "CITY")) values["CITY"] = "City";
  } else {
    store::ApplyOrderProfileDefaults(values, profileTexts(profile));
  }
  const std::string today = session.BusinessDate.String();
  calendar::ApplyOrderSessionDate(values, today);
  // A contract shows its weekday in mixed case. The day is worked out again from the WORK_DATE
  // just applied, so 2024-03-02 gives "SAT" and then "Sat".
  if (contract && !today.empty()) {
    TY_ASSIGN_OR_RETURN(const value::Value work_date,
                        value::ParseDate(store::Text(values, "WORK_DATE")));
    values["WORK_DAY"] = titleCase(calendar::Weekday(work_date.String()));
  }
  record::ValueMap typed;
  // Only names collected from the table are converted. A text set above for a name that is not in
  // the list, such as a placeholder for a field the table lacks, is dropped here.
  for (const schema::Field* field : fields) {
    Result<std::optional<std::string>> canonical =
        store::CanonicalFieldValue(*field, values[field->Name]);
    if (!canonical) {
      return std::unexpected(tessaly::Errorf("Order default {}: {}", field->Name, canonical.error()));
    }
    TY_ASSIGN_OR_RETURN(typed[field->Name], catalogTyped(*field, *canonical));
  }
  if (!draft.Values) draft.Values.emplace();
  // Defaults replace values of the same name. Other values already in the draft stay.
  for (auto& [name, v] : typed) (*draft.Values)[name] = std::move(v);
  return {};
}

// Runs the billing fill on a copy of the draft, compares the billing texts before and after, and
// returns the differences in the result's patch. The draft's own Values are left alone; only its
// Working map is replaced, at the very end.
Result<entry::Result> OrderHeaderEntry::billingDefaults(record::Draft& draft,
                                                        const entry::Eval& eval,
                                                        entry::Result result) const {
  const std::string& field = eval.Field;
  // The fill happens only on an accepted forward departure from MAP or ZIP with nothing else
  // pending. Leaving ZIP with CallingField "PHONE" merely passes through the field and returns the
  // result unchanged.
  if (!result.Accept || result.Decision || !result.Lookup.empty() || !result.Focus.empty() ||
      eval.Direction == entry::Direction::Reverse ||
      (!eval.CallingField.empty() && eval.CallingField != field) ||
      (field != "MAP" && field != "ZIP")) {
    return result;
  }
  const schema::Table& table = *Customer.Order;
  if ((draft.Entity != "ORDERS" && draft.Entity != "CONTRACT") || draft.Entity != table.Name) {
    return std::unexpected(Error::New("billing defaults require Order structure"));
  }
  record::Draft copy = record::CloneDraft(draft);
  if (!copy.Values) copy.Values.emplace();
  // The pending patch goes into the copy first, so the fill sees the value that was just entered
  // and not the one it replaces.
  for (const auto& [name, typed] : result.Patch) (*copy.Values)[name] = typed;
  const store::Values before = draftTexts(copy);
  store::Values after = before;
  const store::BillingDefaults applied = store::OrderBillingDefaults(after);
  if (!applied.Applied) return result;

  record::ValueMap patch = result.Patch;
  for (const std::string_view name : kBillingFields) {
    const auto was = before.find(std::string(name));
    const auto now = after.find(std::string(name));
    // A missing name and a null value both become nullopt, so going from one to the other is not a
    // change and adds nothing to the patch.
    const std::optional<std::string> old_text =
        was == before.end() ? std::nullopt : was->second;
    const std::optional<std::string> new_text = now == after.end() ? std::nullopt : now->second;
    if (old_text == new_text) continue;
    const schema::Field* legacy = table.Field(name);
    if (legacy == nullptr) {
      return std::unexpected(tessaly::Errorf("billing defaults field {} is missing", name));
    }
    Result<std::optional<std::string>> canonical = store::CanonicalFieldValue(*legacy, new_text);
    // A text the field cannot hold comes back as a message in the result, not as an error. The
    // draft has not been touched at this point.
    if (!canonical) return entry::Result{.Message = canonical.error().message()};
    TY_ASSIGN_OR_RETURN(patch[std::string(name)], catalogTyped(*legacy, *canonical));
  }
  // The copy takes the filled values before the marks are made, so that marks and values belong to
  // the same state.
  for (const auto& [name, typed] : patch) (*copy.Values)[name] = typed;
  for (const char* name : {"BILL_TO", "BILL_PHONE", "BILL_ZIP"}) {
    TY_TRY(markOrderCustomerChecked(copy, name, false));
  }
  // The marks go straight into the draft while the values travel in the patch. Moving them last
  // means an earlier failure leaves the draft as it was.
  draft.Working = std::move(copy.Working);
  result.Patch = std::move(patch);
  if (applied.Personal) result.Focus = Customer.ServiceField;
  return result;
}

std::vector<tessaly::dict::Form> OrderForms(const tessaly::dict::Form& base) {
  std::vector<tessaly::dict::Form> forms;
  for (const orderForm& form : orderForms) {
    tessaly::dict::Form copy = base;
    copy.name = std::string(form.Name);
    copy.title = std::string(form.Title);
    forms.push_back(std::move(copy));
  }
  return forms;
}

// Checks the form number, then closes the job if the session is in the closing form and the stored
// record is not yet posted. Other openings only record the form and choose the first field. The
// closing may first return a question, in which case the caller has to call again with the answer.
Result<entry::Result> openOrderForm(const tessaly::Context& ctx,
                                    const tessaly::app::Session& session,
                                    tessaly::store::Reader& reader, record::Draft& draft,
                                    const entry::Eval& eval, int form,
                                    const OrderFinanceReader* finance) {
  // Form numbers start at 1; the lookup of the first field below subtracts one and relies on this
  // range.
  if (form < 1 || form > static_cast<int>(orderForms.size())) {
    return std::unexpected(tessaly::Errorf("no Orders form {}", form));
  }
  entry::Result result{.Accept = true};
  // Writes each value to the draft and to the patch, so the two agree. The draft gets a copy first
  // because the second assignment moves the value away.
  const auto set = [&](std::string_view name, value::Value typed) {
    if (!draft.Values) draft.Values.emplace();
    (*draft.Values)[std::string(name)] = typed;
    result.Patch[std::string(name)] = std::move(typed);
  };
  // Reads the stored record, not the draft's current values. DUE_DATE can therefore still take the
  // old work date after WORK_DATE has been moved to today.
  const auto stored = [&](std::string_view name) -> value::Value {
    if (!draft.Base || !draft.Base->Values) return value::Null(value::Date);
    const auto found = draft.Base->Values->find(std::string(name));
    return found == draft.Base->Values->end() ? value::Null(value::Date) : found->second;
  };
  if (session.Form == "order_closing" && stored("POSTED").String() != "true") {
    const std::string today = session.BusinessDate.String();
    const std::string work_date = draftText(draft, "WORK_DATE");
    // The dates are compared as texts, which works because year-month-day order is also text
    // order: "2024-03-02" is greater than "2024-03-01". An empty work date is never greater, so it
    // raises no question.
    if (work_date > today && finance != nullptr) {
      TY_ASSIGN_OR_RETURN(const bool test_date, finance->TestDate(ctx, reader, session));
      if (test_date) {
        // Binds the answer to both dates, as in "2024-03-02/2024-03-01". If either has changed by
        // the time the answer arrives, the question is asked again.
        const std::string facts = work_date + "/" + today;
        const work::Answer* answer = answerTo(eval, kClosingQuestion);
        if (answer == nullptr || answer->Facts != facts) {
          return entry::Result{
              .Decision = work::Decision{
                  .ID = std::string(kClosingQuestion),
                  .Title = "Close this future job?",
                  .Question = "Move the work date to today?",
                  .Buttons = {{.ID = "today", .Label = "Move work date to today"},
                              {.ID = "review", .Label = "Return to job"}},
                  .Default = "review",
                  .Cancel = "review",
                  .Facts = facts}};
        }
        // Declining ends in an error before the first set call, so the job keeps its date and
        // stays unposted.
        if (answer->Cancelled || answer->Button != "today") {
          return std::unexpected(Error(work::ErrCancelled));
        }
        set("WORK_DATE", session.BusinessDate);
        TY_ASSIGN_OR_RETURN(value::Value day, value::NewText(calendar::Weekday(today)));
        set("WORK_DAY", std::move(day));
      }
    }
    set("DUE_DATE", stored("WORK_DATE"));
    set("POSTED", value::NewBool(true));
  }
  TY_TRY(setWorkingText(draft, kOrderOpenedForm, session.Form));
  result.Focus = std::string(orderForms[static_cast<std::size_t>(form - 1)].FirstField);
  return result;
}

}  // namespace quillstone::tessalyqs
