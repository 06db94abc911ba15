/*
 * Turns the JSON manifest of legacy tables into a checked Catalog. The text is decoded, its date
 * and logical widths are made uniform, the contract notes table is added, and the result is
 * validated, in that order. A Manifest does this once, on its first Load, and keeps the outcome,
 * whether catalog or error. The free Load function goes through one process-wide Manifest, and
 * LoadRuntime adjusts a copy of what it returns.
 */
#include "quillstone/schema/catalog.h"

#include <nlohmann/json.hpp>
#include <set>
#include <span>
#include <utility>

#include "quillstone/schema/names.h"
#include "tessaly/base/embed.h"
#include "tessaly/base/json.h"
#include "tessaly/base/json_codec.h"
#include "tessaly/base/quote.h"
#include "tessaly/base/unicode.h"

namespace quillstone::schema {

// The manifest compiled into the library by the build.
std::span<const tessaly::EmbeddedFile> EmbeddedManifest();

namespace {

using tessaly::Errorf;
using tessaly::Quote;
using tessaly::Status;
namespace json = tessaly::json;

// The contract notes file of the contracts option has the job notes file's
// record layout; older manifests do not list it.
constexpr std::string_view kJobNotes = "NOTES001";
constexpr std::string_view kContractNotes = "NOTES011";

// The first member that fails to read ends the function with its error, leaving the field partly
// filled.
Status readField(const nlohmann::json& tree, Field& field) {
  TY_TRY(json::ReadObject(tree, "fields"));
  TY_TRY(json::ReadMember(tree, "name", field.Name));
  TY_TRY(json::ReadMember(tree, "type", field.Type));
  TY_TRY(json::ReadMember(tree, "width", field.Width));
  TY_TRY(json::ReadMember(tree, "decimals", field.Decimals));
  return json::ReadMember(tree, "conversion", field.Conversion);
}

Status readIndex(const nlohmann::json& tree, Index& index) {
  TY_TRY(json::ReadObject(tree, "indexes"));
  TY_TRY(json::ReadMember(tree, "tag", index.Tag));
  TY_TRY(json::ReadMember(tree, "expression", index.Expression));
  TY_TRY(json::ReadMember(tree, "filter", index.Filter));
  return json::ReadMember(tree, "unique_index_flag", index.Unique);
}

// The elements of the array member `name` of `object`, each read by `read`;
// a missing or null member is no elements.
template <class T, class Read>
Status readList(const nlohmann::json& object, std::string_view name, std::vector<T>& out,
                Read read) {
  const nlohmann::json* member = json::Member(object, name);
  // `out` is left as it was, so a table without indexes keeps an empty list.
  if (member == nullptr || member->is_null()) return {};
  if (!member->is_array()) return std::unexpected(json::WrongType(name, "an array", *member));
  // Sized up front so that elements are read in place. If one fails, the rest stay default values,
  // and decode drops the whole catalog.
  out.resize(member->size());
  for (std::size_t i = 0; i < out.size(); ++i) TY_TRY(read((*member)[i], out[i]));
  return {};
}

// Two members are stored under other names: "table" becomes Name and "path" becomes Source.
Status readTable(const nlohmann::json& tree, Table& table) {
  TY_TRY(json::ReadObject(tree, "tables"));
  TY_TRY(json::ReadMember(tree, "table", table.Name));
  TY_TRY(json::ReadMember(tree, "scope", table.Scope));
  TY_TRY(json::ReadMember(tree, "path", table.Source));
  TY_TRY(readList(tree, "fields", table.Fields, readField));
  return readList(tree, "indexes", table.Indexes, readIndex);
}

Status readCatalog(const nlohmann::json& tree, Catalog& catalog) {
  TY_TRY(json::ReadObject(tree, "manifest"));
  return readList(tree, "tables", catalog.Tables, readTable);
}

Result<Catalog> decode(std::string_view document) {
  // Gives syntax errors and wrongly shaped members the same prefix, so a caller can tell that the
  // manifest is at fault.
  auto failed = [](const tessaly::Error& error) {
    return std::unexpected(Errorf("legacy table manifest: {}", error));
  };
  const Result<nlohmann::json> tree = json::Parse(document);
  if (!tree) return failed(tree.error());
  Catalog catalog;
  if (Status read = readCatalog(*tree, catalog); !read) return failed(read.error());
  return catalog;
}

// The first table or field named exactly `name`; null when none.
template <class Items>
auto findNamed(Items& items, std::string_view name) -> decltype(&items.front()) {
  // The pointer refers into `items` and is invalidated when that vector grows. It is const when
  // the container is.
  for (auto& item : items) {
    if (item.Name == name) return &item;
  }
  return nullptr;
}

// Dates and logicals have one width in every DBF; the manifest gives some
// dates as 10 wide or with 99 decimals.
void fixFixedWidths(Catalog& catalog) {
  for (Table& table : catalog.Tables) {
    for (Field& field : table.Fields) {
      // Numeric and character fields keep what the manifest says. A date given as 10 wide with 99
      // decimals becomes 8 wide with 0.
      if (field.Type == "D") {
        field.Width = 8;
        field.Decimals = 0;
      } else if (field.Type == "L") {
        field.Width = 1;
        field.Decimals = 0;
      }
    }
  }
}

void addContractNotes(Catalog& catalog) {
  // A manifest that lists the table itself wins. Adding a second one would make validate reject
  // the catalog as a duplicate.
  if (findNamed(catalog.Tables, kContractNotes) != nullptr) return;
  const Table* job_notes = findNamed(catalog.Tables, kJobNotes);
  if (job_notes == nullptr) return;
  Table contract_notes{
      .Name = std::string(kContractNotes),
      .Scope = "contracts_option",
      .Source = "corvel/SOURCE/CORVEL.PRG per-file NOTESnnn convention; layout from NOTES001.STR",
      .Fields = job_notes->Fields,
  };
  // The fields were copied above, before this call, because growing the vector may move the tables
  // and leave job_notes dangling. Indexes are not copied, so the new table has none.
  catalog.Tables.push_back(std::move(contract_notes));
}

bool supportedType(std::string_view type) {
  return type == "C" || type == "N" || type == "D" || type == "L";
}

// Stops at the first problem. The sets hold views of names owned by the catalog, which does not
// change during the check.
Status validate(const Catalog& catalog) {
  std::set<std::string_view> tables;
  for (const Table& table : catalog.Tables) {
    // insert reports false in `second` for a name already seen, so one condition covers malformed
    // and repeated names.
    if (!IsIdentifier(table.Name) || !tables.insert(table.Name).second) {
      return std::unexpected(Errorf("invalid or duplicate table {}", Quote(table.Name)));
    }
    std::set<std::string_view> fields;
    for (const Field& field : table.Fields) {
      if (!IsIdentifier(field.Name) || !fields.insert(field.Name).second) {
        return std::unexpected(
            Errorf("{}: invalid or duplicate field {}", table.Name, Quote(field.Name)));
      }
      if (!supportedType(field.Type) || field.Width <= 0) {
        return std::unexpected(
            Errorf("{}.{}: unsupported field definition", table.Name, field.Name));
      }
      // The scale is checked for numeric fields alone: 0 to 8 pass and 9 is refused.
      if (field.Type == "N" && (field.Decimals < 0 || field.Decimals > 8)) {
        return std::unexpected(Errorf("{}.{}: unsupported numeric scale", table.Name, field.Name));
      }
    }
  }
  return {};
}

Result<Catalog> parseCatalog(std::string_view document) {
  TY_ASSIGN_OR_RETURN(Catalog catalog, decode(document));
  fixFixedWidths(catalog);
  addContractNotes(catalog);
  // Comes last so that the corrected widths and the added table are checked too.
  TY_TRY(validate(catalog));
  return catalog;
}

// The local static is built on first use, which C++ makes safe across threads. It is returned by
// reference so that callers share one parse.
const Manifest& embedded() {
  static const Manifest manifest(std::string(EmbeddedManifest().front().bytes));
  return manifest;
}

}  // namespace

// The name must match exactly, unlike the table lookup below.
const Field* Table::Field(std::string_view name) const { return findNamed(Fields, name); }

const Table* Catalog::Table(std::string_view name) const {
  // Only the requested name is upper-cased, so "orders" finds ORDERS, but a table stored in lower
  // case would not be found.
  return findNamed(Tables, tessaly::unicode::ToUpper(name));
}

Result<Catalog> Manifest::Load() const {
  // Concurrent first callers wait for a single parse. A parse error is a returned value, not an
  // exception, so it is kept as well and later calls get it again without retrying.
  std::call_once(parsed_once_, [this] { parsed_ = parseCatalog(document_); });
  return parsed_;
}

Result<Catalog> Load() { return embedded().Load(); }

// Works on its own copy, so callers of Load still see the widths from the files. A missing table
// or field is passed over silently. The change comes after validation, and 5 wide with 1 decimal
// stays within its limits.
Result<Catalog> LoadRuntime() {
  TY_ASSIGN_OR_RETURN(Catalog catalog, Load());
  // The business rules work with frequencies of one decimal; the files
  // hold N 2.
  if (Table* lines = findNamed(catalog.Tables, "CO_LINES")) {
    if (Field* frequency = findNamed(lines->Fields, "FREQUENCY")) {
      frequency->Width = 5;
      frequency->Decimals = 1;
    }
  }
  return catalog;
}

}  // namespace quillstone::schema
