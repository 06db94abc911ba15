// Shortcuts offered while a field is entered, and running one through the
// RunShortcut hook, optionally after validating the active field.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tessaly/entry/machine.h"
#include "tessaly/entry/runtime.h"

namespace tessaly::entry {

// An unset hook, a finished entry or a waiting question gives an empty list, not an error. One
// blank or repeated name fails the whole list, whichever shortcut was wanted.
tessaly::Result<std::vector<ShortcutInfo>> Machine::shortcuts() const {
  if (!rt_.hooks_.Shortcuts || s_.Done || s_.Pending) return std::vector<ShortcutInfo>{};
  TY_ASSIGN_OR_RETURN(std::vector<ShortcutInfo> offered,
                      rt_.hooks_.Shortcuts(ctx_, *s_.Draft, s_.Form, s_.Active));
  // The views point into `offered`, which must stay unchanged until the loop ends.
  std::set<std::string_view> names;
  for (const ShortcutInfo& info : offered) {
    if (info.Name.empty() || !names.insert(info.Name).second) {
      return std::unexpected(Errorf("{}: shortcut names must be nonempty and unique", ErrIntent));
    }
  }
  return offered;
}

// Asks the hook afresh, so the list for the current state decides, not one shown earlier.
tessaly::Result<ShortcutInfo> Machine::shortcut(std::string_view name) const {
  TY_ASSIGN_OR_RETURN(std::vector<ShortcutInfo> offered, shortcuts());
  for (ShortcutInfo& info : offered) {
    if (info.Name == name) return std::move(info);
  }
  return std::unexpected(Errorf("{}: shortcut is unavailable", ErrIntent));
}

Status Machine::beginShortcut(const Intent& intent) {
  // Looked up before stopFlow, so an unknown name fails before this method changes any state.
  TY_ASSIGN_OR_RETURN(ShortcutInfo chosen, shortcut(intent.Name));
  stopFlow();
  s_.Direction = Direction::Forward;
  // A validating shortcut runs from navigation once the field accepted.
  if (chosen.ValidateActive) return depart(std::nullopt, intent);
  return runShortcut(std::nullopt, intent);
}

Status Machine::runShortcut(const OptionalResume& in, const Intent& intent) {
  // Checked again because validating the field may have changed the draft, and with it the offer.
  TY_TRY(shortcut(intent.Name));
  if (!rt_.hooks_.RunShortcut) {
    return std::unexpected(Errorf("{}: shortcut handler required", ErrIntent));
  }
  record::Draft candidate = record::CloneDraft(*s_.Draft);
  const value::Value before = valueOf(s_.Active);
  auto undo_entry = s_.Undo.find(s_.Active);
  const Eval eval{.Field = s_.Active,
                  .CallingField = s_.Active,
                  .EntryValue = undo_entry == s_.Undo.end() ? value::Value() : undo_entry->second,
                  .Phase = Phase::Shortcut,
                  .Direction = s_.Direction,
                  .Intent = intent,
                  .Resume = in};
  TY_ASSIGN_OR_RETURN(entry::Result res,
                      rt_.hooks_.RunShortcut(ctx_, candidate, eval, intent.Name, intent.Args));
  if (res.Decision || !res.Lookup.empty()) {
    // The shortcut runs again after the answer; nothing of this run stays.
    candidate = record::CloneDraft(*s_.Draft);
    res.Patch.clear();
    res.Items.reset();
  }
  // Copied out now because `res` is moved into result() on the next line.
  const std::string focus = res.Focus;
  TY_ASSIGN_OR_RETURN(bool accepted, result(std::move(candidate), std::move(res), eval));
  // A refusal or a question is not an error; the step succeeds, and neither focus nor buffer is
  // touched here.
  if (!accepted) return {};
  if (!focus.empty()) {
    const int target = rt_.index(focus);
    // From B to the earlier A this gives Reverse; a focus on the active field itself counts as
    // Forward.
    s_.Direction = target < rt_.index(s_.Active) ? Direction::Reverse : Direction::Forward;
    return arrive(target, std::nullopt, 0, Intent{.Kind = IntentKind::Jump, .Field = focus});
  }
  // Refreshed only when the active field's own value changed, so half-typed text survives a
  // shortcut that patches other fields.
  if (valueOf(s_.Active) != before) {
    refreshBuffer();
    s_.help_field_.clear();
  }
  return {};
}

}  // namespace tessaly::entry
