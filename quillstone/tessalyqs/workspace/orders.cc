/*
 * Maps the index orders of the old tables to the search keys and index definitions of the new
 * store. zareridTable turns one table into an entity and its native indexes, naming each order by
 * a fixed list or by the first field its expression uses. zareridFormOrder later takes a search
 * key and either returns the native index of that name or forms an index expression for it.
 * Problems in the schema come back as ErrSchema errors, so a caller gets either a complete result
 * or none.
 */
#include "quillstone/tessalyqs/workspace/orders.h"

#include <re2/re2.h>

#include <algorithm>
#include <set>
#include <utility>

#include "quillstone/conversion/conversion.h"
#include "quillstone/tessalyqs/workspace/file_rights.h"
#include "tessaly/store/store.h"
#include "xbase/names.h"

namespace quillstone::tessalyqs {
namespace {

namespace dict = tessaly::dict;
namespace zarerid = tessaly::store::zarerid;
using tessaly::Errorf;
using tessaly::store::ErrSchema;

constexpr std::string_view kSeekPrefix = "qs_seek_";

// The orders of ORDERS; CONTRACT has the first 14 of them.
const std::vector<std::string>& jobOrders() {
  // The sequence matters: names are matched to a table's indexes by position.
  static const std::vector<std::string> names = {
      "by_WORK_ORDER", "by_L_NAME",     "by_BILL_TO", "by_WORK_DATE", "by_ORDER_DATE",
      "by_SOURCE",     "by_PHONE",      "by_ZIP",     "by_AGENT",     "by_COMPANY",
      "by_BILL_PHONE", "by_INVOICE_NO", "by_PO_NO",   "by_STREET",    "by_LAST_DATE",
      "by_INV_DATE",   "by_ROUTE",
  };
  return names;
}

// A quoted literal, or a name.
const RE2& sourceToken() {
  // Literals are matched whole, so a word inside quotes is not mistaken for a field name.
  static const RE2 pattern("('[^']*'|[A-Z_][A-Z_0-9]*)");
  return pattern;
}

bool seekColumn(std::string_view field) { return field.starts_with(kSeekPrefix); }

std::string joined(const std::vector<std::string>& terms) {
  std::string out;
  for (const std::string& term : terms) {
    if (!out.empty()) out += '+';
    out += term;
  }
  return out;
}

}  // namespace

// A table listed here must have as many indexes as names. CONTRACT takes by_WORK_ORDER to
// by_STREET; a table not listed gets names built from its fields.
const std::map<std::string, std::vector<std::string>, std::less<>>& logicalOrders() {
  static const std::map<std::string, std::vector<std::string>, std::less<>> names = {
      {"CUSTOMER", {"by_phone", "by_name", "by_last", "by_zip", "by_street"}},
      {"ORDERS", jobOrders()},
      {"CONTRACT", {jobOrders().begin(), jobOrders().begin() + 14}},
      {"REGISTER", {"transaction_date", "phone", "receipt_number", "entry_date", "customer_name"}},
      {"ZIP", {"by_zip", "by_city"}},
  };
  return names;
}

// Gives the table's fields in order of first appearance, each once. With fields L_NAME and ZIP,
// "upper(l_name)+ZIP+L_NAME" yields L_NAME, ZIP: UPPER is a token too, but no field.
std::vector<std::string> sourceFields(const schema::Table& table, std::string_view expression) {
  const std::string upper = xbase::AsciiUpper(expression);
  // A view into `upper`, which must outlive the loop.
  re2::StringPiece rest(upper);
  std::string token;
  std::vector<std::string> fields;
  while (RE2::FindAndConsume(&rest, sourceToken(), &token)) {
    if (table.Field(token) != nullptr && std::ranges::find(fields, token) == fields.end()) {
      fields.push_back(token);
    }
  }
  return fields;
}

tessaly::Result<mappedTable> zareridTable(const schema::Table& legacy) {
  mappedTable out;
  out.entity = conversion::compositionStorageEntity(legacy, legacy.Name);
  // The PASSWORD field of SYSTEM is removed from the entity, which is given read exposure next.
  if (legacy.Name == "SYSTEM")
    std::erase_if(out.entity.fields, [](const dict::Field& f) { return f.name == "PASSWORD"; });
  out.entity.exposure = "read";
  out.entity.delete_mode = "none";
  out.entity.system = {};
  out.table.File = legacy.Name;

  auto logical = logicalOrders().find(legacy.Name);
  const bool named = logical != logicalOrders().end();
  // Names go by position, so with a differing count some index would get a wrong name or none.
  if (named && logical->second.size() != legacy.Indexes.size()) {
    return std::unexpected(Errorf("{}: {} order count", ErrSchema, legacy.Name));
  }
  for (std::size_t i = 0; i < legacy.Indexes.size(); ++i) {
    const schema::Index& tag = legacy.Indexes[i];
    std::vector<std::string> fields = sourceFields(legacy, tag.Expression);
    if (fields.empty()) {
      return std::unexpected(Errorf("{}: {} expression has no source fields", ErrSchema, tag.Tag));
    }
    // Taken before the fields are moved into the key below.
    std::string name = named ? logical->second[i] : "by_" + fields.front();
    // Two unnamed expressions that both start with ZIP would both become by_ZIP; the second is
    // refused, not allowed to overwrite the first.
    if (out.table.Indexes.contains(name)) {
      return std::unexpected(Errorf("{}: duplicate order {}.{}", ErrSchema, legacy.Name, name));
    }
    out.table.Indexes[name] = zarerid::Index{
        .Tag = tag.Tag, .Expression = tag.Expression, .Filter = tag.Filter, .Unique = tag.Unique};
    dict::SearchKey key{.name = name, .nulls = "first", .tie_breaker = {"id"}};
    for (std::string& field : fields) key.parts.push_back({.field = std::move(field)});
    out.entity.search_keys.push_back(std::move(key));
  }
  // Record number order is added as a search key only; it has no entry in out.table.Indexes.
  out.entity.search_keys.push_back(
      {.name = "by_recno", .parts = {{.field = "id"}}, .nulls = "first", .tie_breaker = {"id"}});
  return out;
}

// Builds two parallel lists from the key's parts: `terms` for the index expression and `prefixes`
// for the seek prefix. A normalized name, a seek column or a key without a native index makes the
// order a formed one.
tessaly::Result<zarerid::Index> zareridFormOrder(const zarerid::Table& table,
                                                 const dict::SearchKey& key, std::size_t ordinal) {
  auto native = table.Native.find(key.name);
  bool formed = native == table.Native.end();
  std::string normalizer;
  std::vector<std::string> terms;
  std::vector<std::string> prefixes;
  for (const dict::KeyPart& part : key.parts) {
    const std::string& field = part.field;
    if (part.normalize == kSearchUpperName) {
      terms.push_back("QSUpper(" + field + ")");
      prefixes.push_back(field);
      normalizer = part.normalize;
      formed = true;
    } else if (!part.normalize.empty()) {
      // Only the upper-case name normalizer has an expression here; another one is an error.
      return std::unexpected(tessaly::Error(ErrSchema));
    } else if (seekColumn(field)) {
      auto expression = table.Expressions.find(field);
      // A seek column is no plain field: its expression must be registered with the table.
      if (expression == table.Expressions.end()) return std::unexpected(tessaly::Error(ErrSchema));
      terms.push_back(expression->second);
      prefixes.push_back(field);
      formed = true;
    } else if (field == "WORK_DATE" || field == "SCHD_DATE") {
      // A descending date is served by its inverted number; the seek
      // prefix then bounds the plain field.
      terms.push_back(part.descending ? "STR(DESCEND(" + field + "))" : "DTOS(" + field + ")");
      // Ascending, the prefix is the DTOS term itself, as for the index; descending, it is the
      // bare field name.
      prefixes.push_back(part.descending ? field : terms.back());
    } else {
      terms.push_back(field);
      prefixes.push_back(field);
    }
  }
  // `formed` starts true when the name was not found, so here `native` points at an entry.
  if (!formed) return native->second;
  // Forming is limited to keys with a normalized part, keys that start with a seek column, and the
  // two register keys named here. A plain key without a native index ends in this error.
  if (normalizer.empty() && !seekColumn(key.parts.empty() ? "" : key.parts.front().field) &&
      key.name != "register_WORK_ORDER" && key.name != "register_BILL_TO") {
    return std::unexpected(Errorf("{}: no matching native order", ErrSchema));
  }
  // Ordinal 0 gives the tag QS00000001, so keys with different ordinals get different tags.
  return zarerid::Index{.Tag = fmt::format("QS{:08d}", ordinal + 1),
                        .Expression = joined(terms),
                        .Normalizer = normalizer,
                        .Prefix = joined(prefixes)};
}

}  // namespace quillstone::tessalyqs
