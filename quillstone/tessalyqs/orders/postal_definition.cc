// The definition of a postal key that has no record: the postal defaults
// dialog, its field entry, the step in the postal GET and the save.
#include <memory>
#include <utility>

#include "quillstone/conversion/conversion.h"
#include "quillstone/store/errors.h"
#include "quillstone/tessalyqs/orders/postal_entry.h"
#include "quillstone/tessalyqs/orders/postal_save.h"
#include "quillstone/tessalyqs/orders/tax_scope.h"
#include "quillstone/tessalyqs/reference/header_checks.h"
#include "quillstone/tessalyqs/reference/stored_record.h"
#include "quillstone/tessalyqs/reference/typed_values.h"

namespace quillstone::tessalyqs {
namespace {

namespace entry = tessaly::entry;
namespace value = tessaly::value;
using tessaly::Error;
using tessaly::Result;
using tessaly::Status;
using tessaly::record::Draft;


std::string_view definitionPicture(std::string_view field) {
  if (field == "TAX1" || field == "TAX2") return "99.9999";
  if (field == "TAXOVERTAX") return "";
  if (field == "COMPANY_ID") return "!!";
  return "@K!";
}

// The switch of a defaults dialog draft; an error unless it is logical.
Result<bool> definitionSwitch(const Draft& draft, std::string_view name) {
  const auto found = draft.Values ? draft.Values->find(std::string(name))
                                  : tessaly::record::ValueMap::const_iterator{};
  const value::Value held =
      draft.Values && found != draft.Values->end() ? found->second : value::Null(value::Bool);
  return held.Bool();
}

}  // namespace

Result<tessaly::dict::Dialog> OrderPostalDefinitionDialog() {
  TY_ASSIGN_OR_RETURN(const schema::Table zip, postalTable());
  const tessaly::dict::Entity storage = conversion::compositionStorageEntity(zip, "qs_ty_zip");
  tessaly::dict::Dialog dialog{.name = std::string(kPostalDefinitionDialog),
                               .title = "Postal defaults"};
  for (std::string_view name : {"TAX_EDIT", "COMPANY_EDIT"}) {
    dialog.fields.push_back(tessaly::dict::Field{.name = std::string(name),
                                                 .type = value::Bool,
                                                 .blank = "empty"});
  }
  tessaly::dict::Group group;
  for (std::string_view name : kPostalDefinitionNames) {
    for (const tessaly::dict::Field& declared : storage.fields) {
      if (declared.name != name) continue;
      tessaly::dict::Field field = declared;
      field.column.clear();
      field.import.reset();
      field.entry_only = false;
      field.label = std::string(postalFieldLabel(name));
      field.picture = std::string(definitionPicture(name));
      dialog.fields.push_back(std::move(field));
    }
    group.fields.emplace_back(name);
  }
  dialog.groups.push_back(std::move(group));
  return dialog;
}

tessaly::Status declarePostalDialogs(tessaly::app::Custom& application) {
  TY_ASSIGN_OR_RETURN(tessaly::dict::Dialog defaults, OrderPostalDefinitionDialog());
  const auto plain = [](std::string name, value::Kind kind, int width) {
    return tessaly::dict::Field{
        .name = std::move(name), .type = kind, .width = width, .blank = "empty"};
  };
  application.Definition.dialogs.push_back(tessaly::dict::Dialog{
      .name = std::string(kPostalCityDialog),
      .title = "Select city and district",
      .fields = {plain("KEY", value::Text, 10), plain("CONTEXT", value::Text, 64),
                 plain("ALLOW_ADD", value::Bool, 0),
                 tessaly::dict::Field{.name = "PICK",
                                      .label = "City and district",
                                      .type = value::Integer,
                                      .picture = "@K COMBOBOX",
                                      .blank = "null",
                                      .required = true}},
      .groups = {{.fields = {"PICK"}}}});
  application.Definition.dialogs.push_back(std::move(defaults));
  application.Dialogs[std::string(kPostalCityDialog)] = std::make_shared<OrderPostalCityDialog>();
  application.Dialogs[std::string(kPostalDefinitionDialog)] =
      std::make_shared<OrderPostalDefinitionEntry>();
  return {};
}

Result<bool> OrderPostalDefinitionEntry::When(const tessaly::Context&,
                                              const tessaly::app::Session&, Draft& draft,
                                              const entry::Eval& eval) const {
  const std::string_view field = eval.Field;
  if (field == "TAX_EDIT" || field == "COMPANY_EDIT") return false;
  if (field == "TAX1" || field == "TAX2" || field == "TAXOVERTAX") {
    return definitionSwitch(draft, "TAX_EDIT");
  }
  if (field == "COMPANY_ID") return definitionSwitch(draft, "COMPANY_EDIT");
  return true;
}

Result<OrderPostalContext> SaveOrderPostalDefinition(const tessaly::Context& ctx,
                                                     tessaly::store::Tables* tables,
                                                     const tessaly::auth::Principal& principal,
                                                     std::string_view postal,
                                                     std::string_view fingerprint,
                                                     const tessaly::record::ValueMap& submitted) {
  if (tables == nullptr) return std::unexpected(Error::New("application table access required"));
  TY_ASSIGN_OR_RETURN(const schema::Table zip, postalTable());
  TY_TRY(mayAddPostalCodes(ctx, principal));
  OrderPostalContext saved;
  TY_TRY(tables->Transaction(ctx, [&](const tessaly::Context&, tessaly::store::Writer& writer) -> Status {
    TY_ASSIGN_OR_RETURN(const OrderPostalContext current,
                        ReadOrderPostalContext(ctx, writer, principal, postal));
    if (fingerprint.empty() || fingerprint != current.Fingerprint || !current.Records.empty()) {
      return std::unexpected(Error(store::ErrConflict));
    }
    store::Values texts;
    for (std::string_view name : kPostalDefinitionNames) {
      const auto found = submitted.find(std::string(name));
      if (found == submitted.end()) return std::unexpected(Error(store::ErrInvalid));
      texts[std::string(name)] = catalogString(found->second);
    }
    TY_ASSIGN_OR_RETURN(const store::Values values,
                        store::NormalizePostalDefinition(current.Definition(), texts,
                                                         postalCanonicaliser(zip)));
    TY_ASSIGN_OR_RETURN(saved, appendCanonicalPostal(ctx, writer, principal, current, zip, values));
    return {};
  }));
  return saved;
}

Result<OrderPostalResolution> resolveDefinition(const tessaly::Context& ctx,
                                                const tessaly::app::Session& session,
                                                const OrderPostalEntry& entry, Draft& draft,
                                                const entry::Eval& eval,
                                                const OrderPostalContext& context) {
  const std::string input = draftText(draft, eval.Field);
  const postalEntryFacts facts{
      .Field = eval.Field, .Input = input, .Context = context.Fingerprint};
  if (eval.Resume && eval.Resume->Answer) {
    const tessaly::work::Answer& answer = *eval.Resume->Answer;
    const std::optional<postalEntryFacts> given = readPostalFacts(answer.Facts);
    if (answer.DecisionID != kPostalDefineDecision || !given || given->Field != facts.Field ||
        given->Input != facts.Input || given->Context != facts.Context ||
        !context.Records.empty()) {
      return std::unexpected(Error::New(std::string(kPostalStale)));
    }
    if (answer.Cancelled) {
      return resolveAssociation(ctx, session, entry, draft, eval, context, true);
    }
    if (eval.Resume->Dialog != kPostalDefinitionDialog) {
      return std::unexpected(Error::New("postal defaults require their validated GetBox"));
    }
    const postalPair pair = postalPairOf(eval.Field);
    auto saved = SaveOrderPostalDefinition(ctx, session.Tables.get(), session.Principal,
                                           draftText(draft, pair.Postal), context.Fingerprint,
                                           answer.Values);
    if (!saved) return postalEntryRefusal(saved.error());
    TY_TRY(invalidateOrderTaxScopes(draft, context.Key,
                                    canonicalText(context.Profile.Values, "COUNTRY")));
    entry::Eval again = eval;
    again.Resume.reset();
    OrderPostalEntry forced = entry;
    forced.Force = true;
    orderPostalService service;
    return service.Resolve(ctx, session, session.Tables.get(), draft, again, forced);
  }
  if (!context.Records.empty()) return std::unexpected(Error(store::ErrConflict));
  tessaly::record::ValueMap initial(context.Defaults.begin(), context.Defaults.end());
  initial["TAX_EDIT"] = value::NewBool(context.TaxEditable);
  initial["COMPANY_EDIT"] = value::NewBool(context.CompanyEditable);
  tessaly::work::Decision decision{
      .ID = std::string(kPostalDefineDecision),
      .Title = "Please define defaults for [" + context.Key + "]",
      .Dialog = tessaly::work::DialogRef{.Name = std::string(kPostalDefinitionDialog),
                                         .Initial = std::move(initial)},
      .Facts = postalFactsText(facts, false)};
  return OrderPostalResolution{.Result = entry::Result{.Decision = std::move(decision)},
                               .Handled = true};
}

}  // namespace quillstone::tessalyqs
