// The association of an order's city with a postal key that does not know
// it, and the save that postal associations and definitions share.
#include <algorithm>
#include <utility>
#include <vector>

#include "quillstone/orders/exact.h"
#include "quillstone/store/errors.h"
#include "quillstone/store/values.h"
#include "quillstone/tessalyqs/orders/postal_entry.h"
#include "quillstone/tessalyqs/orders/postal_save.h"
#include "quillstone/tessalyqs/orders/tax_scope.h"
#include "quillstone/tessalyqs/reference/header_checks.h"
#include "quillstone/tessalyqs/reference/postal_labels.h"
#include "quillstone/tessalyqs/reference/reference_files.h"
#include "quillstone/tessalyqs/reference/stored_record.h"
#include "quillstone/tessalyqs/reference/typed_values.h"
#include "quillstone/tessalyqs/workspace/file_rights.h"
#include "tessaly/base/unicode.h"

namespace quillstone::tessalyqs {
namespace {

namespace entry = tessaly::entry;
namespace value = tessaly::value;
namespace unicode = tessaly::unicode;
using tessaly::Error;
using tessaly::Result;
using tessaly::Status;
using tessaly::record::Draft;
using tessaly::record::Record;


constexpr std::string_view kChangedMessage =
    "Postal definitions or tax defaults changed. Review the postal code and city again.";
constexpr std::string_view kReviewMessage =
    "Review the city and postal defaults before continuing.";
constexpr std::string_view kDeniedMessage = "You are not allowed to add postal codes.";

// Handled with a message and no Accept means the field was dealt with but not passed. Problems the
// user can settle travel this way; others stay errors.
OrderPostalResolution refusal(std::string message) {
  return OrderPostalResolution{.Result = entry::Result{.Message = std::move(message)},
                               .Handled = true};
}

// The rates a new record of the key stores: those the draft remembers,
// checked against their sources, with the second rate as its source holds
// it. A stored rate is never folded with the first: whoever reads the
// record folds it by the record's own flag.
store::TaxMemoryResolver storedRates(const tessaly::Context& ctx, tessaly::store::Reader& reader,
                                     const Record& profile) {
  // The closure holds the context, reader and profile by reference, so it may be used only while
  // they live. SaveOrderPostalAssociation uses it up within one transaction callback.
  return [&ctx, &reader, &profile](const store::OrderTaxMemory& memory) -> Result<store::TaxRates> {
    TY_ASSIGN_OR_RETURN(store::TaxRates rates, ReadOrderTaxMemory(ctx, reader, profile, memory));
    if (!memory.Rates.Effective) return rates;
    store::OrderTaxMemory raw;
    // The second rate is taken again from its source: the ZIP record with the remembered identity
    // for the postal kind, otherwise the profile itself.
    if (memory.Rates.Kind == "postal") {
      TY_ASSIGN_OR_RETURN(const Record row,
                          reader.Get(ctx, "ZIP", {value::NewInteger(memory.Rates.ID)}));
      TY_ASSIGN_OR_RETURN(const store::Record postal, legacyPostalRecord(row));
      TY_ASSIGN_OR_RETURN(raw, raw.PostalRates(postal, false, false));
    } else {
      TY_ASSIGN_OR_RETURN(const store::Record own, legacyPostalRecord(profile));
      TY_ASSIGN_OR_RETURN(raw, store::InitialOrderTaxMemory(own));
    }
    // Only the second rate is replaced; the first keeps its checked value. A text that cannot be
    // read as an exact number ends in ErrInvalid.
    const auto second = orders::Exact::Read(raw.Second);
    if (!second) return std::unexpected(Error(store::ErrInvalid));
    rates.Second = *second;
    return rates;
  };
}

// The finishing step of the association: markers, working memory, focus.
OrderPostalResolution finish(Draft& draft, Draft& clone, const entry::Eval& eval,
                             const postalPair& pair, tessaly::record::ValueMap patch,
                             std::string focus) {
  // The stamp is made from the clone after its values were patched, so it fits the header as it
  // will be once the patch is applied. Only then does the draft take over the clone's working
  // memory; its values change through Patch alone.
  if (clone.Working) clone.Working->erase(std::string(kPostalRecheck) + std::string(pair.Postal));
  tessaly::record::SetWorking(clone, std::string(kPostalChecked) + eval.Field,
                              *value::NewText(orderPostalStamp(clone, eval.Field)));
  draft.Working = std::move(clone.Working);
  return OrderPostalResolution{
      .Result = entry::Result{.Accept = true, .Patch = std::move(patch), .Focus = std::move(focus)},
      .Handled = true};
}

// Null unless the step resumes with an answer to this very question, so an answer to another
// decision counts as none. The pointer leads into eval and is valid no longer than it.
const tessaly::work::Answer* associationAnswer(const entry::Eval& eval) {
  if (!eval.Resume || !eval.Resume->Answer ||
      eval.Resume->Answer->DecisionID != kPostalAssociateDecision) {
    return nullptr;
  }
  return &*eval.Resume->Answer;
}

// The pointer leads into the table, which the caller has to keep alive. A name the table lacks is
// ErrInvalid, not a null result.
Result<const schema::Field*> zipField(const schema::Table& zip, std::string_view name) {
  const schema::Field* field = zip.Field(name);
  if (field == nullptr) return std::unexpected(Error(store::ErrInvalid));
  return field;
}

}  // namespace

std::string_view postalFieldLabel(std::string_view field) {
  for (const auto& [name, label] : postalDefinitionLabels) {
    if (name == field) return label;
  }
  return field;
}

// The returned function holds the table by reference, so the table must outlive it.
store::CanonicalValue postalCanonicaliser(const schema::Table& zip) {
  return [&zip](std::string_view name,
                const std::optional<std::string>& text) -> Result<std::optional<std::string>> {
    TY_ASSIGN_OR_RETURN(const schema::Field* field, zipField(zip, name));
    return store::CanonicalFieldValue(*field, text);
  };
}

// A plain no becomes ErrForbidden, which postalEntryRefusal turns into the denied message. A
// failure of the check itself is passed on unchanged.
Status mayAddPostalCodes(const tessaly::Context& ctx, const tessaly::auth::Principal& principal) {
  TY_ASSIGN_OR_RETURN(const bool allowed,
                      FileRights().Allowed(ctx, principal, tessaly::auth::ActionAdd,
                                           {.entity = "ZIP"}));
  if (!allowed) return std::unexpected(Error(store::ErrForbidden));
  return {};
}

// Separates what the user can settle from real failures. Field errors are tried first because they
// carry a message for each field, where the other kinds have one fixed text. An error of none of
// these kinds goes back as an error.
Result<OrderPostalResolution> postalEntryRefusal(const Error& error) {
  if (const store::ValidationError* invalid = error.As<store::ValidationError>()) {
    std::vector<std::string> parts;
    for (const auto& [field, message] : invalid->Fields) {
      std::string shown = message;
      // A width error is reworded for the user: for the two tax fields as a rate out of range, for
      // the rest as a text to shorten.
      if (message.find("exceeds original field width") != std::string::npos) {
        shown = field == "TAX1" || field == "TAX2"
                    ? "The calculated rate is outside the supported postal rate range. Review the "
                      "tax rates before continuing."
                    : "The value is too long. Shorten it before continuing.";
      }
      parts.push_back(std::string(postalFieldLabel(field)) + ": " + shown);
    }
    // Sorting makes the message independent of the order in which the fields were reported. Two
    // parts are joined as A: x; B: y.
    std::sort(parts.begin(), parts.end());
    std::string joined;
    for (const std::string& part : parts) joined += (joined.empty() ? "" : "; ") + part;
    return refusal("Cannot save postal defaults: " + joined);
  }
  if (error.Is(store::ErrConflict)) return refusal(std::string(kChangedMessage));
  if (error.Is(store::ErrForbidden)) return refusal(std::string(kDeniedMessage));
  if (error.Is(store::ErrInvalid)) return refusal(std::string(kReviewMessage));
  return std::unexpected(error);
}

// Adds one record for the key, then rereads the key to prove that nothing else moved. It works on
// the caller's writer, so a mismatch found after the insert reaches the caller's transaction as an
// error.
Result<OrderPostalContext> appendCanonicalPostal(const tessaly::Context& ctx,
                                                 tessaly::store::Writer& writer,
                                                 const tessaly::auth::Principal& principal,
                                                 const OrderPostalContext& before,
                                                 const schema::Table& zip,
                                                 const store::Values& values) {
  // Each column starts at its default and the given values go over that, so a column missing from
  // values is still written.
  tessaly::record::ValueMap row;
  for (const schema::Field& field : zip.Fields) {
    TY_ASSIGN_OR_RETURN(row[field.Name], sourceDefaultValue(field));
  }
  for (const auto& [name, text] : values) {
    TY_ASSIGN_OR_RETURN(const schema::Field* field, zipField(zip, name));
    TY_ASSIGN_OR_RETURN(row[name], catalogTyped(*field, text));
  }
  TY_ASSIGN_OR_RETURN(const tessaly::record::ID id, writer.Insert(ctx, "ZIP", row));
  TY_ASSIGN_OR_RETURN(OrderPostalContext after,
                      ReadOrderPostalContext(ctx, writer, principal, before.Key));

  const Error changed(store::ErrConflict);
  // Two records before must be three after, under the same profile at the same version. A fourth
  // would mean that another record came in as well.
  if (after.Records.size() != before.Records.size() + 1 ||
      !after.Profile.ID || !before.Profile.ID ||
      !after.Profile.ID->front().Equal(before.Profile.ID->front()) ||
      after.Profile.Version != before.Profile.Version) {
    return std::unexpected(changed);
  }
  const Record* added = nullptr;
  for (const Record& record : after.Records) {
    if (record.ID->front().Equal(id.front())) added = &record;
  }
  // The count can be right while the new row is not among the records of this key, so its identity
  // is looked for too.
  if (added == nullptr) return std::unexpected(changed);
  // Old records are matched by identity, not position. Texts are compared besides versions, so a
  // change that left the version alone is noticed.
  for (const Record& old : before.Records) {
    const auto same = std::find_if(after.Records.begin(), after.Records.end(), [&](const Record& r) {
      return r.ID->front().Equal(old.ID->front());
    });
    if (same == after.Records.end() || same->Version != old.Version ||
        legacyTexts(same->Values) != legacyTexts(old.Values)) {
      return std::unexpected(changed);
    }
  }
  // Compares what was stored with what was sent. A difference is a plain error and not a conflict,
  // so postalEntryRefusal passes it on instead of asking for another review.
  for (const auto& [name, text] : values) {
    const auto stored = added->Values ? added->Values->find(name)
                                      : tessaly::record::ValueMap::const_iterator{};
    if (!added->Values || stored == added->Values->end() ||
        !stored->second.Equal(row.at(name))) {
      return std::unexpected(Error::New("postal append changed " + name));
    }
  }
  return after;
}

// Needs tables to write through and an ORDERS or CONTRACT draft. Rights are checked before the
// transaction is opened, and the draft's tax scopes are touched only after it has succeeded.
Result<OrderPostalContext> SaveOrderPostalAssociation(
    const tessaly::Context& ctx, tessaly::store::Tables* tables,
    const tessaly::auth::Principal& principal, std::string_view postal,
    std::string_view fingerprint, std::string_view field, Draft& draft, bool cancelled) {
  (void)cancelled;  // the rules tell a cancelled definition by the records alone
  if (tables == nullptr || (draft.Entity != "ORDERS" && draft.Entity != "CONTRACT")) {
    return std::unexpected(Error(store::ErrInvalid));
  }
  TY_ASSIGN_OR_RETURN(const schema::Table zip, postalTable());
  TY_ASSIGN_OR_RETURN(const store::OrderTaxMemory memory, orderTaxMemory(draft));
  store::PostalAssociationPolicy policy{.Memory = memory,
                                        .Postal = std::string(postal),
                                        .Context = std::string(fingerprint),
                                        .Field = std::string(field),
                                        .Header = legacyTexts(draft.Values)};
  TY_TRY(mayAddPostalCodes(ctx, principal));
  OrderPostalContext saved;
  TY_TRY(tables->Transaction(ctx, [&](const tessaly::Context&, tessaly::store::Writer& writer) -> Status {
    // The context is read afresh inside the transaction, and the normalising, the rates and the
    // insert all start from that reading, not from the one behind the question. The earlier
    // fingerprint travels in the policy.
    TY_ASSIGN_OR_RETURN(const OrderPostalContext current,
                        ReadOrderPostalContext(ctx, writer, principal, postal));
    TY_ASSIGN_OR_RETURN(const store::OrderPostalContext stored, current.Stored());
    TY_ASSIGN_OR_RETURN(const store::Values values,
                        store::NormalizePostalAssociation(
                            stored, policy, storedRates(ctx, writer, current.Profile),
                            postalCanonicaliser(zip)));
    TY_ASSIGN_OR_RETURN(saved, appendCanonicalPostal(ctx, writer, principal, current, zip, values));
    return {};
  }));
  TY_TRY(invalidateOrderTaxScopes(draft, saved.Key, canonicalText(saved.Profile.Values, "COUNTRY")));
  return saved;
}

// Works in up to two passes. The first prepares a clone and, unless the city is a placeholder,
// returns a question; the second resumes with the answer, prepares the clone again and acts on it.
// Only finish writes to the draft, so a question, refusal or error leaves it as it was.
Result<OrderPostalResolution> resolveAssociation(const tessaly::Context& ctx,
                                                 const tessaly::app::Session& session,
                                                 const OrderPostalEntry& entry, Draft& draft,
                                                 const entry::Eval& eval,
                                                 const OrderPostalContext& context,
                                                 bool cancelled) {
  if (entry.History) {
    return OrderPostalResolution{.Result = entry::Result{.Accept = true}, .Handled = true};
  }
  const std::string input = draftText(draft, eval.Field);
  const tessaly::work::Answer* answer = associationAnswer(eval);
  if (answer != nullptr) {
    const std::optional<postalEntryFacts> facts = readPostalFacts(answer->Facts);
    // The answer counts only for the question as it was put. If the field, its text or the
    // fingerprint differs now, the user is asked to review again.
    if (!facts || facts->Field != eval.Field || facts->Input != input ||
        facts->Context != context.Fingerprint) {
      return postalEntryRefusal(Error(store::ErrConflict));
    }
    // The choice recorded with the question replaces the caller's argument, so both passes take
    // the same branch below.
    cancelled = facts->CancelledDefinition;
  }

  Draft clone = tessaly::record::CloneDraft(draft);
  TY_TRY(SeedOrderTaxMemory(clone, context.Profile));
  TY_ASSIGN_OR_RETURN(store::OrderTaxMemory memory, orderTaxMemory(clone));
  const postalPair pair = postalPairOf(eval.Field);
  tessaly::record::ValueMap patch;
  // Only the ZIP field brings defaults into the header. For other fields the patch is still empty
  // after this block.
  if (eval.Field == "ZIP") {
    // A cancelled definition takes its rates from the profile and blanks the district and
    // scheduler, but leaves COMPANY_ID alone.
    if (cancelled) {
      TY_ASSIGN_OR_RETURN(const store::Record profile, legacyPostalRecord(context.Profile));
      TY_ASSIGN_OR_RETURN(memory, memory.ProfileRates(profile, true));
      patch["DISTRICT"] = *value::NewText("");
      patch["SCHEDULER"] = *value::NewText("");
    } else if (!context.Records.empty()) {
      const Record& first = context.Records.front();
      TY_ASSIGN_OR_RETURN(const store::Record postal, legacyPostalRecord(first));
      TY_ASSIGN_OR_RETURN(memory, memory.PostalRates(postal, true, true));
      // SCHEDULER is filled from the column ROUTE; the other two keep their names. A missing
      // column gives an empty text, so the value of an earlier postal code does not remain.
      for (auto [target, source] : {std::pair{"DISTRICT", "DISTRICT"},
                                    std::pair{"SCHEDULER", "ROUTE"},
                                    std::pair{"COMPANY_ID", "COMPANY_ID"}}) {
        const auto found = first.Values ? first.Values->find(source)
                                        : tessaly::record::ValueMap::const_iterator{};
        patch[target] = first.Values && found != first.Values->end() ? found->second
                                                                     : *value::NewText("");
      }
    }
  }
  // The patch goes into the clone as well, because the city check, the save and the stamp all read
  // the clone.
  if (!clone.Values) clone.Values.emplace();
  for (const auto& [name, typed] : patch) (*clone.Values)[name] = typed;
  TY_TRY(setOrderTaxMemory(clone, memory));
  const std::string cancelled_key = std::string(kPostalCancelled) + std::string(pair.Postal);
  // The mark keeps the fingerprint the cancellation applied to, and is erased again once an
  // association has been saved.
  if (cancelled) {
    tessaly::record::SetWorking(clone, cancelled_key, *value::NewText(context.Fingerprint));
  }

  const std::string city = draftText(clone, pair.City);
  // A placeholder is not asked about: the step is accepted and the focus goes to the city field.
  if (postalCityPlaceholder(city)) {
    return finish(draft, clone, eval, pair, std::move(patch), std::string(pair.City));
  }
  if (answer != nullptr) {
    if (!answer->Cancelled && answer->Button == "yes") {
      auto saved = SaveOrderPostalAssociation(ctx, session.Tables.get(), session.Principal,
                                              draftText(clone, pair.Postal), context.Fingerprint,
                                              pair.Postal, clone, cancelled);
      // A refusal drops the clone, and with it the rates and defaults prepared above.
      if (!saved) return postalEntryRefusal(saved.error());
      if (clone.Working) clone.Working->erase(cancelled_key);
      // CITY leads on to BILL_TO and BILL_CITY to the entry's service field. After ZIP the focus
      // stays empty.
      std::string focus;
      if (eval.Field == "CITY") focus = "BILL_TO";
      if (eval.Field == "BILL_CITY") focus = entry.ServiceField;
      return finish(draft, clone, eval, pair, std::move(patch), std::move(focus));
    }
    // Cancelling counts as no. Without it, a button other than yes or no is ErrInvalid.
    if (!answer->Cancelled && answer->Button != "no") return std::unexpected(Error(store::ErrInvalid));
    // The city is blanked in the patch for the header and in the clone for the stamp that finish
    // makes.
    patch[std::string(pair.City)] = *value::NewText("");
    (*clone.Values)[std::string(pair.City)] = *value::NewText("");
    return finish(draft, clone, eval, pair, std::move(patch), std::string(pair.City));
  }

  // Default and Cancel are both no, so a record is added only on a deliberate yes. The facts carry
  // the field, its text, the fingerprint and the cancelled choice to the second pass. For city
  // SALEM and key 97301 the question is: Is [SALEM] a valid option for [97301]?
  tessaly::work::Decision decision{
      .ID = std::string(kPostalAssociateDecision),
      .Title = "Confirm city",
      .Question = "Is [" + city + "] a valid option for [" + context.Key + "]?",
      .Buttons = {{.ID = "yes", .Label = "Yes"}, {.ID = "no", .Label = "No"}},
      .Default = "no",
      .Cancel = "no",
      .Facts = postalFactsText({.Field = eval.Field,
                                .Input = input,
                                .Context = context.Fingerprint,
                                .CancelledDefinition = cancelled},
                               true)};
  return OrderPostalResolution{.Result = entry::Result{.Decision = std::move(decision)},
                               .Handled = true};
}

}  // namespace quillstone::tessalyqs
