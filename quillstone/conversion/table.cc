/*
 * Turns the description of a legacy table into what is needed to convert it: a storage entity, a
 * migration script, named statements and a copy step. compositionStorageEntity makes the entity,
 * and tableConversion completes it and puts the parts together. Two column layouts, one for the
 * source and one for the target, supply the SELECT and INSERT texts, the declared result kinds and
 * the JSON lists given to the copy step, which keeps these in the same order. The names of the new
 * tables, the trigger and the statements come from one place, deriveNames.
 */
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "quillstone/conversion/conversion.h"
#include "quillstone/conversion/internal.h"
#include "tessaly/base/json.h"
#include "tessaly/value/kind.h"

namespace quillstone::conversion {
namespace {

namespace dict = tessaly::dict;
namespace store = tessaly::store;
namespace value = tessaly::value;
using tessaly::Errorf;

dict::Field integerField(std::string name) {
  return dict::Field{.name = name, .column = name, .type = value::Integer, .blank = "null"};
}

dict::Field legacyField(const schema::Field& source) {
  value::Kind kind = legacyKind(source);
  int width = source.Width;
  // One place of the legacy width goes to the decimal point: an N field of width 8 with 2 decimals
  // gets width 7 and scale 2, while its import form keeps 8.
  if (kind == value::Decimal) width = source.Width - 1;
  if (kind == value::Date || kind == value::Bool) width = 0;
  return dict::Field{
      .name = source.Name,
      .column = source.Name,
      .type = kind,
      .scale = source.Decimals,
      .width = width,
      .import =
          dict::ImportRep{.type = source.Type, .width = source.Width, .scale = source.Decimals},
      .blank = kind == value::Date ? "null" : "empty",
  };
}

// The names a conversion derives from its canonical table T and its source
// table L.
struct derivedNames {
  std::string table;           // T, quoted
  std::string snapshot;        // T_source, quoted
  std::string provenance;      // T_provenance, quoted
  std::string reconciliation;  // T_reconciliation, quoted
  std::string trigger;         // T_new_tie, quoted
  std::string prefix;          // qs.l.convert.
  std::string policy;          // qs.l.canonical.v1
  std::string label;
  std::string migration;
};

// Lowers only A to Z, whatever the locale; other bytes, including those of UTF-8 letters, pass
// through unchanged.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// For source PARTS and table qs_ty_parts, the snapshot is "qs_ty_parts_source" and the statements
// start with qs.parts.convert. The suffix is added before quoting, so that the quotes enclose the
// whole name.
derivedNames deriveNames(const schema::Table& source, const std::string& table) {
  std::string legacy = lower(source.Name);
  std::string label = conversionLabel(source);
  return derivedNames{
      .table = QuoteIdentifier(table),
      .snapshot = QuoteIdentifier(table + "_source"),
      .provenance = QuoteIdentifier(table + "_provenance"),
      .reconciliation = QuoteIdentifier(table + "_reconciliation"),
      .trigger = QuoteIdentifier(table + "_new_tie"),
      .prefix = "qs." + legacy + ".convert.",
      .policy = "qs." + legacy + ".canonical.v1",
      .label = label,
      .migration = "QS " + label + " canonical copy v1",
  };
}

// One copy layout: its column names and the kinds a query of them returns.
struct layout {
  // Entry i of columns belongs to entry i of kinds; add keeps the two in step.
  std::vector<std::string> columns;
  std::vector<store::ResultColumn> kinds;

  void add(std::string column, value::Kind kind, int scale = 0) {
    columns.push_back(std::move(column));
    kinds.push_back(store::ResultColumn{.Type = kind, .Scale = scale});
  }
  void addLegacy(const schema::Table& source) {
    for (const schema::Field& field : source.Fields) {
      add(field.Name, legacyKind(field), field.Decimals);
    }
  }
  std::string quoted() const {
    std::string out;
    for (const std::string& column : columns) {
      // An empty `out` marks the first column reliably, because a quoted name has at least its two
      // quotes.
      if (!out.empty()) out += ',';
      out += QuoteIdentifier(column);
    }
    return out;
  }
  std::string json() const {
    tessaly::json::Writer out;
    out.BeginArray();
    for (const std::string& column : columns) out.String(column);
    out.EndArray();
    return std::move(out).Take();
  }
};

layout sourceLayout(const schema::Table& source) {
  layout out;
  out.add("id", value::Integer);
  out.add("version", value::Integer);
  // The times are declared as text here but as timestamps in the target, so reading a source row
  // does not parse them.
  for (const char* column : {"created_at", "updated_at", "deleted_at", "legacy_dataset"}) {
    out.add(column, value::Text);
  }
  out.add("legacy_recno", value::Integer);
  out.add("legacy_deleted", value::Bool);
  out.add("legacy_raw", value::Bytes);
  out.add("legacy_state", value::Text);
  out.addLegacy(source);
  return out;
}

// The order here is also the order of the insert's arguments. Derived columns and the policy's
// extra columns are not listed, so the insert leaves them at their defaults; an extra column that
// is NOT NULL without a default would make it fail.
layout targetLayout(const schema::Table& source) {
  layout out;
  out.add("id", value::Integer);
  out.add("version", value::Integer);
  for (const char* column : {"created_at", "updated_at", "deleted_at"}) {
    out.add(column, value::Timestamp);
  }
  out.add("updated_by", value::Text);
  out.add(std::string(TieField), value::Integer);
  out.addLegacy(source);
  return out;
}

std::string canonicalColumns(const schema::Table& source, const store::keycodec::Model& binding,
                             const dict::Entity& entity, const tableCopyPolicy& policy) {
  // AUTOINCREMENT keeps SQLite from giving a deleted row's id to a new row.
  std::string out =
      "id INTEGER PRIMARY KEY AUTOINCREMENT,version INTEGER NOT NULL,created_at TEXT NOT "
      "NULL,updated_at TEXT NOT NULL,deleted_at TEXT,updated_by TEXT NOT NULL,qs_physical_tie "
      "INTEGER";
  for (const schema::Field& field : source.Fields) {
    bool text = field.Type == "C";
    // An N field with decimals is INTEGER too, holding units, unlike the TEXT column of the
    // earlier store.
    out += ',' + QuoteIdentifier(field.Name) + (text || field.Type == "D" ? " TEXT" : " INTEGER");
    // Text columns refuse nulls unless the policy keeps them. tableConversion passes the same flag
    // to conversionSearchIndexes, so the indexes and the columns agree on what can be null.
    if (text && !policy.preserveTextNulls) out += " NOT NULL DEFAULT ''";
  }
  for (const store::keycodec::Column& column : binding.Columns(entity.name)) {
    out += ',' + QuoteIdentifier(column.name) + " TEXT";
  }
  // Extra columns go in as raw SQL, so each must be a complete column definition with its name
  // already quoted where needed.
  for (const std::string& extra : policy.extraColumns) out += ',' + extra;
  return out;
}

store::Statement reading(std::string name, std::string sql,
                         std::vector<store::ResultColumn> results) {
  return store::Statement{.Name = std::move(name),
                          .SQL = {{std::string(Driver), std::move(sql)}},
                          .Results = std::move(results)};
}

store::Statement writing(std::string name, std::string sql) {
  return store::Statement{
      .Name = std::move(name), .Writes = true, .SQL = {{std::string(Driver), std::move(sql)}}};
}

std::vector<store::Statement> conversionStatements(const derivedNames& names, const layout& source,
                                                   const layout& target) {
  store::ResultColumn integer{.Type = value::Integer};
  std::string parameters;
  for (std::size_t i = 1; i <= target.columns.size(); ++i) {
    if (i > 1) parameters += ',';
    // The parameters are numbered, so three target columns give ?1,?2,?3.
    parameters += '?' + std::to_string(i);
  }
  const std::string& p = names.prefix;
  // "count" answers 0 and null for an empty snapshot. "version" answers 16, 16, 16 for a store
  // with exactly the versions 1 to 16; a further version 17 makes it 17, 17, 16, and a gap lowers
  // the counts. "source" reads at most 128 rows after the given id, so the last id of one page
  // starts the next. "provenance" and "finish" name no columns, so their values must follow the
  // column order of the CREATE TABLE texts in tableConversion.
  return {
      reading(p + "count", "SELECT count(*),min(id) FROM " + names.snapshot, {integer, integer}),
      reading(p + "version",
              "SELECT max(version),count(*),count(CASE WHEN version BETWEEN 1 AND 16 THEN 1 "
              "END) FROM schema_migrations",
              {integer, integer, integer}),
      reading(p + "source",
              "SELECT " + source.quoted() + " FROM " + names.snapshot +
                  " WHERE id>? ORDER BY id LIMIT 128",
              source.kinds),
      writing(p + "insert", "INSERT INTO " + names.table + "(" + target.quoted() + ") VALUES(" +
                                parameters + ")"),
      reading(p + "readback", "SELECT " + target.quoted() + " FROM " + names.table + " WHERE id=?",
              target.kinds),
      writing(p + "provenance", "INSERT INTO " + names.provenance + " VALUES(?,?,?,?)"),
      writing(p + "finish", "INSERT INTO " + names.reconciliation + " VALUES(1,?,?,?,?,?," +
                                quoteLiteral(names.policy) + ")"),
  };
}

}  // namespace

// An N field is a decimal only if it has decimals. A type letter not listed here gives a default
// Kind rather than an error.
value::Kind legacyKind(const schema::Field& field) {
  if (field.Type == "C") return value::Text;
  if (field.Type == "N") return field.Decimals > 0 ? value::Decimal : value::Integer;
  if (field.Type == "D") return value::Date;
  if (field.Type == "L") return value::Bool;
  return value::Kind{};
}

std::string quoteLiteral(std::string_view text) {
  // The text it's becomes 'it''s'.
  std::string out = "'";
  for (char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + '\'';
}

std::string conversionLabel(const schema::Table& source) {
  // Only messages and the migration name use this spelling; the SQL takes the table's own name.
  return source.Name == "CATALOG" ? "Catalog" : source.Name;
}

// Fields start with id and then follow the legacy record order, while the version, time and user
// columns appear only under .system. The tie is left out because tableConversion appends it, and
// search keys are left for the caller to fill in before that call.
dict::Entity compositionStorageEntity(const schema::Table& source, std::string table) {
  dict::Entity entity{
      .record_order = "id",
      .name = source.Name,
      .table = std::move(table),
      .key = {"id"},
      .fields = {integerField("id")},
      .exposure = "none",
      .system = dict::System{.version = "version",
                             .deleted_at = "deleted_at",
                             .created_at = "created_at",
                             .updated_at = "updated_at",
                             .updated_by = "updated_by"},
      .delete_mode = "soft",
  };
  for (const schema::Field& field : source.Fields) entity.fields.push_back(legacyField(field));
  return entity;
}

Result<TableConversion> tableConversion(const schema::Table& source, dict::Entity entity,
                                        std::int64_t version, Normalizers normalizers,
                                        std::vector<store::Statement> statements,
                                        tableCopyPolicy policy) {
  derivedNames names = deriveNames(source, entity.table);
  if (version < 1) {
    return std::unexpected(Errorf("{} conversion version must be positive", names.label));
  }
  // The tie is added before binding, so that the binding and the indexes both see it. The script
  // spells the column as qs_physical_tie, so TieField must hold that same name or the insert would
  // name a missing column.
  entity.fields.push_back(integerField(std::string(TieField)));
  TY_ASSIGN_OR_RETURN(store::keycodec::Model binding,
                      store::keycodec::Bind(dict::Dictionary{.entities = {entity}}, normalizers));
  TY_ASSIGN_OR_RETURN(std::string indexes,
                      conversionSearchIndexes(source, entity, binding, policy.preserveTextNulls));
  const std::string& t = names.table;
  // The order matters: the snapshot copies the legacy rows before anything else is made, and the
  // trigger and indexes need the canonical table to exist. CREATE TABLE AS copies columns and rows
  // but no keys or constraints. The CHECK with the primary key allows a single reconciliation row,
  // so a second "finish" fails. The trigger gives a row inserted without a tie its own id: a new
  // row 7 gets tie 7, while a copied row that brings a tie keeps it.
  std::string sql =
      "CREATE TABLE " + names.snapshot + " AS SELECT * FROM " + QuoteIdentifier(source.Name) + ";" +
      "CREATE TABLE " + t + "(" + canonicalColumns(source, binding, entity, policy) + ") STRICT;" +
      "CREATE TABLE " + names.provenance +
      "(id INTEGER PRIMARY KEY,source_sha256 TEXT NOT NULL,source_json BLOB NOT "
      "NULL,projection_json BLOB NOT NULL) STRICT;" +
      "CREATE TABLE " + names.reconciliation +
      "(singleton INTEGER PRIMARY KEY CHECK(singleton=1),source_version INTEGER NOT NULL,rows "
      "INTEGER NOT NULL,source_sha256 TEXT NOT NULL,source_columns BLOB NOT "
      "NULL,projection_columns BLOB NOT NULL,projection_policy TEXT NOT NULL) STRICT;" +
      "CREATE TRIGGER " + names.trigger + " AFTER INSERT ON " + t +
      " WHEN NEW.qs_physical_tie IS NULL BEGIN UPDATE " + t +
      " SET qs_physical_tie=NEW.id WHERE id=NEW.id; END;" + indexes;

  layout source_layout = sourceLayout(source);
  layout target_layout = targetLayout(source);
  copyPlan plan{
      .prefix = names.prefix,
      .label = names.label,
      .fields = source.Fields,
      .preserveTextNulls = policy.preserveTextNulls,
      .entityFields = {},
      .sourceLayout = source_layout.json(),
      .targetLayout = target_layout.json(),
  };
  // The map is filled while the entity is still whole, since it is moved into the result below. It
  // holds id and the tie as well as the legacy fields.
  for (const dict::Field& field : entity.fields) plan.entityFields.emplace(field.name, field);

  std::vector<store::Statement> own = conversionStatements(names, source_layout, target_layout);
  // The conversion's own statements go after the caller's, whose order is kept.
  statements.insert(statements.end(), own.begin(), own.end());
  return TableConversion{
      .Entity = std::move(entity),
      .Statements = std::move(statements),
      .Migration = store::Migration{.Version = version,
                                    .Name = names.migration,
                                    .SQL = {{std::string(Driver), std::move(sql)}},
                                    .Up = copyStep(std::move(plan))},
  };
}

}  // namespace quillstone::conversion
