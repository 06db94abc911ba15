// The entry and save hooks of customerView: the customer form rules run on
// the draft, their decisions turned into the framework's entry results.
#include <utility>

#include "quillstone/editor/customer_form.h"
#include "quillstone/store/errors.h"
#include "quillstone/store/names.h"
#include "quillstone/store/references.h"
#include "quillstone/store/values.h"
#include "quillstone/tessalyqs/orders/customer_entry_tables.h"
#include "quillstone/tessalyqs/orders/customer_view.h"
#include "quillstone/tessalyqs/orders/party_definition.h"
#include "quillstone/tessalyqs/orders/party_entry.h"
#include "quillstone/tessalyqs/reference/company.h"
#include "quillstone/tessalyqs/reference/header_checks.h"
#include "quillstone/tessalyqs/reference/profiles.h"
#include "quillstone/tessalyqs/reference/reference_files.h"
#include "quillstone/tessalyqs/reference/stored_record.h"
#include "quillstone/tessalyqs/reference/typed_values.h"
#include "quillstone/tessalyqs/workspace/file_rights.h"
#include "tessaly/base/unicode.h"

namespace quillstone::tessalyqs {
namespace {

namespace app = tessaly::app;
namespace record = tessaly::record;
namespace value = tessaly::value;
namespace work = tessaly::work;
using tessaly::Context;
using tessaly::Error;
using tessaly::Errorf;
using tessaly::Result;
using tessaly::Status;

// These prefixes are joined to a field name to form decision IDs and lookup names, so
// kLookupPrefix and SOURCE give customer.lookup.SOURCE. evaluate matches incoming answers against
// the same prefixes. kDuplicatePrefix also marks the working keys that carry an accepted duplicate
// from the entry step to the save.
constexpr std::string_view kDuplicatePrefix = "customer_duplicate_";
constexpr std::string_view kMissingPrefix = "reference_missing_";
constexpr std::string_view kCreatePrefix = "customer.create.";
constexpr std::string_view kLookupPrefix = "customer.lookup.";

Error invalidRecord() { return Error(store::ErrInvalid); }

// These are the two fields whose "add" answer opens a definition dialog. For other fields "add" is
// recorded like any other button.
bool partyField(std::string_view field) { return field == "SOURCE" || field == "AGENT"; }

// The answer ID's field when it is `prefix` followed by the evaluated field.
bool answerFor(std::string_view id, std::string_view prefix, std::string_view field) {
  // The whole remainder must equal the field: customer_duplicate_PHONE answers PHONE, while
  // customer_duplicate_PHONE_choice does not.
  return id.starts_with(prefix) && id.substr(prefix.size()) == field;
}

// The profile for `reader`, or for the session's tables without one.
Result<OrderEntryProfile> profileOf(const Context& ctx, const app::Session& session,
                                    tessaly::store::Reader* reader) {
  if (reader == nullptr) reader = session.Tables.get();
  if (reader == nullptr) return std::unexpected(Error::New("customer entry requires a reader"));
  return ReadOrderEntryProfile(ctx, *reader, session.Principal);
}

entry::Values rulesProfile(const OrderEntryProfile& profile) {
  entry::Values out;
  // A profile with ID 0 yields an empty map, so the rules find no profile keys at all rather than
  // keys with blank texts.
  if (profile.ID == 0) return out;
  for (std::string_view field : kOrderProfileFields) {
    out[std::string(field)] = profile.Text(field);
  }
  return out;
}

std::string actionOf(tessaly::entry::IntentKind kind) {
  switch (kind) {
    case tessaly::entry::IntentKind::Jump:
      return "jump";
    case tessaly::entry::IntentKind::Page:
      return "screen";
    case tessaly::entry::IntentKind::Save:
      return "save";
    // Every kind without a case above, plain Next included, is passed to the rules as "next".
    default:
      return "next";
  }
}

// The rule's key travels out as Facts and comes back in the answer's Facts, where evaluate stores
// it as the approved key. An approval is thereby tied to the exact key that was asked about.
work::Decision questionDecision(const entry::Question& question) {
  work::Decision out{.ID = question.Code,
                     .Title = question.Title,
                     .Question = question.Message,
                     .Severity = work::Severity::Warning,
                     .Default = question.Default,
                     .Cancel = question.CancelChoice,
                     .Facts = question.Key};
  for (const entry::Choice& option : question.Options) {
    out.Buttons.push_back({.ID = option.Value, .Label = option.Label});
  }
  return out;
}

// The selection the rules resolve: the record number and version of a
// record of one integer identity.
Result<entry::Selection> selectionOf(const record::Record& chosen) {
  if (!chosen.ID || chosen.ID->size() != 1) return std::unexpected(invalidRecord());
  Result<std::int64_t> id = chosen.ID->front().Integer();
  if (!id) return std::unexpected(invalidRecord());
  return entry::Selection{.ID = *id, .Version = chosen.Version};
}

// One object is built on the first call and shared by later ones.
const FileRights& workspaceRights() {
  static const FileRights rights;
  return rights;
}

}  // namespace

// Flattens a draft into the texts the form rules work on. When, evaluate and BeforeWrite all build
// their state here, so entry and save judge the same picture of the draft.
entry::State customerView::customerState(const record::Draft& draft) const {
  entry::State state;
  if (draft.Values) {
    for (const auto& [field, v] : *draft.Values) state.Values[field] = catalogString(v);
  }
  if (draft.Working) {
    for (const auto& [key, v] : *draft.Working) {
      // Only these working keys reach the rules; others are left out. The _choice keys also begin
      // with the duplicate prefix, so the approved key and the button pressed both land in
      // Approved.
      if (key.starts_with("_CUSTOMER_") || key.starts_with("_PARTY_REF_")) {
        state.Values[key] = v.String();
      } else if (key.starts_with(kDuplicatePrefix)) {
        state.Approved[key] = v.String();
      }
    }
  }
  if (draft.Base) {
    entry::Values original = legacyTexts(draft.Base->Values);
    // For a commercial record the account name is the company name, so a stored ACCT_NAME of ACME
    // SUPPLY becomes the original COMPANY. For other records this step sets no COMPANY.
    if (canonicalText(draft.Base->Values, "COMMERCIAL") == "true") {
      original["COMPANY"] = canonicalText(draft.Base->Values, "ACCT_NAME");
    }
    state.Original = std::move(original);
  }
  return state;
}

// Builds the starting values in layers: the source's own defaults, then NEXT_TYPE, then four
// fields from the profile. Later layers replace earlier ones, so their order matters.
Status customerView::Defaults(const Context& ctx, const app::Session& session,
                              tessaly::store::Reader& reader, record::Draft& draft) const {
  TY_ASSIGN_OR_RETURN(const OrderEntryProfile profile,
                      ReadOrderEntryProfile(ctx, reader, session.Principal));
  store::Values defaults = store::RecordDefaultsAt(tessaly::Instant{}, {}, source_);
  defaults["NEXT_TYPE"] = "M";
  // Without a profile record these four fields keep whatever the source's defaults gave them.
  if (profile.ID != 0) {
    for (std::string_view field : {"SALUTATION", "CITY", "STATE", "ZIP"}) {
      defaults[std::string(field)] = profile.Text(field);
    }
  }
  if (!draft.Values) draft.Values.emplace();
  // Each source field is assigned, which replaces a value the draft already held for it. A field
  // without a default goes to catalogTyped as an empty optional, not as an empty text.
  for (const schema::Field& field : source_.Fields) {
    auto text = defaults.find(field.Name);
    TY_ASSIGN_OR_RETURN((*draft.Values)[field.Name],
                        catalogTyped(field, text == defaults.end() ? std::nullopt : text->second));
  }
  // COMPANY starts as empty text rather than null. Setting it after the loop makes this value the
  // one that stands.
  TY_ASSIGN_OR_RETURN((*draft.Values)["COMPANY"], value::NewText(""));
  return {};
}

Result<app::LookupSpec> customerView::LookupFor(const Context&, const app::Session&, record::Draft&,
                                                std::string_view field) const {
  // UseDeclared comes back through the error channel, so a caller has to tell it from a real
  // failure with Is.
  if (field != "AGENT") return std::unexpected(Error(app::UseDeclared));
  // The agent list is narrowed by prefix: a CLASS of A or AB is listed, one of BA is not.
  TY_ASSIGN_OR_RETURN(value::Value agents, value::NewText("A"));
  return app::LookupSpec{
      .Where = tessaly::store::Filter{.All = true,
                                      .Conditions = {{.Field = "CLASS",
                                                      .Op = std::string(tessaly::store::OpPrefix),
                                                      .Value = std::move(agents)}}}};
}

Result<bool> customerView::When(const Context& ctx, const app::Session& session,
                                record::Draft& draft, const tessaly::entry::Eval& eval) const {
  if (eval.Handler != kCustomerEntryHandler) return true;
  // Whether COMPANY is active depends on the session's principal and tables, not on the draft, so
  // it is settled before the eligibility rules are consulted.
  if (eval.Field == kCompanyField) {
    return companyActive(ctx, session.Tables.get(), session.Principal);
  }
  // A field missing from the map is an error, while a field listed with an empty rule is always
  // active. A new entry field therefore needs an entry here even when it has no condition.
  auto rule = eligibility_.find(eval.Field);
  if (rule == eligibility_.end()) {
    return std::unexpected(Errorf("unknown Customer GET {}", eval.Field));
  }
  if (!rule->second) return true;
  return rule->second(customerState(draft));
}

Result<tessaly::entry::Result> customerView::Prepare(const Context& ctx,
                                                     const app::Session& session,
                                                     tessaly::store::Reader* reader,
                                                     record::Draft& draft,
                                                     const tessaly::entry::Eval& eval) const {
  if (eval.Handler != kCustomerEntryHandler) return tessaly::entry::Result{.Accept = true};
  // PHONE has its own preparation and never reaches the prepare_ flags below.
  if (eval.Field == "PHONE") return preparePhone(ctx, session, reader, draft, eval.Field);
  // Fields not marked for preparation are accepted at once, without reading the profile or
  // building the rules.
  auto marked = prepare_.find(eval.Field);
  if (marked == prepare_.end() || !marked->second) return tessaly::entry::Result{.Accept = true};
  return evaluate(ctx, session, reader, draft, eval, true);
}

Result<tessaly::entry::Result> customerView::Valid(const Context& ctx, const app::Session& session,
                                                   tessaly::store::Reader* reader,
                                                   record::Draft& draft,
                                                   const tessaly::entry::Eval& eval) const {
  // Two handler names are served here; any other goes to the base class.
  if (eval.Handler == kCustomerEntryHandler) {
    return evaluate(ctx, session, reader, draft, eval, false);
  }
  if (eval.Handler == kCustomerSearchHandler) return validSearch(ctx, session, draft, eval);
  return forwardingFieldEntry::Valid(ctx, session, reader, draft, eval);
}

// Runs one form rule for one field. It builds the state, works in a resumed answer or selection,
// picks the rule step to call, and turns the rule's decision into an entry result. The draft is
// changed only near the end, once the step is accepted.
Result<tessaly::entry::Result> customerView::evaluate(
    const Context& ctx, const app::Session& session, tessaly::store::Reader* reader,
    record::Draft& draft, const tessaly::entry::Eval& eval, bool prepare) const {
  TY_ASSIGN_OR_RETURN(const OrderEntryProfile profile, profileOf(ctx, session, reader));
  // profileOf changes only its own copy of the pointer, so the fallback to the session's tables is
  // repeated for the reads below.
  if (reader == nullptr) reader = session.Tables.get();
  entry::State state = customerState(draft);
  state.CallingField = eval.CallingField;
  state.EntryValue = catalogString(eval.EntryValue);

  std::optional<record::Record> selection = eval.Intent.Selection;
  if (eval.Resume) {
    // On a resume the resumed selection replaces the intent's, even when it is empty.
    selection = eval.Resume->Selection;
    if (eval.Resume->Answer) {
      const work::Answer& answer = *eval.Resume->Answer;
      const std::string& id = answer.DecisionID;
      if (answerFor(id, kCreatePrefix, eval.Field)) {
        // The answer must come from this field's own dialog, qs_order_define_source for SOURCE.
        // The check comes before the cancel branch, so a cancelled answer has to name the right
        // dialog too.
        if (eval.Resume->Dialog != "qs_order_define_" + tessaly::unicode::ToLower(eval.Field)) {
          return std::unexpected(invalidRecord());
        }
        if (answer.Cancelled) {
          return tessaly::entry::Result{.Lookup = std::string(kLookupPrefix) + eval.Field};
        }
        // The new party is saved now, ahead of the customer, and is not undone if the customer is
        // abandoned. A failed save becomes a message on the field instead of an error. A saved
        // record becomes the selection, so it goes through ResolveLookup below like one picked
        // from the list.
        Result<record::Record> saved =
            SaveOrderPartyDefinition(ctx, session.Tables.get(), session.Principal,
                                     workspaceRights(), eval.Field, answer.Values);
        if (!saved) return tessaly::entry::Result{.Message = saved.error().message()};
        selection = std::move(*saved);
      } else if (answerFor(id, kLookupPrefix, eval.Field)) {
        // A lookup answer that was not cancelled falls through, and the resumed selection, if
        // there is one, decides the step.
        if (answer.Cancelled) return tessaly::entry::Result{.Message = "Continue editing."};
      } else if (answerFor(id, kDuplicatePrefix, eval.Field) ||
                 answerFor(id, kMissingPrefix, eval.Field)) {
        if (answer.Button == "add" && partyField(eval.Field)) {
          // The text typed in the field is offered as the dialog's initial value; a field with no
          // draft value offers a null text.
          const value::Value* typed = draftValue(draft, eval.Field);
          TY_ASSIGN_OR_RETURN(
              work::Decision dialog,
              partyDialogInitial(eval.Field, typed != nullptr ? *typed : value::Null(value::Text)));
          dialog.ID = std::string(kCreatePrefix) + eval.Field;
          dialog.Facts = answer.Facts;
          dialog.Question =
              "Save creates this reference immediately. It remains available if you later "
              "cancel the customer.";
          return tessaly::entry::Result{.Decision = std::move(dialog)};
        }
        // The answer is held under two keys, for example customer_duplicate_PHONE for the approved
        // key and customer_duplicate_PHONE_choice for "accept". Both live only in the local state
        // until the step is accepted.
        state.Approved[id] = answer.Facts;
        state.Approved[id + "_choice"] = answer.Button;
      } else {
        return std::unexpected(invalidRecord());
      }
    }
  }

  if (reader == nullptr) return std::unexpected(Error::New("customer entry requires a reader"));
  // The tables object keeps references to ctx and the reader, so neither it nor the rules built on
  // it may be kept beyond this call.
  auto tables = std::make_shared<customerEntryTables>(ctx, *reader);
  const entry::Definition rules = editor::CustomerFields(rulesProfile(profile), source_, tables);
  const entry::Field* rule = nullptr;
  for (const entry::Field& field : rules.Fields) {
    if (field.Name == eval.Field) rule = &field;
  }
  if (rule == nullptr) return std::unexpected(invalidRecord());

  const entry::Evaluation evaluation{
      .State = &state,
      .Field = eval.Field,
      .Direction = eval.Direction == tessaly::entry::Direction::Reverse ? -1 : 1,
      .Intent = {.InputEdit = eval.Assigned ? "assigned" : "",
                 .Action = actionOf(eval.Intent.Kind)}};
  Result<entry::Decision> step = std::unexpected(invalidRecord());
  // The order matters: preparation ignores a selection, and a selection is resolved in place of
  // validating the typed text.
  if (prepare) {
    if (!rule->Prepare) return tessaly::entry::Result{.Accept = true};
    step = rule->Prepare(evaluation);
  } else if (selection) {
    if (!rule->ResolveLookup) return std::unexpected(invalidRecord());
    TY_ASSIGN_OR_RETURN(const entry::Selection chosen, selectionOf(*selection));
    step = rule->ResolveLookup(evaluation, chosen);
  } else {
    step = rule->Validate(evaluation);
  }
  if (!step) return std::unexpected(std::move(step.error()));

  // The first outcome present wins: a question, then a lookup, then a message. Each returns before
  // the patches, so a step that is not accepted leaves the draft as it was.
  if (step->Question) {
    return tessaly::entry::Result{.Decision = questionDecision(*step->Question)};
  }
  if (step->Lookup) {
    return tessaly::entry::Result{.Lookup = std::string(kLookupPrefix) + eval.Field};
  }
  if (!step->Message.empty()) return tessaly::entry::Result{.Message = step->Message};

  tessaly::entry::Result out{.Accept = true, .Focus = step->Jump};
  for (const auto& [key, text] : step->Patches) {
    // Keys with a leading underscore are working texts, written to the draft here, where an empty
    // optional removes the key. The other patches are only returned, and the caller has to apply
    // them.
    if (key.starts_with('_')) {
      if (text) {
        TY_TRY(setWorkingText(draft, key, *text));
      } else {
        eraseWorking(draft, key);
      }
      continue;
    }
    // COMPANY borrows the definition of ACCT_NAME for its type but is patched under its own key.
    const schema::Field* field = source_.Field(key == "COMPANY" ? "ACCT_NAME" : key);
    if (field == nullptr) return std::unexpected(invalidRecord());
    TY_ASSIGN_OR_RETURN(out.Patch[key], catalogTyped(*field, text));
  }
  // Duplicate approvals are kept in the draft so that later steps and BeforeWrite see them.
  // Answers about missing references are not kept.
  for (const auto& [key, text] : state.Approved) {
    if (key.starts_with(kDuplicatePrefix)) TY_TRY(setWorkingText(draft, key, text));
  }
  return out;
}

// Repeats the checks that other users' writes can overturn between entry and save, reading through
// the unit's writer. It then fills the columns derived from the form.
Result<std::optional<app::Replacement>> customerView::BeforeWrite(const Context& ctx,
                                                                  work::Unit& unit,
                                                                  record::Draft& draft) const {
  TY_TRY(protectCompany(ctx, unit, draft));
  const entry::State state = customerState(draft);
  const store::CustomerFormPolicy policy = editor::CustomerPolicy(state);
  customerEntryTables tables(ctx, unit.W());
  for (const auto& [field, key] : policy.CheckedKeys) {
    TY_ASSIGN_OR_RETURN(const bool taken, tables.CustomerFormDuplicate(key));
    auto approved = policy.DuplicateKeys.find(field);
    // A taken key passes only when that same key was approved. If a phone was accepted as a
    // duplicate and then changed to another taken phone, the keys differ and the save is refused.
    if (taken && (approved == policy.DuplicateKeys.end() || approved->second != key)) {
      return std::unexpected(
          fieldProblem(field, "A matching customer was added. Check the entry again."));
    }
  }
  TY_TRY(store::ValidateOrderPartyReferences(ctx, tables.Records(), state.Values, policy.Parties));
  // A billing ID of zero or less skips this check. Otherwise a deleted account, a new version, or
  // a different phone or name refuses the save, so even an unrelated edit to the account forces it
  // to be picked again.
  if (policy.Billing.ID > 0) {
    TY_ASSIGN_OR_RETURN(const store::Record account, tables.Get("CUSTOMER", policy.Billing.ID));
    if (account.Deleted || account.Version != policy.Billing.Version ||
        store::Text(account.Values, "PHONE") != store::Text(state.Values, "BILL_PHONE") ||
        store::Text(account.Values, "ACCT_NAME") != store::Text(state.Values, "BILL_TO")) {
      return std::unexpected(
          fieldProblem("BILL_PHONE", "The billing account changed. Select it again."));
    }
  }
  if (!draft.Values) draft.Values.emplace();
  // This replaces any ACCT_NAME in the draft, using the state taken before the checks.
  TY_ASSIGN_OR_RETURN((*draft.Values)["ACCT_NAME"],
                      value::NewText(store::OrderAccountName(state.Values)));
  // COMMERCIAL is true when COMPANY holds anything besides spaces and tabs: ACME SUPPLY gives
  // true, two spaces give false.
  const std::string company = store::Text(state.Values, "COMPANY");
  (*draft.Values)["COMMERCIAL"] =
      value::NewBool(company.find_first_not_of(" \t") != std::string::npos);
  return std::nullopt;
}

Status customerView::AfterWrite(const Context&, work::Unit&, record::Draft&,
                                const record::ID&) const {
  return {};
}

}  // namespace quillstone::tessalyqs
