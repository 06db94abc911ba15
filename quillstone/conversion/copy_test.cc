/*
 * Runs the conversion of a small PARTS table against a real SQLite database and compares what it
 * leaves there with literal expected values. The fixture opens a database holding an earlier
 * store; a test then inserts earlier rows with given, builds the conversion with convert, runs it
 * with copy and reads the outcome back as text with rows. The migration's SQL has to run before
 * its step, because the step fills the tables which that SQL creates. Tests that loop over cases
 * call SetUp again for each one, so that no case sees the rows of the one before.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "quillstone/conversion/conversion.h"
#include "quillstone/conversion/sqlitetest/sqlitetest.h"
#include "tessaly/base/context.h"
#include "tessaly/base/hash.h"
#include "tessaly/store/forwarding.h"

namespace quillstone::conversion {
namespace {

namespace dict = tessaly::dict;
namespace store = tessaly::store;
namespace value = tessaly::value;
using Texts = std::vector<std::vector<std::string>>;

const schema::Table kParts{.Name = "PARTS",
                           .Fields = {{.Name = "CODE", .Type = "C", .Width = 5},
                                      {.Name = "NAME", .Type = "C", .Width = 10},
                                      {.Name = "PRICE", .Type = "N", .Width = 9, .Decimals = 2},
                                      {.Name = "QTY", .Type = "N", .Width = 4},
                                      {.Name = "SOLD", .Type = "D", .Width = 8},
                                      {.Name = "OK", .Type = "L", .Width = 1}}};

// Ten fixed columns of the earlier store, then the fields of kParts in their order. The text is
// hashed as it stands, so a changed name, order or blank changes each digest expected below.
const std::string kSourceLayout =
    R"(["id","version","created_at","updated_at","deleted_at","legacy_dataset","legacy_recno",)"
    R"("legacy_deleted","legacy_raw","legacy_state","CODE","NAME","PRICE","QTY","SOLD","OK"])";

// The columns of an earlier row the tests fill, in this order.
constexpr const char* kInsert =
    "INSERT INTO PARTS(id,version,created_at,updated_at,deleted_at,legacy_recno,CODE,NAME,PRICE,"
    "QTY,SOLD,OK) VALUES";

// One parenthesized row in the column order of kInsert; the caller adds the commas between rows
// and the closing semicolon. The legacy_recno is the id plus 1000, so that a tie taken from it can
// be told apart from one taken from the id: row 1 carries 1001.
std::string goodRow(int id) {
  return "(" + std::to_string(id) + ",1,'2024-03-01 10:15:00','2024-03-02T08:00:00Z',NULL," +
         std::to_string(id + 1000) + ",'A1','Widget',12.5,3,'2024-01-31',1)";
}

// Records the argument of every page query.
class pageWatch final : public store::ForwardingWriter<store::Writer> {
 public:
  using ForwardingWriter::ForwardingWriter;
  // The id after which each page was to start, in query order.
  std::vector<std::int64_t> after;

  tessaly::Result<std::unique_ptr<store::Rows>> Query(
      const tessaly::Context& ctx, std::string_view name,
      const std::vector<value::Value>& args) override {
    // The argument is noted before the query is forwarded, so a page query that fails is noted
    // too. Queries of other names pass through unrecorded.
    if (name == "qs.parts.convert.source") after.push_back(*args.at(0).Integer());
    return target_.Query(ctx, name, args);
  }
};

// An earlier store holding PARTS and the conversion of PARTS over it.
class CopyTest : public ::testing::Test {
 protected:
  // Replaces db_ with a fresh database, which is why a test may call it again in a loop. The
  // catalog handed to CreateEarlierStore is the single table kParts.
  void SetUp() override {
    auto db = sqlitetest::Database::Open();
    ASSERT_TRUE(db) << db.error().message();
    db_ = std::move(*db);
    ASSERT_TRUE(sqlitetest::CreateEarlierStore(*db_, std::span(&kParts, 1)));
  }

  void given(const std::string& sql) {
    auto done = db_->Script(sql);
    ASSERT_TRUE(done) << done.error().message();
  }

  // Builds the conversion of kParts onto qs_ty_parts with one indexed search key, by_code, whose
  // ties are broken by qs_physical_tie and then by id. A name_width of 0 leaves the entity as
  // derived from kParts; a positive one widens the target field of NAME while the legacy width
  // stays 10.
  TableConversion convert(tableCopyPolicy policy = {}, int name_width = 0) {
    dict::Entity entity = compositionStorageEntity(kParts, "qs_ty_parts");
    entity.search_keys.push_back(dict::SearchKey{.name = "by_code",
                                                 .parts = {{.field = "CODE"}},
                                                 .nulls = "last",
                                                 .tie_breaker = {"qs_physical_tie", "id"},
                                                 .indexed = true});
    // Position 2 holds the field of NAME, which the width cases rely on; a change in the order of
    // the storage entity's fields would move the width to another field.
    if (name_width > 0) entity.fields[2].width = name_width;
    auto conversion = tableConversion(kParts, entity, 1, {}, {}, std::move(policy));
    EXPECT_TRUE(conversion) << conversion.error().message();
    return *conversion;
  }

  // The migration's SQL, then its step outside a transaction, so that a
  // test sees what a failing step left.
  tessaly::Status copy(const TableConversion& conversion,
                       std::vector<std::int64_t>* pages = nullptr) {
    TY_TRY(db_->Script(conversion.Migration.SQL.at("sqlite")));
    // The step asks for its queries by name, so the writer has to be given the conversion's own
    // statements.
    std::unique_ptr<store::Writer> writer = db_->Writer(conversion.Statements);
    // The watch forwards to the writer, which therefore has to outlive it.
    pageWatch watch(*writer);
    tessaly::Status done = conversion.Migration.Up(tessaly::Context::Background(), watch);
    // The pages are handed out even when the step failed.
    if (pages != nullptr) *pages = watch.after;
    return done;
  }

  // Each cell comes back as text: a null as "NULL", an empty text as "". A failed read is recorded
  // as a test failure and gives no rows.
  Texts rows(const std::string& sql) {
    auto got = db_->Rows(sql);
    EXPECT_TRUE(got) << got.error().message();
    return got ? *got : Texts{};
  }

  std::unique_ptr<sqlitetest::Database> db_;
};

// The first setup lacks version 16 and the second has one version too many. The third trades
// version 16 for 0, which leaves the number of rows unchanged, so a check that merely counted them
// would let it pass.
TEST_F(CopyTest, RefusesAnIncompleteSourceSchema) {
  const char* setups[] = {
      "DELETE FROM schema_migrations WHERE version=16;",
      "INSERT INTO schema_migrations VALUES(17);",
      "DELETE FROM schema_migrations WHERE version=16;INSERT INTO schema_migrations VALUES(0);",
  };
  for (const char* setup : setups) {
    SCOPED_TRACE(setup);
    // The fixture has already run SetUp once; running it again undoes the previous setup's change
    // to schema_migrations.
    SetUp();
    given(setup);
    auto done = copy(convert());
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().message(), "PARTS conversion requires complete QS schema 16");
  }
}

// With no rows to copy, the step still writes its reconciliation row, with a row count of 0. The
// digest then covers the source layout and its line feed alone, the same formula as for a filled
// table without the line per row.
TEST_F(CopyTest, AnEmptySnapshotStillReconciles) {
  TableConversion conversion = convert();
  auto done =
      db_->Migrate(tessaly::Context::Background(), conversion.Migration, conversion.Statements);
  ASSERT_TRUE(done) << done.error().message();
  // The target drops the legacy columns and gains updated_by and qs_physical_tie ahead of the
  // table's own fields.
  const std::string target =
      R"(["id","version","created_at","updated_at","deleted_at","updated_by","qs_physical_tie",)"
      R"("CODE","NAME","PRICE","QTY","SOLD","OK"])";
  EXPECT_EQ(rows("SELECT * FROM qs_ty_parts_reconciliation"),
            (Texts{{"1", "16", "0", tessaly::Sha256Hex(kSourceLayout + "\n"), kSourceLayout, target,
                    "qs.parts.canonical.v1"}}));
}

// Paging starts after id 0, so a row with id 0 would be passed over without a word; the step
// refuses the table instead. Row 1 is valid and still must not arrive. As copy opens no
// transaction, the count of 0 shows that nothing was written, not that a write was rolled back.
TEST_F(CopyTest, ALowestIdOfZeroStopsBeforeAnyCopy) {
  given(std::string(kInsert) + goodRow(0) + "," + goodRow(1) + ";");
  auto done = copy(convert());
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message(), "PARTS source identities must be positive");
  EXPECT_EQ(rows("SELECT count(*) FROM qs_ty_parts"), (Texts{{"0"}}));
}

// The 300 rows make two full pages, 1 to 128 and 129 to 256, and a short one of 44 rows, 257 to
// 300. Each query starts after the last id of the page before it. The short page does not end the
// loop; the fourth query, after 300, finds nothing and does.
TEST_F(CopyTest, CopiesInPagesOf128) {
  std::string sql = kInsert;
  for (int id = 1; id <= 300; ++id) sql += (id > 1 ? "," : "") + goodRow(id);
  given(sql + ";");
  TableConversion conversion = convert();
  std::vector<std::int64_t> pages;
  auto done = copy(conversion, &pages);
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_EQ(pages, (std::vector<std::int64_t>{0, 128, 256, 300}));
  EXPECT_EQ(rows("SELECT count(*),min(id),max(id),min(qs_physical_tie) FROM qs_ty_parts"),
            (Texts{{"300", "1", "300", "1001"}}));
  EXPECT_EQ(rows("SELECT count(*) FROM qs_ty_parts_provenance"), (Texts{{"300"}}));
  EXPECT_EQ(rows("SELECT rows FROM qs_ty_parts_reconciliation"), (Texts{{"300"}}));
}

// One earlier row, copied or refused.
TEST_F(CopyTest, TakesOrRefusesEachValue) {
  struct Case {
    const char* name;
    // The parenthesized values for kInsert, without the semicolon.
    std::string row;
    tableCopyPolicy policy;
    int name_width;
    // The error, or the copied row's CODE, NAME, PRICE, QTY, SOLD, OK.
    const char* error;
    std::vector<std::string> copied;
  };
  // The first six values of a row: id 1, version 1, both stamps, and nulls for deleted_at and
  // legacy_recno. A case adds the six table fields; the cases about the version and the stamp
  // spell out the whole row.
  const std::string stamps = "1,1,'2024-03-01 10:15:00','2024-03-02T08:00:00Z',NULL,NULL,";
  // 70 characters exceed the entity width of 64, while the 20 of wide_name exceed the legacy width
  // of 10 but fit into 64.
  const std::string long_name(70, 'x');
  const std::string wide_name(20, 'y');
  // Null text turns into empty text unless the policy keeps it, while null numbers, dates and
  // logicals stay null either way. The multibyte CODE is five characters but ten bytes in UTF-8,
  // so it fits the width of 5 only when characters are counted. Once the entity field is wider
  // than the legacy one, the wider limit applies and the error names both. Errors name the table,
  // the id and mostly the column.
  const Case cases[] = {
      {"trailing blanks cut",
       "(" + stamps + "'A1   ','Widget   ',12.5,3,'2024-01-31',1)",
       {},
       0,
       nullptr,
       {"A1", "Widget", "1250", "3", "2024-01-31", "1"}},
      {"null text becomes empty",
       "(" + stamps + "NULL,NULL,NULL,NULL,NULL,NULL)",
       {},
       0,
       nullptr,
       {"", "", "NULL", "NULL", "NULL", "NULL"}},
      {"null text kept",
       "(" + stamps + "NULL,'Widget',NULL,NULL,NULL,0)",
       {.preserveTextNulls = true},
       0,
       nullptr,
       {"NULL", "Widget", "NULL", "NULL", "NULL", "0"}},
      {"multibyte text counts characters",
       "(" + stamps + "'ÄÖÜßé',NULL,NULL,NULL,NULL,NULL)",
       {},
       0,
       nullptr,
       {"ÄÖÜßé", "", "NULL", "NULL", "NULL", "NULL"}},
      {"text over the legacy width",
       "(" + stamps + "'ABCDEF',NULL,NULL,NULL,NULL,NULL)",
       {},
       0,
       "PARTS 1 CODE exceeds source width",
       {}},
      {"text within a wider entity field",
       "(" + stamps + "NULL,'" + wide_name + "',NULL,NULL,NULL,NULL)",
       {},
       64,
       nullptr,
       {"", wide_name, "NULL", "NULL", "NULL", "NULL"}},
      {"text over a wider entity field",
       "(" + stamps + "NULL,'" + long_name + "',NULL,NULL,NULL,NULL)",
       {},
       64,
       "PARTS 1 NAME exceeds canonical width 64 (legacy source width 10)",
       {}},
      {"number of ten characters",
       "(" + stamps + "NULL,NULL,-123456.78,NULL,NULL,NULL)",
       {},
       0,
       "PARTS 1 PRICE exceeds numeric source width",
       {}},
      {"number of nine characters",
       "(" + stamps + "NULL,NULL,-12345.67,NULL,NULL,NULL)",
       {},
       0,
       nullptr,
       {"", "", "-1234567", "NULL", "NULL", "NULL"}},
      {"version 0",
       "(1,0,'2024-03-01 10:15:00','2024-03-01 10:15:00',NULL,NULL,NULL,NULL,NULL,"
       "NULL,NULL,NULL)",
       {},
       0,
       "PARTS 1 has invalid version",
       {}},
      {"unreadable stamp",
       "(1,1,'2024-03-01 10:15:00','soon',NULL,NULL,NULL,NULL,NULL,NULL,"
       "NULL,NULL)",
       {},
       0,
       R"(PARTS 1 updated_at: unrecognized timestamp "soon")",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case inserts id 1, so each needs an empty PARTS table.
    SetUp();
    given(kInsert + c.row + ";");
    auto done = copy(convert(c.policy, c.name_width));
    if (c.error != nullptr) {
      ASSERT_FALSE(done);
      EXPECT_EQ(done.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(done) << done.error().message();
    // The comparison covers the whole table, so exactly one row must have been copied.
    EXPECT_EQ(rows("SELECT CODE,NAME,PRICE,QTY,SOLD,OK FROM qs_ty_parts"), Texts{c.copied});
  }
}

// Row 1 has a deletion mark that is no time, 'legacy', which becomes the start of 1970 so that the
// row stays deleted. Its offset stamp 08:00:00.25+01:00 turns into 07:00:00.250000Z, and without a
// legacy_recno its tie is its id. Row 2 keeps its deletion time and takes the tie 7 from its
// legacy_recno.
TEST_F(CopyTest, KeepsDeletionsStampsAndPhysicalTies) {
  given(std::string(kInsert) +
        "(1,2,'2024-03-01 10:15:00','2024-03-02T08:00:00.25+01:00','legacy',NULL,NULL,NULL,NULL,"
        "NULL,NULL,NULL),"
        "(2,1,'2024-03-01 10:15:00','2024-03-01 10:15:00','2024-05-01 08:00:00',7,NULL,NULL,"
        "NULL,NULL,NULL,NULL);");
  auto done = copy(convert());
  ASSERT_TRUE(done) << done.error().message();
  // A row added after the conversion, with neither id nor tie: it gets the next id, 3, and the
  // same number as its tie. Its stamps stay 'x', since this insert does not go through the step.
  given("INSERT INTO qs_ty_parts(version,created_at,updated_at,updated_by) VALUES(1,'x','x','');");
  EXPECT_EQ(rows("SELECT id,version,created_at,updated_at,deleted_at,updated_by,qs_physical_tie "
                 "FROM qs_ty_parts ORDER BY id"),
            (Texts{{"1", "2", "2024-03-01T10:15:00.000000Z", "2024-03-02T07:00:00.250000Z",
                    "1970-01-01T00:00:00.000000Z", "", "1"},
                   {"2", "1", "2024-03-01T10:15:00.000000Z", "2024-03-01T10:15:00.000000Z",
                    "2024-05-01T08:00:00.000000Z", "", "7"},
                   {"3", "1", "x", "x", "NULL", "", "3"}}));
}

// The trigger raises QTY from 3 to 4 right after the insert, so the stored row no longer equals
// the one sent. The step has to notice this when it reads the row back.
TEST_F(CopyTest, RefusesARowThatReadsBackChanged) {
  given(std::string(kInsert) + goodRow(1) + ";");
  TableConversion conversion = convert();
  // The trigger needs the target table and must exist before the step runs, so this test runs the
  // SQL and the step itself instead of calling copy.
  given(conversion.Migration.SQL.at("sqlite") +
        "CREATE TRIGGER meddle AFTER INSERT ON qs_ty_parts BEGIN UPDATE qs_ty_parts SET "
        "QTY=QTY+1 WHERE id=NEW.id; END;");
  std::unique_ptr<store::Writer> writer = db_->Writer(conversion.Statements);
  auto done = conversion.Migration.Up(tessaly::Context::Background(), *writer);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message(), "PARTS 1 reconciliation failed");
}

// The provenance and the table digest hash the value JSON of each row.
TEST_F(CopyTest, RecordsProvenanceAndTheTableDigest) {
  given(std::string(kInsert) +
        "(5,1,'2024-03-01 10:15:00','2024-03-02T08:00:00Z',NULL,NULL,'A1',NULL,12.5,3,"
        "'2024-01-31',1);");
  auto done = copy(convert());
  ASSERT_TRUE(done) << done.error().message();
  // One entry per column of kSourceLayout, in that order. Nulls and the two stamps appear as the
  // earlier store held them, and integers are written as strings.
  const std::string source =
      R"([{"kind":"integer","value":"5"},{"kind":"integer","value":"1"},)"
      R"({"kind":"text","value":"2024-03-01 10:15:00"},)"
      R"({"kind":"text","value":"2024-03-02T08:00:00Z"},{"kind":"text","value":null},)"
      R"({"kind":"text","value":null},{"kind":"integer","value":null},)"
      R"({"kind":"bool","value":null},{"kind":"bytes","value":null},)"
      R"({"kind":"text","value":null},{"kind":"text","value":"A1"},)"
      R"({"kind":"text","value":null},{"kind":"decimal","value":"12.50"},)"
      R"({"kind":"integer","value":"3"},{"kind":"date","value":"2024-01-31"},)"
      R"({"kind":"bool","value":"true"}])";
  // The thirteen target columns of the same row: the stamps are normalized, the null NAME is now
  // empty text, and the tie is the id 5 because legacy_recno is null.
  const std::string projection =
      R"([{"kind":"integer","value":"5"},{"kind":"integer","value":"1"},)"
      R"({"kind":"timestamp","value":"2024-03-01T10:15:00.000000Z"},)"
      R"({"kind":"timestamp","value":"2024-03-02T08:00:00.000000Z"},)"
      R"({"kind":"timestamp","value":null},{"kind":"text","value":""},)"
      R"({"kind":"integer","value":"5"},{"kind":"text","value":"A1"},)"
      R"({"kind":"text","value":""},{"kind":"decimal","value":"12.50"},)"
      R"({"kind":"integer","value":"3"},{"kind":"date","value":"2024-01-31"},)"
      R"({"kind":"bool","value":"true"}])";
  std::string digest = tessaly::Sha256Hex(source);
  EXPECT_EQ(rows("SELECT * FROM qs_ty_parts_provenance"),
            (Texts{{"5", digest, source, projection}}));
  // The table digest hashes the layout line followed by one line of id, colon and source digest
  // per row. The projection does not enter it.
  EXPECT_EQ(rows("SELECT source_sha256 FROM qs_ty_parts_reconciliation"),
            (Texts{{tessaly::Sha256Hex(kSourceLayout + "\n5:" + digest + "\n")}}));
}

}  // namespace
}  // namespace quillstone::conversion
