// Key expressions against real tables: every key of every tag of the
// runtime's fixtures, recomputed from the records, and the key expression
// and FOR condition of every tag of the legacy tables.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>

#include "xbase/functions.h"
#include "xbase/session.h"
#include "xbase/test_util.h"

namespace xbase {
namespace {

using testing::Hex;
using testing::ReadBytes;
using testing::TestData;
using testing::Texts;

// Cuts a line at every tab and keeps empty fields, so a column's position never shifts:
// "a<tab><tab>b" gives "a", "", "b". An empty line gives one empty field, and a trailing tab gives
// an empty last field.
std::vector<std::string> split(const std::string& line) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t tab = line.find('\t', start);
    // With no tab left, `tab` is npos and the length is far larger than what remains; substr cuts
    // it to the end of the line, so the last field needs no case of its own.
    parts.push_back(line.substr(start, tab - start));
    if (tab == std::string::npos) return parts;
    start = tab + 1;
  }
}

// One key row of a listing. `type` is compared with the value's TypeLetter and `value` with the
// text that listed() makes, so both stay as the strings read.
struct Key {
  std::uint32_t recno;
  std::string type;
  std::string value;
};

// A tag's header row together with its key rows. `count` is the number the header states, while
// `keys` holds the rows actually found; the test compares the two before it uses them.
struct Tag {
  std::string name;
  std::string expression;
  std::string condition;
  bool unique = false;
  std::size_t count = 0;
  std::vector<Key> keys;
};

// The tags of an orders listing, in listing order.
std::vector<Tag> readListing(const std::string& file) {
  std::vector<Tag> tags;
  // Holds positions in `tags` rather than pointers, because push_back may move the elements.
  std::map<std::string, std::size_t> by_name;
  std::istringstream lines(ReadBytes(TestData(file)));
  std::string line;
  std::getline(lines, line);  // column names
  while (std::getline(lines, line)) {
    std::vector<std::string> parts = split(line);
    // A header row starts with '#': name, key expression, FOR condition, "T" if unique, a field
    // not used here, and the key count. Any other row is a key: tag name, record number, type,
    // value.
    if (line[0] == '#') {
      // The size before the push_back is the index the new tag is about to get.
      by_name[parts[0].substr(1)] = tags.size();
      tags.push_back(
          Tag{parts[0].substr(1), parts[1], parts[2], parts[3] == "T", std::stoul(parts[5]), {}});
    } else {
      // A tag's header has to come before its keys: at() throws for a name not seen yet.
      tags[by_name.at(parts[0])].keys.push_back(
          Key{static_cast<std::uint32_t>(std::stoul(parts[1])), parts[2], parts[3]});
    }
  }
  return tags;
}

// The key as the listing writes it.
std::string listed(const Value& key) {
  // The text drops the type, so callers that care compare the type separately. Numbers are written
  // with two decimals, 12.5 as "12.50", and agree when they match to that precision.
  switch (key.type()) {
    case Value::Type::kCharacter:
      return Hex(key.bytes());
    case Value::Type::kNumeric:
      return fmt::format("{:.2f}", key.numeric());
    case Value::Type::kDate:
      return DateToText(key.date());
    default:
      return key.logical() ? "T" : "F";
  }
}

// The parameter is the base name shared by a table and its listing: "JOBS" stands for JOBS.dbf and
// JOBS.orders.tsv.
class ListingTest : public ::testing::TestWithParam<std::string> {};

// Checks each tag in both directions: every listed key is recomputed from the record it names, and
// then the set of records the tag should hold is worked out from the table alone and compared with
// the listed one.
TEST_P(ListingTest, EveryKeyComesFromItsRecord) {
  const std::string name = GetParam();
  Session session;
  ASSERT_TRUE(session.UseArea(TestData(name + ".dbf"), name, OpenOptions{.read_only = true}));
  session.variables().Set("TIME_GROUP", Texts({"08:00", "10:00", "12:00", "13:00", "15:00"}));
  // The area that UseArea has just opened. Moving it with GoTo changes the record from which
  // session.Eval takes its fields.
  WorkArea& area = *session.Current();
  std::uint32_t count = area.LastRec().value();

  for (const Tag& tag : readListing(name + ".orders.tsv")) {
    SCOPED_TRACE(tag.name);
    ASSERT_EQ(tag.keys.size(), tag.count);
    Result<Expression> key = session.Compile(tag.expression);
    ASSERT_TRUE(key) << key.error().message();
    for (const Key& listed_key : tag.keys) {
      ASSERT_TRUE(area.GoTo(listed_key.recno));
      Result<Value> value = session.Eval(*key);
      ASSERT_TRUE(value) << value.error().message();
      ASSERT_EQ(std::string(1, value->TypeLetter()), listed_key.type) << listed_key.recno;
      ASSERT_EQ(listed(*value), listed_key.value) << listed_key.recno;
    }

    // Which records the tag holds: those of its FOR condition, the first of
    // each key of a unique tag, or all of them.
    std::set<std::uint32_t> expected;
    std::optional<Expression> condition;
    if (!tag.condition.empty()) condition = session.Compile(tag.condition).value();
    std::set<std::string> seen;
    // Ascending record order matters for unique tags, where the lowest record number keeps the
    // key: keys A, B, A in records 1 to 3 leave records 1 and 2.
    for (std::uint32_t recno = 1; recno <= count; ++recno) {
      ASSERT_TRUE(area.GoTo(recno));
      // The condition comes before the unique check, so a record it rejects does not use up its
      // key; a later record with the same key can still be the first.
      if (condition && !session.Eval(*condition).value().logical()) continue;
      if (tag.unique && !seen.insert(listed(session.Eval(*key).value())).second) continue;
      expected.insert(recno);
    }
    // Sets compare membership only; the order of the keys in the listing plays no part.
    std::set<std::uint32_t> held;
    for (const Key& listed_key : tag.keys) held.insert(listed_key.recno);
    EXPECT_EQ(held, expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ListingTest,
                         ::testing::Values("JOBS", "JOBS1", "JOBS0", "CODES"));

// The tags of the legacy tables: table, tag, key expression, FOR condition.
struct LegacyTag {
  const char* table;
  const char* tag;
  const char* key;
  // An empty string means that the tag has no FOR condition.
  const char* condition;
};

constexpr LegacyTag kLegacyTags[] = {
    {"CATALOG", "CA_03_01", "ITEM_ID", ""},
    {"CATALOG", "CA_03_02", "ITEM_NAME", ""},
    {"CATALOG", "CA_03_03", "ITEM_GROUP", ""},
    {"CATALOG", "CA_03_04", "VENDOR", ""},
    {"CONTRACT", "CO_01_01", "WORK_ORDER", ""},
    {"CONTRACT", "CO_11_02", "L_NAME + F_NAME + DTOS(WORK_DATE)", ""},
    {"CONTRACT", "CO_11_03", "BILL_TO + DTOS(WORK_DATE)", ""},
    {"CONTRACT", "CO_11_04", "dtos(WORK_DATE) + str(ascan(TIME_GROUP,WORK_TIME),1) + SCHEDULER",
     ""},
    {"CONTRACT", "CO_11_05", "dtos(ORDER_DATE) + SOURCE", ""},
    {"CONTRACT", "CO_11_06", "SOURCE + dtos(WORK_DATE)", ""},
    {"CONTRACT", "CO_11_07", "PHONE + dtos(WORK_DATE)", ""},
    {"CONTRACT", "CO_11_08", "ZIP + dtos(WORK_DATE)", ""},
    {"CONTRACT", "CO_11_09", "AGENT + dtos(WORK_DATE)", ""},
    {"CONTRACT", "CO_11_10",
     "if(empty(COMPANY),L_NAME + ' ' + F_NAME + '    ',COMPANY) + DTOS(WORK_DATE)", ""},
    {"CONTRACT", "CO_11_11", "BILL_PHONE + BILL_TO + IF(.NOT. POSTED, '99999999', DTOS(DUE_DATE))",
     "(.NOT. POSTED) .OR. ((.NOT. VOIDED) .AND. (BALANCE <> 0.00))"},
    {"CONTRACT", "CO_11_12", "INVOICE_NO", ""},
    {"CONTRACT", "CO_11_13", "PO_NO", ""},
    {"CONTRACT", "CO_11_14", "smart_street(STREET)", ""},
    {"CO_LINES", "CO_12_01", "GROUP + dtos(I_DATE)", ""},
    {"CUSTOMER", "CU_08_01", "PHONE + ACCT_NAME", ""},
    {"CUSTOMER", "CU_08_02", "ACCT_NAME", ""},
    {"CUSTOMER", "CU_08_03", "L_NAME + F_NAME", ""},
    {"CUSTOMER", "CU_08_04", "ZIP + CITY", ""},
    {"CUSTOMER", "CU_08_05", "smart_street(STREET)", ""},
    {"ORDERS", "OR_01_01", "WORK_ORDER + STR(DESCEND(WORK_DATE))", ""},
    {"ORDERS", "OR_01_02", "L_NAME + F_NAME + STR(DESCEND(WORK_DATE))", ""},
    {"ORDERS", "OR_01_03", "BILL_TO + STR(DESCEND(WORK_DATE))", ""},
    {"ORDERS", "OR_01_04", "dtos(WORK_DATE) + str(ascan(TIME_GROUP,WORK_TIME),1) + SCHEDULER", ""},
    {"ORDERS", "OR_01_05", "dtos(ORDER_DATE) + SOURCE", ""},
    {"ORDERS", "OR_01_06", "SOURCE + dtos(WORK_DATE)", ""},
    {"ORDERS", "OR_01_07", "PHONE + STR(DESCEND(WORK_DATE))", ""},
    {"ORDERS", "OR_01_08", "ZIP + dtos(WORK_DATE)", ""},
    {"ORDERS", "OR_01_09", "AGENT + dtos(WORK_DATE)", ""},
    {"ORDERS", "OR_01_10",
     "if(empty(COMPANY),L_NAME + ' ' + F_NAME + '    ',COMPANY) + STR(DESCEND(WORK_DATE))", ""},
    {"ORDERS", "OR_01_11", "BILL_PHONE + BILL_TO + IF(.NOT. POSTED, '99999999', DTOS(DUE_DATE))",
     "(.NOT. POSTED) .OR. ((.NOT. VOIDED) .AND. (BALANCE <> 0.00))"},
    {"ORDERS", "OR_01_12", "INVOICE_NO", ""},
    {"ORDERS", "OR_01_13", "PO_NO", ""},
    {"ORDERS", "OR_01_14", "smart_street(STREET)", ""},
    {"ORDERS", "OR_01_15", "DTOS(LAST_DATE) + LAST_TIME", ""},
    {"ORDERS", "OR_01_16", "DTOS(INV_DATE)", ""},
    {"ORDERS", "OR_01_17", "dtos(WORK_DATE) + SCHEDULER + JobTimeIndex( Work_Time, Best_Time )",
     ""},
    {"OR_LINES", "OR_04_01", "GROUP + dtos(I_DATE)", ""},
    {"PERSON", "PE_05_01", "ACCT_ID", ""},
    {"PERSON", "PE_05_02", "ACCT_NAME", ""},
    {"REGISTER", "RC_01_01", "DTOS(RECE_DATE) + RECEIPT_NO", ""},
    {"REGISTER", "RC_01_02", "CUST_ID", ""},
    {"REGISTER", "RC_01_03", "RECEIPT_NO", ""},
    {"REGISTER", "RC_01_04", "DTOS(LAST_DATE) + RECEIPT_NO", ""},
    {"REGISTER", "RC_01_05", "CUST_NAME", ""},
    {"ROUTES", "RO_10_01", "SCHEDULER", ""},
    {"SCHEDULE", "SC_02_01", "DTOS(SCHD_DATE) + SCHEDULER", ""},
    {"SCHEDULE", "SC_02_02", "SCHEDULER", ""},
    {"SOURCES", "SO_06_01", "ACCT_ID", ""},
    {"SOURCES", "SO_06_02", "ACCT_NAME", ""},
    {"TE_LINES", "TE_07_01", "TECH + dtos(T_DATE) + T_TIME", ""},
    {"ZIP", "ZI_09_01", "ZIP", ""},
    {"ZIP", "ZI_09_02", "CITY", ""},
};

// Stand-ins of the product's key functions, which the product registers
// itself: texts of the widths the real ones give.
Functions withProductStandIns() {
  Functions functions = Functions::Standard();
  functions.Register("SMART_STREET", [](const Call& call) -> Result<Value> {
    if (call.args.size() != 1 || !call.args[0].IsCharacter()) {
      return std::unexpected(ArgumentError(call));
    }
    // Handing the argument back unchanged keeps the key as wide as the field passed in.
    return call.args[0];
  });
  functions.Register("JOBTIMEINDEX", [](const Call& call) -> Result<Value> {
    if (call.args.size() != 2 || !call.args[0].IsCharacter() || !call.args[1].IsCharacter()) {
      return std::unexpected(ArgumentError(call));
    }
    // Gives " 8.0" whatever the arguments are, so this part of a key is always four bytes wide.
    return Value::Character(Str(8, 4, 1));
  });
  return functions;
}

// An index key has a fixed length, so each expression must give character values of the same size
// for every record, blank ones included.
TEST(LegacyTagsTest, EveryKeyAndConditionEvaluatesToOneWidth) {
  Session session(Env::Default(), withProductStandIns());
  // With five entries, the position found by ASCAN fits the single digit that str(...,1) allows.
  session.variables().Set("TIME_GROUP", Texts({"08-10", "10-12", "12-02", "02-04", "04-06"}));
  for (const LegacyTag& tag : kLegacyTags) {
    SCOPED_TRACE(tag.tag);
    std::string table = tag.table;
    // A table is opened at the first of its tags and stays open for the others, which find it by
    // its alias.
    if (session.Select(table) == 0) {
      ASSERT_TRUE(session.UseArea(TestData("workspace/" + table + ".DBF"), table,
                                  OpenOptions{.read_only = true}));
    }
    // Current() and the evaluation below work on the selected area, and an earlier tag may have
    // left another table selected.
    ASSERT_TRUE(session.SelectArea(table));
    WorkArea& area = *session.Current();
    Result<Expression> key = session.Compile(tag.key);
    ASSERT_TRUE(key) << key.error().message();
    std::optional<Expression> condition;
    if (*tag.condition != '\0') condition = session.Compile(tag.condition).value();

    // Every record, then the blank record at the end of file.
    std::set<std::size_t> widths;
    // The previous tag of the same table left the area at end of file, so each tag starts by going
    // back to the top.
    ASSERT_TRUE(area.GoTop());
    while (!area.Eof()) {
      Result<Value> value = session.Eval(*key);
      ASSERT_TRUE(value) << value.error().message();
      ASSERT_TRUE(value->IsCharacter());
      widths.insert(value->bytes().size());
      if (condition) {
        EXPECT_TRUE(session.Eval(*condition).value().IsLogical());
      }
      ASSERT_TRUE(area.Skip());
    }
    // At end of file the record number is one past the last record, so 5 confirms that the loop
    // went through four records.
    ASSERT_EQ(area.RecNo(), 5u);
    Result<Value> blank = session.Eval(*key);
    ASSERT_TRUE(blank) << blank.error().message();
    widths.insert(blank->bytes().size());
    // One width also shows that the branches of an IF agree wherever the records reach both:
    // '99999999' has the eight bytes of a DTOS date.
    EXPECT_EQ(widths.size(), 1u);
  }
}

}  // namespace
}  // namespace xbase
