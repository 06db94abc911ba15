/*
 * Turns the search keys of a dictionary into a Model and computes the values its key columns hold.
 * Bind registers the normalizers, then binds each entity: bindPart resolves a key part to a column
 * and a transformation, addDerived gathers the derived columns, and the finished part lists are
 * stored by key name. Afterwards CursorValues and Changes both go through Column::Value, so a
 * cursor's seek values and the stored column values come from the same computation. The binder is
 * gone after Bind; the transformations keep the normalizers they captured.
 */
#include "tessaly/store/keycodec/keycodec.h"

#include <utility>

#include "tessaly/base/hash.h"
#include "tessaly/base/json.h"
#include "tessaly/base/quote.h"
#include "tessaly/base/unicode.h"
#include "tessaly/base/utf8.h"

namespace tessaly::store::keycodec {

// Derived names carry the Unicode version in their identity: tables of
// another version must come with another suffix, or stored columns would
// silently hold keys that no longer match.
static_assert(UnicodeSuffix.substr(std::string_view("/unicode-").size()) == unicode::kVersion);

namespace {

using transformFn = std::function<Result<value::Value>(const value::Value&)>;

// Supplies ErrDefinition as the first format argument, so the first placeholder of a format
// belongs to it and callers pass arguments from the second on: "{}: unknown entity {}" takes just
// the entity.
template <class... Args>
std::unexpected<Error> definitionError(fmt::format_string<const ErrorKind&, Args...> format,
                                       Args&&... args) {
  return std::unexpected(Errorf(format, ErrDefinition, std::forward<Args>(args)...));
}

Result<value::Value> foldKey(const value::Value& v) {
  TY_ASSIGN_OR_RETURN(std::string text, v.Text());
  return value::NewText(Fold(text));
}

// Copies digits in the bytes they came in, without turning those of other scripts into ASCII:
// "(030) 12-4" gives "030124". A text without digits gives an empty text.
Result<value::Value> digitsKey(const value::Value& v) {
  TY_ASSIGN_OR_RETURN(std::string text, v.Text());
  std::string digits;
  for (std::string_view rest = text; !rest.empty();) {
    utf8::Decoded d = utf8::DecodeRune(rest);
    if (unicode::IsDecimalDigit(d.rune)) digits.append(rest.substr(0, d.width));
    rest.remove_prefix(d.width);
  }
  return value::NewText(digits);
}

// The "nocase" collation after the part's normalizer, if any. Only a
// non-null text can be folded.
transformFn foldAfter(transformFn normalizer) {
  return [normalizer = std::move(normalizer)](const value::Value& v) -> Result<value::Value> {
    value::Value intermediate = v;
    if (normalizer) {
      TY_ASSIGN_OR_RETURN(intermediate, normalizer(v));
    }
    // Column::Value sees the folded result alone, so a wrong kind or a null from the normalizer
    // has to be caught before folding.
    if (intermediate.Kind() != value::Text || intermediate.IsNull()) {
      return std::unexpected(Error(value::ErrKind));
    }
    return foldKey(intermediate);
  };
}

// A decimal at the column's scale, through its canonical text, so that
// extra zero digits go and non-zero digits beyond the scale fail; any other
// value as it is.
Result<value::Value> atScale(const value::Value& v, std::int64_t scale) {
  if (v.Kind() != value::Decimal) return v;
  // Must come before the cast to int below: a scale of 4294967298 would be cut to 2 and pass for a
  // valid one.
  if (scale < 0 || scale > value::MaxScale) {
    return std::unexpected(Errorf("{}: {}", value::ErrScale, scale));
  }
  return value::ParseDecimal(v.String(), static_cast<int>(scale));
}

// The persisted name of a derived column: the digest of its identity as a
// compact JSON array of nine members. Stores keep columns under these names,
// so neither the members nor their order may ever change.
std::string derivedName(const Column& column, std::string_view table,
                        std::string_view source_column) {
  // The sort direction is no part of the identity, so an ascending and a descending part over the
  // same transformation share one column.
  json::Writer identity;
  identity.BeginArray()
      .String(column.version)
      .String(column.entity)
      .String(table)
      .String(column.field)
      .String(source_column)
      .String(column.type.String())
      .Int(column.scale)
      .String(column.normalize)
      .String(column.collation)
      .EndArray();
  std::vector<std::uint8_t> digest = Sha256(identity.text());
  // Half of the 32 digest bytes are kept, so a name is the 6 characters of the prefix and 32
  // hexadecimal digits, 38 in all.
  return std::string(DerivedPrefix) + HexEncode(std::span(digest).first(16));
}

// Table and source column need no comparison: both columns belong to the derived set of one
// entity, where the field name settles them.
bool sameIdentity(const Column& a, const Column& b) {
  return a.entity == b.entity && a.field == b.field && a.type == b.type && a.scale == b.scale &&
         a.normalize == b.normalize && a.collation == b.collation && a.version == b.version;
}

using fieldIndex = std::map<std::string_view, const dict::Field*>;
// Derived columns of one entity by name.
using derivedSet = std::map<std::string, Column, std::less<>>;

// The field named `name` when it has a column of its own; else null.
const dict::Field* storedField(const fieldIndex& fields, std::string_view name) {
  auto it = fields.find(name);
  if (it == fields.end()) return nullptr;
  const dict::Field* field = it->second;
  return field->Stored() && !field->column.empty() ? field : nullptr;
}

}  // namespace

// Builds one Model; private to Bind, a friend of Column and Model.
class binder {
 public:
  static Result<Model> Bind(const dict::Dictionary& dictionary,
                            std::span<const std::shared_ptr<const Normalizer>> normalizers) {
    binder b;
    for (const std::shared_ptr<const Normalizer>& normalizer : normalizers) {
      TY_TRY(b.registerNormalizer(normalizer));
    }
    for (const dict::Entity& entity : dictionary.entities) TY_TRY(b.bindEntity(entity));
    return std::move(b.model_);
  }

 private:
  Status registerNormalizer(const std::shared_ptr<const Normalizer>& normalizer) {
    if (!normalizer) return definitionError("{}: nil normalizer");
    std::string name = normalizer->Name();
    // The name goes into the JSON identity that derivedName hashes. bindPart tests for "fold" and
    // "digits" before it searches registered_, so a registered normalizer of either name could
    // never be reached.
    if (name.empty() || !utf8::Valid(name) || name.find('\0') != std::string::npos ||
        name == NormalizeFold || name == NormalizeDigits || registered_.contains(name)) {
      return definitionError("{}: duplicate, reserved or invalid normalizer {}", Quote(name));
    }
    registered_.emplace(std::move(name), normalizer);
    return {};
  }

  Status bindEntity(const dict::Entity& entity) {
    if (model_.orders_.contains(entity.name)) {
      return definitionError("{}: duplicate entity {}", entity.name);
    }
    fieldIndex fields;
    for (const dict::Field& field : entity.fields) fields[field.name] = &field;
    // Creates the entry even for an entity without keys, since Order and Changes tell a known
    // entity by its presence in orders_.
    auto& keys = model_.orders_[entity.name];
    derivedSet derived;
    for (const dict::SearchKey& key : entity.search_keys) {
      TY_TRY(bindKey(entity, fields, key, keys, derived));
    }
    // The record order is bound like a search key, so its parts may add derived columns, and a
    // declared key of the same name makes it a duplicate.
    if (std::optional<dict::SearchKey> record_order = entity.EntryOrder()) {
      TY_TRY(bindKey(entity, fields, *record_order, keys, derived));
    }
    if (!derived.empty()) {
      std::vector<Column>& columns = model_.columns_[entity.name];
      for (auto& [name, column] : derived) columns.push_back(std::move(column));
    }
    return {};
  }

  Status bindKey(const dict::Entity& entity, const fieldIndex& fields, const dict::SearchKey& key,
                 std::map<std::string, std::vector<Part>, std::less<>>& keys,
                 derivedSet& derived) const {
    if (keys.contains(key.name)) {
      return definitionError("{}: duplicate key {}.{}", entity.name, key.name);
    }
    std::vector<Part> parts;
    for (const dict::KeyPart& declared : key.parts) {
      const dict::Field* field = storedField(fields, declared.field);
      if (field == nullptr) {
        return definitionError("{}: {}.{} source {} is not stored", entity.name, key.name,
                               declared.field);
      }
      TY_ASSIGN_OR_RETURN(Part part, bindPart(entity, *field, declared));
      if (part.derived) TY_TRY(addDerived(entity, part, derived));
      parts.push_back(std::move(part));
    }
    // The cursor fields beyond the declared parts are the tie-breakers that
    // the parts do not already give raw.
    std::vector<std::string> cursor = key.CursorFields();
    // Starts after the declared parts, which CursorFields is expected to list first. For a key on
    // NAME with "nocase" and the tie-breaker ID, the cursor fields are NAME and ID, so the loop
    // starts at 1 and adds ID as a plain part.
    for (std::size_t i = key.parts.size(); i < cursor.size(); ++i) {
      const dict::Field* field = storedField(fields, cursor[i]);
      if (field == nullptr) {
        return definitionError("{}: invalid tie breaker {}.{}", entity.name, cursor[i]);
      }
      TY_ASSIGN_OR_RETURN(Part part, bindPart(entity, *field, dict::KeyPart{.field = cursor[i]}));
      parts.push_back(std::move(part));
    }
    keys.emplace(key.name, std::move(parts));
    return {};
  }

  // The order of steps matters: derivedName hashes the members set before it, version included, so
  // the name comes last.
  Result<Part> bindPart(const dict::Entity& entity, const dict::Field& field,
                        const dict::KeyPart& declared) const {
    Part part;
    part.entity = entity.name;
    part.field = field.name;
    part.name = field.column;
    part.type = field.type;
    part.scale = field.scale;
    part.normalize = declared.normalize;
    // Written out as "binary" so that a part with an empty collation and one that names it get the
    // same derived column.
    part.collation = declared.collation.empty() ? std::string(CollationBinary) : declared.collation;
    part.descending = declared.descending;
    if (!part.type.Valid()) {
      return definitionError("{}: invalid source kind for {}.{}", entity.name, field.name);
    }
    const bool nocase = part.collation == CollationNocase;
    if (!nocase && part.collation != CollationBinary) {
      return definitionError("{}: unknown collation {}", Quote(part.collation));
    }

    transformFn normalizer;
    bool uses_unicode = nocase;
    if (part.normalize == NormalizeFold) {
      normalizer = foldKey;
      uses_unicode = true;
    } else if (part.normalize == NormalizeDigits) {
      normalizer = digitsKey;
      uses_unicode = true;
    } else if (!part.normalize.empty()) {
      auto registered = registered_.find(part.normalize);
      if (registered == registered_.end()) {
        return definitionError("{}: unregistered normalizer {}", Quote(part.normalize));
      }
      // Captures the shared pointer, so the normalizer lives as long as a column that uses it.
      normalizer = [n = registered->second](const value::Value& v) { return n->Key(v); };
    }
    if (uses_unicode && part.type != value::Text) {
      return definitionError("{}: text normalization on {}.{}", entity.name, field.name);
    }
    part.version = std::string(Version);
    if (uses_unicode) part.version += UnicodeSuffix;
    // Stays empty for a plain binary part, which Column::Value takes as the sign to return the
    // value untransformed.
    part.apply_ = nocase ? foldAfter(std::move(normalizer)) : std::move(normalizer);

    part.derived = !part.normalize.empty() || nocase;
    if (part.derived) part.name = derivedName(part, entity.table, field.column);
    return part;
  }

  // Adds a derived column to the entity's set: one name is one column, so
  // the same name with another identity, or a name that a field's column
  // already has in any letter case, is refused.
  static Status addDerived(const dict::Entity& entity, const Column& column, derivedSet& derived) {
    for (const dict::Field& field : entity.fields) {
      if (unicode::EqualFold(column.name, field.column)) {
        return definitionError("{}: key column {} collides with stored field {}", column.name,
                               field.name);
      }
    }
    // Two keys that sort NAME with "nocase" arrive here with the same name and identity; the
    // second finds the column present and adds nothing.
    auto [it, added] = derived.try_emplace(column.name, column);
    if (!added && !sameIdentity(it->second, column)) {
      return definitionError("{}: materialized key column identity collision");
    }
    return {};
  }

  std::map<std::string, std::shared_ptr<const Normalizer>, std::less<>> registered_;
  Model model_;
};

Result<Model> Bind(const dict::Dictionary& dictionary,
                   std::span<const std::shared_ptr<const Normalizer>> normalizers) {
  return binder::Bind(dictionary, normalizers);
}

Result<value::Value> Column::Value(const value::Value& v) const {
  // Tested before the null check, so a null of another kind is an error too.
  if (v.Kind() != type) {
    return std::unexpected(
        Errorf("{}: {}.{} expects {}", value::ErrKind, entity, field, type.String()));
  }
  if (v.IsNull()) return value::Null(type);
  TY_ASSIGN_OR_RETURN(value::Value key, atScale(v, scale));
  if (!apply_) return key;
  Result<value::Value> transformed = apply_(key);
  if (!transformed) {
    return std::unexpected(Errorf("keycodec {}.{}: {}", entity, field, transformed.error()));
  }
  if (transformed->Kind() != type || transformed->IsNull()) {
    return std::unexpected(Errorf("{}: normalizer for {}.{} changed kind or NULL status",
                                  value::ErrKind, entity, field));
  }
  // A normalizer may return a decimal at another scale. For a column of scale 2, 1.5 becomes 1.50,
  // whereas 1.255 fails because of its third decimal digit.
  return atScale(*transformed, scale);
}

std::vector<Column> Model::Columns(std::string_view entity) const {
  auto it = columns_.find(entity);
  return it == columns_.end() ? std::vector<Column>() : it->second;
}

Result<std::vector<Part>> Model::Order(std::string_view entity, std::string_view key) const {
  auto keys = orders_.find(entity);
  if (keys == orders_.end()) return definitionError("{}: unknown entity {}", entity);
  auto parts = keys->second.find(key);
  if (parts == keys->second.end()) return definitionError("{}: unknown key {}.{}", entity, key);
  return parts->second;
}

Result<std::vector<value::Value>> Model::CursorValues(std::string_view entity, std::string_view key,
                                                      std::span<const value::Value> raw) const {
  TY_ASSIGN_OR_RETURN(std::vector<Part> parts, Order(entity, key));
  if (raw.size() != parts.size()) {
    return definitionError("{}: cursor needs {} raw values", parts.size());
  }
  std::vector<value::Value> values;
  values.reserve(parts.size());
  // Values and parts are paired by position; the kind check in Column::Value notices swapped
  // values just where their kinds differ.
  for (std::size_t i = 0; i < parts.size(); ++i) {
    TY_ASSIGN_OR_RETURN(value::Value v, parts[i].Value(raw[i]));
    values.push_back(std::move(v));
  }
  return values;
}

Result<std::map<std::string, value::Value>> Model::Changes(
    std::string_view entity, const std::map<std::string, value::Value>& fields) const {
  // Looks in orders_ because columns_ has no entry for a known entity without derived columns;
  // that case gives an empty result below, not an error.
  if (!orders_.contains(entity)) return definitionError("{}: unknown entity {}", entity);
  std::map<std::string, value::Value> changes;
  auto columns = columns_.find(entity);
  if (columns == columns_.end()) return changes;
  for (const Column& column : columns->second) {
    auto source = fields.find(column.field);
    // A field missing from the input leaves its derived columns out of the result, so a partial
    // update doesn't touch them, whereas a field that is present and null gives a null key value.
    if (source == fields.end()) continue;
    TY_ASSIGN_OR_RETURN(value::Value v, column.Value(source->second));
    changes.emplace(column.name, std::move(v));
  }
  return changes;
}

std::string Fold(std::string_view text) {
  std::string folded;
  // Enough for the whole result: the smallest code point of an orbit never takes more UTF-8 bytes
  // than the one it replaces, and the Kelvin sign shrinks from three bytes to one.
  folded.reserve(text.size());
  for (std::string_view rest = text; !rest.empty();) {
    utf8::Decoded d = utf8::DecodeRune(rest);
    // Width 1 marks a byte that isn't valid UTF-8, which is copied unchanged. A U+FFFD that is
    // really in the text gives the same rune with width 3 and goes through the fold.
    if (d.rune == utf8::kRuneError && d.width == 1) {
      folded += rest.front();
    } else {
      utf8::AppendRune(folded, unicode::FoldSmallest(d.rune));
    }
    rest.remove_prefix(d.width);
  }
  return folded;
}

}  // namespace tessaly::store::keycodec
