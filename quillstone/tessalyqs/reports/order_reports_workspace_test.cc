// The order statements, labels and reprints run on a copy of the legacy
// workspace show what the raw tables, read by the standalone DBF reader and
// worked out here in plain loops, say they must.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "quillstone/tessalyqs/reporttest/reporttest.h"
#include "tessaly/record/conflict.h"

namespace quillstone::tessalyqs {
namespace {

using reporttest::Flag;
using reporttest::Report;
using reporttest::Text;
using reporttest::Workspace;
namespace value = tessaly::value;

using Rows = std::vector<dbf::Row>;

Rows live(const Workspace& ws, std::string_view table) {
  auto rows = ws.Raw(table);
  EXPECT_TRUE(rows) << rows.error().message();
  Rows out;
  for (dbf::Row& row : rows.value_or(Rows{})) {
    if (!row.Deleted) out.push_back(std::move(row));
  }
  return out;
}

std::string trimmed(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  while (!text.empty() && text.front() == ' ') text.erase(0, 1);
  return text;
}

class OrderReportsWorkspace : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Workspace::Open();
    ASSERT_TRUE(opened) << opened.error().message();
    ws_ = std::move(*opened);
  }

  Report run(std::string_view id, std::map<std::string, std::string> params = {}) {
    auto report = ws_->Run(id, std::move(params), kDay);
    EXPECT_TRUE(report) << id << ": " << report.error().message();
    return report ? std::move(*report) : Report{};
  }

  std::int64_t insertHeader(std::string_view company, std::string_view name, bool used) {
    auto id = ws_->Insert("COMPLOGO", {{"COMPANY_ID", *value::NewText(company)},
                                       {"COMPANY", *value::NewText(name)},
                                       {"LUSEHEADER", value::NewBool(used)}});
    EXPECT_TRUE(id) << id.error().message();
    return id.value_or(0);
  }

  // The shared header as the raw file ranks it: "00", then blank, then
  // "01", each in record order; no other company.
  std::string expectedHeader() {
    const Rows headers = live(*ws_, "COMPLOGO");
    const dbf::Row* best = nullptr;
    int bestRank = 3;
    for (const dbf::Row& row : headers) {
      const std::string code = Text(row, "COMPANY_ID");
      const int rank = code == "00" ? 0 : trimmed(code).empty() ? 1 : code == "01" ? 2 : 3;
      if (rank < bestRank) {
        best = &row;
        bestRank = rank;
      }
    }
    if (best == nullptr || !Flag(*best, "LUSEHEADER")) return "";
    std::string out;
    for (const char* field : {"COMPANY", "STREET", "STATEZIP", "LINE1", "LINE2", "SLOGAN"}) {
      const std::string line = Text(*best, field);
      if (trimmed(line).empty()) continue;
      if (!out.empty()) out += '\n';
      out += line;
    }
    return out;
  }

  std::string header(const Report& report) {
    if (report.Result.Rows.size() != 1) return "(no row)";
    return report.Result.Rows.front().back().String();
  }

  static constexpr std::string_view kDay = "2024-06-14";
  std::unique_ptr<Workspace> ws_;
};

// The copy holds one header, of company 01; the headers added rank
// above, beside and below it.
TEST_F(OrderReportsWorkspace, HeaderReprintTakesTheSharedHeader) {
  const std::string shipped = expectedHeader();
  ASSERT_TRUE(shipped.starts_with("SPARKLE")) << shipped;
  EXPECT_EQ(header(run("REGISTER_HEADER")), shipped);
  insertHeader("02", "SECOND CO", true);
  insertHeader("01", "FIRST CO", true);
  EXPECT_EQ(header(run("REGISTER_HEADER")), shipped);
  EXPECT_EQ(expectedHeader(), shipped);
  insertHeader("", "BLANK CO", true);
  EXPECT_EQ(header(run("REGISTER_HEADER")), "BLANK CO");
  insertHeader("", "LATER BLANK", true);
  EXPECT_EQ(header(run("REGISTER_HEADER")), "BLANK CO");
  insertHeader("00", "WHOLE CO", false);
  EXPECT_EQ(header(run("REGISTER_HEADER")), "");
  EXPECT_EQ(expectedHeader(), "");

  auto reprint = ws_->Run("REGISTER_RECEIPT", {}, kDay);
  ASSERT_FALSE(reprint);
  EXPECT_EQ(reprint.error().message(), "select a receipt to reprint");
}

// The reprint of the receipt open in the register: one row showing the
// stored receipt as the raw file holds it, with the shared header; the
// receipt changed since it was opened is a conflict, a deleted one gone.
TEST_F(OrderReportsWorkspace, ReceiptReprintOfTheOpenReceipt) {
  const Rows receipts = live(*ws_, "REGISTER");
  ASSERT_GT(receipts.size(), 2u);
  const dbf::Row& raw = receipts[receipts.size() / 2];
  const auto open = [&](std::int64_t number) {
    tessaly::app::ReportRecord current{.Entity = "REGISTER", .ID = {value::NewInteger(number)}};
    EXPECT_TRUE(ws_->Tables()->Snapshot(
        tessaly::Context::Background(),
        [&](const tessaly::Context& ctx, tessaly::store::Reader& reader) -> tessaly::Status {
          TY_ASSIGN_OR_RETURN(const tessaly::record::Record stored,
                              reader.Get(ctx, "REGISTER", current.ID));
          current.Version = stored.Version;
          return {};
        }));
    return current;
  };
  tessaly::app::ReportRecord current = open(raw.Number);
  auto reprint = ws_->Run("REGISTER_RECEIPT", {}, kDay, "", current);
  ASSERT_TRUE(reprint) << reprint.error().message();
  ASSERT_EQ(reprint->Result.Rows.size(), 1u);
  ASSERT_EQ(reprint->Result.Records.size(), 1u);
  EXPECT_EQ(reprint->Result.Records.front().ID.front().Integer().value_or(0), raw.Number);
  std::size_t compared = 0;
  for (std::size_t i = 0; i < reprint->Result.Columns.size(); ++i) {
    const std::string& column = reprint->Result.Columns[i];
    const std::string shown = reprint->Result.Rows.front()[i].String();
    if (column == "H.LOGO") {
      EXPECT_EQ(shown, expectedHeader());
    } else if (raw.Values.contains(column)) {
      ++compared;
      EXPECT_EQ(shown, Text(raw, column)) << column;
    }
  }
  EXPECT_GT(compared, 5u);

  tessaly::app::ReportRecord stale = current;
  stale.Version += 1;
  reprint = ws_->Run("REGISTER_RECEIPT", {}, kDay, "", stale);
  ASSERT_FALSE(reprint);
  const auto* conflict = reprint.error().As<tessaly::record::Conflict>();
  ASSERT_NE(conflict, nullptr) << reprint.error().message();
  EXPECT_EQ(conflict->Found, current.Version);

  const dbf::Row& other = receipts.back();
  const tessaly::app::ReportRecord gone = open(other.Number);
  ASSERT_TRUE(ws_->SoftDelete("REGISTER", other.Number));
  reprint = ws_->Run("REGISTER_RECEIPT", {}, kDay, "", gone);
  ASSERT_FALSE(reprint);
  EXPECT_TRUE(reprint.error().Is(tessaly::store::ErrNotFound)) << reprint.error().message();
}

// The leading signed digits of an invoice number after its blanks.
long long invoiceNumber(const std::string& text) {
  std::size_t at = 0;
  while (at < text.size() && text[at] == ' ') ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  long long n = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) n = n * 10 + (text[at] - '0');
  return negative ? -n : n;
}

struct Mark {
  std::string invoice, group;
  long long position = 0;
};

// The register by the report's rule, worked out from the raw orders: the
// candidates in register order, each posted, unvoided, uncancelled one
// marked " " when it continues the numbering and "*" when it breaks it.
std::map<std::int64_t, Mark> registerOracle(const Rows& orders, const std::string& mode,
                                            const std::string& from, const std::string& to) {
  Rows sorted = orders;
  // Mode N: by work date, the time slot's place in the copy's calendar
  // (its five time groups; 0 for any other time) and the scheduler.
  const std::map<std::string, char> slots = {
      {"08-10", '1'}, {"10-12", '2'}, {"12-02", '3'}, {"02-04", '4'}, {"04-06", '5'}};
  auto key = [&](const dbf::Row& row) {
    if (mode == "E") return Text(row, "INV_DATE");
    if (mode == "W") return Text(row, "INVOICE_NO");
    const auto slot = slots.find(Text(row, "WORK_TIME"));
    return Text(row, "WORK_DATE") + (slot == slots.end() ? '0' : slot->second) +
           Text(row, "SCHEDULER");
  };
  std::ranges::stable_sort(sorted, [&](const dbf::Row& a, const dbf::Row& b) { return key(a) < key(b); });
  std::vector<const dbf::Row*> candidates;
  long long next = 0;
  if (mode == "W") {
    long long low = 100000, high = -1;
    for (const dbf::Row& row : sorted) {
      const std::string day = Text(row, "WORK_DATE");
      if (day < from || day > to || !Flag(row, "POSTED") || Flag(row, "VOIDED")) continue;
      const std::string total = Text(row, "WORK_TOTAL");
      if (total.empty() || total.front() == '-' || total.find_first_not_of("0.") == std::string::npos) continue;
      low = std::min(low, invoiceNumber(Text(row, "INVOICE_NO")));
      high = std::max(high, invoiceNumber(Text(row, "INVOICE_NO")));
    }
    if (low == 100000) return {};
    char lowText[32], highText[32];
    std::snprintf(lowText, sizeof lowText, "%05lld", low);
    std::snprintf(highText, sizeof highText, "%05lld", high);
    for (const dbf::Row& row : sorted) {
      const std::string number = Text(row, "INVOICE_NO");
      if (number >= lowText && number <= highText) candidates.push_back(&row);
    }
    next = low;
  } else {
    for (const dbf::Row& row : sorted) {
      const std::string day = Text(row, mode == "E" ? "INV_DATE" : "WORK_DATE");
      if (day >= from && day <= to) candidates.push_back(&row);
    }
    if (!candidates.empty()) next = invoiceNumber(Text(*candidates.front(), "INVOICE_NO"));
  }
  std::map<std::int64_t, Mark> out;
  if (candidates.empty()) return out;
  std::string latest = Text(*candidates.front(), "WORK_DATE");
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const dbf::Row& row = *candidates[i];
    if (!Flag(row, "POSTED") || Flag(row, "VOIDED") || !trimmed(Text(row, "CANCEL_RES")).empty()) continue;
    const long long n = invoiceNumber(Text(row, "INVOICE_NO"));
    std::string group = Text(row, "WORK_DATE");
    if (mode == "W" && group < latest) group = "Back Dated";
    if (mode == "W" && group != "Back Dated") latest = group;
    out[row.Number] = {(n == next ? " " : "*") + Text(row, "INVOICE_NO"), group,
                       static_cast<long long>(i)};
    next = n + 1;
  }
  return out;
}

std::string cell(const Report& report, std::size_t row, std::string_view column) {
  const auto at = std::ranges::find(report.Result.Columns, column) - report.Result.Columns.begin();
  if (static_cast<std::size_t>(at) >= report.Result.Columns.size()) return "(none)";
  return report.Result.Rows[row][static_cast<std::size_t>(at)].String();
}

// The end-of-day register by entry date, by work date with its sequence
// check, and by work date in schedule order: every order's mark, date
// group and place.
TEST_F(OrderReportsWorkspace, EndOfDayRegister) {
  const Rows orders = live(*ws_, "ORDERS");
  std::vector<std::string> days;
  for (const dbf::Row& row : orders) {
    if (const std::string day = Text(row, "WORK_DATE"); !day.empty()) days.push_back(day);
  }
  std::ranges::sort(days);
  ASSERT_FALSE(days.empty());
  const std::string from = days[days.size() / 3], to = days[days.size() * 2 / 3];
  for (const std::string mode : {"E", "W", "N"}) {
    SCOPED_TRACE(mode);
    const auto want = registerOracle(orders, mode, from, to);
    ASSERT_FALSE(want.empty());
    const Report report = run("ORDERS_END_OF_DAY", {{"MODE", mode}, {"FROM", from}, {"TO", to}});
    std::size_t marked = 0;
    for (std::size_t i = 0; i < report.Result.Rows.size(); ++i) {
      const std::int64_t number = report.Result.Records[i].ID.front().Integer().value_or(0);
      const auto found = want.find(number);
      EXPECT_EQ(cell(report, i, "R.IN_SCOPE"), found == want.end() ? "false" : "true") << number;
      if (found == want.end()) continue;
      ++marked;
      EXPECT_EQ(cell(report, i, "R.INVOICE"), found->second.invoice) << number;
      EXPECT_EQ(cell(report, i, "R.DATE_GROUP"), found->second.group) << number;
      EXPECT_EQ(cell(report, i, "R.REGISTER_ORDER"), std::to_string(found->second.position)) << number;
    }
    EXPECT_EQ(marked, want.size());
  }
}

// `text` cut or padded with blanks to `width` bytes; the copy's names are
// plain ASCII.
std::string fixed(std::string text, std::size_t width) {
  text.resize(width, ' ');
  return text;
}

std::string rightTrimmed(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// Who receives an order's label, from the raw files: the first customer
// whose phone and account name agree as the legacy fixed-width fields,
// else the order's own phone and name.
std::string recipientOracle(const dbf::Row& order, bool billing,
                            const std::map<std::string, std::int64_t>& customers) {
  std::string number = Text(order, "PHONE");
  std::string name = Text(order, "COMPANY");
  if (trimmed(name).empty()) {
    name = fixed(rightTrimmed(Text(order, "SALUTATION")) + " " +
                     rightTrimmed(Text(order, "F_NAME")) + " " + Text(order, "L_NAME"),
                 35);
  }
  if (billing) {
    number = Text(order, "BILL_PHONE");
    name = Text(order, "BILL_TO");
  }
  const std::string key = fixed(number, 13) + fixed(name, 35);
  const auto found = customers.find(key);
  return found == customers.end() ? "order " + key : "customer " + std::to_string(found->second);
}

// The order labels in every sort order, for the site and the billing
// party: one label per recipient, however many orders it has, and one for
// a party without a customer record too.
TEST_F(OrderReportsWorkspace, OrderLabelsOnePerRecipient) {
  const Rows orders = live(*ws_, "ORDERS");
  ASSERT_FALSE(orders.empty());
  // A second customer of an existing key and an order of a party without
  // one, twice.
  const dbf::Row& sample = orders.front();
  auto copy = [&](std::string_view entity, std::map<std::string, std::string> texts) {
    tessaly::record::ValueMap values;
    for (auto& [name, text] : texts) {
      values[name] = name.ends_with("_DATE") ? *value::ParseDate(text) : *value::NewText(text);
    }
    auto id = ws_->Insert(entity, values);
    EXPECT_TRUE(id) << id.error().message();
  };
  const Rows shippedCustomers = live(*ws_, "CUSTOMER");
  ASSERT_FALSE(shippedCustomers.empty());
  copy("CUSTOMER", {{"PHONE", Text(shippedCustomers.front(), "PHONE")},
                    {"ACCT_NAME", Text(shippedCustomers.front(), "ACCT_NAME")}});
  for (int i = 0; i < 2; ++i) {
    copy("ORDERS", {{"PHONE", "(000)000-0001"},
                    {"COMPANY", "NOBODY ON FILE"},
                    {"BILL_PHONE", "(000)000-0001"},
                    {"BILL_TO", "NOBODY ON FILE"},
                    {"WORK_ORDER", "9999" + std::to_string(i)},
                    {"ORDER_DATE", Text(sample, "ORDER_DATE")},
                    {"WORK_DATE", Text(sample, "WORK_DATE")}});
  }

  std::map<std::string, std::int64_t> customers;
  for (const dbf::Row& row : live(*ws_, "CUSTOMER")) {
    customers.try_emplace(fixed(Text(row, "PHONE"), 13) + fixed(Text(row, "ACCT_NAME"), 35),
                          row.Number);
  }
  std::map<std::int64_t, const dbf::Row*> byNumber;
  const Rows now = live(*ws_, "ORDERS");
  for (const dbf::Row& row : now) byNumber[row.Number] = &row;

  for (const std::string party : {"S", "B"}) {
    for (const std::string sort : {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}) {
      SCOPED_TRACE(party + " " + sort);
      const Report report = run("ORDERS_LABELS", {{"PARTY", party}, {"SORT", sort}});
      std::set<std::string> shown;
      std::size_t labels = 0;
      for (const std::int64_t id : report.Document.SourceIDs) {
        const auto& source = report.Result.Records.at(static_cast<std::size_t>(id - 1));
        const std::int64_t number = source.ID.front().Integer().value_or(0);
        ASSERT_TRUE(byNumber.contains(number)) << number;
        shown.insert(recipientOracle(*byNumber[number], party == "B", customers));
        ++labels;
      }
      EXPECT_EQ(labels, shown.size());
      // Every recipient of the selected rows gets its label.
      std::set<std::string> selected;
      for (const auto& source : report.Result.Records) {
        const std::int64_t number = source.ID.front().Integer().value_or(0);
        selected.insert(recipientOracle(*byNumber[number], party == "B", customers));
      }
      if (sort == "0") {
        EXPECT_EQ(shown, selected);
        EXPECT_TRUE(shown.contains("order " + fixed("(000)000-0001", 13) +
                                   fixed("NOBODY ON FILE", 35)));
      }
    }
  }
}

std::string withoutEnds(const std::string& block) {
  const std::size_t begin = block.find_first_not_of(" \n");
  if (begin == std::string::npos) return "";
  return block.substr(begin, block.find_last_not_of(" \n") - begin + 1);
}

// The letterheads of the raw header file by company number, the first of
// each number kept.
std::map<int, std::string> letterheads(const Rows& headers) {
  std::map<int, std::string> out;
  for (const dbf::Row& row : headers) {
    const std::string code = trimmed(Text(row, "COMPANY_ID"));
    const int number = code.empty() || code.find_first_not_of("0123456789") != std::string::npos
                           ? 0
                           : std::stoi(code);
    if (out.contains(number)) continue;
    std::string text;
    if (Flag(row, "LUSEHEADER")) {
      for (const char* field : {"COMPANY", "STREET", "STATEZIP", "LINE1", "LINE2", "SLOGAN"}) {
        const std::string line = Text(row, field);
        if (trimmed(line).empty()) continue;
        if (!text.empty()) text += '\n';
        text += line;
      }
    }
    out[number] = text;
  }
  return out;
}

std::string letterheadOf(const std::string& company, const std::map<int, std::string>& heads) {
  const std::string code = trimmed(company);
  int number = code.empty() || code.find_first_not_of("0123456789") != std::string::npos
                   ? 0
                   : std::stoi(code);
  if (number == 0) number = 1;
  const auto found = heads.find(number);
  return found == heads.end() ? "" : found->second;
}

// The commission and compensation statements in both outputs: each row's
// letterhead and its party's address block from the first party record of
// that name.
TEST_F(OrderReportsWorkspace, CommissionBands) {
  const auto heads = letterheads(live(*ws_, "COMPLOGO"));
  const struct {
    std::string id, column, file;
  } cases[] = {
      {"ORDERS_AGENT_COMMISSION", "AGENT", "PERSON"},
      {"ORDERS_SOURCE_COMMISSION", "SOURCE", "SOURCES"},
      {"ORDERS_TECH_COMPENSATION", "TECH", "PERSON"},
  };
  for (const auto& c : cases) {
    std::map<std::string, std::string> blocks;
    for (const dbf::Row& row : live(*ws_, c.file)) {
      blocks.try_emplace(Text(row, "ACCT_NAME"),
                         withoutEnds(Text(row, "ACCT_NAME") + "\n" + Text(row, "STREET") + "\n" +
                                     rightTrimmed(Text(row, "CITY")) + " " + Text(row, "STATE") +
                                     "  " + Text(row, "ZIP")));
    }
    for (const std::string output : {"S", "L"}) {
      SCOPED_TRACE(c.id + " " + output);
      const Report report = run(c.id, {{"OUTPUT", output}, {"FROM", "2000-01-01"},
                                       {"TO", "2024-06-14"}});
      ASSERT_FALSE(report.Result.Rows.empty());
      std::size_t withParty = 0;
      for (std::size_t i = 0; i < report.Result.Rows.size(); ++i) {
        const std::int64_t number = report.Result.Records[i].ID.front().Integer().value_or(0);
        const auto block = blocks.find(cell(report, i, c.column));
        if (block != blocks.end() && !block->second.empty()) ++withParty;
        EXPECT_EQ(cell(report, i, "H.ADDRESS"), block == blocks.end() ? "" : block->second)
            << number;
        EXPECT_EQ(cell(report, i, "H.LOGO"), letterheadOf(cell(report, i, "R.COMPANY"), heads))
            << number;
      }
      EXPECT_GT(withParty, 0u);
    }
  }
}

// A money text of the document or of a raw field in cents: "1,234.50",
// "-3.00"; blank is 0.
std::int64_t cents(std::string_view text) {
  std::int64_t out = 0;
  for (char c : text) {
    if (c >= '0' && c <= '9') out = out * 10 + (c - '0');
  }
  return text.find('-') == std::string_view::npos ? out : -out;
}

// What a document totals per party: for each group, named by the party of
// its first record's source row, the cents of the `columns` and its count.
using PartyTotals = std::map<std::string, std::pair<std::vector<std::int64_t>, std::int64_t>>;

PartyTotals groupTotals(const Report& report, std::string_view party,
                        const std::vector<std::string>& columns) {
  const auto& defined = report.Document.Definition.Columns;
  std::map<const tessaly::report::definition::Record*, std::string> parties;
  for (const auto& shown : report.Records) {
    parties[shown.Record] = report.Cell(shown, party).String();
  }
  PartyTotals out;
  for (const auto& group : report.Document.Root.Children) {
    const auto named = group.Records.empty() ? parties.end()
                                             : parties.find(&group.Records.front());
    EXPECT_NE(named, parties.end());
    if (named == parties.end()) continue;
    EXPECT_FALSE(out.contains(named->second)) << named->second;
    auto& [cells, count] = out[named->second];
    for (const std::string& id : columns) {
      const auto at = static_cast<std::size_t>(
          std::ranges::find(defined, id, &tessaly::report::definition::Column::ID) -
          defined.begin());
      EXPECT_LT(at, group.Summary.Total.size()) << id;
      cells.push_back(at < group.Summary.Total.size() ? cents(group.Summary.Total[at].Text) : 0);
    }
    count = group.Summary.Count;
  }
  return out;
}

// The commission of each agent and each source over the period, in both
// outputs: the document's total of every party's group against the sum of
// the party's posted, live, not voided orders in the raw file.
TEST_F(OrderReportsWorkspace, CommissionAmountsPerParty) {
  constexpr std::string_view kFrom = "2000-01-01";
  const Rows orders = live(*ws_, "ORDERS");
  const struct {
    std::string id, party, amount;
  } cases[] = {
      {"ORDERS_AGENT_COMMISSION", "AGENT", "AGENT_COM"},
      {"ORDERS_SOURCE_COMMISSION", "SOURCE", "SOURCE_COM"},
  };
  for (const auto& c : cases) {
    PartyTotals want;
    for (const dbf::Row& row : orders) {
      const std::string day = Text(row, "WORK_DATE");
      const std::int64_t amount = cents(Text(row, c.amount));
      if (!Flag(row, "POSTED") || Flag(row, "VOIDED") || amount == 0 || day < kFrom ||
          day > kDay) {
        continue;
      }
      auto& [cells, count] = want[Text(row, c.party)];
      cells.resize(1);
      cells[0] += amount;
      ++count;
    }
    ASSERT_GT(want.size(), 1u) << c.id;
    for (const std::string output : {"S", "L"}) {
      SCOPED_TRACE(c.id + " " + output);
      const Report report = run(c.id, {{"OUTPUT", output}, {"FROM", std::string(kFrom)},
                                       {"TO", std::string(kDay)}});
      EXPECT_EQ(groupTotals(report, c.party, {"COMMISSION"}), want);
    }
  }
}

// The technicians' compensation over the period, in both outputs: each
// technician's commission and wages against the sums of the live rows of
// TE_LINES in the chain of a posted, live, not voided order.
TEST_F(OrderReportsWorkspace, CompensationAmountsPerTechnician) {
  constexpr std::string_view kFrom = "2000-01-01";
  std::map<std::string, const dbf::Row*> orders;
  const Rows stored = live(*ws_, "ORDERS");
  for (const dbf::Row& row : stored) orders.try_emplace(Text(row, "WORK_ORDER"), &row);
  PartyTotals want;
  for (const dbf::Row& row : live(*ws_, "TE_LINES")) {
    const auto order = orders.find(Text(row, "TECH_OF"));
    const std::string day = Text(row, "T_DATE");
    const std::int64_t commission = cents(Text(row, "TECH_COM"));
    const std::int64_t wages = cents(Text(row, "LABOR"));
    if (order == orders.end() || cents(Text(row, "CHAIN_LINK")) == 0 ||
        Text(row, "TE_TYPE") == "V" || !Flag(*order->second, "POSTED") ||
        Flag(*order->second, "VOIDED") || (commission == 0 && wages == 0) || day < kFrom ||
        day > kDay) {
      continue;
    }
    auto& [cells, count] = want[Text(row, "TECH")];
    cells.resize(2);
    cells[0] += commission;
    cells[1] += wages;
    ++count;
  }
  ASSERT_GT(want.size(), 1u);
  for (const std::string output : {"S", "L"}) {
    SCOPED_TRACE(output);
    const Report report = run("ORDERS_TECH_COMPENSATION", {{"OUTPUT", output},
                                                           {"FROM", std::string(kFrom)},
                                                           {"TO", std::string(kDay)}});
    EXPECT_EQ(groupTotals(report, "TECH", {"COMMISSION", "WAGES"}), want);
  }
}

// A report whose parameters bound a customer, an agent, a source or a
// technician shows, of the same span, the records it shows for every one
// whose text lies within the bounds, in the same order, whichever order it
// reads them through: one party, the parties from the first three
// characters of its name to it, its first two characters alone and its
// first one to it, over the whole history and over a month.
TEST_F(OrderReportsWorkspace, BoundedPartiesShowWhatEveryPartyShowsOfThem) {
  const struct {
    std::string report, column, from, to, output;
  } cases[] = {
      {"ORDERS_HISTORY", "BILL_TO", "BILL_FROM", "BILL_TO", "L"},
      {"ORDERS_HISTORY", "BILL_TO", "BILL_FROM", "BILL_TO", "S"},
      {"ORDERS_AGENT_COMMISSION", "AGENT", "NAME_FROM", "NAME_TO", "L"},
      {"ORDERS_SOURCE_COMMISSION", "SOURCE", "NAME_FROM", "NAME_TO", "L"},
      {"ORDERS_TECH_COMPENSATION", "TECH", "NAME_FROM", "NAME_TO", "S"},
  };
  for (const auto& [c, from, to] : [&] {
         std::vector<std::tuple<decltype(cases[0]), std::string, std::string>> spans;
         for (const auto& c : cases) {
           spans.emplace_back(c, "2000-01-01", std::string(kDay));
           spans.emplace_back(c, "2023-05-01", "2023-05-31");
         }
         return spans;
       }()) {
    SCOPED_TRACE(c.report + " " + c.output + " " + from + " to " + to);
    const std::map<std::string, std::string> span = {
        {"OUTPUT", c.output}, {"FROM", from}, {"TO", to}};
    const Report every = run(c.report, span);
    const std::vector<std::int64_t> numbers = every.Numbers();
    // The party with the most records shown, of three characters or more.
    std::map<std::string, std::size_t> shown;
    for (const auto& record : every.Records) {
      const std::string party = every.Cell(record, c.column).String();
      if (party.size() >= 3) ++shown[party];
    }
    ASSERT_FALSE(shown.empty());
    // As a clerk can type it: its first 20 characters, which every name
    // that begins with them matches.
    const std::string party =
        std::ranges::max_element(shown, {}, &std::pair<const std::string, std::size_t>::second)
            ->first.substr(0, 20);
    // Its first `n` characters, as typed.
    const auto lead = [&](std::size_t n) {
      std::size_t at = 0;
      for (; at < party.size() && n > 0; --n) {
        do ++at;
        while (at < party.size() && (static_cast<unsigned char>(party[at]) & 0xC0) == 0x80);
      }
      return party.substr(0, at);
    };
    for (const auto& [low, high] : {std::pair{party, party}, std::pair{lead(3), party},
                                    std::pair{lead(2), lead(2)}, std::pair{lead(1), party}}) {
      SCOPED_TRACE(low + " to " + high);
      std::vector<std::int64_t> want;
      for (std::size_t i = 0; i < every.Records.size(); ++i) {
        const std::string text = every.Cell(every.Records[i], c.column).String();
        if (text >= low && (text <= high || text.starts_with(high))) {
          want.push_back(numbers[i]);
        }
      }
      std::map<std::string, std::string> bounded = span;
      bounded[c.from] = low;
      bounded[c.to] = high;
      const Report some = run(c.report, bounded);
      EXPECT_EQ(some.Numbers(), want);
      EXPECT_FALSE(want.empty());
    }
  }
}

// The customer history in both outputs: each row's summary line and
// address block from the first customer of its billing phone and name, or
// from the order's billing fields; a later customer of the same key is
// never used.
TEST_F(OrderReportsWorkspace, HistoryBands) {
  const Rows shipped = live(*ws_, "CUSTOMER");
  ASSERT_FALSE(shipped.empty());
  auto twin = ws_->Insert("CUSTOMER", {{"PHONE", *value::NewText(Text(shipped.front(), "PHONE"))},
                                       {"ACCT_NAME", *value::NewText(Text(shipped.front(), "ACCT_NAME"))},
                                       {"STREET", *value::NewText("999 TWIN ROAD")}});
  ASSERT_TRUE(twin) << twin.error().message();
  std::map<std::string, const dbf::Row*> customers;
  const Rows all = live(*ws_, "CUSTOMER");
  for (const dbf::Row& row : all) {
    customers.try_emplace(Text(row, "PHONE") + '\n' + Text(row, "ACCT_NAME"), &row);
  }
  const auto heads = letterheads(live(*ws_, "COMPLOGO"));
  std::map<std::int64_t, const dbf::Row*> byNumber;
  const Rows orders = live(*ws_, "ORDERS");
  for (const dbf::Row& row : orders) byNumber[row.Number] = &row;
  auto contact = [](const dbf::Row& row, const char* salutation, const char* first,
                    const char* last) {
    std::string out;
    if (!trimmed(Text(row, first) + Text(row, last)).empty()) {
      out += rightTrimmed(Text(row, salutation)) + " ";
    }
    if (!trimmed(Text(row, first)).empty()) out += rightTrimmed(Text(row, first)) + " ";
    if (!trimmed(Text(row, last)).empty()) out += rightTrimmed(Text(row, last));
    return out;
  };
  for (const std::string output : {"S", "L"}) {
    SCOPED_TRACE(output);
    const Report report =
        run("ORDERS_HISTORY", {{"OUTPUT", output}, {"FROM", "2000-01-01"}, {"TO", "2024-06-14"}});
    ASSERT_FALSE(report.Result.Rows.empty());
    std::size_t matched = 0;
    for (std::size_t i = 0; i < report.Result.Rows.size(); ++i) {
      const std::int64_t number = report.Result.Records[i].ID.front().Integer().value_or(0);
      const dbf::Row& order = *byNumber.at(number);
      const auto found = customers.find(Text(order, "BILL_PHONE") + '\n' + Text(order, "BILL_TO"));
      std::string block, place;
      if (found != customers.end()) {
        const dbf::Row& c = *found->second;
        ++matched;
        EXPECT_NE(Text(c, "STREET"), "999 TWIN ROAD");
        block = (Flag(c, "COMMERCIAL") ? Text(c, "ACCT_NAME") : "") + "\n" +
                contact(c, "SALUTATION", "F_NAME", "L_NAME") + "\n" + Text(c, "STREET") + "\n" +
                rightTrimmed(Text(c, "CITY")) + " " + Text(c, "STATE") + "  " + Text(c, "ZIP");
        place = rightTrimmed(Text(c, "STREET")) + ", " + rightTrimmed(Text(c, "CITY")) + ", " +
                Text(c, "STATE") + " " + rightTrimmed(Text(c, "ZIP"));
      } else {
        block = Text(order, "BILL_TO") + "\n" +
                contact(order, "BILL_SALUT", "BILL_FNAME", "BILL_LNAME") + "\n" +
                Text(order, "BILL_ST") + "\n" + rightTrimmed(Text(order, "BILL_CITY")) + " " +
                Text(order, "BILL_STATE") + "  " + Text(order, "BILL_ZIP");
        place = ", ,  ";
      }
      const std::string list = rightTrimmed(Text(order, "BILL_TO")) + " - " +
                               rightTrimmed(Text(order, "BILL_FNAME")) + " " +
                               rightTrimmed(Text(order, "BILL_LNAME")) + " " +
                               Text(order, "BILL_PHONE") + ", " + place;
      EXPECT_EQ(cell(report, i, "H.ADDRESS"), withoutEnds(block)) << number;
      if (cell(report, i, "H.LIST") != "(none)") {
        EXPECT_EQ(cell(report, i, "H.LIST"), rightTrimmed(list)) << number;
      }
      EXPECT_EQ(cell(report, i, "H.LOGO"), letterheadOf(Text(order, "COMPANY_ID"), heads))
          << number;
    }
    EXPECT_GT(matched, 0u);
  }
}

}  // namespace
}  // namespace quillstone::tessalyqs
