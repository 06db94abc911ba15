/*
 * Runs the document statements by name against a copy of the tables and checks the rows, values
 * and failure texts they give. The tests set up their own records, artwork files or metadata
 * entries first, and the ids returned by the inserts become the expected rows. Arguments are
 * positional, so the order used here mirrors what the statements unpack. The last two tests
 * rewrite ORDERS before the statements are opened, to stand on either side of the batch limit.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "quillstone/tessalyqs/workspace/natives_test_util.h"
#include "quillstone/tessalyqs/workspace/raw_tables_test_util.h"
#include "tessaly/value/testing.h"

namespace quillstone::tessalyqs {
namespace {

namespace value = tessaly::value;
using namespace testing;  // NOLINT(google-build-using-namespace)

// Spelled out again because the constant in documents.cc is local to that file. The two must stay
// equal, or the save and clear calls below are refused as unknown arguments.
constexpr std::string_view kMerge = "reports.customer.last_merge";

// Opens the document statements for each test and gives helpers that insert a record and return
// its id.
class DocumentsTest : public NativesTest {
 public:
  void SetUp() override {
    // Reads declare the type of their single result column: ids are integers, while artwork (as
    // hex) and saved entries are text. Writes declare none and answer with a count.
    std::vector<tessaly::store::Statement> statements = {
        reads("qs.report.sharedHeader", {value::Integer}),
        reads("qs.doc.company", {value::Integer}),
        reads("qs.doc.asset", {value::Text}),
        reads("qs.doc.saved", {value::Text}),
        writes("qs.merge.save"),
        writes("qs.merge.clear"),
    };
    // The same names as kModes, joined to the same prefix as at registration.
    for (const char* mode : {"CONTRACT", "ORDER_DATE", "WORK_DATE", "INVOICE_DATE"}) {
      statements.push_back(reads(std::string("qs.doc.") + mode, {value::Integer}));
    }
    open(std::move(statements));
  }

  // The code is stored exactly as given, since the ranking tells "00" from blanks.
  std::int64_t logo(std::string_view code) {
    return insert("COMPLOGO", {{"COMPANY_ID", text(code)}, {"COMPANY", text("Quill")}});
  }
  // A new order of `type` worked on `day`, posted or not, of `company`.
  std::int64_t order(std::string_view day, std::string_view type, bool posted,
                     std::string_view company, std::string_view po = "") {
    // ORDER_DATE is not set here; a test that selects by it must add it with an update.
    return insert("ORDERS", {{"WORK_DATE", date(day)},
                             {"TYPE", text(type)},
                             {"POSTED", boolean(posted)},
                             {"COMPANY_ID", text(company)},
                             {"PO_NO", text(po)}});
  }
};

// Deletes the best shared record again and again so that the next rank shows: "00", then a blank
// code, then "01", then nothing.
TEST_F(DocumentsTest, Headers) {
  // The copy's COMPLOGO holds "01" as record 1 (and a deleted "02").
  const std::int64_t blank = logo("  "), shared = logo("00");
  // The blank record was inserted first, yet "00" is expected: rank decides before record order.
  const Rows sharedFirst = ids({shared});
  EXPECT_EQ(query("qs.report.sharedHeader", {}).value(), sharedFirst);
  EXPECT_EQ(query("qs.doc.company", {text("00"), text("00"), text("00")}).value(), sharedFirst);
  const std::int64_t third = logo("03");
  EXPECT_EQ(query("qs.doc.company", {text("03"), text("03"), text("03")}).value(), ids({third}));
  // With a filter other than "00" only an exact code qualifies, so an unknown company gets no
  // shared header in its place.
  EXPECT_EQ(query("qs.doc.company", {text("04"), text("04"), text("04")}).value(), Rows{});
  // A filter of "00" lets the shared records qualify, below the code asked.
  EXPECT_EQ(query("qs.doc.company", {text("03"), text("00"), text("03")}).value(), ids({third}));
  // Both "03" and "00" qualify, but the third argument names the preferred code: "00" ranks 0 and
  // "03" ranks 1.
  EXPECT_EQ(query("qs.doc.company", {text("03"), text("00"), text("00")}).value(), sharedFirst);
  softDelete("COMPLOGO", shared);
  EXPECT_EQ(query("qs.report.sharedHeader", {}).value(), ids({blank}));
  EXPECT_EQ(query("qs.doc.company", {text("00"), text("00"), text("00")}).value(), ids({blank}));
  softDelete("COMPLOGO", blank);
  softDelete("COMPLOGO", third);
  // An active "07" is never chosen as a shared header, so it must not appear here or after record
  // 1 is deleted.
  logo("07");
  EXPECT_EQ(query("qs.report.sharedHeader", {}).value(), ids({1}));
  softDelete("COMPLOGO", 1);
  EXPECT_EQ(query("qs.report.sharedHeader", {}).value(), Rows{});
  EXPECT_EQ(failure(query("qs.report.sharedHeader", {text("00")})), kUnknown);
  EXPECT_EQ(failure(query("qs.doc.company", {text("00"), text("00")})), kUnknown);
}

TEST_F(DocumentsTest, Selections) {
  // This order and the next lie on the first and last day of the window, which includes both.
  const std::int64_t from = order("2030-03-01", "J", false, "01", "CT-901");
  const std::int64_t to = order("2030-03-31", "E", false, "01", "CT-902");
  // A blank type is left out by the date modes for unposted orders, but a contract selection does
  // not look at the type.
  const std::int64_t untyped = order("2030-03-15", " ", false, "01", "CT-9A");
  order("2030-03-15", "C", false, "01");
  const std::int64_t posted = order("2030-03-10", "R", true, "01");
  order("2030-04-01", "J", false, "01");
  // A stored "5" is compared as "05", the form the company case asks for.
  const std::int64_t five = order("2030-03-20", "J", false, "5");
  const std::int64_t none = order("2030-03-20", "R", false, "");
  update("ORDERS", from, {{"ORDER_DATE", date("2030-02-28")}});
  // This date falls inside the window of the order date case, so only the posted state keeps the
  // order out.
  update("ORDERS", posted, {{"ORDER_DATE", date("2030-02-01")}});
  // One end is a date value and the other text, as the window takes both. A text without leading
  // zeros fails with the parser's own message.
  const value::Value march = date("2030-03-01"), end = text("2030-03-31");
  const std::string badDate = value::ParseDate("2030-3-1").error().message();

  // Rows come by day and then by id, so the two orders of 20 March stand in insertion order.
  // Contract jobs carry no day and sort by id alone. In the contract company case the filter "01"
  // only switches the comparison on; the orders are compared with the code "02", and none match.
  const std::vector<QueryCase> cases = {
      {"every company",
       "qs.doc.WORK_DATE",
       {march, end, text("00"), text("00")},
       ids({from, five, none, to}),
       ""},
      {"one company",
       "qs.doc.WORK_DATE",
       {march, end, text("01"), text("01")},
       ids({from, to}),
       ""},
      {"company number", "qs.doc.WORK_DATE", {march, end, text("05"), text("05")}, ids({five}), ""},
      {"posted", "qs.doc.INVOICE_DATE", {march, end, text("00"), text("00")}, ids({posted}), ""},
      {"order date",
       "qs.doc.ORDER_DATE",
       {date("2030-02-01"), date("2030-02-28"), text("00"), text("00")},
       ids({from}),
       ""},
      {"contract",
       "qs.doc.CONTRACT",
       {text("CT-9"), text("00"), text("00")},
       ids({from, to, untyped}),
       ""},
      {"contract company", "qs.doc.CONTRACT", {text("CT-9"), text("01"), text("02")}, {}, ""},
      {"bad date",
       "qs.doc.WORK_DATE",
       {text("2030-3-1"), end, text("00"), text("00")},
       {},
       badDate},
      {"date count", "qs.doc.WORK_DATE", {march, end, text("00")}, {}, std::string(kUnknown)},
      {"contract count",
       "qs.doc.CONTRACT",
       {text("CT-9"), text("00"), text("00"), text("00")},
       {},
       std::string(kUnknown)},
  };
  expectQueries(cases);
}

TEST_F(DocumentsTest, Artwork) {
  // The length is given because the first byte is zero, and the literal is split so that "AB" is
  // not read as part of the hex escape.
  copy_.Write("FOOTER.B07", std::string("\x00\xff"
                                        "AB",
                                        4));
  copy_.Write("footer.b05", "z");
  copy_.Write("COMPLOGO.B03", std::string(2 << 20, '\x5a'));
  std::filesystem::create_directory(copy_.File("COMPLOGO.B01"));
  // The link points to a readable file, so its refusal shows that links are not followed.
  std::filesystem::create_symlink(copy_.File("FOOTER.B07"), copy_.File("FOOTER.B02"));

  // A name that does not match the pattern is refused, while a well-formed name without a file
  // gives no rows.
  const std::vector<QueryCase> cases = {
      {"bytes as hex", "qs.doc.asset", {text("FOOTER.B07")}, {{text("00ff4142")}}, ""},
      {"any case on disk", "qs.doc.asset", {text("FOOTER.B05")}, {{text("7a")}}, ""},
      {"missing", "qs.doc.asset", {text("FOOTER.B09")}, {}, ""},
      {"lower case", "qs.doc.asset", {text("footer.b07")}, {}, std::string(kUnknown)},
      {"one digit", "qs.doc.asset", {text("COMPLOGO.B1")}, {}, std::string(kUnknown)},
      {"folder part", "qs.doc.asset", {text("x/FOOTER.B07")}, {}, std::string(kUnknown)},
      {"other name", "qs.doc.asset", {text("HEADER.BMP")}, {}, std::string(kUnknown)},
      {"a folder", "qs.doc.asset", {text("COMPLOGO.B01")}, {}, std::string(kSchema)},
      {"a link", "qs.doc.asset", {text("FOOTER.B02")}, {}, std::string(kSchema)},
      {"count", "qs.doc.asset", {}, {}, std::string(kUnknown)},
  };
  expectQueries(cases);
  auto large = query("qs.doc.asset", {text("COMPLOGO.B03")});
  ASSERT_TRUE(large) << failure(large);
  // One byte more than 1 MiB is read, whatever the file's size.
  const std::string hex = (*large)[0][0].String();
  // 1048577 bytes at two hex digits each.
  EXPECT_EQ(hex.size(), 2097154u);
  EXPECT_EQ(hex.find_first_not_of("5a"), std::string::npos);
  EXPECT_EQ(hex.substr(0, 4), "5a5a");
}

TEST_F(DocumentsTest, SavedEntriesAndMerge) {
  annotate("reports", "company_graphic:", "bare");
  annotate("reports", "company_graphic:01:logo", "");
  const std::string merge = R"({"rows":[{"F_NAME":"Ann"}]})";

  // Nothing is stored yet, so the clear reports 0 changes.
  EXPECT_EQ(exec("qs.merge.clear", {text(kMerge)}).value(), 0);
  EXPECT_EQ(failure(exec("qs.merge.save", {text(kMerge), text("{\"rows\":5}")})),
            "invalid record: invalid saved mail merge");
  rollback();
  for (const std::vector<value::Value>& wrong :
       {std::vector<value::Value>{text("reports.other"), text(merge)},
        std::vector<value::Value>{text(kMerge)}}) {
    EXPECT_EQ(failure(exec("qs.merge.save", wrong)), kUnknown);
    rollback();
  }
  EXPECT_EQ(failure(exec("qs.merge.clear", {text(kMerge), text("")})), kUnknown);
  rollback();
  // A rollback discards uncommitted writes, so the entry is set again before the cases that read
  // it.
  annotate("reports", "company_graphic:", "bare");
  EXPECT_EQ(exec("qs.merge.save", {text(kMerge), text(merge)}).value(), 1);

  const std::vector<QueryCase> saved = {
      {"merge", "qs.doc.saved", {text(kMerge)}, {{text(merge)}}, ""},
      {"bare prefix", "qs.doc.saved", {text("company_graphic:")}, {{text("bare")}}, ""},
      {"empty entry", "qs.doc.saved", {text("company_graphic:01:logo")}, {}, ""},
      {"absent", "qs.doc.saved", {text("company_graphic:02:logo")}, {}, ""},
      {"other key", "qs.doc.saved", {text("reports.other")}, {}, std::string(kUnknown)},
      {"count", "qs.doc.saved", {}, {}, std::string(kUnknown)},
  };
  expectQueries(saved);
  EXPECT_EQ(exec("qs.merge.clear", {text(kMerge)}).value(), 1);
  // The second clear finds an empty entry and counts it as nothing to clear.
  EXPECT_EQ(exec("qs.merge.clear", {text(kMerge)}).value(), 0);
  EXPECT_EQ(query("qs.doc.saved", {text(kMerge)}).value(), Rows{});
  // A clear empties the entry and leaves it in place.
  commit();
  const Rows entries = bucket("reports");
  EXPECT_NE(std::ranges::find(entries, std::vector<value::Value>{text(kMerge), text("")}),
            entries.end());
}

// A mailing to thousands of customers is kept in a small part of its text,
// and every stored form reads back as the text its version digests: the
// packed one, the plain text of an earlier release, and a damaged entry as
// it is, for the merge's readers to refuse.
TEST_F(DocumentsTest, SavedMergeIsKeptPacked) {
  std::string merge = R"({"rows":[)";
  for (int i = 0; i < 3000; ++i) {
    if (i > 0) merge += ',';
    merge += R"({"SALUTATION":"Ms","F_NAME":"Ann","L_NAME":"Lee )" + std::to_string(i) +
             R"(","STREET":")" + std::to_string(100 + i) + R"( Elm St","CITY":"Springfield",)" +
             R"("STATE":"IL","ZIP":"62704","WORK_DATE":"2024-06-14","PHONE":"555-0100"})";
  }
  merge += "]}";
  ASSERT_EQ(exec("qs.merge.save", {text(kMerge), text(merge)}).value(), 1);
  commit();
  std::string stored;
  for (const auto& entry : bucket("reports")) {
    if (entry[0].String() == kMerge) stored = entry[1].String();
  }
  // The stored size includes the prefix and the growth from base 64.
  EXPECT_LT(stored.size(), merge.size() / 8);
  EXPECT_EQ(stored.find("Springfield"), std::string::npos);

  const std::string plain = R"({"rows":[{"F_NAME":"Ann"}]})";
  // Half the entry keeps its prefix, so the read tries to unpack it, fails and gives back the
  // stored text.
  const std::string damaged = stored.substr(0, stored.size() / 2);
  // The last case repeats the first after other entries were read, so a remembered text that no
  // longer belongs to the stored entry would show.
  for (const auto& [name, entry, read] :
       std::vector<std::tuple<std::string, std::string, std::string>>{
           {"packed", stored, merge},
           {"plain", plain, plain},
           {"damaged", damaged, damaged},
           {"not base 64", "zstd:#", "zstd:#"},
           {"packed again", stored, merge}}) {
    SCOPED_TRACE(name);
    annotate("reports", kMerge, entry);
    EXPECT_EQ(query("qs.doc.saved", {text(kMerge)}).value(), Rows{{text(read)}});
  }
}

// A copy whose ORDERS table holds `jobs` jobs, all on one day.
class LargeSelectionTest : public DocumentsTest {
 public:
  // Left empty so that openWith can rewrite the table before the statements are opened.
  void SetUp() override {}
  void openWith(std::int64_t jobs) {
    ASSERT_TRUE(rewriteJobs(copy_.path(), jobs, 0, 0, "20300101"));
    DocumentsTest::SetUp();
  }
  const std::vector<value::Value> day = {date("2030-01-01"), date("2030-01-01"), text("00"),
                                         text("00")};
};

// The limit itself is allowed: the last job is checked while 199999 are held. All share one day,
// so the ids run from 1 to 200000.
TEST_F(LargeSelectionTest, GivesTwoHundredThousandJobs) {
  openWith(200000);
  auto rows = query("qs.doc.WORK_DATE", day);
  ASSERT_TRUE(rows) << failure(rows);
  ASSERT_EQ(rows->size(), 200000u);
  EXPECT_EQ(rows->front(), ids({1}).front());
  EXPECT_EQ(rows->back(), ids({200000}).front());
}

// The job after the limit finds 200000 held and fails the whole read; no partial batch is given.
TEST_F(LargeSelectionTest, AsksForAShorterPeriod) {
  openWith(200001);
  EXPECT_EQ(failure(query("qs.doc.WORK_DATE", day)), "select a shorter period");
}

}  // namespace
}  // namespace quillstone::tessalyqs
