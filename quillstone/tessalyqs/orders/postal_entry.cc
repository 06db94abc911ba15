#include "quillstone/tessalyqs/orders/postal_entry.h"

#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "quillstone/store/values.h"
#include "quillstone/tessalyqs/orders/postal_save.h"
#include "quillstone/tessalyqs/orders/tax_scope.h"
#include "quillstone/tessalyqs/reference/header_checks.h"
#include "quillstone/tessalyqs/reference/stored_record.h"
#include "quillstone/tessalyqs/reference/typed_values.h"
#include "tessaly/base/json.h"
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


bool orderDraft(const Draft& draft) {
  return draft.Entity == "ORDERS" || draft.Entity == "CONTRACT";
}

void setWorking(Draft& draft, std::string_view key, std::string_view text) {
  tessaly::record::SetWorking(draft, std::string(key), *value::NewText(text));
}
void dropWorking(Draft& draft, std::string_view key) {
  if (draft.Working) draft.Working->erase(std::string(key));
}

// Only blanks and "-": an empty masked postal code.
bool blankMask(std::string_view text) {
  return text.find_first_not_of(" -") == std::string_view::npos;
}

const tessaly::work::Answer* resumedAnswer(const entry::Eval& eval) {
  if (!eval.Resume || !eval.Resume->Answer) return nullptr;
  return &*eval.Resume->Answer;
}

OrderPostalResolution handled(entry::Result result) {
  return OrderPostalResolution{.Result = std::move(result), .Handled = true};
}
entry::Result accepted() { return entry::Result{.Accept = true}; }

std::string recordText(const Record& record, std::string_view field) {
  return canonicalText(record.Values, field);
}

// The first record of the context whose identity reads as `pick`.
const Record* pickedRecord(const OrderPostalContext& context, std::int64_t pick) {
  for (const Record& record : context.Records) {
    if (record.ID && record.ID->size() == 1 && record.ID->front().String() == std::to_string(pick)) {
      return &record;
    }
  }
  return nullptr;
}

// The quick exits of a GET that needs no lookup; nothing when it does.
std::optional<entry::Result> quickExit(Draft& draft, const entry::Eval& eval,
                                       const postalPair& pair, std::string_view input) {
  if (!eval.CallingField.empty() && eval.CallingField != eval.Field) return accepted();
  const std::string entered = eval.EntryValue.String();
  const bool postal_get = eval.Field == "ZIP" || eval.Field == "BILL_ZIP";
  if (eval.Direction == entry::Direction::Reverse) {
    if (postal_get && input != entered) {
      setWorking(draft, std::string(kPostalRecheck) + std::string(pair.Postal),
                 unicode::ToUpper(unicode::TrimSpace(input)));
    }
    return accepted();
  }
  const bool recheck =
      !input.empty() && input == workingText(draft, std::string(kPostalRecheck) + std::string(pair.Postal));
  if (blankMask(input) || (!recheck && input == entered)) return accepted();
  if (!recheck &&
      workingText(draft, std::string(kPostalChecked) + eval.Field) == orderPostalStamp(draft, eval.Field)) {
    return accepted();
  }
  return std::nullopt;
}

// The city choice dialog, or the association when the order's city is
// not among the records.
Result<OrderPostalResolution> offerChoice(const tessaly::Context& ctx,
                                          const tessaly::app::Session& session,
                                          const OrderPostalEntry& entry, Draft& draft,
                                          const entry::Eval& eval,
                                          const OrderPostalContext& context,
                                          std::string_view input) {
  const postalPair pair = postalPairOf(eval.Field);
  const std::string city(unicode::TrimSpace(draftText(draft, pair.City)));
  bool offered = postalCityPlaceholder(city);
  const Record& first = context.Records.front();
  tessaly::value::Value pick = first.ID->front();
  for (const Record& record : context.Records) {
    if (unicode::TrimSpace(recordText(record, "CITY")) != city) continue;
    offered = true;
    if (recordText(record, "DISTRICT") == recordText(first, "DISTRICT")) pick = record.ID->front();
  }
  if (!offered) return resolveAssociation(ctx, session, entry, draft, eval, context, false);

  tessaly::work::Decision decision{
      .ID = std::string(kPostalSelectDecision),
      .Title = "Select city for " + context.Key,
      .Dialog = tessaly::work::DialogRef{
          .Name = std::string(kPostalCityDialog),
          .Initial = tessaly::record::ValueMap{{"KEY", *value::NewText(context.Key)},
                                               {"CONTEXT", *value::NewText(context.Fingerprint)},
                                               {"ALLOW_ADD", value::NewBool(!entry.History)},
                                               {"PICK", pick}}},
      .Facts = postalFactsText(
          {.Field = eval.Field, .Input = std::string(input), .Context = context.Fingerprint},
          false)};
  return handled(entry::Result{.Decision = std::move(decision)});
}

// The answer of the city choice dialog.
Result<OrderPostalResolution> applyAnswer(const OrderPostalEntry& entry, Draft& draft,
                                          const entry::Eval& eval,
                                          const OrderPostalContext& context,
                                          std::string_view input) {
  const tessaly::work::Answer& answer = *resumedAnswer(eval);
  const std::optional<postalEntryFacts> facts = readPostalFacts(answer.Facts);
  if (answer.DecisionID != kPostalSelectDecision || !facts || facts->Field != eval.Field ||
      facts->Input != input || facts->Context != context.Fingerprint) {
    return std::unexpected(Error::New(std::string(kPostalStale)));
  }
  const std::string field = entry.History ? "HISTORY" : eval.Field;
  if (answer.Cancelled) {
    TY_ASSIGN_OR_RETURN(entry::Result result, ApplyOrderPostalChoice(*entry.Source, draft, context,
                                                                     field, nullptr, true, false));
    return handled(std::move(result));
  }
  if (eval.Resume->Dialog != kPostalCityDialog) {
    return std::unexpected(Error::New("postal selection requires its validated GetBox"));
  }
  const auto found = answer.Values.find("PICK");
  const value::Value pick = found == answer.Values.end() ? value::Null(value::Integer)
                                                         : found->second;
  TY_ASSIGN_OR_RETURN(const std::int64_t number, pick.Integer());
  if (number == 0) {
    if (entry.History) return std::unexpected(Error::New("history city cannot add a definition"));
    TY_ASSIGN_OR_RETURN(entry::Result result, ApplyOrderPostalChoice(*entry.Source, draft, context,
                                                                     field, nullptr, false, true));
    return handled(std::move(result));
  }
  TY_ASSIGN_OR_RETURN(entry::Result result,
                      ApplyOrderPostalChoice(*entry.Source, draft, context, field,
                                             pickedRecord(context, number), false, false));
  if (result.Accept && !entry.History) {
    if (eval.Field == "CITY") result.Focus = "BILL_TO";
    if (eval.Field == "BILL_CITY") result.Focus = entry.ServiceField;
  }
  return handled(std::move(result));
}

// The values a choice sets, before they are brought to the order's fields.
struct choicePatch {
  std::vector<std::pair<std::string, std::string>> Values;
  std::string Focus;
};

Result<store::OrderTaxMemory> postalRatesOf(const store::OrderTaxMemory& memory,
                                            const Record& record, bool adjust, bool replace) {
  TY_ASSIGN_OR_RETURN(const store::Record postal, legacyPostalRecord(record));
  return memory.PostalRates(postal, adjust, replace);
}

void put(choicePatch& patch, std::string_view field, std::string text) {
  for (auto& [name, held] : patch.Values) {
    if (name == field) {
      held = std::move(text);
      return;
    }
  }
  patch.Values.emplace_back(std::string(field), std::move(text));
}

}  // namespace

postalPair postalPairOf(std::string_view field) {
  if (field == "BILL_ZIP" || field == "BILL_CITY") return {"BILL_ZIP", "BILL_CITY", "BILL_STATE"};
  return {"ZIP", "CITY", "STATE"};
}

std::string orderPostalStamp(const Draft& draft, std::string_view field) {
  tessaly::json::Writer out;
  out.BeginArray()
      .String(draftText(draft, field))
      .String(draftText(draft, postalPairOf(field).Postal))
      .EndArray();
  return out.text();
}

bool postalCityPlaceholder(std::string_view city) {
  const std::string_view trimmed = unicode::TrimSpace(city);
  return trimmed.empty() || trimmed == "City";
}

std::string postalFactsText(const postalEntryFacts& facts, bool association) {
  tessaly::json::Writer out;
  out.BeginObject()
      .Key("Field")
      .String(facts.Field)
      .Key("Input")
      .String(facts.Input)
      .Key("Context")
      .String(facts.Context);
  if (association) out.Key("CancelledDefinition").Bool(facts.CancelledDefinition);
  out.EndObject();
  return out.text();
}

std::optional<postalEntryFacts> readPostalFacts(std::string_view text) {
  const auto tree = tessaly::json::Parse(text);
  if (!tree || !tree->is_object()) return std::nullopt;
  postalEntryFacts facts;
  for (auto [key, member] : {std::pair{"Field", &facts.Field}, std::pair{"Input", &facts.Input},
                             std::pair{"Context", &facts.Context}}) {
    const auto found = tree->find(key);
    if (found == tree->end() || !found->is_string()) return std::nullopt;
    *member = found->get<std::string>();
  }
  if (const auto found = tree->find("CancelledDefinition"); found != tree->end()) {
    if (!found->is_boolean()) return std::nullopt;
    facts.CancelledDefinition = found->get<bool>();
  }
  return facts;
}

Result<OrderPostalResolution> orderPostalService::Resolve(const tessaly::Context& ctx,
                                                          const tessaly::app::Session& session,
                                                          tessaly::store::Reader* reader,
                                                          Draft& draft, const entry::Eval& eval,
                                                          const OrderPostalEntry& entry) const {
  if (!orderDraft(draft)) return std::unexpected(Error::New("postal entry requires Order"));
  if (eval.Field != "ZIP" && eval.Field != "CITY" && eval.Field != "BILL_ZIP" &&
      eval.Field != "BILL_CITY") {
    return std::unexpected(Error::New("not a postal GET"));
  }
  const postalPair pair = postalPairOf(eval.Field);
  const std::string input = draftText(draft, eval.Field);
  const tessaly::work::Answer* answer = resumedAnswer(eval);
  if (answer == nullptr && (eval.Field == "ZIP" || eval.Field == "BILL_ZIP") &&
      input != eval.EntryValue.String()) {
    dropWorking(draft, std::string(kPostalCancelled) + std::string(pair.Postal));
  }
  if (answer == nullptr && !entry.Force) {
    if (std::optional<entry::Result> exit = quickExit(draft, eval, pair, input)) {
      return handled(std::move(*exit));
    }
  }
  if (reader == nullptr || entry.Source == nullptr) {
    return std::unexpected(Error::New("postal entry requires a reader and its Order table"));
  }
  TY_ASSIGN_OR_RETURN(
      const OrderPostalContext context,
      ReadOrderPostalContext(ctx, *reader, session.Principal, draftText(draft, pair.Postal)));
  if (answer != nullptr && answer->DecisionID == kPostalAssociateDecision) {
    return resolveAssociation(ctx, session, entry, draft, eval, context, false);
  }
  if (context.Records.empty() &&
      workingText(draft, std::string(kPostalCancelled) + std::string(pair.Postal)) == context.Fingerprint) {
    return resolveAssociation(ctx, session, entry, draft, eval, context, true);
  }
  if (context.Records.empty() || (answer != nullptr && answer->DecisionID == kPostalDefineDecision)) {
    return resolveDefinition(ctx, session, entry, draft, eval, context);
  }
  if (answer != nullptr) return applyAnswer(entry, draft, eval, context, input);
  return offerChoice(ctx, session, entry, draft, eval, context, input);
}

Result<std::size_t> orderPostalService::PostalDefinitions(const tessaly::Context& ctx,
                                                          tessaly::store::Reader& reader,
                                                          const tessaly::auth::Principal& principal,
                                                          std::string_view postal_code) const {
  TY_ASSIGN_OR_RETURN(const OrderPostalContext context,
                      ReadOrderPostalContext(ctx, reader, principal, postal_code));
  return context.Records.size();
}

Result<entry::Result> ApplyOrderPostalChoice(const schema::Table& source, Draft& draft,
                                             const OrderPostalContext& context,
                                             std::string_view field, const Record* selected,
                                             bool cancel, bool add) {
  if (!orderDraft(draft) || draft.Entity != source.Name || !context.Profile.ID ||
      context.Records.empty() || (cancel && add)) {
    return std::unexpected(Error::New("invalid postal choice context"));
  }
  if (field != "ZIP" && field != "CITY" && field != "HISTORY" && field != "BILL_ZIP" &&
      field != "BILL_CITY") {
    return std::unexpected(Error::New("not a postal field"));
  }
  const Record* chosen = nullptr;
  if (!cancel && !add) {
    if (selected == nullptr || selected->Entity != "ZIP" || !selected->ID ||
        selected->ID->size() != 1) {
      return std::unexpected(Error::New("postal identity required"));
    }
    for (const Record& record : context.Records) {
      if (record.ID->front().Equal(selected->ID->front()) &&
          record.Version == selected->Version) {
        chosen = &record;
        break;
      }
    }
    if (chosen == nullptr) {
      return std::unexpected(Error::New("postal selection is stale or outside the postal code"));
    }
  }

  Draft clone = tessaly::record::CloneDraft(draft);
  TY_TRY(SeedOrderTaxMemory(clone, context.Profile));
  TY_ASSIGN_OR_RETURN(store::OrderTaxMemory memory, orderTaxMemory(clone));
  const Record& first = context.Records.front();
  const postalPair pair = postalPairOf(field);
  choicePatch patch;
  if (field == "ZIP") {
    TY_ASSIGN_OR_RETURN(memory, postalRatesOf(memory, first, true, true));
    put(patch, "DISTRICT", recordText(first, "DISTRICT"));
    put(patch, "SCHEDULER", recordText(first, "ROUTE"));
    put(patch, "COMPANY_ID", recordText(first, "COMPANY_ID"));
  }
  if (cancel) {
    put(patch, pair.City, recordText(first, "CITY"));
    put(patch, pair.State, recordText(first, "STATE"));
  } else if (add) {
    TY_ASSIGN_OR_RETURN(const store::Record profile, legacyPostalRecord(context.Profile));
    TY_ASSIGN_OR_RETURN(memory, memory.ProfileRates(profile, false));
    put(patch, pair.City, "");
    put(patch, pair.State, field == "ZIP" ? recordText(first, "STATE") : "");
    patch.Focus = std::string(pair.City);
  } else {
    TY_ASSIGN_OR_RETURN(memory, postalRatesOf(memory, *chosen, false, false));
    put(patch, pair.City, recordText(*chosen, "CITY"));
    put(patch, pair.State, recordText(first, "STATE"));
    put(patch, "DISTRICT", recordText(*chosen, "DISTRICT"));
  }

  entry::Result result{.Accept = true, .Focus = patch.Focus};
  for (const auto& [name, text] : patch.Values) {
    const schema::Field* target = source.Field(name);
    if (target == nullptr) {
      return std::unexpected(Error::New("postal target field missing: " + name));
    }
    auto canonical = store::CanonicalFieldValue(*target, text);
    if (!canonical) return entry::Result{.Message = canonical.error().message()};
    TY_ASSIGN_OR_RETURN(result.Patch[name], catalogTyped(*target, *canonical));
  }
  if (!clone.Values) clone.Values.emplace();
  for (const auto& [name, typed] : result.Patch) (*clone.Values)[name] = typed;
  TY_TRY(setOrderTaxMemory(clone, memory));
  setWorking(clone, std::string(kPostalChecked) + std::string(field), orderPostalStamp(clone, field));
  const std::string recheck = std::string(kPostalRecheck) + std::string(pair.Postal);
  if (add) {
    setWorking(clone, recheck, draftText(clone, pair.Postal));
  } else {
    dropWorking(clone, recheck);
  }
  draft.Working = std::move(clone.Working);
  return result;
}

Result<bool> OrderPostalCityDialog::When(const tessaly::Context&, const tessaly::app::Session&,
                                         Draft&, const entry::Eval& eval) const {
  return eval.Field == "PICK";
}

Result<entry::Result> OrderPostalCityDialog::Prepare(const tessaly::Context& ctx,
                                                     const tessaly::app::Session& session,
                                                     tessaly::store::Reader* reader, Draft& draft,
                                                     const entry::Eval& eval) const {
  if (eval.Field != "PICK") return accepted();
  if (reader == nullptr) return std::unexpected(Error::New("postal city choice requires a reader"));
  TY_ASSIGN_OR_RETURN(const OrderPostalContext context,
                      ReadOrderPostalContext(ctx, *reader, session.Principal,
                                             draftText(draft, "KEY")));
  if (draftText(draft, "CONTEXT") != context.Fingerprint) {
    return std::unexpected(Error::New(std::string(kPostalStale)));
  }
  std::vector<tessaly::dict::Choice> items;
  for (const Record& record : context.Records) {
    items.push_back({.value = record.ID->front().String(),
                     .label = recordText(record, "CITY") + " \u2192 " +
                              recordText(record, "DISTRICT")});
  }
  const auto allow = draft.Values ? draft.Values->find("ALLOW_ADD")
                                  : tessaly::record::ValueMap::const_iterator{};
  const value::Value add = (draft.Values && allow != draft.Values->end())
                               ? allow->second
                               : value::Null(value::Bool);
  TY_ASSIGN_OR_RETURN(const bool may_add, add.Bool());
  if (may_add) items.push_back({.value = "0", .label = "Add New City"});
  return entry::Result{.Items = std::move(items), .Accept = true};
}

}  // namespace quillstone::tessalyqs
