/*
 * Runs the customer statements against the workspace of the fixture and compares the rows, in
 * their order, with those expected. A fixture declares its statements through `open`; a test then
 * adds records or annotations and queries by statement name, and after a commit a rollback returns
 * to the committed state. Fixed cases cover the searches, the last job, the balance and the
 * account links. Another fixture writes an order with more lines than one answer holds straight
 * into the table files before the store opens. The last one works out the match statements a
 * second time by a plain scan and expects the same ids.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "quillstone/store/customer_match.h"
#include "quillstone/tessalyqs/workspace/natives_test_util.h"
#include "xbase/env.h"
#include "xbase/table.h"
#include "xbase/value.h"
#include "xbase/work_area.h"

namespace quillstone::tessalyqs {
namespace {

namespace value = tessaly::value;
using namespace testing;  // NOLINT(google-build-using-namespace)

class CustomersTest : public NativesTest {
 public:
  void SetUp() override {
    // Each statement is declared with the types of its columns. Only some of the match statements
    // are listed; CustomerMatchTest declares all eight.
    open({
        reads("qs.customer.match.ACCT_NAME.false.false.false", {value::Integer}),
        reads("qs.customer.match.ACCT_NAME.true.false.false", {value::Integer}),
        reads("qs.customer.match.ACCT_NAME.true.false.true", {value::Integer}),
        reads("qs.customer.match.PHONE.true.true.false", {value::Integer}),
        reads("qs.customer.match.PHONE.false.false.false", {value::Integer}),
        reads("qs.contract.billingMatches", {value::Integer, value::Integer}),
        reads("qs.customer.save.exact", {value::Integer}),
        reads("qs.customer.form.prefix", {value::Integer}),
        reads("qs.customer.history.order", {value::Integer}),
        reads("qs.customer.balance", {value::Integer, value::Integer, value::Integer}),
        reads("qs.order.customers.links", {value::Integer, value::Integer}),
        writes("qs.order.customers.link"),
    });
  }
  // Adds an order to the one billing account that the balance case asks for. The amounts are
  // cents, and by default the order is posted and not voided, so a case names only what makes it
  // differ.
  std::int64_t owed(std::int64_t balance, std::int64_t interest, std::string_view due,
                    bool posted = true, bool voided = false) {
    return insert("ORDERS", {{"BILL_PHONE", text("(999)000-0100")},
                             {"BILL_TO", text("OWING")},
                             {"BALANCE", money(balance)},
                             {"INTEREST", money(interest)},
                             {"DUE_DATE", date(due)},
                             {"POSTED", boolean(posted)},
                             {"VOIDED", boolean(voided)}});
  }
};

TEST_F(CustomersTest, Statements) {
  // The names run against the phones: by phone the order is gamma, beta, alpha, and by folded name
  // it is alpha, beta, gamma. A search in the wrong order therefore shows at once. The mixed
  // letter case makes both walks of a prefix necessary.
  const std::int64_t gamma = customer("(999)000-0001", "QQX GAMMA", "2");
  const std::int64_t beta = customer("(999)000-0002", "qqx beta", "B");
  // The only site record of the three, and the first by name. It is left out of the plain billing
  // match and still answered by the one that takes the first.
  const std::int64_t alpha = customer("(999)000-0003", "Qqx Alpha", "S");
  // Two blanks and eleven characters fill the 13 of the phone, the largest padding that
  // walkPrefixes tries for this needle.
  const std::int64_t lead = customer("  999-000-009", "LEAD", "B");
  const std::int64_t percent = customer("(999)000-0010", "%10 OFF", "2");
  // By name this record would stand between beta and gamma, so the billing match would answer it
  // in place of gamma if deleted records were seen.
  softDelete("CUSTOMER", customer("(999)000-0011", "QQX DELETED", "2"));
  const std::int64_t first = insert("ORDERS", {{"WORK_ORDER", text("QQ001")},
                                               {"PHONE", text("(999)000-0001")},
                                               {"WORK_DATE", date("2024-05-01")}});
  // Has the same work order, phone and date as the one before, so only the id can decide between
  // them.
  const std::int64_t second = insert("ORDERS", {{"WORK_ORDER", text("QQ001")},
                                                {"PHONE", text("(999)000-0001")},
                                                {"WORK_DATE", date("2024-05-01")}});
  // Has the latest date of the three, so it would win if voided orders were not passed over.
  insert("ORDERS", {{"WORK_ORDER", text("QQ001")},
                    {"PHONE", text("(999)000-0001")},
                    {"WORK_DATE", date("2024-06-01")},
                    {"VOIDED", boolean(true)}});
  // Of these five only the first two count: 1000 + 500 gives a total of 1500 and 100 + 50 an
  // interest of 150. By 2024-06-30 only the first is due, which makes 1000. The others are a
  // credit, an unposted order and a voided one.
  owed(1000, 100, "2024-01-01");
  owed(500, 50, "2024-12-01");
  owed(-300, 30, "2024-01-01");
  owed(700, 70, "2024-01-01", false);
  owed(900, 90, "2024-01-01", true, true);
  // Each case holds a description, the statement, its arguments, the expected rows and the
  // expected error, which is empty on success. The form keys sit at the limits: 49 characters are
  // one too many and give no rows without an error, "(999)000-0002" has exactly 13 and is searched
  // by equality, and "(999)000-0001QQX G" reaches into the name. The history case has to get past
  // the voided order and then settle the tie of dates by the greater id.
  const QueryCase cases[] = {
      {"three sharing a prefix: the first two folded",
       "qs.customer.match.ACCT_NAME.false.false.false",
       {text("qqx%")},
       ids({alpha, beta}),
       ""},
      {"a site record is no billing match",
       "qs.customer.match.ACCT_NAME.true.false.false",
       {text("QQX%")},
       ids({beta, gamma}),
       ""},
      {"but may be the first",
       "qs.customer.match.ACCT_NAME.true.false.true",
       {text("qQx%")},
       ids({alpha}),
       ""},
      {"an escaped percent",
       "qs.customer.match.ACCT_NAME.false.false.false",
       {text("\\%10%")},
       ids({percent}),
       ""},
      {"a pattern without its percent",
       "qs.customer.match.ACCT_NAME.false.false.false",
       {text("qqx")},
       {},
       std::string(kUnknown)},
      {"a phone stored with leading blanks",
       "qs.customer.match.PHONE.true.true.false",
       {text("999-000-009"), text("lead")},
       ids({lead}),
       ""},
      {"a phone without letters",
       "qs.customer.match.PHONE.false.false.false",
       {text("(999)000-000%")},
       ids({gamma, beta}),
       ""},
      {"a pair needs two",
       "qs.customer.match.PHONE.true.true.false",
       {text("x")},
       {},
       std::string(kUnknown)},
      {"an exact account",
       "qs.customer.save.exact",
       {text("(999)000-0002"), text("qqx beta")},
       ids({beta}),
       ""},
      {"billing matches with versions",
       "qs.contract.billingMatches",
       {text("(999)000-0001"), text("QQX GAMMA")},
       {{integer(gamma), integer(1)}},
       ""},
      {"a form key of 49 characters",
       "qs.customer.form.prefix",
       {text(std::string(49, 'x'))},
       {},
       ""},
      {"a form key of an exact phone",
       "qs.customer.form.prefix",
       {text("(999)000-0002")},
       ids({beta}),
       ""},
      {"a form key into the name",
       "qs.customer.form.prefix",
       {text("(999)000-0001QQX G")},
       ids({gamma}),
       ""},
      {"the last of two jobs on one date, not the voided later one",
       "qs.customer.history.order",
       {text("QQ001"), text("(999)000-0001"), text("")},
       ids({std::max(first, second)}),
       ""},
      {"no job of that phone",
       "qs.customer.history.order",
       {text("QQ001"), text("(999)000-0002"), text("(999)000-0002")},
       {},
       ""},
      {"no posted orders: three zeros",
       "qs.customer.balance",
       {text("2024-06-30"), text("(999)000-0404"), text("NOBODY")},
       {{integer(0), integer(0), integer(0)}},
       ""},
      {"posted, positive balances; due by the date",
       "qs.customer.balance",
       {text("2024-06-30"), text("(999)000-0100"), text("OWING")},
       {{integer(1500), integer(150), integer(1000)}},
       ""},
      {"a balance needs three",
       "qs.customer.balance",
       {text("2024-06-30")},
       {},
       std::string(kUnknown)},
  };
  expectQueries(cases);
}

TEST_F(CustomersTest, OrderAccounts) {
  // Without an entry the answer is empty and no error, unlike the damaged entries below.
  EXPECT_EQ(query("qs.order.customers.links", {integer(3)}).value(), Rows{});
  // Relies on order 3 and customers 17 and 42 being in the workspace, since the statement reads
  // all three records before it writes.
  EXPECT_EQ(exec("qs.order.customers.link", {integer(3), integer(17), integer(42)}).value(), 1);
  EXPECT_EQ(bucket("order_accounts"), (Rows{{text("3"), text("17,42")}}));
  EXPECT_EQ(query("qs.order.customers.links", {integer(3)}).value(),
            (Rows{{integer(17), integer(42)}}));
  // Makes the link the state that each rollback below returns to.
  commit();
  // In turn: no comma, a zero, a part that is no number, and a negative number. Each is written
  // directly as an annotation, because writeAccounts would not get this far with such ids.
  for (const char* payload : {"17", "0,42", "17,x", "-1,2"}) {
    SCOPED_TRACE(payload);
    annotate("order_accounts", "3", payload);
    EXPECT_TRUE(failure(query("qs.order.customers.links", {integer(3)}))
                    .starts_with("store: database schema version does not match this program"));
    // Brings "17,42" back before the next payload is written.
    rollback();
  }
  // Customer 42 is the last of the three records tested, so the statement has already accepted the
  // order and the site customer when it fails.
  softDelete("CUSTOMER", 42);
  EXPECT_EQ(failure(exec("qs.order.customers.link", {integer(3), integer(17), integer(42)})),
            "store: record not found");
  rollback();
  EXPECT_EQ(bucket("order_accounts"), (Rows{{text("3"), text("17,42")}}));
}

// Order 8 of the copy (10008, without lines) with 101 service lines
// written before it opens, chained in the reverse of their record order. The
// store cannot write such a chain itself: its count field ORDERLINES holds
// two digits.
class HistoryLinesTest : public NativesTest {
 public:
  // One more than the 100 lines a history answers, so that exactly one line has to be left out.
  static constexpr int kLines = 101;
  static constexpr std::int64_t kOrder = 8;

  void SetUp() override {
    // Opened for this process alone and closed again before the store opens the same files.
    auto table =
        xbase::Table::Open(xbase::Env::Default(), copy_.File("OR_LINES.DBF"), {.shared = false});
    ASSERT_TRUE(table) << table.error().message();
    // Record numbers start at 1, so the first appended record gets the count plus one.
    const std::int64_t first = (*table)->record_count() + 1;
    auto area = xbase::WorkArea::Open("OR_LINES", std::move(*table));
    ASSERT_TRUE(area) << area.error().message();
    // The index is opened along with the table so that the appended records are entered in it too.
    ASSERT_TRUE((*area)->OrdListAdd(copy_.File("OR_LINES.CDX")));
    for (std::int64_t n = first; n < first + kLines; ++n) {
      ASSERT_TRUE((*area)->Append());
      ASSERT_TRUE(
          (*area)->FieldPut((*area)->FieldPos("LINE_OF"), xbase::Value::Character("10008")));
      ASSERT_TRUE((*area)->FieldPut((*area)->FieldPos("GROUP"), xbase::Value::Character("QQ")));
      // Each record points to the one before it, and the first to itself. Starting at 201, for
      // example, 201 and 202 both point to 201, 203 points to 202, and so on up to 301, which
      // points to 300.
      ASSERT_TRUE(
          (*area)->FieldPut((*area)->FieldPos("CHAIN_LINK"),
                            xbase::Value::Numeric(static_cast<double>(std::max(first, n - 1)), 7)));
      // Put in front, because the chain is followed from the last record written back to the
      // first: 301, 300, down to 201 in the same example.
      lines_.insert(lines_.begin(), n);
    }
    ASSERT_TRUE((*area)->Close());
    auto orders =
        xbase::Table::Open(xbase::Env::Default(), copy_.File("ORDERS.DBF"), {.shared = false});
    ASSERT_TRUE(orders) << orders.error().message();
    auto record = (*orders)->Read(kOrder);
    ASSERT_TRUE(record) << record.error().message();
    // Overwrites one field in the raw bytes of the record, with the digits set to the right and
    // blanks before them. FieldPos counts from 1 and fields() from 0, hence the - 1. The digits
    // must fit the field, as the padding is its length less their number.
    const auto put = [&](std::string_view field, std::string_view digits) {
      const xbase::Field& at = (*orders)->fields()[(*orders)->FieldPos(field) - 1];
      record->replace(at.offset, at.length,
                      std::string(at.length - digits.size(), ' ') + std::string(digits));
    };
    // Makes sure that record 8 really is order 10008 before its link and its count are replaced.
    ASSERT_EQ(record->substr((*orders)->fields()[(*orders)->FieldPos("WORK_ORDER") - 1].offset, 5),
              "10008");
    // The chain is entered at its front, the record appended last.
    put("ORDER_LINK", std::to_string(lines_.front()));
    // The largest number of two digits. It is below both the 100 rows expected and the 101 lines
    // written, so the answer cannot be cut by this count.
    put("ORDERLINES", "99");
    ASSERT_TRUE((*orders)->Write(kOrder, *record));
    ASSERT_TRUE((*orders)->Close());
    // Comes last, when both tables are written and closed.
    open({reads("qs.customer.history.lines", {value::Integer, value::Text})});
  }

  // The record numbers in line order.
  std::vector<std::int64_t> lines_;
};

TEST_F(HistoryLinesTest, TheFirst100InLineOrder) {
  annotate("service_basis", std::to_string(lines_[0]), R"({"kind":"flat"})");
  // Belongs to the 101st line, which must not be answered, so this text may not turn up in any
  // row.
  annotate("service_basis", std::to_string(lines_[100]), R"({"kind":"last"})");
  Rows expected;
  for (int n = 0; n < 100; ++n) {
    // Only the first line has an entry among those answered; the other 99 expect a null and not an
    // empty text.
    expected.push_back({integer(lines_[n]), n == 0 ? text(R"({"kind":"flat"})") : nullText()});
  }
  const QueryCase cases[] = {
      {"the first 100 lines", "qs.customer.history.lines", {integer(kOrder)}, expected, ""},
      {"an order without lines", "qs.customer.history.lines", {integer(10)}, {}, ""},
      {"one argument", "qs.customer.history.lines", {}, {}, std::string(kUnknown)},
  };
  expectQueries(cases);
}

// The customer matches against the reference: the conditions, order and
// limit of the match statements' SQL, applied here to every customer of the
// workspace.
class CustomerMatchTest : public NativesTest {
 public:
  // Carries the same four choices as the registration in zareridCustomers. name() must build the
  // same string, or the statement is not found.
  struct statement {
    std::string field;
    bool billing, paired, first;
    std::string name() const {
      return fmt::format("qs.customer.match.{}.{}.{}.{}", field, billing, paired, first);
    }
  };
  // The eight combinations that zareridCustomers registers. One added there is compared with the
  // reference only if it is added here too.
  static inline const statement kStatements[] = {
      {"PHONE", false, false, false},    {"PHONE", true, false, false},
      {"PHONE", true, false, true},      {"PHONE", true, true, false},
      {"PHONE", true, true, true},       {"ACCT_NAME", false, false, false},
      {"ACCT_NAME", true, false, false}, {"ACCT_NAME", true, false, true},
  };

  void SetUp() override {
    std::vector<tessaly::store::Statement> declared;
    for (const statement& s : kStatements) declared.push_back(reads(s.name(), {value::Integer}));
    open(declared);
  }

  struct stored {
    std::int64_t id;
    std::string phone, name, kind;
    bool deleted;
  };
  // Every CUSTOMER record, deleted ones too.
  std::vector<stored> everyCustomer() {
    // Reads page by page, 256 records at a time. Deleted ones are asked for as well, so that the
    // reference itself has to leave them out.
    std::vector<stored> out;
    tessaly::store::Select select{.Entity = "CUSTOMER",
                                  .From = tessaly::store::Position::First,
                                  .Limit = 256,
                                  .Deleted = tessaly::store::DeletedScope::ActiveAndDeleted};
    for (;;) {
      auto page = tx_->Select(tessaly::Context::Background(), select);
      EXPECT_TRUE(page) << page.error().message();
      // The function returns a value, so ASSERT_TRUE cannot be used in it; the failure is noted
      // above and the records read so far are returned.
      if (!page) return out;
      for (const tessaly::record::Record& r : page->Rows) {
        out.push_back({.id = *r.ID->front().Integer(),
                       .phone = r.Values->at("PHONE").String(),
                       .name = r.Values->at("ACCT_NAME").String(),
                       .kind = r.Values->at("SITE_BILL").String(),
                       .deleted = r.DeletedAt.has_value()});
      }
      if (!page->HasNext) return out;
      // The next page starts behind the last cursor of this one.
      select.From = tessaly::store::Position::After;
      select.At = page->Cursors.back();
    }
  }

  static char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
  static std::string nocase(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(), lower);
    return out;
  }
  // LIKE with the escape character backslash, ASCII letters without regard
  // to case; "_" stands for one character.
  static bool like(std::string_view text, std::string_view pattern) {
    if (pattern.empty()) return text.empty();
    if (pattern[0] == '%') {
      // Tries each rest of the text, the empty one included, so "%" also matches nothing at all.
      for (std::size_t at = 0; at <= text.size(); ++at) {
        if (like(text.substr(at), pattern.substr(1))) return true;
      }
      return false;
    }
    if (text.empty()) return false;
    if (pattern[0] == '_') {
      // Takes the continuation bytes along, so that "_" covers a letter of two bytes as a whole.
      std::size_t width = 1;
      while (width < text.size() && (static_cast<unsigned char>(text[width]) & 0xC0) == 0x80) {
        ++width;
      }
      return like(text.substr(width), pattern.substr(1));
    }
    // Stands after the tests for "%" and "_", so the character behind a backslash is compared as
    // itself: "\_A" matches "_A TEAM" but not "XA TEAM". A backslash at the end of the pattern
    // stands for itself.
    if (pattern[0] == '\\' && pattern.size() > 1) pattern.remove_prefix(1);
    return lower(text[0]) == lower(pattern[0]) && like(text.substr(1), pattern.substr(1));
  }
  // A paired phone loses its blanks on both sides, a name only those at its end.
  static std::string_view trim(std::string_view text, bool left) {
    while (left && !text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
  }

  // Looks at every customer, sorts all hits and cuts last, without prefixes or keys, so it shares
  // none of the walking done by customerMatch. The hits point into `customers`, which must stay
  // unchanged meanwhile.
  static std::vector<std::int64_t> reference(const std::vector<stored>& customers,
                                             const statement& s,
                                             const std::vector<std::string>& args) {
    std::vector<const stored*> hits;
    for (const stored& c : customers) {
      if (c.deleted) continue;
      const std::string& searched = s.field == "PHONE" ? c.phone : c.name;
      if (s.paired ? nocase(trim(c.phone, true)) != nocase(args[0]) ||
                         nocase(trim(c.name, false)) != nocase(args[1])
                   : !like(searched, args[0])) {
        continue;
      }
      // "B" and "2" are the kinds that pass as billing records. As in the statement, the test is
      // dropped when only the first match is wanted.
      if (s.billing && !s.first && c.kind != "B" && c.kind != "2") continue;
      hits.push_back(&c);
    }
    // The searched field first, then the other one, both folded, and the id for ties: the same
    // order as the members of `match`.
    auto key = [&s](const stored* c) {
      const bool phone = s.field == "PHONE";
      return std::tuple(nocase(phone ? c->phone : c->name), nocase(phone ? c->name : c->phone),
                        c->id);
    };
    std::ranges::sort(hits, {}, key);
    std::vector<std::int64_t> out;
    for (const stored* c : hits) {
      if (std::ssize(out) == (s.first ? 1 : 2)) break;
      out.push_back(c->id);
    }
    return out;
  }
};

TEST_F(CustomerMatchTest, AgreesWithTheReference) {
  customer("(555)100-0001", "O'BRIEN PLUMBING", "2");
  customer("(555)100-0002", "o'brien, pat", "S");
  customer("(555)100-0003", "O'Brien Heating", "B");
  // Agrees with the first customer in phone and folded name, so for this pair only the id decides
  // the order.
  customer("(555)100-0001", "o'Brien plumbing", "B");
  customer("(555)100-0000", "o'brien plumbing", "S");
  softDelete("CUSTOMER", customer("(555)100-0001", "O'BRIEN AARDVARK", "2"));
  customer("(555)100-0004", "%10 OFF CLUB", "2");
  customer("(555)100-0005", "%1 SALE", "B");
  // An unescaped "_A" would also match the next customer, "XA TEAM". The two names with BACK
  // further down test an escaped backslash in the same way.
  customer("(555)100-0006", "_A TEAM", "2");
  customer("(555)100-0007", "XA TEAM", "2");
  customer("(555)100-0008", "BACK\\SLASH", "B");
  customer("(555)100-0009", "BACKXSLASH", "2");
  customer("(555)100-001\\", "BACK PHONE", "2");
  // This phone and the next two differ only in their leading blanks, two, one and none, so a
  // paired search has to find them in separate walks and put them into one order.
  customer("  555-100-010", "LEADING BLANK", "B");
  customer(" 555-100-010", "leading blank", "S");
  customer("555-100-010", "Leading Blank", "2");
  softDelete("CUSTOMER", customer("555-100-010", "LEADING BLANK", "B"));
  // Phones with letters, once in capitals and once small, need both walks of the phone key.
  customer("(555)CALL-NOW", "CALL NOW", "S");
  customer("(555)call-now", "CALL NOW", "B");
  customer("(555)100-0011", "\u00d1ANDU FARM", "2");
  customer("(555)100-0012", "\u00f1andu farm", "2");
  commit();
  // Taken after the last insertion, as the reference knows only the customers in this list.
  const std::vector<stored> customers = everyCustomer();

  const std::string names[] = {
      "o'brien", "O'BRIEN", "o'brien p", "O'Brien Heating   ",
      "%10",     "%1",      "_A",        "_",
      "back\\",  "BACK\\S", "back",      "\u00f1",
      "\u00d1",  "leading", " zo\u00cb", " zo\u00eb",
      "m",       "MR. ",    "x",         "%",
      "",        "   ",     "zzzz",      "LEADING BLANK",
  };
  const std::string phones[] = {
      "(555)100-000",
      "(555)1",
      "555-100-010",
      "  555-100-010 ",
      "(555)c",
      "(555)CALL",
      "(217)",
      "(",
      "(555)100-001\\",
      "%",
      "",
      "(999)",
  };
  const std::pair<std::string, std::string> pairs[] = {
      {"555-100-010", "leading blank"},
      {"  555-100-010  ", "LEADING BLANK  "},
      {"(555)100-0001", "o'brien plumbing"},
      {"(555)100-0002", "O'BRIEN, PAT"},
      {"(555)call-now", "call now"},
      {"(217)460-0644", "ms. jo hernandez"},
      {"(555)100-0001", ""},
  };
  int compared = 0;
  for (const statement& s : kStatements) {
    auto run = [&](const std::string& typed, const std::optional<std::string>& name) {
      SCOPED_TRACE(s.name() + " [" + typed + "]" + (name ? " [" + *name + "]" : ""));
      // The statement and the reference get the same arguments, so a difference lies in the
      // matching and not in how the typed text was prepared.
      auto args = quillstone::store::OrderCustomerMatchParameters(s.field, typed, s.billing, name);
      ASSERT_TRUE(args) << args.error().message();
      // Typed text that yields no arguments asks for no search; it is passed over and not counted.
      if (args->empty()) return;
      std::vector<value::Value> values;
      for (const std::string& arg : *args) values.push_back(text(arg));
      auto rows = query(s.name(), values);
      ASSERT_TRUE(rows) << failure(rows);
      std::vector<std::int64_t> got;
      for (const auto& row : *rows) got.push_back(row.at(0).Integer().value());
      // Compares the ids in their order, so a wrong tie or a wrong cut fails as well as a wrong
      // hit.
      EXPECT_EQ(got, reference(customers, s, *args));
      ++compared;
    };
    if (s.paired) {
      for (const auto& [phone, name] : pairs) run(phone, name);
    } else {
      for (const std::string& typed : s.field == "PHONE" ? std::span<const std::string>(phones)
                                                         : std::span<const std::string>(names)) {
        run(typed, std::nullopt);
      }
    }
  }
  // Guards against a run that passes because little was compared. Three statements with 12 phones,
  // three with 24 names and two with 7 pairs make 36 + 72 + 14 = 122 runs, so at most 21 may be
  // passed over.
  EXPECT_GT(compared, 100);
}

}  // namespace
}  // namespace quillstone::tessalyqs
