/*
 * Decides whether a question can be shown and prepares a dialog that is asked again. Validate
 * returns at the first broken rule, so the order of its checks decides which message comes back.
 * Reask changes only a copy, so the reference it is called on stays as it was.
 */
#include "tessaly/work/decision.h"

#include <algorithm>
#include <set>

namespace tessaly::work {
namespace {

Status refuse(std::string_view text) { return std::unexpected(Error::New(std::string(text))); }

bool declaresButton(const std::vector<Button>& buttons, std::string_view id) {
  return std::ranges::any_of(buttons, [&](const Button& b) { return b.ID == id; });
}

}  // namespace

DialogRef DialogRef::Reask(const record::ValueMap& previous) const {
  record::ValueMap initial;
  if (!GetList) {
    initial = previous;
  } else {
    for (const GET& get : *GetList) {
      auto it = previous.find(get.Name);
      if (it != previous.end()) initial.insert_or_assign(it->first, it->second);
    }
  }
  // Must follow the copying above, since the later write wins: previous A=5 and an own A=1 give
  // A=1.
  if (Initial) {
    for (const auto& [name, v] : *Initial) initial.insert_or_assign(name, v);
  }
  DialogRef again = *this;
  again.Initial = std::move(initial);
  return again;
}

Status Decision::Validate() const {
  if (ID.empty()) return refuse("decision: ID is required");
  // Equal sides mean both or neither were given: a dialog plus one button compares true with true,
  // nothing at all false with false.
  if (Dialog.has_value() == !Buttons.empty()) {
    return refuse("decision: exactly one of buttons or dialog is required");
  }
  if (Dialog) {
    if (Dialog->Name.empty() || !Default.empty() || !Cancel.empty()) {
      return refuse("decision: invalid dialog reference");
    }
    return {};
  }
  std::set<std::string_view> seen;
  for (const Button& b : Buttons) {
    if (b.ID.empty() || !seen.insert(b.ID).second) {
      return refuse("decision: button IDs must be non-empty and unique");
    }
  }
  if ((!Default.empty() && !declaresButton(Buttons, Default)) ||
      (!Cancel.empty() && !declaresButton(Buttons, Cancel))) {
    return refuse("decision: default or cancel button is not declared");
  }
  return {};
}

std::string DecisionRequired::Error() const { return "decision required: " + Decision.ID; }

}  // namespace tessaly::work
