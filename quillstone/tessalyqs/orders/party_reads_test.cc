/*
 * Runs one table of lookups twice, over the workspace's native answers and over the declared SQL
 * on an in-memory SQLite copy, so both ways of answering a statement are held to the same results.
 * SetUp opens the workspace with the party statements and notes the records to be mirrored;
 * sqlReader then copies them. A counting reader around either one also checks how many statements
 * and record reads a lookup costs. A separate test covers the Help lists and their refusals.
 */
#include "quillstone/tessalyqs/orders/party_reads.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "quillstone/tessalyqs/orders/party_test_util.h"
#include "quillstone/tessalyqs/workspace/natives_test_util.h"

namespace quillstone::tessalyqs {
namespace {

using namespace testing;  // NOLINT(google-build-using-namespace)
using tessaly::Context;

// The workspace holds SOURCES 1 to 15 (accounts 000001 to 000015; 2
// REFERRAL, 3 REPEAT CUSTOMER, 11 REALTOR - CAPITAL CITY, 12 COUPON BOOK,
// 15 TV CHANNEL 20 deleted) and PERSON 1 to 13, TOM BAKER a technician.
class PartyReadsTest : public NativesTest {
 public:
  void SetUp() override {
    auto statements = OrderPartyReadStatements();
    ASSERT_TRUE(statements) << statements.error().message();
    statements_ = *statements;
    open(statements_);
    for (std::int64_t id = 1; id <= 15; ++id) stored_.push_back({"SOURCES", id});
    for (std::int64_t id = 1; id <= 13; ++id) stored_.push_back({"PERSON", id});
    // This name begins with 12 while another record has account 000012, so a lookup of 12 shows
    // which of the two fields wins.
    const std::int64_t oaks =
        insert("SOURCES", {{"ACCT_ID", text("000020")}, {"ACCT_NAME", text("12 OAKS")}});
    stored_.push_back({"SOURCES", oaks});
  }

  // The same records behind the statements' SQL texts.
  std::unique_ptr<SQLReader> sqlReader() {
    auto db = conversion::sqlitetest::Database::Open();
    EXPECT_TRUE(db) << db.error().message();
    std::string script;
    for (const char* table : {"qs_ty_sources", "qs_ty_person"}) {
      script += fmt::format(
          "CREATE TABLE {0}(id INTEGER PRIMARY KEY, deleted_at TEXT, ACCT_ID TEXT, ACCT_NAME "
          "TEXT);CREATE TABLE {0}_source(id INTEGER PRIMARY KEY, legacy_recno INTEGER);",
          table);
    }
    // Only the statements are needed here; the tables and rows are collected in one script that
    // runs after the loop.
    auto reader = std::make_unique<SQLReader>(std::move(*db), statements_);
    for (const auto& [entity, id] : stored_) {
      const tessaly::record::Record record = get(entity, id);
      const std::string table = entity == "SOURCES" ? "qs_ty_sources" : "qs_ty_person";
      // The identity doubles as legacy_recno in the _source table. A deleted record gets an
      // arbitrary mark in deleted_at, as the opening statement asks only whether that column is
      // null.
      script += fmt::format(
          "INSERT INTO {0} VALUES({1},{2},{3},{4});INSERT INTO {0}_source VALUES({1},{1});",
          table, id, record.DeletedAt ? "'x'" : "NULL", quoted(record, "ACCT_ID"),
          quoted(record, "ACCT_NAME"));
      // Get answers from this map and not from SQLite, so each record has to be entered in both
      // places.
      reader->records[{entity, id}] = record;
    }
    auto loaded = reader->db().Script(script);
    EXPECT_TRUE(loaded) << loaded.error().message();
    return reader;
  }

  // Doubles each single quote, so IT'S becomes 'IT''S' and the literal does not end early.
  static std::string quoted(const tessaly::record::Record& record, const char* field) {
    std::string out = "'";
    for (char c : record.Values->at(field).String()) out += c == '\'' ? "''" : std::string(1, c);
    return out + "'";
  }

  std::vector<tessaly::store::Statement> statements_;
  std::vector<std::pair<std::string, std::int64_t>> stored_;
};

std::vector<std::int64_t> idsOf(const std::vector<tessaly::record::Record>& records) {
  std::vector<std::int64_t> out;
  for (const auto& r : records) out.push_back(*r.ID->front().Integer());
  return out;
}

TEST_F(PartyReadsTest, MatchesAndOpeningsOverNativesAndSQL) {
  struct Case {
    const char* name;
    bool opening;
    const char* party;
    std::string typed;
    std::vector<std::int64_t> want;
    // Statements the lookup should run: none for a blank text or an unknown party, one when the
    // account matches or an opening is read, two when the name has to be tried.
    int queries;
    std::string error;
    // A nonzero identity reads back deleted although the statement still finds it.
    std::int64_t vanishing = 0;
  };
  // RE shows both order and limit: REALTOR (11) comes before REFERRAL (2), so the answer follows
  // the name and not the identity, and REPEAT CUSTOMER is cut off as the third. For 0, the
  // accounts 000001 and 000002 are the first two that begin with it.
  const Case cases[] = {
      {"blanks ask no statement", false, "SOURCE", "   ", {}, 0, ""},
      {"a number is an account padded to its width, and wins over the name", false, "SOURCE",
       "12", {12}, 1, ""},
      {"zero is looked for as typed", false, "SOURCE", "0", {1, 2}, 1, ""},
      {"a name when no account matches", false, "SOURCE", "REF", {2}, 2, ""},
      {"two names, the third not read", false, "SOURCE", "RE", {11, 2}, 2, ""},
      {"a deleted record is not found", false, "SOURCE", "TV CHANNEL", {}, 2, ""},
      {"agents are read among all personnel", false, "AGENT", "TOM", {1}, 2, ""},
      {"deleted between statement and read", false, "SOURCE", "COUPON", {}, 2,
       "Order party changed during direct lookup", 12},
      {"an unknown party", false, "TECH", "TOM", {}, 0, "unknown Order commission party \"TECH\""},
      {"an opening by its stored name", true, "SOURCE", "YELLOW PAGES   ", {1}, 1, ""},
      {"an opening needs the whole name", true, "SOURCE", "YELLOW", {}, 1, ""},
      {"an opening name of a deleted record", true, "SOURCE", "TV CHANNEL 20", {}, 1, ""},
      {"an opening blank", true, "AGENT", "  ", {}, 0, ""},
      {"an opening deleted before its read", true, "SOURCE", "REFERRAL", {}, 1,
       "Order party changed during opening lookup", 2},
  };
  auto sql = sqlReader();
  for (auto [label, base] : {std::pair<const char*, tessaly::store::Reader*>{"natives", tx_.get()},
                             {"sql", sql.get()}}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(fmt::format("{}: {}", label, c.name));
      // A new counting reader for each case starts both counts at zero and drops the vanished
      // records of the case before.
      PartyReader reader(*base);
      if (c.vanishing != 0) reader.vanished.insert({"SOURCES", c.vanishing});
      std::vector<std::int64_t> got;
      std::string error;
      if (c.opening) {
        auto found = ReadOpeningOrderParty(Context::Background(), reader, c.party, c.typed);
        error = failure(found);
        if (found && *found) got = idsOf({**found});
      } else {
        auto found = ReadOrderPartyMatches(Context::Background(), reader, c.party, c.typed);
        error = failure(found);
        if (found) got = idsOf(*found);
      }
      EXPECT_EQ(error, c.error);
      EXPECT_EQ(got, c.want);
      EXPECT_EQ(reader.queries, c.queries);
      // A failed lookup has already fetched the record it finds deleted: COUPON fetches 12 and
      // answers nothing, so one read would stand against no result.
      if (c.error.empty()) {
        EXPECT_EQ(reader.gets, static_cast<int>(c.want.size()));
      }
    }
  }
}

TEST(PartyHelpTest, SourceAndAgentListsAllowFreeText) {
  tessaly::dict::Entity orders{.name = "ORDERS",
                               .fields = {{.name = "SOURCE"}, {.name = "PHONE"}, {.name = "AGENT"}}};
  ASSERT_TRUE(declareOrderPartyHelp(&orders));
  const auto& source = orders.fields[0].lookup;
  const auto& agent = orders.fields[2].lookup;
  // Both must be set before they are dereferenced below.
  ASSERT_TRUE(source && agent);
  EXPECT_FALSE(orders.fields[1].lookup);
  EXPECT_EQ(source->entity, "SOURCES");
  EXPECT_EQ(source->title, "Advertising sources");
  EXPECT_EQ(agent->entity, "PERSON");
  EXPECT_EQ(agent->title, "Agents");
  for (const auto* lookup : {&*source, &*agent}) {
    EXPECT_TRUE(lookup->allow);
    EXPECT_TRUE(lookup->where.empty());  // technicians are offered as agents too
    EXPECT_EQ(lookup->returns, "ACCT_NAME");
    ASSERT_EQ(lookup->columns.size(), 2u);
    EXPECT_EQ(lookup->columns[0].key, "by_ACCT_NAME");
    EXPECT_EQ(lookup->columns[1].title, "Account number");
  }
  // With AGENT absent only one field is given Help, one short of the two required.
  tessaly::dict::Entity missing{.name = "CONTRACT", .fields = {{.name = "SOURCE"}}};
  EXPECT_EQ(failure(declareOrderPartyHelp(&missing)),
            "Order structure missing source/agent fields");
  tessaly::dict::Entity other{.name = "CUSTOMER"};
  EXPECT_EQ(failure(declareOrderPartyHelp(&other)),
            "Order party Help requires Orders structure");
}

}  // namespace
}  // namespace quillstone::tessalyqs
