#include "tessaly/record/draft.h"

#include <utility>

namespace tessaly::record {

Draft CloneDraft(const Draft& draft) {
  // Every member is a value type, so the copy is already deep; what is left
  // is the shape every clone has.
  Draft copy = draft;
  if (!copy.Values) copy.Values.emplace();
  if (!copy.Lines) copy.Lines.emplace();
  if (!copy.Related) copy.Related.emplace();
  std::erase_if(*copy.Related, [](const auto& entry) { return !entry.second.has_value(); });
  return copy;
}

std::optional<Draft> CloneDraft(const std::optional<Draft>& draft) {
  if (!draft) return std::nullopt;
  return CloneDraft(*draft);
}

Draft NewTemporaryDraft(std::string name, std::string owner, ValueMap values) {
  Draft draft;
  draft.temporary_ = true;
  draft.Entity = std::move(name);
  draft.Owner = std::move(owner);
  draft.Values = std::move(values);
  return CloneDraft(draft);
}

void SetWorking(Draft& draft, std::string name, value::Value v) {
  if (!draft.Working) draft.Working.emplace();
  draft.Working->insert_or_assign(std::move(name), std::move(v));
}

bool IsTemporary(const Draft& draft) { return draft.temporary_; }

bool IsTemporary(const std::optional<Draft>& draft) { return draft && IsTemporary(*draft); }

}  // namespace tessaly::record
