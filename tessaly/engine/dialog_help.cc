// Help on the fields of GetBox dialogs: the Help machinery of entity
// fields, with the dialog's owner key and its declared field.
#include <optional>
#include <utility>

#include "tessaly/engine/engine.h"
#include "tessaly/engine/internal.h"

namespace tessaly::engine {
namespace {

// The declared field, when it has Help; bare store::ErrUnknown otherwise.
Result<dict::Field> helpField(std::optional<dict::Field> field) {
  // An undeclared dialog, an undeclared field and a field without a lookup all end in this same
  // error. The first two arrive here as an empty optional from DialogField.
  if (!field || !field->lookup) return std::unexpected(Error(store::ErrUnknown));
  return *std::move(field);
}

}  // namespace

Result<HelpPage> Engine::DialogHelp(const Context& ctx, const auth::Principal& principal,
                                    std::string_view dialog, std::string_view field,
                                    const HelpRequest& request) const {
  // A null behavior stands for a call without a hook of its own.
  return DialogHelpWithBehavior(ctx, principal, dialog, field, request, nullptr);
}

Result<HelpPage> Engine::DialogHelpWithBehavior(
    const Context& ctx, const auth::Principal& principal, std::string_view dialog,
    std::string_view field, const HelpRequest& request,
    const std::shared_ptr<const app::Hook>& behavior) const {
  // Comes before readHelp, so an undeclared field fails before any right is asked.
  TY_ASSIGN_OR_RETURN(dict::Field declared, helpField(DialogField(dialog, field)));
  // Works on a copy because the request is const. Entity and Field are overwritten, so a request
  // that names ORDER is still answered under the dialog's owner; its other settings, such as
  // Limit, are kept.
  HelpRequest owned = request;
  owned.Entity = dialogOwner(dialog);
  owned.Field = std::string(field);
  return readHelp(ctx, principal, owned, declared, behavior);
}

Result<value::Value> Engine::DialogHelpSelection(const Context& ctx,
                                                 const auth::Principal& principal,
                                                 std::string_view dialog, std::string_view field,
                                                 const record::ID& id, std::int64_t version,
                                                 const value::Value& expected) const {
  // Goes through the record selection, so both calls accept and refuse the same choices; this one
  // then drops the record and returns only the value.
  TY_ASSIGN_OR_RETURN(HelpChoice choice, DialogHelpRecordSelection(ctx, principal, dialog, field,
                                                                   id, version, expected));
  return std::move(choice.Value);
}

Result<HelpChoice> Engine::DialogHelpRecordSelection(const Context& ctx,
                                                     const auth::Principal& principal,
                                                     std::string_view dialog,
                                                     std::string_view field, const record::ID& id,
                                                     std::int64_t version,
                                                     const value::Value& expected) const {
  // The caller's id, version and expected value are passed on unchanged. If the row has moved on
  // from that version, the choice fails with a record::Conflict.
  TY_ASSIGN_OR_RETURN(dict::Field declared, helpField(DialogField(dialog, field)));
  return readHelpChoice(ctx, principal, dialogOwner(dialog), field, declared, id, version,
                        expected);
}

}  // namespace tessaly::engine
