// Validation of a dictionary: the order of all checks, and the checks of
// the dictionary as a whole, of entities with their fields and search keys,
// of the record order, of virtual keys and of search GETs.
#include <algorithm>
#include <ranges>

#include "tessaly/base/quote.h"
#include "tessaly/base/unicode.h"
#include "tessaly/base/utf8.h"
#include "tessaly/dict/picture.h"
#include "tessaly/dict/validator.h"
#include "tessaly/value/value.h"

namespace tessaly::dict {
namespace dict_internal {
namespace {

// The message in checkChoices spells out 4096 itself, so the two must change together.
constexpr int kMaxItems = 4096;

bool isBlank(std::string_view text) { return unicode::TrimSpace(text).empty(); }

// Kinds outside these four cannot take the blank policy "empty"; checkField demands "null" for
// them.
bool hasEmptyValue(value::Kind kind) {
  return kind == value::Text || kind == value::Integer || kind == value::Decimal ||
         kind == value::Bool;
}

// The same set of names: equal length, no repeats, each of one in the other.
bool sameFields(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  if (a.size() != b.size()) return false;
  const std::set<std::string_view> set_a(a.begin(), a.end());
  const std::set<std::string_view> set_b(b.begin(), b.end());
  // A repeated name makes the set smaller than its vector, so (a, a) does not match (a, b)
  // although both have two names. The order of the names does not matter: (a, b) matches (b, a).
  return set_a.size() == a.size() && set_b.size() == b.size() && set_a == set_b;
}

// Keeps the field names alone and drops collation and normalization, so a caller that needs the
// plain stored values must test the parts for that first, as checkVirtualKeys does with Raw.
std::vector<std::string> partFields(const SearchKey& key) {
  std::vector<std::string> fields;
  for (const KeyPart& part : key.parts) fields.push_back(part.field);
  return fields;
}

}  // namespace

bool contains(const std::vector<std::string>& names, std::string_view name) {
  return std::ranges::find(names, name) != names.end();
}

// Searches from the back, so of two fields with the same name the later one is found, just as a
// later entity replaces an earlier one in entities_. The pointer refers into entity.fields and
// holds only while that vector is unchanged; an unknown name gives null.
const Field* fieldNamed(const Entity& entity, std::string_view name) {
  auto it = std::ranges::find(std::ranges::rbegin(entity.fields), std::ranges::rend(entity.fields),
                              name, &Field::name);
  return it == std::ranges::rend(entity.fields) ? nullptr : &*it;
}

// Follows the same rule as fieldNamed: the last declaration wins, null means unknown, and the
// pointer refers into entity.search_keys.
const SearchKey* searchKeyNamed(const Entity& entity, std::string_view name) {
  auto it = std::ranges::find(std::ranges::rbegin(entity.search_keys),
                              std::ranges::rend(entity.search_keys), name, &SearchKey::name);
  return it == std::ranges::rend(entity.search_keys) ? nullptr : &*it;
}

// The caller works out seen before the call, usually by inserting the name into a set. An empty
// name is reported as missing and not as a duplicate, so two nameless items give the same message
// twice.
void validator::unique(std::string_view what, std::string_view name, bool seen) {
  if (name.empty()) {
    add("{} without a name", what);
  } else if (seen) {
    add("{} {} declared twice", what, Quote(name));
  }
}

// Looks in the index that checkEntities fills, so checks that resolve entity names must run after
// it. Callers have to handle null, since a relation or lookup may name an entity that is not
// declared.
const Entity* validator::entity(std::string_view name) const {
  auto it = entities_.find(name);
  return it == entities_.end() ? nullptr : it->second;
}

const Relation* validator::relation(std::string_view name) const {
  auto it = relations_.find(name);
  return it == relations_.end() ? nullptr : it->second;
}

// The entity's own fields are asked first; the projected names in virtual_fields_ are grouped by
// entity name, and an entity without a group simply has none.
bool validator::fieldOrVirtual(const Entity& entity, std::string_view name) const {
  if (fieldNamed(entity, name) != nullptr) return true;
  auto it = virtual_fields_.find(entity.name);
  return it != virtual_fields_.end() && it->second.contains(name);
}

// Runs the checks in a fixed order, each going on after a problem so that one run reports as much
// as it can. checkEntities comes first because it fills the index behind entity(). The call uses
// the validator up: problems_ is moved out at the end, which is why it is restricted to an rvalue.
std::vector<Error> validator::Run() && {
  if (dictionary_.format != FormatVersion) {
    add("dictionary format is {}, this Tessaly reads {}", dictionary_.format, FormatVersion);
  }
  if (dictionary_.app.empty()) add("dictionary has no app name");
  checkEntities();
  checkRelations();
  for (const Entity& entity : dictionary_.entities) {
    checkRecordOrder(entity);
    checkVirtualKeys(entity);
  }
  // Kept apart from the loop above, so the search GETs are checked after the record order and
  // virtual keys of all entities; joining the loops would change the order in which problems are
  // found.
  for (const Entity& entity : dictionary_.entities) checkSearchGets(entity);
  checkOneToOneVirtualFields();
  for (const Entity& entity : dictionary_.entities) checkForms(entity);
  checkFilesMenu();
  for (const Entity& entity : dictionary_.entities) {
    for (const Field& field : entity.fields) {
      if (field.lookup) {
        checkLookup(fmt::format("entity {}.{}: lookup", entity.name, field.name), field,
                    *field.lookup);
      }
    }
  }
  checkCalculated();
  checkDialogs();
  for (const Entity& entity : dictionary_.entities) {
    for (const Form& form : entity.forms) checkScrollWindows(entity, form);
  }
  return std::move(problems_);
}

void validator::checkEntities() {
  std::set<std::string_view> tables;
  for (const Entity& entity : dictionary_.entities) {
    unique("entity", entity.name, entities_.contains(entity.name));
    if (!tables.insert(entity.table).second) {
      add("table {} is used by two entities", Quote(entity.table));
    }
    // Must follow the duplicate test above, which asks this same map. For a repeated name the
    // later entity takes the place of the earlier one, yet both are still checked. The pointer
    // refers into the dictionary, which must stay unchanged during the run.
    entities_[entity.name] = &entity;
    checkEntity(entity);
  }
}

void validator::checkEntity(const Entity& entity) {
  const std::string context = "entity " + entity.name;
  if (entity.table.empty()) add("{} has no table", context);
  if (entity.exposure != "none" && entity.exposure != "read" && entity.exposure != "crud") {
    add("{}: exposure {} is not none, read or crud", context, Quote(entity.exposure));
  }
  if (entity.delete_mode != "none" && entity.delete_mode != "soft" &&
      entity.delete_mode != "hard") {
    add("{}: delete {} is not none, soft or hard", context, Quote(entity.delete_mode));
  }

  std::set<std::string_view> names;
  // Collects the columns of stored fields first and those of the system roles afterwards, so a
  // system column that a field already maps is caught by the failed insert further down.
  std::set<std::string_view> columns;
  for (const Field& field : entity.fields) {
    unique(context + " field", field.name, !names.insert(field.name).second);
    if (!field.Stored() && !field.column.empty()) {
      add("{}.{}: nonstored field cannot map a physical column", context, field.name);
    }
    // Stored fields need a column and nonstored ones must not have one. The column of a nonstored
    // field stays out of the set, so it causes one problem and not a clash with a stored field as
    // well.
    if (field.Stored()) {
      if (field.column.empty()) {
        add("{}.{} has no column", context, field.name);
      } else if (!columns.insert(field.column).second) {
        add("{}: column {} is mapped by two fields", context, Quote(field.column));
      }
    }
    checkField(context + "." + field.name, field);
  }

  const std::pair<std::string_view, const std::string&> system_columns[] = {
      {"version", entity.system.version},       {"deleted_at", entity.system.deleted_at},
      {"created_at", entity.system.created_at}, {"updated_at", entity.system.updated_at},
      {"updated_by", entity.system.updated_by},
  };
  for (const auto& [role, column] : system_columns) {
    // Unset roles must be skipped, or a second unset one would fail the insert as a duplicate of
    // the empty name.
    if (column.empty()) continue;
    if (!columns.insert(column).second) {
      add("{}: system column {} {} is also mapped as a field", context, role, Quote(column));
    }
  }

  if (entity.key.empty()) add("{} has no key", context);
  for (const std::string& name : entity.list) {
    if (fieldNamed(entity, name) == nullptr) {
      add("{}: list column {} is not a field", context, Quote(name));
    }
  }
  for (const std::string& name : entity.key) {
    if (fieldNamed(entity, name) == nullptr) {
      add("{}: key field {} is not a field", context, Quote(name));
    }
  }
  if (entity.exposure == "crud" && entity.system.version.empty()) {
    add("{} is editable (crud) but has no version column", context);
  }
  if (entity.delete_mode == "soft" && entity.system.deleted_at.empty()) {
    add("{} deletes softly but has no deleted_at column", context);
  }

  std::set<std::string_view> keys;
  for (const SearchKey& key : entity.search_keys) {
    unique(context + " search key", key.name, !keys.insert(key.name).second);
    checkSearchKey(entity, key);
  }
}

// The tests are independent of one another, so one field can yield several problems; context is
// the prefix that ties each message to its field.
void validator::checkField(const std::string& context, const Field& field) {
  std::set<std::string_view> undo_keys;
  for (const std::string& key : field.undo_keys) {
    if (key.empty() || !undo_keys.insert(key).second) {
      add("{}: undo keys must be nonempty and unique", context);
    }
  }
  const value::Kind kind = field.type;
  if (!kind.Valid()) add("{}: type {} is not a value kind", context, Quote(kind.String()));
  if (kind == value::Decimal) {
    if (field.scale < 0 || field.scale > value::MaxScale) {
      add("{}: scale {} is outside 0..{}", context, field.scale, value::MaxScale);
    }
  } else if (field.scale != 0) {
    add("{}: scale applies only to decimal fields", context);
  }
  // Zero skips this test. Otherwise the field must be decimal and input may not be coarser than
  // storage: with scale 2, an input scale of 1 is refused.
  if (field.input_scale != 0 && (kind != value::Decimal || field.input_scale < field.scale ||
                                 field.input_scale > value::MaxScale)) {
    add("{}: input scale must be decimal and between storage scale and {}", context,
        value::MaxScale);
  }
  if (field.width < 0) add("{}: width {} is negative", context, field.width);
  if (field.blank == "empty" && !hasEmptyValue(kind)) {
    add("{}: {} has no empty value; blank must be null", context, kind.String());
  }
  // Leaving blank unset is refused here too, since the empty text is neither word. A misspelt
  // policy gets this message alone, because the test above looks only for "empty".
  if (field.blank != "null" && field.blank != "empty") {
    add("{}: blank {} is not null or empty (declare what empty input stores)", context,
        Quote(field.blank));
  }
  if (!field.stamp.empty()) {
    if (field.stamp == "created_at" || field.stamp == "created_by") {
      // The enclosing test admits two stamp names, so whatever is not created_at here is
      // created_by and needs a text field.
      const value::Kind fits = field.stamp == "created_at" ? value::Timestamp : value::Text;
      if (kind != fits) {
        add("{}: stamp {} does not fit a {} field", context, field.stamp, kind.String());
      }
    } else {
      add("{}: stamp {} is not created_at or created_by", context, Quote(field.stamp));
    }
  }
  const std::pair<std::string_view, const std::vector<std::string>&> role_lists[] = {
      {"read", field.policy.read},
      {"write", field.policy.write},
  };
  for (const auto& [which, roles] : role_lists) {
    std::set<std::string_view> seen;
    for (const std::string& role : roles) {
      const std::string_view trimmed = unicode::TrimSpace(role);
      // A role is entered into seen only when it is non-empty and trimmed. With the roles "clerk"
      // and "clerk ", the second is refused for its blank, not as a duplicate.
      if (trimmed.empty() || trimmed != role || !seen.insert(role).second) {
        add("{}: {} policy role names must be non-empty, trimmed and unique", context, which);
      }
    }
  }
  if (field.policy.audit) add("{}: field audit persistence is not connected yet", context);
  if (field.policy.masked) add("{}: masked-field rendering is not connected yet", context);
  // Either sign of a choice list leads to the checks, so items on a field with another picture are
  // reported there instead of being ignored.
  if (ComboBox(field.picture) || !field.items.empty()) checkChoices(context, field);
  if (Status picture = CheckPicture(field.picture); !picture) {
    add("{}: {}", context, picture.error().message());
  }
}

void validator::checkChoices(const std::string& context, const Field& field) {
  const value::Kind kind = field.type;
  if (!ComboBox(field.picture)) add("{}: items require a COMBOBOX picture", context);
  if (kind != value::Text && kind != value::Integer) {
    add("{}: COMBOBOX requires text or integer values", context);
  }
  // An empty list is accepted for an entry-only field, while the upper limit holds for every field
  // that gets here.
  if ((field.items.empty() && !field.entry_only) || field.items.size() > kMaxItems) {
    add("{}: COMBOBOX needs 1..4096 items (virtual GETs may supply runtime Cargo)", context);
  }
  std::set<std::string_view> values;
  for (const Choice& item : field.items) {
    Result<value::Value> parsed = value::Parse(kind, item.value);
    // The text must come back unchanged from parsing and printing, so a value has one accepted
    // spelling. The failed parse has to be tested first, because the later terms read the parsed
    // value.
    if (!parsed || parsed->IsNull() || parsed->String() != item.value) {
      add("{}: noncanonical choice value {}", context, Quote(item.value));
    }
    // Comparing texts is enough to find equal values, because the round trip above already refuses
    // any second spelling of the same value.
    if (!values.insert(item.value).second) {
      add("{}: duplicate choice value {}", context, Quote(item.value));
    }
    if (item.value.empty() && field.blank == "null") {
      add("{}: empty choice value conflicts with null blank policy", context);
    }
    if (isBlank(item.label)) add("{}: choice label is empty", context);
    if (!value::NewText(item.label)) add("{}: invalid choice label", context);
    // Width counts code points, not bytes, so an accented letter stored as one two-byte code point
    // counts once. Zero means no limit, and the test for a positive width also keeps a negative
    // one from turning into a huge unsigned number in the cast.
    if (kind == value::Text && field.width > 0 &&
        utf8::RuneCount(item.value) > static_cast<std::size_t>(field.width)) {
      add("{}: choice value exceeds field width", context);
    }
  }
}

void validator::checkSearchKey(const Entity& entity, const SearchKey& key) {
  const std::string context = fmt::format("entity {} search key {}", entity.name, key.name);
  if (key.parts.empty()) add("{} has no parts", context);
  if (key.nulls != "first" && key.nulls != "last") {
    add("{}: nulls {} is not first or last", context, Quote(key.nulls));
  }
  for (const KeyPart& part : key.parts) {
    if (fieldNamed(entity, part.field) == nullptr) {
      add("{}: part {} is not a field", context, Quote(part.field));
    }
    if (!part.collation.empty() && part.collation != "binary" && part.collation != "nocase") {
      add("{}: part {} collation {} is not binary or nocase", context, part.field,
          Quote(part.collation));
    }
  }
  for (const std::string& name : key.tie_breaker) {
    if (fieldNamed(entity, name) == nullptr) {
      add("{}: tie breaker {} is not a field", context, Quote(name));
    }
  }
  // Every key field must be listed as a tie breaker, even one that is already a part. With the key
  // id and the part name, two records named Smith with ids 3 and 7 are then still told apart by
  // id.
  for (const std::string& name : entity.key) {
    if (!contains(key.tie_breaker, name)) {
      add("{}: tie breakers must include key field {} (the order must be total)", context,
          Quote(name));
    }
  }
}

void validator::checkRecordOrder(const Entity& entity) {
  if (entity.record_order.empty()) return;
  const Field* field = fieldNamed(entity, entity.record_order);
  // An unknown name, a wrong type and a nonstored field share one message; the null test must stay
  // first because the others read through the pointer.
  if (field == nullptr || field->type != value::Integer || !field->Stored()) {
    add("entity {}: record_order must name a stored integer append ordinal", entity.name);
  }
  // The ordinal must be unique by itself. Being the whole primary key proves that, and so does a
  // unique search key whose single part is this field without normalization. A unique key over
  // year and ordinal does not, since the ordinal could repeat from year to year.
  bool unique = entity.key.size() == 1 && entity.key.front() == entity.record_order;
  for (const SearchKey& key : entity.search_keys) {
    if (key.unique && key.parts.size() == 1 && key.parts.front().field == entity.record_order &&
        key.parts.front().normalize.empty()) {
      unique = true;
    }
  }
  // An empty key or one with unknown fields has already been reported by checkEntity, so the
  // complaint about uniqueness is held back until the key itself is sound.
  const bool key_sound =
      !entity.key.empty() && std::ranges::all_of(entity.key, [&](const std::string& name) {
        return fieldNamed(entity, name) != nullptr;
      });
  if (!unique && key_sound) {
    add("entity {}: record_order needs a declared unique key", entity.name);
  }
}

void validator::checkVirtualKeys(const Entity& entity) {
  std::set<std::string_view> names;
  // Search keys and virtual keys share one set of names, so a virtual key named like a search key
  // counts as declared twice.
  for (const SearchKey& key : entity.search_keys) names.insert(key.name);
  for (const VirtualKey& key : entity.virtual_keys) {
    const std::string context = fmt::format("entity {} virtual key {}", entity.name, key.name);
    unique("entity " + entity.name + " search/virtual key", key.name,
           !names.insert(key.name).second);
    if (isBlank(key.title)) add("{}: needs a title", context);
    const Relation* through = relation(key.relation);
    // The remaining checks need the child entity that the relation leads to, so a missing or unfit
    // relation ends the work on this key after one problem.
    if (through == nullptr || through->from != entity.name || !through->many) {
      add("{}: needs a many relation from {}", context, entity.name);
      continue;
    }
    const Entity* child = this->entity(through->to);
    if (child == nullptr) continue;
    if (entity.exposure == "none" || child->exposure == "none") {
      add("{}: both entities must be exposed", context);
    }
    if (searchKeyNamed(*child, key.key) == nullptr) {
      add("{}: unknown source key {}", context, Quote(key.key));
    }
    // The relation's fields on the parent side must single out one parent. A relation from id fits
    // the primary key id; one from city does not, unless city alone forms a unique search key.
    bool identifies = sameFields(through->from_keys, entity.key);
    for (const SearchKey& parent_key : entity.search_keys) {
      // Raw has to be tested on the parts themselves, because partFields passes on nothing but
      // their names.
      if (parent_key.unique && std::ranges::all_of(parent_key.parts, &KeyPart::Raw) &&
          sameFields(through->from_keys, partFields(parent_key))) {
        identifies = true;
      }
    }
    if (!identifies) {
      add("{}: parent relation fields must identify a primary or unique raw key", context);
    }
  }
}

void validator::checkSearchGets(const Entity& entity) {
  std::set<std::string_view> keys;
  for (const SearchGET& get : entity.get_keys) {
    const std::string context = fmt::format("entity {} get_keys {}", entity.name, get.key);
    if (get.key.empty() || !keys.insert(get.key).second) {
      add("{}: key must be non-empty and listed once", context);
    }
    if (!get.help_keys.empty()) {
      const std::set<std::string_view> distinct(get.help_keys.begin(), get.help_keys.end());
      // For the GET name, the columns name and city pass; city alone fails because the opening GET
      // is absent, and name given twice fails because it is not distinct.
      if (get.help_keys.size() > 2 || !contains(get.help_keys, get.key) ||
          distinct.size() != get.help_keys.size()) {
        add("{}: Help requires one or two distinct columns including the opening GET", context);
      }
      for (const std::string& help : get.help_keys) {
        const bool is_get =
            std::ranges::find(entity.get_keys, help, &SearchGET::key) != entity.get_keys.end();
        // A Help column has to be both listed in get_keys and declared as a search key. A virtual
        // key therefore fails even when it is listed, since searchKeyNamed looks only at
        // search_keys.
        if (!is_get || searchKeyNamed(entity, help) == nullptr) {
          add("{}: Help column {} must be an ordinary Search GET", context, Quote(help));
        }
      }
    }
    if (!dictionary_.SearchSourceField(entity.name, get.key)) {
      add("{}: unknown ordinary/virtual key", context);
    }
    if (Status picture = CheckPicture(get.picture); !picture) {
      add("{}: {}", context, picture.error().message());
    }
  }
}

}  // namespace dict_internal

// An empty result means that no problem was found. The validator is a temporary, as Run requires.
std::vector<Error> Dictionary::Validate() const { return dict_internal::validator(*this).Run(); }

std::vector<Error> ValidateDialog(const std::vector<Entity>& entities, const Dialog& dialog) {
  // The dialog is checked against the entities passed in, not against a dictionary; the empty one
  // serves to construct the validator.
  const Dictionary empty;
  return dict_internal::validator(empty).RunDialog(entities, dialog);
}

}  // namespace tessaly::dict
