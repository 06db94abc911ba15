// The customer reads of order entry over the customers the earlier release
// left in the legacy workspace: what they find must be what a scan of
// CUSTOMER.DBF with the xbase layer finds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "quillstone/tessalyqs/orders/customer_reads.h"
#include "quillstone/tessalyqs/workspace/natives_test_util.h"
#include "xbase/codepage.h"
#include "xbase/env.h"
#include "xbase/table.h"

namespace quillstone::tessalyqs {
namespace {

namespace record = tessaly::record;

// One live CUSTOMER record as the file holds it, trailing blanks removed.
struct legacyCustomer {
  std::int64_t recno;
  std::string phone, name, kind;
};

// One live ORDERS record of the file, its money in cents.
struct legacyOrder {
  std::string bill_phone, bill_to, due;  // due as YYYYMMDD, or blank
  bool posted, voided;
  std::int64_t balance, interest;
};

std::int64_t cents(std::string number) {
  std::erase(number, ' ');
  std::erase(number, '.');
  return number.empty() ? 0 : std::stoll(number);
}

std::string lowerASCII(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

class CustomerReadsWorkspaceTest : public testing::NativesTest {
 public:
  void SetUp() override {
    scan("CUSTOMER.DBF", [&](const auto& field) {
      customers_.push_back({.recno = field.recno,
                            .phone = field("PHONE"),
                            .name = field("ACCT_NAME"),
                            .kind = field("SITE_BILL")});
    });
    scan("ORDERS.DBF", [&](const auto& field) {
      orders_.push_back({.bill_phone = field("BILL_PHONE"),
                         .bill_to = field("BILL_TO"),
                         .due = field("DUE_DATE"),
                         .posted = field("POSTED") == "T",
                         .voided = field("VOIDED") == "T",
                         .balance = cents(field("BALANCE")),
                         .interest = cents(field("INTEREST"))});
    });
    auto declared = OrderCustomerReadStatements();
    ASSERT_TRUE(declared) << declared.error().message();
    open(*declared);
  }

  // The fields of one record as text, trailing blanks removed.
  struct fields {
    const xbase::Table& table;
    const std::string& raw;
    std::int64_t recno;
    std::string operator()(std::string_view name) const {
      const xbase::Field& at = table.fields()[table.FieldPos(name) - 1];
      std::string text = xbase::DecodeCp1252(raw.substr(at.offset, at.length));
      return text.substr(0, text.find_last_not_of(' ') + 1);
    }
  };
  // Calls `each` for every live record of `file`, read with the xbase
  // layer before the workspace is opened.
  void scan(std::string_view file, const std::function<void(const fields&)>& each) {
    auto table = xbase::Table::Open(xbase::Env::Default(), copy_.File(file), {.shared = false});
    ASSERT_TRUE(table) << table.error().message();
    for (std::uint32_t recno = 1; recno <= (*table)->record_count(); ++recno) {
      auto raw = (*table)->Read(recno);
      ASSERT_TRUE(raw) << raw.error().message();
      if (raw->front() != '*') each({**table, *raw, recno});
    }
  }

  // The first two live customers whose `field` begins with `typed` (ASCII
  // letters without regard to case), by that field, the other one and the
  // record number; for a billing search only billing-capable customers.
  std::vector<std::int64_t> scanned(std::string_view field, std::string_view typed,
                                    bool billing) const {
    const bool phone = field == "PHONE";
    const std::string prefix = lowerASCII(std::string(typed));
    std::vector<const legacyCustomer*> hits;
    for (const legacyCustomer& c : customers_) {
      if (!lowerASCII(phone ? c.phone : c.name).starts_with(prefix)) continue;
      if (billing && c.kind != "B" && c.kind != "2") continue;
      hits.push_back(&c);
    }
    std::ranges::sort(hits, {}, [phone](const legacyCustomer* c) {
      return std::tuple(lowerASCII(phone ? c->phone : c->name),
                        lowerASCII(phone ? c->name : c->phone), c->recno);
    });
    std::vector<std::int64_t> out;
    for (const legacyCustomer* c : hits) {
      if (out.size() == 2) break;
      out.push_back(c->recno);
    }
    return out;
  }

  std::vector<std::int64_t> read(std::string_view field, std::string_view typed, bool billing) {
    auto got = ReadOrderCustomerMatches(tessaly::Context::Background(), *tx_, field, typed,
                                        billing, std::nullopt);
    EXPECT_TRUE(got) << got.error().message();
    std::vector<std::int64_t> out;
    for (const record::Record& r : got ? *got : std::vector<record::Record>{}) {
      out.push_back(*r.ID->front().Integer());
    }
    return out;
  }

  std::vector<legacyCustomer> customers_;
  std::vector<legacyOrder> orders_;
};

TEST_F(CustomerReadsWorkspaceTest, MatchesEqualAScanOfTheFile) {
  ASSERT_GT(customers_.size(), 250u);
  // What users type: area codes, whole and partial phones, the first
  // letters of names in either case, every customer's whole phone and
  // name, and text that no customer has.
  std::vector<std::pair<std::string, std::string>> typed = {
      {"PHONE", "(217)"}, {"PHONE", "(618)"}, {"PHONE", "(217)4"}, {"PHONE", "(999)"},
      {"ACCT_NAME", "MR"}, {"ACCT_NAME", "ms."}, {"ACCT_NAME", "dr"}, {"ACCT_NAME", "S"},
      {"ACCT_NAME", "springfield"}, {"ACCT_NAME", "QQQ"},
  };
  for (std::size_t i = 0; i < customers_.size(); i += 7) {
    typed.emplace_back("PHONE", customers_[i].phone);
    typed.emplace_back("ACCT_NAME", customers_[i].name);
  }
  int found = 0;
  for (const auto& [field, text] : typed) {
    if (text.empty() || text.find_first_not_of(' ') != 0) continue;
    for (const bool billing : {false, true}) {
      SCOPED_TRACE(field + " " + text + (billing ? " billing" : ""));
      const std::vector<std::int64_t> want = scanned(field, text, billing);
      EXPECT_EQ(read(field, text, billing), want);
      found += !want.empty();
    }
  }
  EXPECT_GT(found, 60);
}

TEST_F(CustomerReadsWorkspaceTest, BalanceEqualsTheCentsOfTheFile) {
  // Every account that ever had a positive balance, voided jobs included,
  // on a day before, among and after the due dates.
  std::vector<std::pair<std::string, std::string>> accounts;
  for (const legacyOrder& o : orders_) {
    if (o.balance > 0 && !o.bill_phone.empty()) accounts.emplace_back(o.bill_phone, o.bill_to);
  }
  std::ranges::sort(accounts);
  accounts.erase(std::unique(accounts.begin(), accounts.end()), accounts.end());
  ASSERT_GT(accounts.size(), 50u);
  int past_due = 0;
  for (const std::string day : {"19000101", "20240615", "20991231"}) {
    for (const auto& [phone, name] : accounts) {
      SCOPED_TRACE(phone + " " + name + " " + day);
      CustomerBalance want;
      for (const legacyOrder& o : orders_) {
        if (!o.posted || o.voided || o.balance <= 0 || o.bill_phone != phone ||
            o.bill_to != name) {
          continue;
        }
        want.Balance += o.balance + o.interest;
        want.PastDue += (o.due.empty() || o.due <= day ? o.balance : 0) + o.interest;
      }
      const std::string iso = day.substr(0, 4) + "-" + day.substr(4, 2) + "-" + day.substr(6);
      auto got = ReadCustomerBalance(tessaly::Context::Background(), *tx_, phone, name,
                                     testing::date(iso));
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(got->Balance, want.Balance);
      EXPECT_EQ(got->PastDue, want.PastDue);
      past_due += want.PastDue > 0 && want.PastDue < want.Balance;
    }
  }
  EXPECT_GT(past_due, 0);
}

}  // namespace
}  // namespace quillstone::tessalyqs
