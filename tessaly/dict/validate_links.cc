// Validation of what ties entities together and to the user interface:
// relations and their virtual fields, forms with their regions and line
// tables, the files menu with its Notes tables, lookup lists, dialogs and
// scroll windows.
#include <algorithm>

#include "tessaly/base/quote.h"
#include "tessaly/dict/picture.h"
#include "tessaly/dict/validator.h"
#include "tessaly/value/value.h"

namespace tessaly::dict {
namespace dict_internal {
namespace {

// The name the dictionary reserves for the Notes form of a files-menu entry.
constexpr std::string_view kNotesForm = "$tessaly.notes";
// Inclusive upper bound on the slots of one scroll-window column. The message in
// checkScrollWindows spells out 1..1000, so change both together.
constexpr std::size_t kMaxSlots = 1000;

}  // namespace

// Checks the relations in declared order and enters each in relations_ by name. The map keeps
// pointers into dictionary_.relations, so that container must not change while the validator is at
// work. The duplicate test reads the map before the entry is written; the other way round, every
// relation would look declared twice. On a duplicate name the later relation replaces the earlier
// one in the map, though both are checked.
void validator::checkRelations() {
  for (const Relation& relation : dictionary_.relations) {
    unique("relation", relation.name, relations_.contains(relation.name));
    relations_[relation.name] = &relation;
    checkRelation(relation);
  }
}

// Reports first what can be judged without the entities, then returns if either end is unknown,
// because key and virtual field names can only be resolved against both. A relation with an
// unknown end still gets its pairing and missing problems this way.
void validator::checkRelation(const Relation& relation) {
  const std::string context = "relation " + relation.name;
  const Entity* source = entity(relation.from);
  const Entity* target = entity(relation.to);
  if (source == nullptr) add("{}: from entity {} is unknown", context, Quote(relation.from));
  if (target == nullptr) add("{}: to entity {} is unknown", context, Quote(relation.to));
  // Two empty lists have equal sizes, so emptiness is tested on its own.
  if (relation.from_keys.empty() || relation.from_keys.size() != relation.to_keys.size()) {
    add("{}: from_keys and to_keys must pair up ({} and {})", context, relation.from_keys.size(),
        relation.to_keys.size());
  }
  if (relation.missing != "blank" && relation.missing != "error") {
    add("{}: missing {} is not blank or error", context, Quote(relation.missing));
  }
  if (source == nullptr || target == nullptr) return;

  // Lists of unequal length are still compared over their common part: with 1 from key and 2 to
  // keys, pair 0 is checked and the extra key is not. Without the minimum the loop would read past
  // the shorter list.
  const std::size_t pairs = std::min(relation.from_keys.size(), relation.to_keys.size());
  for (std::size_t i = 0; i < pairs; ++i) {
    const std::string& from_key = relation.from_keys[i];
    const std::string& to_key = relation.to_keys[i];
    const Field* from_field = fieldNamed(*source, from_key);
    // The to key is looked up only when the from key was found, so one pair gives at most one
    // problem.
    const Field* to_field = from_field ? fieldNamed(*target, to_key) : nullptr;
    if (from_field == nullptr) {
      add("{}: from key {} is not a field of {}", context, Quote(from_key), source->name);
    } else if (to_field == nullptr) {
      add("{}: to key {} is not a field of {}", context, Quote(to_key), target->name);
    } else if (from_field->type != to_field->type) {
      add("{}: {}.{} is {} but {}.{} is {}", context, source->name, from_key,
          from_field->type.String(), target->name, to_key, to_field->type.String());
    }
  }
  for (const VirtualField& field : relation.virtual_fields) {
    if (field.name.empty() || fieldNamed(*target, field.field) == nullptr) {
      add("{}: virtual field {} names unknown field {} of {}", context, Quote(field.name),
          Quote(field.field), target->name);
    }
    // A many relation can lead to several records, which leaves no single one to write the value
    // to.
    if (field.writable && relation.many) {
      add("{}: virtual field {} cannot be writable through a many relation", context,
          Quote(field.name));
    }
  }
}

// Collects the virtual field names that one-to-one relations give their source entity. They are
// kept per source entity in virtual_fields_, so two relations from the same entity clash when they
// use one name. Many relations are skipped and leave nothing in that set.
void validator::checkOneToOneVirtualFields() {
  for (const Relation& relation : dictionary_.relations) {
    if (relation.many) continue;
    const Entity* source = entity(relation.from);
    auto& recorded = virtual_fields_[relation.from];
    for (const VirtualField& field : relation.virtual_fields) {
      if (source != nullptr && fieldNamed(*source, field.name) != nullptr) {
        add("relation {}: virtual field {} has the name of a field of {}", relation.name,
            Quote(field.name), relation.from);
      }
      unique("entity " + relation.from + " virtual field", field.name,
             recorded.contains(field.name));
      recorded.insert(field.name);
    }
  }
}

void validator::checkForms(const Entity& entity) {
  std::set<std::string_view> names;
  for (const Form& form : entity.forms) {
    const std::string context = fmt::format("form {}.{}", entity.name, form.name);
    unique("entity " + entity.name + " form", form.name, !names.insert(form.name).second);
    if (form.title.empty() || form.screens.empty()) {
      add("{}: needs a title and at least one screen", context);
    }
    // Starts anew for each form and lasts over its screens: a field may stand on two forms, but
    // only once on each.
    std::set<std::string> placed;
    for (std::size_t s = 0; s < form.screens.size(); ++s) {
      const Screen& screen = form.screens[s];
      if (screen.title.empty() || screen.regions.empty()) {
        add("{}: screen {} needs a title and at least one region", context, s + 1);
      }
      for (const Region& region : screen.regions) checkRegion(context, entity, region, placed);
    }
  }
}

void validator::checkRegion(const std::string& context, const Entity& entity, const Region& region,
                            std::set<std::string>& placed) {
  const std::string title = Quote(region.title);
  // Both sides are equal in exactly the two bad cases: no rows and no lines gives true == true,
  // rows and lines together gives false == false.
  if (region.rows.empty() == !region.lines.has_value()) {
    add("{}: region {} needs rows or lines, not both", context, title);
  }
  for (const std::vector<std::string>& row : region.rows) {
    if (row.empty()) add("{}: region {} has an empty row", context, title);
    for (const std::string& name : row) {
      if (!fieldOrVirtual(entity, name)) {
        add("{}: region {} names unknown field {}", context, title, Quote(name));
      }
      if (!placed.insert(name).second) add("{}: field {} is placed twice", context, Quote(name));
    }
  }
  if (region.lines) checkLines(context, entity, *region.lines);
}

// Checks the presentation first, then needs the relation and its child entity to resolve column
// and caption names, so it returns early when either can't be had. An empty presentation is
// accepted, but captions need "tabs" spelled out.
void validator::checkLines(const std::string& context, const Entity& entity, const Lines& lines) {
  if (!lines.presentation.empty() && lines.presentation != "table" &&
      lines.presentation != "tabs") {
    add("{}: unknown lines presentation {}", context, Quote(lines.presentation));
  }
  if (!lines.captions.empty() && lines.presentation != "tabs") {
    add("{}: line captions require tabs presentation", context);
  }
  const Relation* through = relation(lines.relation);
  if (through == nullptr) {
    add("{}: lines through unknown relation {}", context, Quote(lines.relation));
    return;
  }
  if (through->from != entity.name || !through->many) {
    add("{}: lines relation {} is not a many relation from {}", context, Quote(lines.relation),
        entity.name);
    return;
  }
  // The parameter entity hides the member function of that name, hence this->. An unknown child is
  // already a problem of the relation itself, so it is not reported again.
  const Entity* child = this->entity(through->to);
  if (child == nullptr) return;
  if (lines.columns.empty()) add("{}: lines {} have no columns", context, Quote(lines.relation));
  for (const std::vector<std::string>& group : lines.captions) {
    if (group.empty()) add("{}: empty line caption", context);
    // Duplicates count within one caption group only; the same field may appear in two groups.
    std::set<std::string_view> seen;
    for (const std::string& name : group) {
      if (!fieldOrVirtual(*child, name)) {
        add("{}: line caption {} is not a field of {}", context, Quote(name), child->name);
      }
      if (!seen.insert(name).second) {
        add("{}: repeated line caption field {}", context, Quote(name));
      }
    }
  }
  for (const std::string& column : lines.columns) {
    if (!fieldOrVirtual(*child, column)) {
      add("{}: line column {} is not a field of {}", context, Quote(column), child->name);
    }
  }
}

void validator::checkFilesMenu() {
  std::set<std::string_view> entries;
  for (const File& file : dictionary_.files) {
    const std::string name = Quote(file.entity);
    if (const Entity* opened = entity(file.entity)) {
      // The conditions form one chain, so an entry gets only the first that applies: a hidden
      // entity without record_order is reported here as not exposed, and its record_order goes
      // unmentioned.
      if (opened->exposure == "none") {
        add("files menu: entity {} is not exposed", name);
      } else if (opened->record_order.empty()) {
        add("files menu: entity {} needs record_order for entry-order navigation", name);
      } else if (opened->forms.empty() || opened->search_keys.empty()) {
        add("files menu: entity {} needs a form and a search key", name);
      }
    } else {
      add("files menu: unknown entity {}", name);
    }
    if (file.title.empty()) add("files menu: entity {} has no title", name);
    if (!file.notes_save.empty() && !file.notes) {
      add("files menu {}: Notes save requires Notes", file.entity);
    }
    if (!file.notes_text.empty() && !file.notes) {
      add("files menu {}: Notes text requires Notes", file.entity);
    }
    if (file.notes) checkNotes(file);
    unique("files menu entry", file.entity, !entries.insert(file.entity).second);
  }
}

// Requires file.notes to be set, which checkFilesMenu tests before the call.
void validator::checkNotes(const File& file) {
  const Lines& notes = *file.notes;
  const std::string& owner = file.entity;
  if ((!notes.presentation.empty() && notes.presentation != "table") || !notes.captions.empty()) {
    add("files menu {}: Notes uses a table presentation", owner);
  }
  // A relation whose child entity is unknown passes both branches below in silence, since
  // checkRelation reports it.
  const Relation* through = relation(notes.relation);
  if (through == nullptr || through->from != owner || !through->many) {
    add("files menu {}: Notes requires a declared many relation", owner);
  } else if (const Entity* child = entity(through->to)) {
    if (child->exposure == "none") add("files menu {}: Notes child is not exposed", owner);
    if (notes.columns.empty()) add("files menu {}: Notes needs columns", owner);
    if (!file.notes_text.empty()) {
      const Field* text = fieldNamed(*child, file.notes_text);
      // The text field has to be listed among the columns as well as exist with kind Text, so a
      // Notes table with no columns fails here too.
      if (!contains(notes.columns, file.notes_text) || text == nullptr ||
          text->type != value::Text) {
        add("files menu {}: Notes text must name a displayed text column", owner);
      }
    }
    std::set<std::string_view> seen;
    for (const std::string& column : notes.columns) {
      if (fieldNamed(*child, column) == nullptr || !seen.insert(column).second) {
        add("files menu {}: invalid or duplicate Notes column {}", owner, Quote(column));
      }
    }
  }
  if (const Entity* opened = entity(owner)) {
    for (const Form& form : opened->forms) {
      if (form.name == kNotesForm) add("files menu {}: reserved Notes form name", owner);
    }
  }
}

// Checks the where values, then each column against the search key that orders it, then the
// returned field. The owner matters only for its type, which the returned field must share.
void validator::checkLookup(const std::string& context, const Field& owner, const Lookup& lookup) {
  const Entity* listed = entity(lookup.entity);
  if (listed == nullptr) {
    add("{}: unknown entity {}", context, Quote(lookup.entity));
    return;
  }
  if (lookup.columns.empty() || lookup.columns.size() > 2 ||
      (lookup.distinct && lookup.columns.size() != 1)) {
    add("{}: needs one or two columns (one when distinct)", context);
  }
  // Set when a where name is not a field of the listed entity. No sound key could then start with
  // the where fields, so the key message is held back. A known field with an invalid value does
  // not set it.
  bool where_broken = false;
  for (const auto& [name, text] : lookup.where) {
    if (const Field* field = fieldNamed(*listed, name)) {
      if (!value::Parse(field->type, text)) {
        add("{}: where {} = {} is not a valid {}", context, name, Quote(text),
            field->type.String());
      }
    } else {
      add("{}: where field {} is not a field of {}", context, Quote(name), listed->name);
      where_broken = true;
    }
  }
  for (const LookupColumn& column : lookup.columns) {
    if (Status picture = CheckPicture(column.picture); !picture) {
      add("{}: column {}: {}", context, Quote(column.field), picture.error().message());
    }
    if (fieldNamed(*listed, column.field) == nullptr) {
      add("{}: column {} is not a field of {}", context, Quote(column.field), listed->name);
      continue;
    }
    const SearchKey* key = searchKeyNamed(*listed, column.key);
    if (key == nullptr) {
      add("{}: column {} orders by unknown search key {}", context, Quote(column.field),
          Quote(column.key));
      continue;
    }
    const std::size_t n = lookup.where.size();
    // The n where fields must come first, in any order, and the column's field next and ascending.
    // With a where on STATUS and the column CUSTNO, n is 1: parts[0] must be STATUS and parts[1]
    // CUSTNO. The size test comes first to keep parts[n] in range, and the loop below runs only if
    // it held.
    bool fits =
        key->parts.size() > n && key->parts[n].field == column.field && !key->parts[n].descending;
    for (std::size_t i = 0; fits && i < n; ++i) {
      fits = lookup.where.contains(key->parts[i].field);
    }
    if (!fits && !where_broken) {
      add("{}: key {} must start with the where fields, then {}", context, Quote(column.key),
          Quote(column.field));
    }
  }
  const Field* returned = fieldNamed(*listed, lookup.returns);
  if (returned == nullptr) {
    add("{}: returns unknown field {}", context, Quote(lookup.returns));
  } else if (returned->type != owner.type) {
    add("{}: returns {}.{} ({}) into a {} field", context, listed->name, lookup.returns,
        returned->type.String(), owner.type.String());
  } else if (lookup.distinct &&
             (lookup.columns.size() != 1 || lookup.columns.front().field != lookup.returns)) {
    add("{}: a distinct lookup returns its column", context);
  }
}

void validator::checkDialogs() {
  std::set<std::string_view> names;
  for (const Dialog& dialog : dictionary_.dialogs) {
    unique("dialog", dialog.name, !names.insert(dialog.name).second);
    checkDialog(dialog);
  }
}

// Checks one dialog without walking a dictionary, and can only be called on an expiring validator
// because it moves problems_ out. The entities are registered first so that lookups can find them
// by name. The duplicate flag is false as there is no other dialog to compare with; unique still
// reports an empty name.
std::vector<Error> validator::RunDialog(const std::vector<Entity>& entities,
                                        const Dialog& dialog) && {
  for (const Entity& e : entities) entities_[e.name] = &e;
  unique("dialog", dialog.name, false);
  checkDialog(dialog);
  return std::move(problems_);
}

void validator::checkDialog(const Dialog& dialog) {
  const std::string context = "dialog " + dialog.name;
  std::set<std::string_view> names;
  for (const Field& field : dialog.fields) {
    unique(context + " field", field.name, !names.insert(field.name).second);
    // A copy is marked entry-only, so checkField sees a dialog field as one that is not stored
    // while the dialog stays as declared.
    Field entry_only = field;
    entry_only.entry_only = true;
    checkField(context + "." + field.name, entry_only);
    if (!field.policy.read.empty() || !field.policy.write.empty()) {
      add("{}.{}: field-specific role policies are not connected yet", context, field.name);
    }
    if (!field.stamp.empty()) add("{}.{} cannot declare storage stamps", context, field.name);
    if (field.lookup) {
      checkLookup(fmt::format("{}.{}: lookup", context, field.name), field, *field.lookup);
    }
  }
  for (const Group& group : dialog.groups) {
    for (const std::string& name : group.fields) {
      if (!names.contains(name)) {
        add("{}: group {} names unknown field {}", context, Quote(group.title), Quote(name));
      }
    }
  }
}

// Checks the scroll windows of a form in turn, then compares all offsets with all slots. The sets
// windows, offsets and slots span the whole form, so two windows can't share a name, an offset or
// a slot; sources and window_screen start anew for each window.
void validator::checkScrollWindows(const Entity& entity, const Form& form) {
  // The screen of every placed name; a name placed twice keeps the last.
  std::map<std::string_view, std::size_t> screen_of;
  for (std::size_t s = 0; s < form.screens.size(); ++s) {
    for (const Region& region : form.screens[s].regions) {
      for (const auto& row : region.rows) {
        for (const std::string& name : row) screen_of[name] = s;
      }
    }
  }
  std::set<std::string_view> windows;
  std::set<std::string_view> offsets;
  std::set<std::string_view> slots;
  for (const ScrollWindow& window : form.scroll_windows) {
    const std::string context =
        fmt::format("{}.{} scroll window {}", entity.name, form.name, window.name);
    unique(context, window.name, !windows.insert(window.name).second);

    const Field* offset = fieldNamed(entity, window.offset);
    if (offset == nullptr || !offset->entry_only || offset->type != value::Integer ||
        !offset->computed.empty() || offset->required || offsets.contains(window.offset)) {
      add("{}: offset must be its own ordinary EntryOnly integer", context);
    }
    offsets.insert(window.offset);

    // Matches on name, source and many at once, so a relation that exists but starts elsewhere or
    // is one-to-one counts as missing.
    auto through = std::ranges::find_if(dictionary_.relations, [&](const Relation& r) {
      return r.name == window.relation && r.from == entity.name && r.many;
    });
    if (through == dictionary_.relations.end()) {
      add("{}: needs a declared owned many relation", context);
      continue;
    }
    const Entity* child = this->entity(through->to);
    if (child == nullptr) continue;
    if (window.columns.empty()) {
      add("{}: needs window columns", context);
      continue;
    }
    const std::size_t visible = window.columns.front().fields.size();
    if (visible < 1 || visible > kMaxSlots) add("{}: visible slots must be 1..1000", context);

    std::set<std::string_view> sources;
    std::optional<std::size_t> window_screen;
    for (const WindowColumn& column : window.columns) {
      const Field* source = fieldNamed(*child, column.source);
      if (source == nullptr || !source->Stored() || !sources.insert(column.source).second) {
        add("{}: unknown, nonstored or duplicate source {}", context, column.source);
      }
      if (column.fields.size() != visible) {
        add("{}: all columns need the same visible slots", context);
      }
      for (const std::string& name : column.fields) {
        const Field* slot = fieldNamed(entity, name);
        auto placed = screen_of.find(name);
        if (slot == nullptr || !slot->entry_only || !slot->computed.empty() ||
            placed == screen_of.end() || name == window.offset || !slots.insert(name).second) {
          add("{}: GET {} must be a unique placed ordinary EntryOnly field", context, name);
        }
        // The insert in the condition above is skipped when an earlier test fails, so the name is
        // recorded here in any case. The window's own offset used as a slot is such a name, and
        // the final loop then finds it.
        slots.insert(name);
        if (source != nullptr && slot != nullptr &&
            (source->type != slot->type || source->scale != slot->scale)) {
          add("{}: GET {} must match source type and scale", context, name);
        }
        // An unplaced slot counts as screen 0. If the window's first slot sits on the second
        // screen (index 1), an unplaced one is thus also reported for the one-screen rule.
        const std::size_t screen = placed == screen_of.end() ? 0 : placed->second;
        if (!window_screen) {
          window_screen = screen;
        } else if (*window_screen != screen) {
          add("{}: one window must occupy one screen", context);
        }
      }
    }
  }
  // Waits until all windows are done, because a slot of one window may be the offset of another,
  // declared before or after it.
  for (std::string_view offset : offsets) {
    if (slots.contains(offset)) {
      add("{}.{}: a scroll offset cannot also be a projected GET", entity.name, form.name);
    }
  }
}

}  // namespace dict_internal
}  // namespace tessaly::dict
