// Project: a layout cut down to what one user may see.
#include <algorithm>
#include <nlohmann/json.hpp>

#include "tessaly/layout/layout.h"

namespace tessaly::layout {
namespace {

class pruner {
 public:
  pruner(const dict::Dictionary& dictionary, const Visibility& visible,
         std::optional<std::string_view> form_name)
      : dictionary_(dictionary), visible_(visible), form_name_(form_name) {}

  // Drops the controls of `list`, at any depth, that show what the user may
  // not see of `entity`, keeping the order of the rest.
  void Controls(std::vector<Control>& list, std::string_view entity) const {
    std::vector<Control> kept;
    for (Control& c : list) {
      if (!shown(c, entity)) continue;
      Controls(c.controls, entity);
      for (Tab& page : c.pages) Controls(page.controls, entity);
      kept.push_back(std::move(c));
    }
    list = std::move(kept);
  }

  // Prunes the narrow-screen sections of a screen whose controls are pruned.
  void Mobile(Canvas& canvas, std::string_view owner) const {
    std::vector<MobileSection> kept;
    for (MobileSection& section : canvas.mobile) {
      if (!section.window.empty()) {
        if (hasScrollbar(canvas.controls, section.window)) kept.push_back(std::move(section));
        continue;
      }
      for (auto* names : {&section.fields, &section.summary, &section.compact}) {
        std::erase_if(*names, [&](const std::string& f) { return !visible(owner, f); });
      }
      if (!section.fields.empty()) kept.push_back(std::move(section));
    }
    canvas.mobile = std::move(kept);
  }

  // The one-to-many relation `name` from `from` when its lines may be shown
  // to the user; null otherwise.
  const dict::Relation* VisibleLines(std::string_view name, std::string_view from) const {
    const dict::Relation* relation = lines(name, from);
    if (relation == nullptr || !visible_.contains(relation->to)) return nullptr;
    return relation;
  }

 private:
  bool visible(std::string_view entity, std::string_view field) const {
    auto fields = visible_.find(entity);
    if (fields == visible_.end()) return false;
    auto shown = fields->second.find(field);
    return shown != fields->second.end() && shown->second;
  }

  const dict::Relation* lines(std::string_view name, std::string_view from) const {
    for (const dict::Relation& relation : dictionary_.relations) {
      if (relation.name == name && relation.from == from && relation.many) return &relation;
    }
    return nullptr;
  }

  bool shown(const Control& c, std::string_view entity) const {
    if (c.kind == "scrollbar" && !windowReadable(c.window, entity)) return false;
    for (const std::string* field : {&c.field, &c.for_field, &c.target}) {
      if (!field->empty() && !visible(entity, *field)) return false;
    }
    return c.kind != "collection" || VisibleLines(c.relation, entity) != nullptr;
  }

  // True when a scroll window of that name, among the declared forms of
  // `entity` considered, shows nothing the user may not read.
  bool windowReadable(std::string_view name, std::string_view entity) const {
    auto declarer = std::ranges::find(dictionary_.entities, entity, &dict::Entity::name);
    if (declarer == dictionary_.entities.end()) return false;
    for (const dict::Form& form : declarer->forms) {
      if (form_name_ && form.name != *form_name_) continue;
      for (const dict::ScrollWindow& window : form.scroll_windows) {
        if (window.name == name && readable(window, entity)) return true;
      }
    }
    return false;
  }

  bool readable(const dict::ScrollWindow& window, std::string_view entity) const {
    const dict::Relation* relation = lines(window.relation, entity);
    if (relation == nullptr || !visible(entity, window.offset)) return false;
    return std::ranges::all_of(window.columns, [&](const dict::WindowColumn& column) {
      return visible(relation->to, column.source) &&
             std::ranges::all_of(column.fields,
                                 [&](const std::string& f) { return visible(entity, f); });
    });
  }

  // Only scrollbars placed directly on the canvas count.
  static bool hasScrollbar(const std::vector<Control>& controls, std::string_view window) {
    return std::ranges::any_of(
        controls, [&](const Control& c) { return c.kind == "scrollbar" && c.window == window; });
  }

  const dict::Dictionary& dictionary_;
  const Visibility& visible_;
  std::optional<std::string_view> form_name_;
};

}  // namespace

Result<std::optional<Form>> Project(const dict::Dictionary& dictionary, std::string_view owner,
                                    const std::optional<Form>& layout, const Visibility& visible,
                                    std::optional<std::string_view> form_name) {
  if (!layout) return std::nullopt;
  TY_ASSIGN_OR_RETURN(nlohmann::json tree, Map(*layout));
  TY_ASSIGN_OR_RETURN(std::optional<Form> copy, Parse(tree));
  if (!copy) return std::nullopt;

  // Hidden fields act as fields the owner's set lacks, in a map of our own.
  Visibility without_hidden;
  const Visibility* in_use = &visible;
  if (!copy->hidden_fields.empty()) {
    without_hidden = visible;
    auto& fields = without_hidden[std::string(owner)];
    for (const std::string& hidden : copy->hidden_fields) fields.erase(hidden);
    copy->hidden_fields.clear();
    in_use = &without_hidden;
  }

  pruner prune(dictionary, *in_use, form_name);
  for (Canvas& screen : copy->screens) {
    prune.Controls(screen.controls, owner);
    prune.Mobile(screen, owner);
  }
  for (auto card = copy->cards.begin(); card != copy->cards.end();) {
    const dict::Relation* relation = prune.VisibleLines(card->first, owner);
    if (relation == nullptr) {
      card = copy->cards.erase(card);
      continue;
    }
    prune.Controls(card->second.controls, relation->to);
    ++card;
  }
  return copy;
}

}  // namespace tessaly::layout
