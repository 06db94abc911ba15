/*
 * Checks the three readings of a SYSTEM row and the storage behind them. The profile and catalog
 * tests run on FakeReader, whose answers, records and counters a test sets and inspects directly,
 * so they can produce rows that a real statement would not return. Expected digests are hashed
 * from literal JSON, which pins the exact text the production code writes. The last test leaves
 * the fakes and runs the owner statement in a SQLite database made by the table's own migration.
 */
#include "quillstone/tessalyqs/reference/profiles.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "quillstone/conversion/sqlitetest/sqlitetest.h"
#include "tessaly/base/hash.h"
#include "tessaly/value/errors.h"

namespace quillstone::tessalyqs {
namespace {

namespace value = tessaly::value;
using Row = std::vector<value::Value>;
using tessaly::auth::Principal;

// A cursor over fixed rows that starts before the first one, so Values may be called only after
// Next gave true. Close adds to a counter owned by the FakeReader, which must therefore outlive
// the cursor.
class FakeRows final : public tessaly::store::Rows {
 public:
  FakeRows(std::vector<Row> rows, int* closed) : rows_(std::move(rows)), closed_(closed) {}
  // Advances first and compares afterwards, so an empty result gives false on the first call.
  bool Next() override { return ++at_ < rows_.size(); }
  std::vector<value::Value> Values() const override { return rows_[at_]; }
  tessaly::Status Err() const override { return {}; }
  tessaly::Status Close() override {
    ++*closed_;
    return {};
  }

 private:
  std::vector<Row> rows_;
  // The largest value, so the first increment wraps to 0; unsigned arithmetic defines this.
  std::size_t at_ = static_cast<std::size_t>(-1);
  int* closed_;
};

// Answers the two profile statements from fixed rows and gets SYSTEM rows
// by record number; counts queries and closes.
class FakeReader final : public tessaly::store::Reader {
 public:
  // The transparent comparison lets Query search with its string_view without building a string.
  std::map<std::string, std::vector<Row>, std::less<>> answers;
  std::map<std::int64_t, tessaly::record::Record> system;
  // One entry for each query, written as the statement's name with the argument in parentheses, so
  // a test can check both at once or see that nothing was asked.
  std::vector<std::string> asked;
  int closed = 0;

  tessaly::Result<tessaly::record::Record> Get(const tessaly::Context&, std::string_view entity,
                                               const tessaly::record::ID& id) override {
    // The record number is taken from the first part of the ID, so an ID without parts throws
    // here.
    const auto found = system.find(*id.at(0).Integer());
    if (entity != "SYSTEM" || found == system.end()) {
      return std::unexpected(tessaly::Error::New("not found"));
    }
    return found->second;
  }
  tessaly::Result<std::unique_ptr<tessaly::store::Rows>> Query(
      const tessaly::Context&, std::string_view name,
      const std::vector<value::Value>& args) override {
    asked.push_back(std::string(name) + "(" + args.at(0).String() + ")");
    const auto found = answers.find(name);
    // A statement without an answer gives an empty result and not an error, which is how the tests
    // play a user without a row.
    return std::make_unique<FakeRows>(found == answers.end() ? std::vector<Row>{} : found->second,
                                      &closed);
  }
  tessaly::Result<tessaly::store::Page> Select(const tessaly::Context&,
                                               const tessaly::store::Select&) override {
    // Makes a reading that starts to use Select fail visibly instead of passing on empty pages.
    return std::unexpected(tessaly::Error::New("no select here"));
  }
};

value::Value text(std::string_view t) { return *value::NewText(t); }

// Every profile field must be present, since ReadOrderEntryProfile refuses an absent one but
// accepts null. JOB_LINES holds an integer so that a test can see Text turn a number into "12".
tessaly::record::ValueMap profileRow(std::string_view country) {
  tessaly::record::ValueMap row;
  for (const std::string_view field : kOrderProfileFields)
    row[std::string(field)] = value::Null(value::Text);
  row["COUNTRY"] = text(country);
  row["AREA_CODE"] = text("212");
  row["JOB_LINES"] = value::NewInteger(12);
  return row;
}

TEST(OrderEntryProfileTest, NoUserOrNoRow) {
  FakeReader reader;
  const auto nobody = ReadOrderEntryProfile(tessaly::Context::Background(), reader, Principal{});
  ASSERT_TRUE(nobody.has_value());
  EXPECT_EQ(nobody->ID, 0);
  // Without a user the reading ends before any statement, whereas the unknown user below costs one
  // query.
  EXPECT_TRUE(reader.asked.empty());
  EXPECT_EQ(nobody->Context, tessaly::Sha256Hex(R"(["",0,0,{}])"));

  const auto stranger =
      ReadOrderEntryProfile(tessaly::Context::Background(), reader, Principal{.user_id = "ann"});
  ASSERT_TRUE(stranger.has_value());
  EXPECT_EQ(reader.asked, std::vector<std::string>{"qs.order.profile_owner(ann)"});
  // The name is part of the digest, so two users without rows still have different ones.
  EXPECT_EQ(stranger->Context, tessaly::Sha256Hex(R"(["ann",0,0,{}])"));
  EXPECT_TRUE(stranger->Value("COUNTRY").IsNull());
  EXPECT_EQ(stranger->Picture("PHONE"), "@K!");
}

// Works through one reader whose state is changed step by step, so the order of the steps matters:
// each failure has to be reached before a later check could hide it.
TEST(OrderEntryProfileTest, OneRowIsReadAndTwoAreRefused) {
  FakeReader reader;
  reader.system[7] = {.Entity = "SYSTEM",
                      .ID = tessaly::record::ID{value::NewInteger(7)},
                      .Version = 3,
                      .Values = profileRow("U.S.")};
  // The statement yields only the record number; the values come from the record stored under 7
  // above.
  reader.answers["qs.order.profile_owner"] = {{value::NewInteger(7)}};
  const Principal ann{.user_id = "ann"};
  const auto profile = ReadOrderEntryProfile(tessaly::Context::Background(), reader, ann);
  ASSERT_TRUE(profile.has_value()) << profile.error().message();
  EXPECT_EQ(profile->ID, 7);
  EXPECT_EQ(profile->Version, 3);
  EXPECT_EQ(profile->Text("JOB_LINES"), "12");
  EXPECT_EQ(profile->Picture("PHONE"), "@K (999)999-9999");
  // One query was made and its rows closed once; the Get that follows opens no cursor.
  EXPECT_EQ(reader.closed, 1);

  // The digest moves with the version and with the values.
  reader.system[7].Version = 4;
  const auto later = ReadOrderEntryProfile(tessaly::Context::Background(), reader, ann);
  ASSERT_TRUE(later.has_value());
  // Only the version differs between the two readings, so the version alone must move the digest.
  EXPECT_NE(later->Context, profile->Context);
  EXPECT_EQ(later->Context.size(), 64u);

  // A default instant is enough, because the code tests whether the time is set and not what it
  // is.
  reader.system[7].DeletedAt = tessaly::Instant{};
  auto failed = ReadOrderEntryProfile(tessaly::Context::Background(), reader, ann);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "Order preferences changed during profile load");

  // Undone before the next case, since the check for deletion comes first and would hide the
  // absent field.
  reader.system[7].DeletedAt.reset();
  reader.system[7].Values->erase("HIDE_VOID");
  failed = ReadOrderEntryProfile(tessaly::Context::Background(), reader, ann);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "Order profile field HIDE_VOID is missing");

  // HIDE_VOID is still absent here, yet the ambiguity is reported, because the owner is settled
  // before the record is fetched.
  reader.answers["qs.order.profile_owner"] = {{value::NewInteger(7)}, {value::NewInteger(9)}};
  failed = ReadOrderEntryProfile(tessaly::Context::Background(), reader, ann);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "multiple preferences profiles match the signed-in user");

  reader.answers["qs.order.profile_owner"] = {{value::NewInteger(7), text("x")}};
  // The earlier readings have raised the count, so it restarts to show that a failing callback
  // still closes its rows exactly once.
  reader.closed = 0;
  failed = ReadOrderEntryProfile(tessaly::Context::Background(), reader, ann);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "Order profile identity projection is invalid");
  EXPECT_EQ(reader.closed, 1);
}

TEST(WorkspaceProfileTest, RolesAndDatePicture) {
  // Spells out one file's roles in the order profileFromValues adds them; the comparisons below
  // are of whole lists, so order counts too.
  const auto file_roles = [](std::string_view file, bool all) {
    std::vector<std::string> roles;
    for (const char* action : {"view", "add", "edit", "report", "export"}) {
      roles.push_back(std::string(action) + ":" + std::string(file));
    }
    if (all) {
      roles.push_back("delete:" + std::string(file));
      roles.push_back("restore:" + std::string(file));
    }
    return roles;
  };

  // ORDERS says "false" but a supervisor passes all the same. The mark comes from USER_NAME in the
  // values and not from the user argument, which is "boss". The country is recognised despite its
  // blanks and small letters.
  const auto supervisor = profileFromValues(
      3, "boss", " u.k. ", {{"USER_NAME", "SUPERVISOR"}, {"ORDERS", "false"}}, false);
  ASSERT_TRUE(supervisor.has_value());
  EXPECT_TRUE(supervisor->Supervisor);
  EXPECT_EQ(supervisor->DatePicture, "@E");
  std::vector<std::string> want = file_roles("ORDERS", true);
  // The command role follows the roles of ORDERS directly, ahead of those of CATALOG.
  want.push_back("command:ORDERS");
  for (const char* file :
       {"CATALOG", "PERSON", "SOURCES", "CUSTOMER", "SCHEDULE", "REGISTER", "ZIP", "ROUTES",
        "CONTRACT", "OR_LINES", "TE_LINES", "CO_LINES", "NOTES001", "NOTES008", "NOTES011"}) {
    for (std::string& role : file_roles(file, true)) want.push_back(std::move(role));
  }
  for (const char* role : {"qs:profile", "qs:RUN_DAILY", "qs:RUN_PERI"}) want.push_back(role);
  EXPECT_EQ(supervisor->Principal.roles, want);
  EXPECT_EQ(supervisor->Principal.user_id, "boss");

  // "TRUE" in capitals opens nothing, so no ORDERS role appears, while the one flag CATALOG opens
  // six files. DEL_REC without DEL_INV gives delete roles but no restore roles.
  const auto clerk = profileFromValues(4, "clerk", "",
                                       {{"USER_NAME", "CLERK"},
                                        {"ORDERS", "TRUE"},
                                        {"CATALOG", "true"},
                                        {"DEL_REC", "true"},
                                        {"RUN_DAILY", "true"},
                                        {"RUN_PERI", "false"}},
                                       false);
  ASSERT_TRUE(clerk.has_value());
  EXPECT_FALSE(clerk->Supervisor);
  EXPECT_EQ(clerk->DatePicture, "@D");
  want.clear();
  for (const char* file : {"CATALOG", "ZIP", "ROUTES", "CONTRACT", "CO_LINES", "NOTES011"}) {
    // Asks for the list without delete and restore, then adds delete alone on the next line, where
    // profileFromValues would put it.
    for (std::string& role : file_roles(file, false)) want.push_back(std::move(role));
    want.push_back("delete:" + std::string(file));
  }
  want.push_back("qs:profile");
  want.push_back("qs:RUN_DAILY");
  EXPECT_EQ(clerk->Principal.roles, want);

  // The number 0 stands for a user without a row. No flag opens a file here, so just the
  // unconditional role and the granted report remain.
  const auto rowless = profileFromValues(0, "ann", "Australia", {{"RUN_PERI", "true"}}, false);
  ASSERT_TRUE(rowless.has_value());
  EXPECT_EQ(rowless->DatePicture, "@E");
  EXPECT_EQ(rowless->Principal.roles, (std::vector<std::string>{"qs:profile", "qs:RUN_PERI"}));
}

TEST(CatalogSettingsTest, CurrencyByCountry) {
  // The fallback is chosen to show where the currency came from. With an empty country the result
  // is "$" although the fallback differs; with a null country the fallback is returned; without a
  // row an empty fallback has become "$".
  const struct {
    const char* name;
    std::vector<Row> rows;
    const char* fallback;
    const char* want;
  } cases[] = {
      {"british with blanks",
       {{value::NewInteger(1), value::NewInteger(2), text(" u.k. ")}},
       "$",
       "\xC2\xA3"},
      {"empty country", {{value::NewInteger(1), value::NewInteger(2), text("")}}, "\xC2\xA3", "$"},
      {"null country",
       {{value::NewInteger(1), value::NewInteger(2), value::Null(value::Text)}},
       "\xC2\xA3",
       "\xC2\xA3"},
      {"no row", {}, "", "$"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto reader_fn = CatalogProfileReader({.Inventory = true, .Currency = c.fallback});
    ASSERT_TRUE(reader_fn.has_value());
    FakeReader reader;
    reader.answers["qs.catalog.profile"] = c.rows;
    // The principal needs a name, as the reader runs no statement for an empty user and the
    // prepared rows would go unread.
    const auto got = (*reader_fn)(tessaly::Context::Background(), {.user_id = "ann"}, reader);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(got->Options, (catalog::Options{.Inventory = true, .Currency = c.want}));
    EXPECT_EQ(got->Context.size(), 64u);
    EXPECT_EQ(reader.closed, 1);
  }
  // The options passed below are empty, yet the digest holds "$", because the default currency is
  // filled in before the reader is built. The country is a JSON null and not an empty string.
  const std::string null_country = tessaly::Sha256Hex(R"(["ann",1,2,null,"$"])");
  FakeReader reader;
  reader.answers["qs.catalog.profile"] = {
      {value::NewInteger(1), value::NewInteger(2), value::Null(value::Text)}};
  EXPECT_EQ((*CatalogProfileReader({}))(tessaly::Context::Background(), {.user_id = "ann"}, reader)
                ->Context,
            null_country);
}

TEST(CatalogSettingsTest, Refusals) {
  // Refused when the reader is created, before there is a user or a store to read.
  EXPECT_FALSE(CatalogProfileReader({.Currency = "EUR"}).has_value());
  // One reader serves all the cases, as it keeps nothing between calls but the configured options.
  const auto reader_fn = *CatalogProfileReader({});
  const struct {
    std::vector<Row> rows;
    const char* want;
  } cases[] = {
      {{{value::NewInteger(1), value::NewInteger(2), text("")},
        {value::NewInteger(3), value::NewInteger(1), text("")}},
       "Catalog preferences: ambiguous profile for the signed-in user"},
      {{{value::NewInteger(1), value::NewInteger(2)}},
       "Catalog preferences: invalid profile projection"},
  };
  for (const auto& c : cases) {
    FakeReader reader;
    reader.answers["qs.catalog.profile"] = c.rows;
    const auto got = reader_fn(tessaly::Context::Background(), {.user_id = "ann"}, reader);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), c.want);
    // The rows are closed once even though the callback refused them.
    EXPECT_EQ(reader.closed, 1);
  }
  FakeReader reader;
  // The number of columns is right but the first is a text, so the error comes from the value's
  // own conversion and is passed on unchanged.
  reader.answers["qs.catalog.profile"] = {{text("1"), value::NewInteger(2), text("")}};
  const auto got = reader_fn(tessaly::Context::Background(), {.user_id = "ann"}, reader);
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().Is(value::ErrKind));

  FakeReader unused;
  const auto nobody = reader_fn(tessaly::Context::Background(), {}, unused);
  ASSERT_TRUE(nobody.has_value());
  EXPECT_TRUE(unused.asked.empty());
  // Without a user the number, version and country keep their starting values, and these are what
  // is hashed.
  EXPECT_EQ(nobody->Context, tessaly::Sha256Hex(R"(["",0,0,null,"$"])"));
}

TEST(OrderEntryProfileTest, HeaderWhen) {
  FakeReader reader;
  reader.system[7] = {.Entity = "SYSTEM",
                      .ID = tessaly::record::ID{value::NewInteger(7)},
                      .Version = 1,
                      .Values = profileRow("U.S.")};
  // A null flag in an existing row is a case of its own: it means no, while having no row at all
  // means yes.
  reader.system[7].Values->at("USE_PO") = value::Null(value::Bool);
  // The principal is empty, so this is the profile of a user without a row.
  const auto none = *ReadOrderEntryProfile(tessaly::Context::Background(), reader, Principal{});
  reader.answers["qs.order.profile_owner"] = {{value::NewInteger(7)}};
  const auto row =
      *ReadOrderEntryProfile(tessaly::Context::Background(), reader, Principal{.user_id = "ann"});

  const auto makeDraft = [](std::string entity) {
    tessaly::record::Draft draft;
    draft.Entity = std::move(entity);
    // An empty map and not an absent one, so that a test can add a ZIP to it later.
    draft.Values = tessaly::record::ValueMap{};
    return draft;
  };
  tessaly::record::Draft order = makeDraft("ORDERS");
  tessaly::record::Draft contract = makeDraft("CONTRACT");
  const tessaly::entry::Eval po{.Field = "PO_NO"};
  // The same question gets opposite answers: true without a row, false with a row whose USE_PO is
  // null.
  EXPECT_EQ(none.HeaderWhen(&order, "add", po), true);
  EXPECT_EQ(row.HeaderWhen(&order, "add", po), false);
  EXPECT_EQ(row.HeaderWhen(&contract, "add", po), false);
  EXPECT_EQ(none.HeaderWhen(&contract, "edit", {.Field = "CONFIRMED"}), false);

  const tessaly::entry::Eval city{.Field = "CITY"};
  // ZIP is empty and the direction is forward, so CITY is skipped; reversing the direction or
  // filling ZIP is each enough to open it, as the next checks show.
  EXPECT_EQ(row.HeaderWhen(&contract, "add", city), false);
  EXPECT_EQ(row.HeaderWhen(&contract, "add",
                           {.Field = "CITY", .Direction = tessaly::entry::Direction::Reverse}),
            true);
  contract.Values->emplace("ZIP", text("10001"));
  EXPECT_EQ(row.HeaderWhen(&contract, "add", city), true);

  // A profile holds copies of the values, so this change does not reach the one read earlier, and
  // a new reading is needed.
  reader.system[7].Values->at("USE_PO") = text("yes");
  const auto odd =
      *ReadOrderEntryProfile(tessaly::Context::Background(), reader, Principal{.user_id = "ann"});
  // The reading itself succeeded with the text "yes"; the wrong kind is found only now, when the
  // flag is taken as a boolean.
  const auto kind = odd.HeaderWhen(&order, "add", po);
  ASSERT_FALSE(kind.has_value());
  EXPECT_TRUE(kind.error().Is(value::ErrKind));

  tessaly::record::Draft other = makeDraft("CUSTOMER");
  const auto wrong = none.HeaderWhen(&other, "add", po);
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().message(), "Order header context requires an Order draft");
  // Null has to come back as an error, since the check runs before the draft is read.
  EXPECT_FALSE(none.HeaderWhen(nullptr, "add", po).has_value());
}

TEST(SystemConversionTest, EntityAndProfileOwnerStatement) {
  const auto conversion = SystemConversion(1);
  ASSERT_TRUE(conversion.has_value()) << conversion.error().message();
  for (const tessaly::dict::Field& field : conversion->Entity.fields) {
    if (field.name == "USER_NAME") {
      EXPECT_EQ(field.width, 64);
    }
  }
  auto db = conversion::sqlitetest::Database::Open();
  ASSERT_TRUE(db.has_value());
  const schema::Catalog legacy = *schema::LoadRuntime();
  // The legacy SYSTEM table is laid down first, so the migration runs on a store that already
  // holds it. The span views that single table inside the catalog without copying it.
  ASSERT_TRUE(
      conversion::sqlitetest::CreateEarlierStore(**db, std::span(legacy.Table("SYSTEM"), 1)));
  const auto created =
      (*db)->Migrate(tessaly::Context::Background(), conversion->Migration, conversion->Statements);
  ASSERT_TRUE(created.has_value()) << created.error().message();
  // Each row covers one rule: 1 has blanks and mixed case, 2 a letter outside ASCII, 3 is deleted,
  // and 4 is live under the same name as 3 apart from case.
  const auto inserted = (*db)->Script(
      "INSERT INTO qs_ty_system (id, version, USER_NAME, deleted_at, created_at, "
      "updated_at, updated_by, qs_physical_tie) VALUES "
      "(1, 1, '  Mary ', NULL, 'x', 'x', '', 1), (2, 1, 'JOSÉ', NULL, 'x', 'x', '', 2), "
      "(3, 1, 'ann', 'x', 'x', 'x', '', 3), (4, 1, 'ANN', NULL, 'x', 'x', '', 4)");
  ASSERT_TRUE(inserted.has_value()) << inserted.error().message();
  const auto writer = (*db)->Writer(conversion->Statements);
  // "Ann" finds 4 and not 3, because deleted rows are left out. "josé" finds nothing, since the
  // accented letter is compared as it stands, while " MARY  " finds 1 after both sides are
  // trimmed.
  const struct {
    const char* user;
    std::vector<std::int64_t> want;
  } cases[] = {
      {"mary", {1}}, {" MARY  ", {1}}, {"josé", {}}, {"JOSÉ", {2}}, {"Ann", {4}}, {"bob", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user);
    // Asks for the statement by the name the production code uses, so renaming it on one side
    // would fail here.
    auto rows =
        writer->Query(tessaly::Context::Background(), "qs.order.profile_owner", {text(c.user)});
    ASSERT_TRUE(rows.has_value()) << rows.error().message();
    std::vector<std::int64_t> got;
    while ((*rows)->Next()) got.push_back(*(*rows)->Values().at(0).Integer());
    ASSERT_TRUE((*rows)->Close().has_value());
    EXPECT_EQ(got, c.want);
  }
}

}  // namespace
}  // namespace quillstone::tessalyqs
