/*
 * Checks the receivables arithmetic on small orders, customers and documents built by hand, with
 * the loaded catalog supplying the field definitions. An order is described by its field texts:
 * order() lays a case's changes over an ordinary open invoice, and ordered() turns the result into
 * a ReceivableOrder. The interest tests call receivableInterest directly; the column tests run the
 * first pass through ReceivableColumns and read it back with derived(), which needs IDs that count
 * from 1 in list order. The finishing tests set the account keys themselves, so the second pass is
 * checked apart from the first.
 */
#include "quillstone/store/receivables.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillstone::store {
namespace {

namespace definition = tessaly::report::definition;

// Loaded once, on the first call, and shared by the tests of the process. A load that fails is
// reported there, and later callers get an empty catalog without a further message.
const schema::Catalog& shipped() {
  static const schema::Catalog catalog = [] {
    auto loaded = schema::Load();
    EXPECT_TRUE(loaded) << loaded.error().message();
    return loaded ? *loaded : schema::Catalog{};
  }();
  return catalog;
}

// The order of the fields' texts in `values`.
// The ageing of `orders` with `customers`, each given as a record.
Result<ReceivableAgeing> ReceivableColumns(std::span<const ReceivableOrder> orders,
                                           std::span<const Record> customers,
                                           std::string_view today,
                                           const std::map<std::string, std::string>& params) {
  // Orders are added in the caller's sequence because results are addressed by position, and
  // customers likewise because the first match wins. Both lists are gone on return, so the tests
  // read an ageing that outlives its inputs.
  ReceivableOrders listed;
  for (const ReceivableOrder& order : orders) listed.Add(order);
  AccountCustomers kept;
  for (const Record& customer : customers) kept.Add(customer.ID, customer.Values);
  return AgeReceivables(shipped(), listed, kept, today, params);
}

// Builds an order from field texts by looking each name up in a table of members. A name outside
// the table, other than POSTED and VOIDED, is dropped silently, so a misspelt field leaves its
// member empty and changes what a case tests.
ReceivableOrder ordered(std::int64_t id, const Values& values) {
  ReceivableOrder order{.ID = id};
  const std::pair<std::string_view, std::string ReceivableOrder::*> texts[] = {
      {"BALANCE", &ReceivableOrder::balance},   {"BILL_PHONE", &ReceivableOrder::bill_phone},
      {"BILL_TO", &ReceivableOrder::bill_to},   {"COMPANY", &ReceivableOrder::company},
      {"COMPANY_ID", &ReceivableOrder::company_id}, {"DUE_DATE", &ReceivableOrder::due},
      {"INTEREST", &ReceivableOrder::interest}, {"INT_DATE", &ReceivableOrder::int_date},
      {"WORK_DATE", &ReceivableOrder::work},    {"R.ACCOUNT", &ReceivableOrder::account}};
  for (const auto& [name, text] : values) {
    // A null value and an empty text come out the same. For the two flags, anything but exactly
    // "true" reads as false.
    const std::string held = text.value_or("");
    if (name == "POSTED") order.posted = held == "true";
    if (name == "VOIDED") order.voided = held == "true";
    for (const auto& [field, member] : texts) {
      if (name == field) order.*member = held;
    }
  }
  return order;
}

TEST(ReceivableInterestTest, ChargesAnExactFractionRoundedOnceHalfUp) {
  const struct {
    std::string name;
    Values order;
    std::int64_t rate;
    // In cents. A balance of 3042.00 at 1 per cent for one day earns exactly 100 cents, so a
    // threshold of 100 tells "above" from "at least".
    std::int64_t threshold;
    // Days run to this date from the later of DUE_DATE and INT_DATE. With both empty they run from
    // day 0: one cent at rate 1 needs at least 1,673,100 days to reach 6 cents, so day 0 lies
    // thousands of years before the year 0.
    std::string date;
    // The new total, not the charge alone: 100.00 with 3.01 already charged earns 310 cents on
    // 103.01 over 61 days, and the 301 stay in the sum.
    std::int64_t interest;
    // Independent of whether money was charged: it is true for a charge of nothing, and false once
    // INT_DATE has reached the calculation date, which keeps a second run on the same day from
    // charging again.
    bool advance;
  } cases[] = {
      {"the example: 300.79 cents",
       {{"BALANCE", "100.00"}, {"DUE_DATE", "2024-01-01"}},
       150, 0, "2024-03-02", 301, true},
      {"exactly half a cent rounds up",
       {{"BALANCE", "0.01"}, {"DUE_DATE", "2024-01-01"}},
       1521, 0, "2024-04-10", 1, true},
      {"just below half a cent rounds down",
       {{"BALANCE", "0.01"}, {"DUE_DATE", "2024-01-01"}},
       1521, 0, "2024-04-09", 0, true},
      {"interest already charged bears interest, from INT_DATE",
       {{"BALANCE", "100.00"}, {"INTEREST", "3.01"}, {"DUE_DATE", "2024-01-01"},
        {"INT_DATE", "2024-03-02"}},
       150, 0, "2024-05-02", 301 + 310, true},
      {"a due date after INT_DATE starts the count",
       {{"BALANCE", "100.00"}, {"DUE_DATE", "2024-03-02"}, {"INT_DATE", "2024-01-01"}},
       150, 0, "2024-05-02", 301, true},
      {"a charge equal to the threshold moves only the date",
       {{"BALANCE", "3042.00"}, {"DUE_DATE", "2024-01-01"}},
       100, 100, "2024-01-02", 0, true},
      {"rate 0 moves only the date",
       {{"BALANCE", "100.00"}, {"DUE_DATE", "2024-01-01"}},
       0, 0, "2024-03-02", 0, true},
      {"interest date on the calculation date",
       {{"BALANCE", "100.00"}, {"INTEREST", "1.00"}, {"INT_DATE", "2024-03-02"}},
       150, 0, "2024-03-02", 100, false},
      {"interest date after the calculation date",
       {{"BALANCE", "100.00"}, {"INT_DATE", "2024-04-01"}},
       150, 0, "2024-03-02", 0, false},
      {"empty dates count from day 0",
       {{"BALANCE", "0.01"}},
       1, 0, "0000-01-01", 6, true},
  };
  for (const auto& c : cases) {
    auto got = receivableInterest(ordered(1, c.order), c.rate, c.threshold, c.date);
    // Must be an ASSERT, since the value is read next. It ends the whole test, so the cases after
    // a failing one do not run.
    ASSERT_TRUE(got) << c.name << ": " << got.error().message();
    EXPECT_EQ(got->interest, c.interest) << c.name;
    EXPECT_EQ(got->advance, c.advance) << c.name;
  }
}

// Each limit is reached separately. The balance is the largest 64-bit count of cents; times an
// equally large rate and some two thousand years of days it passes 128 bits. Rate 608400 for one
// day gives 60.84 / 30.42 = 2, a charge of twice the balance, which fits 128 bits but not 64. In
// the third case the sum of balance and interest already overflows, with a message of its own.
TEST(ReceivableInterestTest, RefusesWhatLeavesTheRange) {
  const struct {
    std::string name;
    Values order;
    std::int64_t rate;
    std::string message;
  } cases[] = {
      {"the product overflows 128 bits",
       {{"BALANCE", "92233720368547758.07"}, {"DUE_DATE", "0001-01-01"}},
       9223372036854775807, "interest exceeds supported amount"},
      {"the rounded charge leaves 64 bits",
       {{"BALANCE", "92233720368547758.07"}, {"DUE_DATE", "2024-01-01"}},
       608400, "interest exceeds supported amount"},
      {"balance and interest leave 64 bits",
       {{"BALANCE", "92233720368547758.07"}, {"INTEREST", "1.00"}, {"DUE_DATE", "2024-01-01"}},
       1, "money total exceeds supported range"},
      {"a malformed interest date", {{"BALANCE", "1.00"}, {"INT_DATE", "2024-13-01"}}, 1,
       "invalid calendar date \"2024-13-01\""},
  };
  for (const auto& c : cases) {
    auto got = receivableInterest(ordered(1, c.order), c.rate, 0, "2024-01-02");
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().message(), c.message) << c.name;
  }
}

// An invoice that counts by default: posted, not voided, worked within FROM and TO, and
// residential because COMPANY is blank. BILL_TO is the same throughout, so the phone alone decides
// which account an order belongs to.
ReceivableOrder order(std::int64_t id, std::string phone, std::string due, std::string balance,
                      Values extra = {}) {
  Values values{{"POSTED", "true"},         {"VOIDED", "false"},      {"BALANCE", balance},
                {"DUE_DATE", due},          {"WORK_DATE", "2024-01-15"},
                {"BILL_PHONE", phone},      {"BILL_TO", "ACME"},      {"COMPANY", ""},
                {"COMPANY_ID", "01"}};
  // Applied last, so a case can replace even the texts given as arguments.
  for (auto& [name, text] : extra) values[name] = text;
  return ordered(id, values);
}

// The defaults filter little: company "00" stands for all companies and customers "B" admits both
// commercial and residential, so a case needs to name just the parameter it is about.
std::map<std::string, std::string> receivableParams(
    std::map<std::string, std::string> changed = {}) {
  std::map<std::string, std::string> params{
      {"MIN_DAYS", "30"},         {"MAX_DAYS", "180"}, {"CALC_DATE", "2024-07-01"},
      {"FROM", "2024-01-01"},     {"TO", "2024-12-31"}, {"COMPANY", "00"},
      {"CUSTOMERS", "B"},         {"RECALC", "false"},  {"ABOVE", "0.00"},
      {"OUTPUT", "S"}};
  for (auto& [name, text] : changed) params[name] = text;
  return params;
}

// The derived `name` of order `id`, the orders given with IDs from 1.
const tessaly::expression::Value& derived(const ReceivableAgeing& ageing, std::int64_t id,
                                          std::string_view name) {
  // Relies on the orders having IDs 1, 2, 3 and so on in list order; an ID of 0 would wrap round
  // to a huge position.
  const tessaly::expression::Value* value = ageing.At(static_cast<std::size_t>(id - 1), name);
  // Static because a reference to it is returned. A value that is absent thus fails the
  // expectation without a null dereference.
  static const tessaly::expression::Value kNone;
  EXPECT_NE(value, nullptr) << id << " " << name;
  return value == nullptr ? kNone : *value;
}

bool truth(const ReceivableAgeing& values, std::int64_t id, const std::string& name) {
  return derived(values, id, name).Boolean();
}

// One invoice beyond MAX_DAYS bars its whole account, including invoices that would pass alone. An
// invoice the filters leave out cannot decide, yet still takes its account's answer: in the case
// of unposted, voided and settled invoices, order 5, 61 days overdue, makes all five eligible.
TEST(ReceivableColumnsTest, TheEarliestOverdueInvoiceDecidesItsAccount) {
  // Cutoff 2024-07-01: 2024-01-03 is 180 days before it, 2024-01-02 is 181
  // and 2024-06-01 is 30.
  const struct {
    std::string name;
    std::vector<ReceivableOrder> orders;
    // Changes to receivableParams(). Company numbers match despite padding, so "07" admits " 7",
    // and a COMPANY text of blanks counts as residential.
    std::map<std::string, std::string> params;
    // One expectation for each order, in the same sequence as `orders`.
    std::vector<bool> eligible;
  } cases[] = {
      {"exactly MAX_DAYS", {order(1, "1", "2024-01-03", "10.00")}, {}, {true}},
      {"exactly MIN_DAYS", {order(1, "1", "2024-06-01", "10.00")}, {}, {true}},
      {"one day short of MIN_DAYS", {order(1, "1", "2024-06-02", "10.00")}, {}, {false}},
      {"MAX_DAYS + 1 drops the newer invoices too",
       {order(1, "1", "2024-06-01", "10.00"), order(2, "1", "2024-01-02", "10.00")},
       {},
       {false, false}},
      {"accounts are decided apart",
       {order(1, "1", "2024-01-02", "10.00"), order(2, "2", "2024-05-01", "10.00")},
       {},
       {false, true}},
      {"an empty due date is overdue since day 0",
       {order(1, "1", "", "10.00"), order(2, "1", "2024-05-01", "10.00")},
       {},
       {false, false}},
      {"unposted, voided and settled invoices decide nothing",
       {order(1, "1", "2024-01-01", "10.00", {{"POSTED", "false"}}),
        order(2, "1", "2024-01-01", "10.00", {{"VOIDED", "true"}}),
        order(3, "1", "2024-01-01", "0.00"), order(4, "1", "2024-01-01", "-5.00"),
        order(5, "1", "2024-05-01", "10.00")},
       {},
       {true, true, true, true, true}},
      {"a work date outside FROM and TO decides nothing",
       {order(1, "1", "2024-01-01", "10.00", {{"WORK_DATE", "2023-12-31"}}),
        order(2, "1", "2024-05-01", "10.00")},
       {},
       {true, true}},
      {"an empty TO admits only an empty work date",
       {order(1, "1", "2024-05-01", "10.00"),
        order(2, "2", "2024-05-01", "10.00", {{"WORK_DATE", ""}})},
       {{"FROM", ""}, {"TO", ""}},
       {false, true}},
      {"another company decides nothing",
       {order(1, "1", "2024-05-01", "10.00", {{"COMPANY_ID", " 7"}}),
        order(2, "2", "2024-05-01", "10.00", {{"COMPANY_ID", "3"}})},
       {{"COMPANY", "07"}},
       {true, false}},
      {"commercial customers only",
       {order(1, "1", "2024-05-01", "10.00", {{"COMPANY", "ACME INC"}}),
        order(2, "2", "2024-05-01", "10.00")},
       {{"CUSTOMERS", "C"}},
       {true, false}},
      {"residential customers only",
       {order(1, "1", "2024-05-01", "10.00", {{"COMPANY", "ACME INC"}}),
        order(2, "2", "2024-05-01", "10.00", {{"COMPANY", "  "}})},
       {{"CUSTOMERS", "R"}},
       {false, true}},
      {"an unknown customer type admits none",
       {order(1, "1", "2024-05-01", "10.00")},
       {{"CUSTOMERS", "BC"}},
       {false}},
  };
  for (const auto& c : cases) {
    auto got = ReceivableColumns(c.orders, {}, "2024-07-01", receivableParams(c.params));
    ASSERT_TRUE(got) << c.name << ": " << got.error().message();
    for (std::size_t i = 0; i < c.orders.size(); ++i) {
      EXPECT_EQ(truth(*got, c.orders[i].ID, "R.ELIGIBLE"), c.eligible[i]) << c.name << " #" << i;
    }
  }
}

// Order 7 differs from the rest by phone, which makes a second account without a customer. Orders
// 4, 5 and 6 are settled, unposted and voided in turn, so each must stay out of the first
// account's balances for its own reason.
TEST(ReceivableColumnsTest, DerivesIndexWindowBalancesAndTheMatchedCustomer) {
  const std::vector<ReceivableOrder> orders = {
      order(1, "555-0101", "2024-06-01", "100.00", {{"INTEREST", "2.50"}}),
      order(2, "555-0101", "2024-08-01", "40.00"),
      order(3, "555-0101", "", "5.00", {{"WORK_DATE", "2020-01-01"}}),
      order(4, "555-0101", "2024-01-01", "0.00"),
      order(5, "555-0101", "2024-01-01", "9.00", {{"POSTED", "false"}}),
      order(6, "555-0101", "2023-12-01", "7.00", {{"VOIDED", "true"}}),
      order(7, "555-0199", "2024-06-01", "1.00"),
  };
  // Both records match the account; the expected recipient 12 shows that the earlier one is taken.
  const std::vector<Record> customers = {
      {.ID = 12,
       .Values = {{"PHONE", "555-0101"}, {"ACCT_NAME", "ACME"}, {"COMMERCIAL", "true"},
                  {"F_NAME", "Ann"}, {"ZIP", "12345-"}}},
      {.ID = 13, .Values = {{"PHONE", "555-0101"}, {"ACCT_NAME", "ACME"}}},
  };
  auto got = ReceivableColumns(orders, customers, "2024-07-01", receivableParams());
  ASSERT_TRUE(got) << got.error().message();
  const auto first = [&](std::string_view name) { return derived(*got, 1, name); };
  // The key is both texts padded to their catalog widths: 8 characters and 5 blanks make 13 for
  // the phone, 4 and 31 make 35 for the name.
  EXPECT_EQ(first("R.ACCOUNT").Text(), "555-0101     ACME" + std::string(31, ' '));
  EXPECT_EQ(first("R.RECIPIENT").Text(), "12");
  EXPECT_EQ(first("C.F_NAME").Text(), "Ann");
  EXPECT_EQ(first("C.ZIP").Text(), "12345");
  EXPECT_EQ(first("C.COMPANY").Text(), "ACME");
  // Orders 1, 2 and 3 are open; 2 is not yet due; every order of the list
  // counts, whatever the report selects.
  EXPECT_EQ(first("C.BALANCE").String(), "145");
  // Interest counts here but not in C.BALANCE: 100.00 + 2.50 + 5.00 = 107.50, where order 3 is due
  // because its due date is empty. The balance is 100 + 40 + 5 = 145.
  EXPECT_EQ(first("C.DUE").String(), "107.5");
  EXPECT_EQ(first("C.INVOICES").String(), "3");
  EXPECT_EQ(first("R.INTEREST").String(), "2.5");
  EXPECT_EQ(derived(*got, 2, "R.INTEREST").String(), "0");
  // Position 6 is order 7. At() is called directly because derived() reports a null as a failure.
  // An unmatched account has no recipient at all, while its customer texts exist and are empty.
  EXPECT_EQ(got->At(6, "R.RECIPIENT"), nullptr);
  EXPECT_EQ(derived(*got, 7, "C.F_NAME").Text(), "");
  EXPECT_EQ(derived(*got, 7, "C.INVOICES").String(), "1");

  const struct {
    std::int64_t id;
    // Posting does not matter here: the unposted order 5 is indexed, the settled order 4 and the
    // voided order 6 are not.
    bool indexed;
    // Order 2 is in the window although it falls due only in August; order 5, due 182 days before
    // the calculation date, is outside.
    bool window;
  } rows[] = {{1, true, true},  {2, true, true},  {3, true, false}, {4, false, false},
              {5, true, false},  {6, false, false}, {7, true, true}};
  for (const auto& row : rows) {
    EXPECT_EQ(truth(*got, row.id, "R.INDEXED"), row.indexed) << row.id;
    EXPECT_EQ(truth(*got, row.id, "R.IN_WINDOW"), row.window) << row.id;
  }
}

TEST(ReceivableColumnsTest, TidiesThePostalCode) {
  const struct {
    std::string zip;
    // A trailing hyphen goes, and one between five and four digits or in "K1A-0B1" stays.
    // Otherwise it becomes a blank, so "12345- 678" ends up with two.
    std::string tidy;
  } cases[] = {
      {"12345", "12345"},           {"12345-", "12345"},     {"12345-6789", "12345-6789"},
      {"K1A-0B1", "K1A-0B1"},       {"123-45", "123 45"},    {"12345- 678", "12345  678"},
      {"", ""},
  };
  for (const auto& c : cases) {
    const std::vector<Record> customers = {
        {.ID = 1, .Values = {{"PHONE", "1"}, {"ACCT_NAME", "ACME"}, {"ZIP", c.zip}}}};
    const std::vector<ReceivableOrder> orders = {order(1, "1", "2024-06-01", "1.00")};
    auto got = ReceivableColumns(orders, customers, "2024-07-01", receivableParams());
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(derived(*got, 1, "C.ZIP").Text(), c.tidy) << c.zip;
  }
}

// The bad interest sits on an unposted order that decides nothing for its account, so the texts
// are read before or regardless of any filter.
TEST(ReceivableColumnsTest, FailsOnMalformedTexts) {
  const struct {
    std::string name;
    ReceivableOrder order;
    // Replaces CALC_DATE alone; `today` stays a valid date, so the error can come only from the
    // parameter.
    std::string calc;
    std::string message;
  } cases[] = {
      {"due date", order(1, "1", "2024-02-30", "1.00"), "2024-07-01",
       "invalid calendar date \"2024-02-30\""},
      {"calculation date", order(1, "1", "2024-01-01", "1.00"), "July",
       "invalid calendar date \"July\""},
      {"interest", order(1, "1", "2024-01-01", "1.00", {{"POSTED", "false"}, {"INTEREST", "x"}}),
       "2024-07-01", "invalid exact number \"x\""},
  };
  for (const auto& c : cases) {
    const std::vector<ReceivableOrder> orders = {c.order};
    auto got =
        ReceivableColumns(orders, {}, "2024-07-01", receivableParams({{"CALC_DATE", c.calc}}));
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().message(), c.message) << c.name;
  }
}

// A statement document of two accounts: the first with two invoices in a
// group, the second with one.
definition::Document statements() {
  definition::Document doc;
  doc.AsOf = "2024-07-01";
  // Cells and totals are matched to columns by position, so index 1 is INTEREST throughout.
  // ZeroBlank is why an invoice without interest is expected to show an empty cell.
  doc.Definition.Columns = {{.ID = "JOB"}, {.ID = "INTEREST", .ZeroBlank = true}};
  auto section = [](std::vector<std::int64_t> ids, std::string total) {
    definition::Section s{.Level = 1};
    for (const std::int64_t id : ids) {
      s.Records.push_back({.ID = id, .Cells = {{.Text = std::to_string(id)}, {.Text = ""}}});
    }
    s.Summary.Total = {{}, {.Text = total, .Numeric = true}};
    return s;
  };
  doc.Root.Children = {section({1, 2}, "1.00"), section({3}, "")};
  doc.Root.Summary.Total = {{}, {.Text = "1.00", .Numeric = true}};
  return doc;
}

std::vector<ReceivableOrder> statementOrders() {
  std::vector<ReceivableOrder> orders = {
      order(1, "1", "2024-05-02", "100.00", {{"INTEREST", "1.00"}, {"INT_DATE", "2024-05-02"}}),
      order(2, "1", "2024-08-01", "50.00"),
      order(3, "2", "2024-06-01", "20.00"),
  };
  // Stands in for the first pass's key, which groups invoices into statements; order() leaves it
  // empty.
  orders[0].account = "A";
  orders[1].account = "A";
  orders[2].account = "B";
  return orders;
}

TEST(FinishReceivablesTest, ChargesShownInvoicesAndTotalsTheirInterest) {
  definition::Document doc = statements();
  std::vector<std::pair<std::int64_t, Values>> written;
  const ReceivableWrite write = [&](const ReceivableOrder& order, std::int64_t interest,
                                    const Values& fields) -> Status {
    // The callback must see the order as it was: order 1 still has its old interest date and order
    // 3 none, although the new date is already in `fields`.
    EXPECT_EQ(order.int_date, order.ID == 1 ? "2024-05-02" : "");
    written.emplace_back(interest, fields);
    return {};
  };
  ASSERT_TRUE(FinishReceivables(shipped(), statementOrders(), 150, doc,
                                receivableParams({{"RECALC", "true"}, {"ABOVE", "0.10"}}), write));
  // Order 1: 101.00 over 60 days gives 2.99 more; order 2 is not yet due;
  // order 3: 20.00 over 30 days gives 0.30, above 0.10.
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written[0].first, 399);
  EXPECT_EQ(written[0].second, (Values{{"INTEREST", "3.99"}, {"INT_DATE", "2024-07-01"}}));
  EXPECT_EQ(written[1].first, 30);
  EXPECT_EQ(doc.Root.Children[0].Records[0].Cells[1].Text, "3.99");
  EXPECT_EQ(doc.Root.Children[0].Records[1].Cells[1].Text, "");
  EXPECT_EQ(doc.Root.Children[0].Summary.Total[1].Text, "3.99");
  EXPECT_EQ(doc.Root.Children[1].Summary.Total[1].Text, "0.30");
  EXPECT_EQ(doc.Root.Summary.Total[1].Text, "4.29");
  // The balance is 100.00 + 3.99 + 50.00 and includes the new interest. The minimum leaves out
  // order 2, which is not due until August.
  EXPECT_EQ(doc.Root.Children[0].Footer,
            (std::vector<std::string>{"Outstanding Balance: 153.99", "Minimum Payment Due: 103.99",
                                      "We appreciate your business."}));
  EXPECT_TRUE(doc.Root.Footer.empty());
}

// The stored interest total of 1.00 must survive untouched, and the writer must not be called,
// when RECALC is "false". The footers depend on OUTPUT alone.
TEST(FinishReceivablesTest, FootersOnlyWithoutRecalcAndOnlyForStatements) {
  for (const std::string output : {"S", "L"}) {
    definition::Document doc = statements();
    int calls = 0;
    ASSERT_TRUE(FinishReceivables(shipped(), statementOrders(), 150, doc,
                                  receivableParams({{"OUTPUT", output}}),
                                  [&](const ReceivableOrder&, std::int64_t, const Values&) -> Status {
                                    ++calls;
                                    return {};
                                  }));
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(doc.Root.Summary.Total[1].Text, "1.00");
    EXPECT_EQ(doc.Root.Children[1].Footer.empty(), output != "S") << output;
    if (output == "S") {
      EXPECT_EQ(doc.Root.Children[1].Footer[0], "Outstanding Balance: 20.00");
    }
  }
}

TEST(FinishReceivablesTest, RefusesInterestItsFieldCannotHold) {
  definition::Document doc = statements();
  std::vector<ReceivableOrder> orders = statementOrders();
  // With the 1.00 already charged this makes 100000.00, which earns 2958.58 over 60 days. The new
  // total of 2959.58 is more than the INTEREST field accepts.
  orders[0].balance = "99999.00";
  int calls = 0;
  auto done = FinishReceivables(shipped(), orders, 150, doc, receivableParams({{"RECALC", "true"}}),
                                [&](const ReceivableOrder&, std::int64_t, const Values&) -> Status {
                                  ++calls;
                                  return {};
                                });
  ASSERT_FALSE(done);
  const auto* problems = done.error().As<ValidationError>();
  ASSERT_NE(problems, nullptr) << done.error().message();
  ASSERT_TRUE(problems->Fields.contains("_record"));
  EXPECT_TRUE(problems->Fields.at("_record").starts_with("INTEREST: ")) << problems->Fields.at("_record");
  // The check comes before the write, so a refused amount does not reach the callback.
  EXPECT_EQ(calls, 0);
}

TEST(ReceivableAllCompaniesTest, DropsTheQuestionAndReadsAllCompanies) {
  definition::Definition report;
  report.Parameters = {{.Name = "FROM"}, {.Name = "COMPANY"}, {.Name = "TO"}};
  report.Condition = "(P.COMPANY == \"00\" || R.COMPANY == P.COMPANY)";
  report.Variants = {{.BeforeDistinct = "P.COMPANY", .Condition = "true"}};
  ReceivableAllCompanies(report);
  ASSERT_EQ(report.Parameters.size(), 2u);
  EXPECT_EQ(report.Parameters[1].Name, "TO");
  // Every occurrence is replaced, on either side of a comparison, while R.COMPANY is left alone.
  // The first half becomes "00" == "00", which is true for every order. The variants' texts need
  // the same treatment, since the parameter they name is gone.
  EXPECT_EQ(report.Condition, "(\"00\" == \"00\" || R.COMPANY == \"00\")");
  EXPECT_EQ(report.Variants[0].BeforeDistinct, "\"00\"");
  EXPECT_EQ(report.Variants[0].Condition, "true");
}

}  // namespace
}  // namespace quillstone::store
