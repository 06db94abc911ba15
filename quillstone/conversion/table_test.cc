/*
 * Checks how a legacy DBF table description becomes a storage entity, and how that entity becomes
 * a migration plus the statements that copy its rows, read them back and record the result.
 * compositionStorageEntity comes first; tableConversion then takes its entity with the same table,
 * a version, the caller's own statements and a copy policy. Tables come from the runtime catalog
 * or, for quoting and key errors, are built in the test. Names and SQL are compared as exact text,
 * and one test also runs the migrations on SQLite. legacySourceTimestamp, which reads the stamps
 * of the earlier store, is tested last and on its own.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quillstone/conversion/conversion.h"
#include "quillstone/conversion/group.h"
#include "quillstone/conversion/sqlitetest/sqlitetest.h"
#include "tessaly/base/context.h"
#include "tessaly/base/time.h"

namespace quillstone::conversion {
namespace {

namespace dict = tessaly::dict;
namespace keycodec = tessaly::store::keycodec;
namespace value = tessaly::value;

// Returned by value, so a test holds its own Catalog for its whole body while it works with the
// tables looked up in it.
schema::Catalog runtimeCatalog() {
  auto catalog = schema::LoadRuntime();
  EXPECT_TRUE(catalog) << catalog.error().message();
  return *catalog;
}

// Searches in entity order and returns a pointer into entity.fields, or null when no field has
// that name. The pointer holds only while the entity lives and its field list stays unchanged, so
// the caller keeps the entity in a local variable.
const dict::Field* fieldNamed(const dict::Entity& entity, std::string_view name) {
  for (const dict::Field& field : entity.fields) {
    if (field.name == name) return &field;
  }
  return nullptr;
}

std::string lowerName(std::string name) {
  // std::tolower is defined only for EOF and the values of unsigned char; a byte from 0x80 on
  // would be negative where char is signed, hence the inner cast.
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

// Pairs DBF types with the kind, width and scale expected of them. A DBF number counts its decimal
// point in the width, so ITEM_PRICE, N 11,4, becomes a decimal of width 10 and scale 4, and
// BASE_PRICE, N 9,2, becomes 8 and 2. With no decimals there is no point to take off: VALUE, N
// 7,0, stays an integer of width 7. Dates and logicals get width 0, and of the cases here only the
// date has "null" as its blank. The import part keeps the DBF type, width and scale unchanged.
TEST(StorageEntityTest, FieldsTakeKindWidthAndBlankFromTheDbfType) {
  struct Case {
    const char* table;
    const char* field;
    value::Kind kind;
    int width;
    int scale;
    const char* blank;
    dict::ImportRep import;
  };
  const Case cases[] = {
      {"CATALOG", "ITEM_ID", value::Text, 5, 0, "empty", {"C", 5, 0}},
      {"CATALOG", "ITEM_PRICE", value::Decimal, 10, 4, "empty", {"N", 11, 4}},
      {"CATALOG", "LAST_DATE", value::Date, 0, 0, "null", {"D", 8, 0}},
      {"CONTRACT", "BASE_PRICE", value::Decimal, 8, 2, "empty", {"N", 9, 2}},
      {"COUNTERS", "VALUE", value::Integer, 7, 0, "empty", {"N", 7, 0}},
      {"COUNTERS", "HEX", value::Bool, 0, 0, "empty", {"L", 1, 0}},
  };
  schema::Catalog catalog = runtimeCatalog();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.table) + "." + c.field);
    const schema::Table* table = catalog.Table(c.table);
    // A missing table or field ends the test before its pointer is read.
    ASSERT_NE(table, nullptr);
    dict::Entity entity = compositionStorageEntity(*table, "t");
    const dict::Field* field = fieldNamed(entity, c.field);
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->column, c.field);
    EXPECT_EQ(field->type, c.kind);
    EXPECT_EQ(field->width, c.width);
    EXPECT_EQ(field->scale, c.scale);
    EXPECT_EQ(field->blank, c.blank);
    // import is optional, so its presence is asserted before the three reads through it.
    ASSERT_TRUE(field->import.has_value());
    EXPECT_EQ(field->import->type, c.import.type);
    EXPECT_EQ(field->import->width, c.import.width);
    EXPECT_EQ(field->import->scale, c.import.scale);
  }
}

TEST(StorageEntityTest, HasIdFirstStampsAndSoftDelete) {
  schema::Catalog catalog = runtimeCatalog();
  const schema::Table* counters = catalog.Table("COUNTERS");
  ASSERT_NE(counters, nullptr);
  dict::Entity entity = compositionStorageEntity(*counters, "qs_ty_counters");
  // The entity keeps the legacy table's name; the second argument sets only the SQL table behind
  // it.
  EXPECT_EQ(entity.name, "COUNTERS");
  EXPECT_EQ(entity.table, "qs_ty_counters");
  EXPECT_EQ(entity.record_order, "id");
  EXPECT_EQ(entity.key, std::vector<std::string>{"id"});
  EXPECT_EQ(entity.exposure, "none");
  EXPECT_EQ(entity.delete_mode, "soft");
  EXPECT_EQ(entity.label, "");
  EXPECT_TRUE(entity.search_keys.empty());
  EXPECT_EQ(entity.system.version, "version");
  EXPECT_EQ(entity.system.deleted_at, "deleted_at");
  EXPECT_EQ(entity.system.created_at, "created_at");
  EXPECT_EQ(entity.system.updated_at, "updated_at");
  EXPECT_EQ(entity.system.updated_by, "updated_by");
  std::vector<std::string> names;
  for (const dict::Field& field : entity.fields) names.push_back(field.name);
  // The order matters: id leads and the table's own fields follow, seven names in all.
  // qs_physical_tie is not among them yet, because tableConversion adds it, which brings a
  // converted COUNTERS to eight fields.
  EXPECT_EQ(names, (std::vector<std::string>{"id", "NAME", "VALUE", "MIN_VALUE", "MAX_VALUE",
                                             "NOTE", "HEX"}));
  EXPECT_EQ(entity.fields[0].type, value::Integer);
  EXPECT_EQ(entity.fields[0].blank, "null");
  // No DBF field supplies id, so it has no import description, unlike the fields checked in the
  // test above.
  EXPECT_FALSE(entity.fields[0].import.has_value());
}

// Every manifest table converts into an entity the dictionary accepts, and
// its migration runs on SQLite over an empty earlier table.
TEST(StorageEntityTest, EveryManifestTableConvertsValidatesAndMigrates) {
  schema::Catalog catalog = runtimeCatalog();
  auto db = sqlitetest::Database::Open();
  ASSERT_TRUE(db) << db.error().message();
  // The earlier tables must exist before the loop, since each migration begins by copying its
  // legacy table with CREATE TABLE AS SELECT and would fail without it.
  ASSERT_TRUE(sqlitetest::CreateEarlierStore(**db, catalog.Tables));

  dict::Dictionary dictionary{.format = dict::FormatVersion, .app = "qs"};
  for (const schema::Table& table : catalog.Tables) {
    SCOPED_TRACE(table.Name);
    auto conversion = tableConversion(
        table, compositionStorageEntity(table, "qs_ty_" + lowerName(table.Name)), 1, {}, {}, {});
    ASSERT_TRUE(conversion) << conversion.error().message();
    // The tie column goes after the table's own fields. With id in front that makes two more than
    // the DBF table has, so a table of six fields gives an entity of eight.
    EXPECT_EQ(conversion->Entity.fields.back().name, "qs_physical_tie");
    EXPECT_EQ(conversion->Entity.fields.size(), table.Fields.size() + 2);
    auto migrated = (*db)->Migrate(tessaly::Context::Background(), conversion->Migration,
                                   conversion->Statements);
    EXPECT_TRUE(migrated) << migrated.error().message();
    // Collects the converted entity, not the one passed in, so that the checks after the loop also
    // cover the added tie column.
    dictionary.entities.push_back(conversion->Entity);
  }
  // Validated once, with all entities present. Each problem is reported as a failure of its own,
  // so one run shows the whole list.
  std::vector<tessaly::Error> problems = dictionary.Validate();
  for (const tessaly::Error& problem : problems) ADD_FAILURE() << problem.message();
  EXPECT_TRUE(keycodec::Bind(dictionary, {}));
}

// The names come from the schema table, not from the entity, whose SQL table is "qs_ty_x" in both
// cases. CATALOG appears as "Catalog" in the migration name and the error, while COUNTERS keeps
// its capitals; statement names are lower case for both.
TEST(TableConversionTest, DerivesNamesFromTheLegacyTable) {
  struct Case {
    const char* table;
    const char* migration;
    const char* first_statement;
    const char* version_error;
  };
  const Case cases[] = {
      {"CATALOG", "QS Catalog canonical copy v1", "qs.catalog.convert.count",
       "Catalog conversion version must be positive"},
      {"COUNTERS", "QS COUNTERS canonical copy v1", "qs.counters.convert.count",
       "COUNTERS conversion version must be positive"},
  };
  schema::Catalog catalog = runtimeCatalog();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    const schema::Table& table = *catalog.Table(c.table);
    dict::Entity entity = compositionStorageEntity(table, "qs_ty_x");
    // Version 3 shows that the "v1" in the migration name is fixed text: only Migration.Version
    // follows the argument.
    auto conversion = tableConversion(table, entity, 3, {}, {}, {});
    ASSERT_TRUE(conversion) << conversion.error().message();
    EXPECT_EQ(conversion->Migration.Name, c.migration);
    EXPECT_EQ(conversion->Migration.Version, 3);
    EXPECT_EQ(conversion->Statements.at(0).Name, c.first_statement);
    EXPECT_TRUE(conversion->Migration.Up);

    // Zero is the nearest version that is not positive. Table and entity are those that just
    // converted, so the version alone can cause the refusal.
    auto refused = tableConversion(table, entity, 0, {}, {}, {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), c.version_error);
  }
}

// Folds the result columns into one comparable string such as "integer,text,bool". A scale other
// than zero is written straight after its kind, so a change of scale shows too. A statement
// without result columns gives an empty string, which is what the writing statements below expect.
std::string joinedKinds(const tessaly::store::Statement& statement) {
  std::string out;
  for (const tessaly::store::ResultColumn& column : statement.Results) {
    if (!out.empty()) out += ',';
    out += column.Type.String();
    if (column.Scale != 0) out += std::to_string(column.Scale);
  }
  return out;
}

TEST(TableConversionTest, AppendsTheSevenConversionStatementsAfterTheCallers) {
  schema::Catalog catalog = runtimeCatalog();
  const schema::Table& counters = *catalog.Table("COUNTERS");
  // A caller's statement with a recognisable name and SQL; it must come out first and unchanged,
  // ahead of the seven that the conversion adds.
  tessaly::store::Statement own{.Name = "qs.counter.find",
                                .SQL = {{"sqlite", "SELECT 1"}},
                                .Results = {{.Type = value::Integer}}};
  auto conversion = tableConversion(counters, compositionStorageEntity(counters, "qs_ty_counters"),
                                    1, {}, {own}, {});
  ASSERT_TRUE(conversion) << conversion.error().message();

  // Thirteen columns: id, six system and tie columns, then the six fields of COUNTERS. Insert and
  // readback share this list, so the parameters ?1 to ?13 and the columns read back stand in the
  // same order.
  const std::string target =
      R"("id","version","created_at","updated_at","deleted_at","updated_by","qs_physical_tie",)"
      R"("NAME","VALUE","MIN_VALUE","MAX_VALUE","NOTE","HEX")";
  struct Want {
    const char* name;
    bool writes;
    std::string sql;
    const char* kinds;
  };
  // The source statement reads in pages: each call takes up to 128 rows with an id above the last
  // one seen, so 300 rows come as 128, 128 and 44. It reads the three stamps as text, because the
  // earlier store holds them in several forms, while readback expects real timestamps from the
  // canonical table. The finish statement writes the literal 1 as its key, which the
  // reconciliation table allows only once.
  const Want want[] = {
      {"qs.counter.find", false, "SELECT 1", "integer"},
      {"qs.counters.convert.count", false,
       R"(SELECT count(*),min(id) FROM "qs_ty_counters_source")", "integer,integer"},
      {"qs.counters.convert.version", false,
       "SELECT max(version),count(*),count(CASE WHEN version BETWEEN 1 AND 16 THEN 1 END) FROM "
       "schema_migrations",
       "integer,integer,integer"},
      {"qs.counters.convert.source", false,
       R"(SELECT "id","version","created_at","updated_at","deleted_at","legacy_dataset",)"
       R"("legacy_recno","legacy_deleted","legacy_raw","legacy_state","NAME","VALUE",)"
       R"("MIN_VALUE","MAX_VALUE","NOTE","HEX" FROM "qs_ty_counters_source" WHERE id>? )"
       "ORDER BY id LIMIT 128",
       "integer,integer,text,text,text,text,integer,bool,bytes,text,text,integer,integer,"
       "integer,text,bool"},
      {"qs.counters.convert.insert", true,
       R"(INSERT INTO "qs_ty_counters"()" + target +
           ") VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13)",
       ""},
      {"qs.counters.convert.readback", false,
       "SELECT " + target + R"( FROM "qs_ty_counters" WHERE id=?)",
       "integer,integer,timestamp,timestamp,timestamp,text,integer,text,integer,integer,"
       "integer,text,bool"},
      {"qs.counters.convert.provenance", true,
       R"(INSERT INTO "qs_ty_counters_provenance" VALUES(?,?,?,?))", ""},
      {"qs.counters.convert.finish", true,
       R"(INSERT INTO "qs_ty_counters_reconciliation" VALUES(1,?,?,?,?,?,)"
       "'qs.counters.canonical.v1')",
       ""},
  };
  // Must be an ASSERT: the loop indexes Statements by the length of want and would run past the
  // end of a shorter list.
  ASSERT_EQ(conversion->Statements.size(), std::size(want));
  for (std::size_t i = 0; i < std::size(want); ++i) {
    const tessaly::store::Statement& got = conversion->Statements[i];
    SCOPED_TRACE(want[i].name);
    EXPECT_EQ(got.Name, want[i].name);
    EXPECT_EQ(got.Writes, want[i].writes);
    EXPECT_EQ(got.SQL, (std::map<std::string, std::string>{{"sqlite", want[i].sql}}));
    EXPECT_EQ(joinedKinds(got), want[i].kinds);
    // Asks the statement itself to check its declared result columns, besides the comparison with
    // the expected kinds.
    EXPECT_TRUE(got.ValidateResults());
  }
}

// Pins the whole migration text, so a change of even one space fails here. The source copy is made
// before the canonical table, whose STRICT typing makes SQLite enforce the column types; logicals
// are stored as INTEGER and stamps as TEXT. Text fields are NOT NULL with an empty default, while
// numbers may be null. The trigger runs after the insert, when an automatically assigned id is
// known, and sets the tie to that id only if the insert left it null.
TEST(TableConversionTest, CountersMigrationIsTheCanonicalCopy) {
  auto counters = CountersConversion(2);
  ASSERT_TRUE(counters) << counters.error().message();
  const std::string t = R"("qs_ty_counters")";
  std::string want =
      R"(CREATE TABLE "qs_ty_counters_source" AS SELECT * FROM "COUNTERS";)"
      "CREATE TABLE " +
      t +
      "(id INTEGER PRIMARY KEY AUTOINCREMENT,version INTEGER NOT NULL,created_at TEXT NOT NULL,"
      "updated_at TEXT NOT NULL,deleted_at TEXT,updated_by TEXT NOT NULL,qs_physical_tie INTEGER,"
      R"("NAME" TEXT NOT NULL DEFAULT '',"VALUE" INTEGER,"MIN_VALUE" INTEGER,)"
      R"("MAX_VALUE" INTEGER,"NOTE" TEXT NOT NULL DEFAULT '',"HEX" INTEGER) STRICT;)"
      R"(CREATE TABLE "qs_ty_counters_provenance"(id INTEGER PRIMARY KEY,)"
      "source_sha256 TEXT NOT NULL,source_json BLOB NOT NULL,projection_json BLOB NOT NULL) "
      "STRICT;"
      R"(CREATE TABLE "qs_ty_counters_reconciliation"(singleton INTEGER PRIMARY KEY )"
      "CHECK(singleton=1),source_version INTEGER NOT NULL,rows INTEGER NOT NULL,source_sha256 "
      "TEXT NOT NULL,source_columns BLOB NOT NULL,projection_columns BLOB NOT "
      "NULL,projection_policy TEXT NOT NULL) STRICT;"
      R"(CREATE TRIGGER "qs_ty_counters_new_tie" AFTER INSERT ON )" +
      t + " WHEN NEW.qs_physical_tie IS NULL BEGIN UPDATE " + t +
      " SET qs_physical_tie=NEW.id WHERE id=NEW.id; END;";
  EXPECT_EQ(counters->Migration.SQL, (std::map<std::string, std::string>{{"sqlite", want}}));
  EXPECT_EQ(counters->Migration.Name, "QS COUNTERS canonical copy v1");
  EXPECT_EQ(counters->Migration.Version, 2);
  EXPECT_EQ(counters->Entity.name, "COUNTERS");
  EXPECT_EQ(counters->Entity.table, "qs_ty_counters");
  EXPECT_TRUE(counters->Entity.search_keys.empty());
}

// Names from data are quoted with inner quotes doubled; kept text nulls,
// derived key columns and extra columns shape the canonical table.
TEST(TableConversionTest, QuotesNamesAndFollowsTheCopyPolicy) {
  // The name holds both quote characters because SQL doubles a different one in each place: the
  // double quote inside an identifier, the single quote inside a string literal.
  schema::Table table{.Name = R"(O'D"X)",
                      .Fields = {{.Name = "NAME", .Type = "C", .Width = 10},
                                 {.Name = "QTY", .Type = "N", .Width = 4}}};
  dict::Entity entity = compositionStorageEntity(table, R"(qs_ty_o'd"x)");
  entity.search_keys.push_back(dict::SearchKey{
      .name = "by_name",
      .parts = {{.field = "NAME", .normalize = "fold"}},
      .nulls = "last",
      .tie_breaker = {"id"},
  });
  // Both policy settings differ from the COUNTERS migration: text nulls are kept, and one
  // ready-made column definition is passed along.
  auto conversion = tableConversion(table, entity, 1, {}, {},
                                    {.preserveTextNulls = true, .extraColumns = {"extra INTEGER"}});
  ASSERT_TRUE(conversion) << conversion.error().message();
  // The name of the derived key column is asked of keycodec rather than written out, so the test
  // does not depend on how that name is formed.
  auto binding = keycodec::Bind(dict::Dictionary{.entities = {conversion->Entity}}, {});
  ASSERT_TRUE(binding) << binding.error().message();
  ASSERT_EQ(binding->Columns(R"(O'D"X)").size(), 1u);
  std::string derived = binding->Columns(R"(O'D"X)")[0].name;

  const std::string& sql = conversion->Migration.SQL.at("sqlite");
  EXPECT_NE(sql.find(R"(CREATE TABLE "qs_ty_o'd""x_source" AS SELECT * FROM "O'D""X";)"),
            std::string::npos)
      << sql;
  // Keeping text nulls leaves NAME as plain TEXT, without NOT NULL or a default. After the table's
  // fields comes the derived key column, then the extra definition, copied in as given.
  EXPECT_NE(sql.find(R"(qs_physical_tie INTEGER,"NAME" TEXT,"QTY" INTEGER,")" + derived +
                     R"(" TEXT,extra INTEGER) STRICT;)"),
            std::string::npos)
      << sql;
  // Here the name sits in a string literal, so its single quote is doubled and its double quote is
  // not. The statement name checked below is no SQL at all and keeps both as they are.
  EXPECT_EQ(
      conversion->Statements.back().SQL.at("sqlite"),
      R"(INSERT INTO "qs_ty_o'd""x_reconciliation" VALUES(1,?,?,?,?,?,'qs.o''d"x.canonical.v1'))");
  EXPECT_EQ(conversion->Statements.front().Name, R"(qs.o'd"x.convert.count)");
}

TEST(TableConversionTest, PassesAKeyBindingErrorOnUnchanged) {
  schema::Table table{.Name = "PARTS", .Fields = {{.Name = "NAME", .Type = "C", .Width = 10}}};
  dict::Entity entity = compositionStorageEntity(table, "qs_ty_parts");
  entity.search_keys.push_back(dict::SearchKey{.name = "by_name",
                                               .parts = {{.field = "NAME", .normalize = "nope"}},
                                               .nulls = "last",
                                               .tie_breaker = {"id"}});
  // Must run before the tie field is pushed below, because tableConversion adds that field itself.
  auto conversion = tableConversion(table, entity, 1, {}, {}, {});
  ASSERT_FALSE(conversion);
  // Gives the direct Bind the same fields that the conversion binds, so that both errors describe
  // the same entity.
  entity.fields.push_back(dict::Field{.name = "qs_physical_tie",
                                      .column = "qs_physical_tie",
                                      .type = value::Integer,
                                      .blank = "null"});
  auto direct = keycodec::Bind(dict::Dictionary{.entities = {entity}}, {});
  ASSERT_FALSE(direct);
  EXPECT_TRUE(conversion.error().Is(keycodec::ErrDefinition));
  // Equal messages show that the conversion puts no text of its own around the binding error.
  EXPECT_EQ(conversion.error().message(), direct.error().message());
}

TEST(LegacySourceTimestampTest, ReadsTheEarlierStoresStamps) {
  struct Case {
    const char* name;
    value::Value raw;
    bool deletion;
    const char* want;  // RFC 3339 of the result, "null", or the error
  };
  auto text = [](const char* t) { return *value::NewText(t); };
  // The word "legacy" and a null are accepted only for deletions, where they give the epoch and a
  // null timestamp. A seventh fraction digit is dropped, not rounded, and a zone is applied: 10:15
  // at +02:00 becomes 08:15 UTC.
  const Case cases[] = {
      {"null deletion", value::Null(value::Text), true, "null"},
      {"null creation", value::Null(value::Text), false, "missing required timestamp"},
      {"legacy deletion", text("legacy"), true, "1970-01-01T00:00:00Z"},
      {"legacy creation", text("legacy"), false, R"(unrecognized timestamp "legacy")"},
      {"spaced", text("2024-03-01 10:15:00"), false, "2024-03-01T10:15:00Z"},
      {"spaced fraction", text("2024-03-01 10:15:00.1234567"), false,
       "2024-03-01T10:15:00.123456Z"},
      {"rfc 3339 with zone", text("2024-03-01T10:15:00.5+02:00"), false, "2024-03-01T08:15:00.5Z"},
      {"no such day", text("2024-02-30 10:15:00"), true,
       R"(unrecognized timestamp "2024-02-30 10:15:00")"},
      {"bare point", text("2024-03-01 10:15:00."), false,
       R"(unrecognized timestamp "2024-03-01 10:15:00.")"},
      {"not text", value::NewInteger(5), false, "value: wrong kind"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = legacySourceTimestamp(c.raw, c.deletion);
    if (!got) {
      // Compares only as much of the message as want holds, so an error may carry further detail
      // after it. A case that should have succeeded fails here too, since its want is no prefix of
      // an error message.
      EXPECT_EQ(got.error().message().substr(0, std::string_view(c.want).size()), c.want);
      continue;
    }
    // A null result must also be of the Timestamp kind, so the kind is checked before the null
    // test.
    ASSERT_EQ(got->Kind(), value::Timestamp);
    EXPECT_EQ(got->IsNull() ? std::string("null") : tessaly::FormatRFC3339(*got->Time()), c.want);
  }
}

}  // namespace
}  // namespace quillstone::conversion
