/*
 * Checks the file search keys, the normalisation of typed text and the SQL seek keys of the
 * customer file, and also which supervisors an import report names. The SQL is checked twice: its
 * text is compared with the expected expression, then it runs in a SQLite database over sample
 * rows.
 */
#include "quillstone/store/file_search.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "quillstone/conversion/sqlitetest/sqlitetest.h"
#include "quillstone/store/import_report.h"
#include "quillstone/store/search_upper_testing.h"

namespace quillstone::store {
namespace {

using ::testing::ElementsAre;

// Gives a key the width that fileSearchKeys leaves at 0. The loop variable is a copy, so setting
// the width does not touch the shared table.
OrderSearchKey fileKey(const std::string& table, std::string_view field, std::int64_t width) {
  for (OrderSearchKey key : fileSearchKeys().at(table)) {
    if (key.Field == field) {
      key.Width = width;
      return key;
    }
  }
  // ADD_FAILURE does not stop the test, so an empty key is returned for the caller to go on with.
  ADD_FAILURE() << "no key " << field << " in " << table;
  return {};
}

TEST(FileSearchKeysTest, KeysPerFile) {
  EXPECT_EQ(fileSearchKeys().size(), 8u);
  EXPECT_EQ(fileSearchKeys().at("CUSTOMER").size(), 4u);
  // Whole keys are compared, so this also checks that Width is still at its default.
  EXPECT_EQ(fileSearchKeys().at("CUSTOMER")[3],
            (OrderSearchKey{.Field = "STREET", .Title = "Street", .Index = 5}));
  // Index is the number of the index tag, not the position in the list: the single SCHEDULE key
  // has tag 2.
  EXPECT_EQ(fileSearchKeys().at("SCHEDULE")[0].Index, 2);
}

TEST(NormalizeFileSearchTest, TypedTextInTheFormOfTheIndexKey) {
  const FileSearchOptions customer{.Table = "CUSTOMER", .AreaCode = "555", .PhoneMasked = true};
  struct Case {
    const char* name;
    std::string table;
    const char* field;
    std::int64_t width;
    const char* text;
    bool incremental;
    const char* want;
  };
  // The typed 555 stays as it is, because a reference file does not use the phone handling of
  // ORDERS and CONTRACT. The item number is padded to its width of 5 when complete, but not while
  // typing. The street moves its house number behind the words.
  const Case cases[] = {
      {"masked phone", "CUSTOMER", "PHONE", 13, "1234567", false, "(555)123-4567"},
      {"short phone of a file", "CUSTOMER", "PHONE", 13, "555", false, "555"},
      {"register customer", "REGISTER", "CUST_ID", 13, "1234567", false, "(555)123-4567"},
      {"item number", "CATALOG", "ITEM_ID", 5, "12", false, "00012"},
      {"item number while typing", "CATALOG", "ITEM_ID", 5, "12", true, "12"},
      {"blank item number", "CATALOG", "ITEM_ID", 5, "  ", false, ""},
      {"name", "CUSTOMER", "ACCT_NAME", 35, "smith jr  ", false, "SMITH JR"},
      {"street", "CUSTOMER", "STREET", 30, " 12 main st", false, "MAIN ST 12"},
      {"postal code", "ZIP", "ZIP", 10, " k1a 0b1 ", false, "K1A 0B1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileSearchOptions options = customer;
    options.Table = c.table;
    auto got =
        normalizeFileSearch(fileKey(c.table, c.field, c.width), c.text, c.incremental, options);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, c.want);
  }
  // The first text has 14 characters for a width of 13. The second is built with an explicit
  // length of 3, since a plain literal would end at the NUL.
  for (const std::string& bad : {std::string("(555)123-45678"), std::string("12\0", 3)}) {
    auto refused = normalizeFileSearch(fileKey("CUSTOMER", "PHONE", 13), bad, false, customer);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().Is(ErrInvalid));
  }
  // Four characters do not fit an account number of width 3.
  EXPECT_TRUE(normalizeFileSearch(fileKey("PERSON", "ACCT_ID", 3), "12a4", false, customer)
                  .error()
                  .Is(ErrInvalid));
}

TEST(CustomerSeekExpressionTest, UpperCasedRightTrimmedFields) {
  // SQLite's built-in upper changes ASCII letters alone, so nested replace calls map the accented
  // ones before it runs.
  const std::string plain = CustomerSeekExpression("L_NAME");
  EXPECT_TRUE(plain.starts_with("upper(replace(replace(")) << plain;
  EXPECT_NE(plain.find(R"(replace(rtrim(COALESCE("L_NAME",'')),'à','À'))"), std::string::npos)
      << plain;
  EXPECT_TRUE(plain.ends_with(",'ž','Ž'))")) << plain;
  // Pins the whole street expression: it splits the text into words, then joins the plain words
  // first and the number-like ones after them, each group in its original order.
  EXPECT_EQ(
      CustomerSeekExpression("STREET"),
      sqlSearchUpper(
          R"(rtrim((WITH RECURSIVE street_words(n,token,rest) AS (SELECT 0,'',trim(COALESCE("STREET",''))||' ' )"
          R"(UNION ALL SELECT n+1,substr(rest,1,instr(rest,' ')-1),ltrim(substr(rest,instr(rest,' ')+1),' ') )"
          R"(FROM street_words WHERE rest<>'') SELECT trim(COALESCE((SELECT group_concat(token,' ') FROM )"
          R"((SELECT token FROM street_words WHERE token<>'' AND NOT (substr(token,1,1)='#' OR )"
          R"(instr(token,'/')>0 OR instr(token,'\')>0 OR instr(token,'-')>0 OR (length(token)<=10 AND )"
          R"(CAST(CAST(token AS INTEGER) AS TEXT)=token)) ORDER BY n)),'')||' '||COALESCE((SELECT )"
          R"(group_concat(token,' ') FROM (SELECT token FROM street_words WHERE token<>'' AND )"
          R"((substr(token,1,1)='#' OR instr(token,'/')>0 OR instr(token,'\')>0 OR instr(token,'-')>0 )"
          R"(OR (length(token)<=10 AND CAST(CAST(token AS INTEGER) AS TEXT)=token)) ORDER BY n)),'')))))"));

  auto db = conversion::sqlitetest::Database::Open().value();
  ASSERT_TRUE(db->Script(R"(
    CREATE TABLE CUSTOMER (id INTEGER PRIMARY KEY, STREET TEXT, L_NAME TEXT);
    INSERT INTO CUSTOMER VALUES (1, '#5 main st', 'müller  '), (2, '10-12 OAK AVE', NULL),
      (3, '3/4 elm', ' ab'), (4, '007 PINE RD', 'x'), (5, '  12   MAIN  ST  ', 'y'), (6, NULL, 'z');
  )"));
  // A token moves to the end if it starts with # or contains a slash, backslash or hyphen, or if
  // it is an integer that reads back unchanged. So 12 moves, but 007 reads back as 7 and stays in
  // front. L_NAME is trimmed on the right alone, which keeps the leading blank of ab.
  for (const auto& [field, want] :
       {std::pair<std::string, std::vector<std::string>>{
            "STREET", {"MAIN ST #5", "OAK AVE 10-12", "ELM 3/4", "007 PINE RD", "MAIN ST 12", ""}},
        {"L_NAME", {"MÜLLER", "", " AB", "X", "Y", "Z"}}}) {
    SCOPED_TRACE(field);
    auto rows =
        db->Rows(testing::searchUpperQuery(CustomerSeekExpression(field), "CUSTOMER", "id"));
    ASSERT_TRUE(rows) << rows.error().message();
    std::vector<std::string> got;
    for (const auto& row : *rows) got.push_back(row[0]);
    EXPECT_EQ(got, want);
  }
}

TEST(ImportReportTest, DesktopSupervisorsHeldOnce) {
  auto row = [](const char* name, const char* level, const char* state = "active",
                bool deleted = false) {
    return ImportRow{
        .Deleted = deleted, .State = state, .Values = {{"USER_NAME", name}, {"LEVEL", level}}};
  };
  // Bob and zoe remain. Ann is held twice once blanks and case are ignored, even though the second
  // row has level 10. The student, skipped, deleted, blank and level 98 rows drop out. PERSON rows
  // do not count, so its Bob makes no duplicate and its Fay is not listed.
  const ImportReport report{
      .Sources = {{.Table = "SYSTEM",
                   .Rows = {row(" zoe ", "99"), row("Ann", "99"), row("ann ", "10"),
                            row("student", "99"), row("Bob", "99"), row("Cy", "99", "skipped"),
                            row("Dee", "99", "active", true), row("  ", "99"), row("Eve", "98")}},
                  {.Table = "PERSON", .Rows = {row("Bob", "99"), row("Fay", "99")}}}};
  EXPECT_THAT(report.DesktopSupervisors(), ElementsAre("Bob", "zoe"));
}

}  // namespace
}  // namespace quillstone::store
