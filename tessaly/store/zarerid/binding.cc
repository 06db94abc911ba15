/*
 * Turns a dictionary entity and the driver's settings for its table into a binding: the file
 * paths, the stored columns, the index tags and the order that serves each search key.
 * Driver::bindTable fills in the base and hands it to a binder, whose steps complete it in place.
 * Their sequence is fixed, because the link names decide how fields are bound, and the keys are
 * checked against the bound fields and the tags already taken. An order with an empty tag name
 * uses no index tag. The first step that fails ends the binding with its error.
 */
#include "tessaly/store/zarerid/binding.h"

#include <filesystem>
#include <set>
#include <system_error>

#include "tessaly/base/quote.h"
#include "tessaly/store/store.h"
#include "tessaly/store/zarerid/errors.h"
#include "tessaly/store/zarerid/files.h"
#include "tessaly/value/kind.h"
#include "xbase/names.h"

namespace tessaly::store::zarerid {
namespace {

// A DBF column descriptor has 11 bytes for the name, one of them for the closing zero. The same
// limit is applied here to tables, tags and variables.
constexpr std::size_t kMaxIdentifier = 10;
// The native order that every binding has without a tag. The settings may not declare it again.
constexpr std::string_view kByRecno = "by_recno";

// Empty text counts as blank too, as the search then finds nothing either.
bool isBlank(std::string_view text) {
  return text.find_first_not_of(" \t\n\v\f\r") == std::string_view::npos;
}

// The names that the chains reserve in one entity.
struct linkNames {
  std::set<std::string> keys;    // search keys walked by a chain
  std::set<std::string> fields;  // owner, position and shared parent-key fields
};

// The steps of bindTable, each on the binding being built.
class binder {
 public:
  // Keeps references only, so the binding and the table settings must outlive the binder.
  binder(binding& out, const Table& table) : out_(out), table_(table) {}

  Status collectLinks(std::span<const linkSpec> links);
  Status bindFields();
  Status checkExpressions();
  Status bindNative();
  Status bindKeys();
  Status checkPaths();

 private:
  // Relies on bindTable having refused an entity that has no key field.
  const std::string& keyField() const { return out_.entity.key.front(); }
  // Called when a tag is added. A binding without tags keeps an empty path, and checkPaths then
  // asks for no index file.
  void useCdx() { out_.cdx = dbfBase() + ".CDX"; }
  // Cuts the four characters of ".DBF" that bindTable appends, so "/w/ORDERS.DBF" gives
  // "/w/ORDERS" and the index path "/w/ORDERS.CDX".
  std::string dbfBase() const { return out_.dbf.substr(0, out_.dbf.size() - 4); }
  // Stores `index` under its tag, which must not hold another definition.
  Status addTag(const std::string& tag, const Index& index);
  Status bindKey(const dict::SearchKey& key);
  Status bindIndexedKey(const dict::SearchKey& key, Index index);
  Status bindSynthesizedKey(const dict::SearchKey& key);

  binding& out_;
  const Table& table_;
  linkNames links_;
};

// Gathers the names the chains take in this entity, as child and as parent. Two chains of one
// child may not share a search key, an owner or a position field, and a chain needs different
// fields for owner and position.
Status binder::collectLinks(std::span<const linkSpec> links) {
  for (const linkSpec& link : links) {
    if (link.child != out_.entity.name) continue;
    if (links_.keys.contains(link.Key) || links_.fields.contains(link.owner) ||
        links_.fields.contains(link.Position) || link.owner == link.Position) {
      return std::unexpected(Errorf("{}: chain of relation {} reuses key {} or field {} or {}",
                                    ErrSchema, link.Relation, link.Key, link.owner, link.Position));
    }
    links_.keys.insert(link.Key);
    links_.fields.insert(link.owner);
    links_.fields.insert(link.Position);
  }
  // A second pass, so that a shared parent key is not held against the chain fields whatever the
  // order of the links. Several chains may name the same parent key.
  for (const linkSpec& link : links) {
    if (link.shared && link.parent == out_.entity.name) links_.fields.insert(link.parentKey);
  }
  return {};
}

// Sorts each stored field into one of four cases: link field, computed field, key or plain column.
// All of them enter the field map, but only computed fields and plain columns are also listed as
// columns and projected.
Status binder::bindFields() {
  for (const dict::Field& field : out_.entity.fields) {
    if (!field.Stored()) continue;
    if (field.name.empty() || out_.fields.contains(field.name)) {
      return std::unexpected(
          Errorf("{}: empty or repeated field name {}", ErrSchema, Quote(field.name)));
    }
    bool key = field.name == keyField();
    if (links_.fields.contains(field.name)) {
      if (field.type != value::Integer || key) {
        return std::unexpected(
            Errorf("{}: link field {} must be a non-key integer", ErrSchema, field.name));
      }
      out_.fields.emplace(field.name, field);
      continue;
    }
    // Comes before the check of the column name, because a computed field takes its value from the
    // expression and not from a column of the table.
    if (auto expression = out_.expressions.find(field.name); expression != out_.expressions.end()) {
      bool kind_ok = field.type == value::Text || field.type == value::Integer;
      if (isBlank(expression->second) || key || !kind_ok) {
        return std::unexpected(
            Errorf("{}: computed field {} needs an expression and a "
                   "non-key text or integer field",
                   ErrSchema, field.name));
      }
      TY_ASSIGN_OR_RETURN(column col, bindColumn(field));
      col.Expression = expression->second;
      col.Width = field.width;
      out_.columns.push_back(std::move(col));
      out_.projected.push_back(field);
      out_.fields.emplace(field.name, field);
      continue;
    }
    if (!isIdentifier(field.column)) {
      return std::unexpected(Errorf("{}: field {} has column {}, not an xBase name", ErrSchema,
                                    field.name, Quote(field.column)));
    }
    out_.fields.emplace(field.name, field);
    // The key is the record number itself, so it gets no column. It must be declared on RECNO, in
    // any letter case, or be the entity's record order.
    if (key) {
      bool recno =
          xbase::EqualIgnoringCase(field.column, "RECNO") || field.name == out_.entity.record_order;
      if (field.type != value::Integer || !recno) {
        return std::unexpected(
            Errorf("{}: key field {} must be an integer on RECNO or the "
                   "record order",
                   ErrSchema, field.name));
      }
      continue;
    }
    TY_ASSIGN_OR_RETURN(column col, bindColumn(field));
    out_.columns.push_back(std::move(col));
    out_.projected.push_back(field);
  }
  return {};
}

// Runs after bindFields, which passes over an expression whose name is a link field or no stored
// field at all. Without this check such a setting would be dropped silently.
Status binder::checkExpressions() {
  for (const auto& [name, expression] : out_.expressions) {
    if (!out_.fields.contains(name) || links_.fields.contains(name)) {
      return std::unexpected(
          Errorf("{}: expression for {}, which is no bound column", ErrSchema, name));
    }
  }
  return {};
}

// The same definition may come again, so several orders can share one tag. A different one under
// the same name is refused, and the first stays in place.
Status binder::addTag(const std::string& tag, const Index& index) {
  auto [it, added] = out_.tags.emplace(tag, index);
  if (!added && !(it->second == index)) {
    return std::unexpected(Errorf("{}: two definitions of tag {}", ErrSchema, tag));
  }
  useCdx();
  return {};
}

Status binder::bindNative() {
  for (const auto& [order, declared] : table_.Native) {
    Index index = declared;
    // Put in upper case before it is compared or stored, so tags declared as "code" and "CODE"
    // count as one.
    index.Tag = xbase::AsciiUpper(index.Tag);
    if (order.empty() || order == kByRecno || !isIdentifier(index.Tag) ||
        isBlank(index.Expression) || !index.Normalizer.empty()) {
      return std::unexpected(
          Errorf("{}: native order {} on tag {}", ErrSchema, Quote(order), Quote(index.Tag)));
    }
    TY_TRY(addTag(index.Tag, index));
    out_.native[order] = index.Tag;
  }
  return {};
}

// The key field is missing from the map when the dictionary declares it as not stored, or not at
// all. The search keys are then bound in the order of the dictionary.
Status binder::bindKeys() {
  if (!out_.fields.contains(keyField())) {
    return std::unexpected(Errorf("{}: key field {} is not stored", ErrSchema, keyField()));
  }
  for (const dict::SearchKey& key : out_.entity.search_keys) TY_TRY(bindKey(key));
  return {};
}

// Tries the cases from the most special to the most general: a key walked by a chain, the record
// number itself, a declared tag, and last a tag made from the columns. The first two need no tag.
Status binder::bindKey(const dict::SearchKey& key) {
  if (key.name.empty() || key.parts.empty() || out_.orders.contains(key.name)) {
    return std::unexpected(Errorf("{}: search key {} is unnamed, repeated or has no parts",
                                  ErrSchema, Quote(key.name)));
  }
  if (links_.keys.contains(key.name)) {
    out_.orders[key.name] = "";
    return {};
  }
  const dict::KeyPart& first = key.parts.front();
  // A single ascending part on the key field, without normalizer or collation, is the order of the
  // record numbers, which the table has without an index.
  if (key.parts.size() == 1 && first.field == keyField() && first.normalize.empty() &&
      first.collation.empty() && !first.descending) {
    out_.orders[key.name] = "";
    return {};
  }
  if (auto index = table_.Indexes.find(key.name); index != table_.Indexes.end()) {
    return bindIndexedKey(key, index->second);
  }
  return bindSynthesizedKey(key);
}

// Checks that a declared tag can serve the key. Ties must be broken by the entity's key alone, or
// by a field computed as RECNO() followed by that key.
Status binder::bindIndexedKey(const dict::SearchKey& key, Index index) {
  bool tie_ok = key.tie_breaker == out_.entity.key || out_.recnoTie(key.tie_breaker);
  if (!isIdentifier(index.Tag) || isBlank(index.Expression) || !tie_ok) {
    return std::unexpected(
        Errorf("{}: search key {} on tag {}", ErrSchema, key.name, Quote(index.Tag)));
  }
  for (const dict::KeyPart& part : key.parts) {
    // A part without a normalizer accepts any tag, but a part that names one needs the tag to have
    // the same.
    bool normalizer_ok = part.normalize.empty() || part.normalize == index.Normalizer;
    bool collation_ok = part.collation.empty() || part.collation == "binary";
    if (!out_.fields.contains(part.field) || !normalizer_ok || !collation_ok) {
      return std::unexpected(Errorf("{}: search key {} part {} cannot be served by tag {}",
                                    ErrUnsupported, key.name, part.field, index.Tag));
    }
  }
  index.Tag = xbase::AsciiUpper(index.Tag);
  TY_TRY(addTag(index.Tag, index));
  out_.orders[key.name] = index.Tag;
  return {};
}

// A key without a declared tag gets one of its own name over the columns of
// its parts. It must not take the place of a tag that an earlier key or a
// native order already reads under that name.
Status binder::bindSynthesizedKey(const dict::SearchKey& key) {
  if (!isIdentifier(key.name) || key.tie_breaker != out_.entity.key) {
    return std::unexpected(
        Errorf("{}: search key {} needs a declared tag", ErrUnsupported, key.name));
  }
  // Joins the columns in the order of the parts: columns "name" and "city" give "NAME+CITY".
  std::string expression;
  for (const dict::KeyPart& part : key.parts) {
    auto field = out_.fields.find(part.field);
    bool plain = part.normalize.empty() && part.collation.empty() && !part.descending;
    // In an xBase expression "+" joins texts but adds numbers, so 1 and 4 would give the same key
    // as 2 and 3. Several parts must therefore all be text, while a single part may have another
    // type.
    bool text_ok =
        key.parts.size() == 1 || (field != out_.fields.end() && field->second.type == value::Text);
    if (field == out_.fields.end() || !plain || part.field == keyField() || !text_ok) {
      return std::unexpected(Errorf("{}: search key {} part {} needs a declared tag",
                                    ErrUnsupported, key.name, part.field));
    }
    if (!expression.empty()) expression += '+';
    expression += xbase::AsciiUpper(field->second.column);
  }
  TY_TRY(addTag(key.name, Index{.Tag = key.name, .Expression = expression}));
  out_.orders[key.name] = key.name;
  return {};
}

// Runs last, when it is known whether a tag needs the index file. A missing index is accepted only
// with temporary orders, and its path is then cleared while the tags stay bound; other errors
// count in both cases.
Status binder::checkPaths() {
  TY_TRY(checkRegularFile(out_.dbf));
  if (out_.cdx.empty()) return {};
  Result<std::string> cdx = checkRegularFile(out_.cdx);
  if (!cdx && cdx.error().Is(ErrNotExist) && out_.temporary) {
    out_.cdx.clear();
    return {};
  }
  if (!cdx) return std::unexpected(cdx.error());
  return {};
}

}  // namespace

bool isIdentifier(std::string_view text) {
  return !text.empty() && text.size() <= kMaxIdentifier && xbase::IsName(text);
}

// True for a tie breaker of exactly two fields, the first computed as RECNO() in any letter case
// and the second the entity's key.
bool binding::recnoTie(std::span<const std::string> tie_breaker) const {
  if (tie_breaker.size() != 2 || tie_breaker[1] != entity.key.front()) return false;
  auto expression = expressions.find(tie_breaker[0]);
  return expression != expressions.end() && xbase::EqualIgnoringCase(expression->second, "RECNO()");
}

bool Driver::SupportsStatement(const store::Statement& statement) const {
  return statement.Writes ? Statements.Writes.contains(statement.Name)
                          : Statements.reads(statement.Name);
}

// Leaves this driver as it is. The normalizers take effect in the bindings the copy makes, since
// bindTable passes them to the key codec.
std::unique_ptr<store::Driver> Driver::WithKeyNormalizers(
    std::vector<std::shared_ptr<const keycodec::Normalizer>> normalizers) const {
  auto copy = std::make_unique<Driver>(*this);
  copy->normalizers_ = std::move(normalizers);
  return copy;
}

Result<binding> Driver::bindTable(const std::string& folder, const dict::Entity& entity,
                                  std::span<const linkSpec> links) const {
  // Static, so that the reference below stays valid for an entity without settings. Its empty file
  // name makes the entity's own table name apply.
  static const Table kNoTable;
  auto declared = Tables.find(entity.name);
  const Table& table = declared == Tables.end() ? kNoTable : declared->second;
  const std::string& file = table.File.empty() ? entity.table : table.File;
  // The single key field is checked here, before any binder step reads the front of the key list.
  if (!isIdentifier(file) || entity.name.empty() || entity.key.size() != 1) {
    return std::unexpected(Errorf("{}: table {} of entity {} with {} key fields", ErrSchema,
                                  Quote(file), Quote(entity.name), entity.key.size()));
  }
  std::error_code failed;
  // A relative folder is resolved against the current directory now, so a later change of
  // directory does not move the binding. The error code overload reports a failure without
  // throwing.
  std::filesystem::path path =
      std::filesystem::absolute(std::filesystem::path(folder) / file, failed);
  if (failed) {
    return std::unexpected(Error::New(fmt::format("abs {}: {}", folder, failed.message())));
  }

  // The key codec is bound from a dictionary, so the entity is wrapped in one of its own.
  dict::Dictionary one;
  one.entities.push_back(entity);
  TY_ASSIGN_OR_RETURN(keycodec::Model codec, keycodec::Bind(one, normalizers_));
  binding out(std::move(codec));
  out.entity = entity;
  out.dbf = path.lexically_normal().string() + ".DBF";
  out.temporary = TemporaryOrders;
  out.native[std::string(kByRecno)] = "";
  out.expressions = table.Expressions;
  // The empty name stands for the entry order. No search key can collide with it, as bindKey
  // refuses an empty name.
  if (entity.EntryOrder()) out.orders[""] = "";
  for (const auto& [name, texts] : Variables) {
    if (!isIdentifier(name)) {
      return std::unexpected(
          Errorf("{}: variable {} is not an xBase name", ErrSchema, Quote(name)));
    }
    out.variables[name] = texts;
  }

  binder steps(out, table);
  TY_TRY(steps.collectLinks(links));
  TY_TRY(steps.bindFields());
  TY_TRY(steps.checkExpressions());
  TY_TRY(steps.bindNative());
  TY_TRY(steps.bindKeys());
  TY_TRY(steps.checkPaths());
  return out;
}

}  // namespace tessaly::store::zarerid
