/*
 * Runs whole contract plans over a small contract whose amounts can be worked out by hand. Fixture
 * functions build the header, service lines, tax context and finance context, and one helper feeds
 * them to PlanContractGeneration with defaults for whatever a test doesn't vary. The tests then
 * read back the generated jobs, the contract's final rows, the error or the fingerprint. Expected
 * texts derive from the fixture numbers, so changing a price, the tax rate or a C_ID moves
 * expectations in several tests. Only the catalog is shared between tests, and it is const, so
 * they don't depend on their order.
 */
#include "quillstone/store/contract_plan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tessaly/base/json_codec.h"

namespace quillstone::store {
namespace {

using ::testing::IsEmpty;

// Loaded on first use and kept for the whole run; a function-local static is initialised once even
// if several threads call this.
const schema::Catalog& catalog() {
  static const schema::Catalog loaded = schema::LoadRuntime().value();
  return loaded;
}

// The tax totals match no sum the service lines can give, so a job that merely copied them from
// the contract would show up in the expectations. COMPANY_ID differs from the C_ID of every
// service line for the same reason.
Values header() {
  return {{"WORK_ORDER", "00042"}, {"COMPANY_ID", "07"}, {"BASE_PRICE", "0.00"},
          {"TAX_TOTAL", "9.99"},   {"OTHER_TAX", "8.88"}, {"L_NAME", "Smith"},
          {"TYPE", "J"},           {"WORK_TOTAL", "5.00"}};
}

// Line n costs n x 10.00, taxed by tax 1 when n is odd.
Values service(int n) {
  return {{"I_NAME", "Service " + std::to_string(n)},
          {"PRICE", std::to_string(n * 10) + ".00"},
          {"I_TAX", n % 2 == 1 ? "1" : "0"},
          {"UN_PRICE", std::to_string(n) + ".00"},
          {"C_ID", std::to_string(10 + n)},
          {"FREQUENCY", "12.0"}};
}

std::vector<Values> services(int count) {
  std::vector<Values> lines;
  for (int n = 0; n < count; ++n) lines.push_back(service(n));
  return lines;
}

// Only the first tax gets a rate, 10 percent, so a line of 30.00 with I_TAX 1 carries 3.00 of tax
// and OTHER_TAX comes to 0.00 on the generated jobs.
ServiceContext tax() {
  ServiceContext context;
  context.Tax.First = orders::Exact(10);
  context.Tax.Known = true;
  context.Fingerprint = std::string(64, 'a');
  return context;
}

OrderFinanceContext finance() { return OrderFinanceContext{.ProfileID = 3, .Version = 4}; }

// The parameters are ordered by how often tests replace them, not as in PlanContractGeneration,
// where the actor comes before the header. The defaults are built anew on each call, so a test
// that changes its own copy can't affect another.
Result<contractGeneration> plan(const contractGenerationChoices& choices,
                                const std::vector<Values>& lines = services(5),
                                const Values& head = header(), std::string_view actor = "ann",
                                const ServiceContext& context = tax(),
                                const OrderFinanceContext& profile = finance()) {
  return PlanContractGeneration(catalog(), actor, head, lines, choices, context, profile);
}

TEST(ContractPlanTest, NothingToGenerate) {
  const auto result = plan({});
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_THAT(result->Instances, IsEmpty());
  // With no visit to take totals from, the contract keeps the ones it came with, even the 9.99 and
  // 8.88 that its lines don't add up to.
  EXPECT_EQ(result->FinalHeader, header());
  EXPECT_EQ(result->FinalServices, services(5));
  EXPECT_EQ(result->Fingerprint.size(), 64U);
}

TEST(ContractPlanTest, VisitsStoreTheirOwnTotalsAndPriceByPosition) {
  const auto result = plan({.Jobs = {{"2024-01-01", {0, 1}}, {"2024-02-05", {}}, {"2024-03-04", {3, 4}}}});
  ASSERT_TRUE(result) << result.error().message();
  ASSERT_EQ(result->Instances.size(), 3U);
  const contractGeneratedInstance& first = result->Instances[0];
  const contractGeneratedInstance& empty = result->Instances[1];
  const contractGeneratedInstance& third = result->Instances[2];

  EXPECT_FALSE(first.Billing);
  EXPECT_EQ(Text(first.Header, "WORK_DATE"), "2024-01-01");
  EXPECT_EQ(Text(first.Header, "WORK_DAY"), "MON");
  // The contract's own WORK_TOTAL of 5.00 is reset on a visit, while L_NAME is carried over.
  EXPECT_EQ(Text(first.Header, "WORK_TOTAL"), "0.00");
  EXPECT_EQ(Text(first.Header, "ORDERLINES"), "2");
  EXPECT_EQ(Text(first.Header, "L_NAME"), "Smith");
  // Each visit stores what its own lines sell, as an open job stores it:
  // the total with its taxes, 10.00 at 10% being 1.00; the empty visit
  // sells nothing.
  EXPECT_EQ(Text(first.Header, "BASE_PRICE"), "11.00");
  // Service 0 costs nothing and service 1 costs 10.00 with tax 1, so the tax is 1.00 and
  // BASE_PRICE, which includes it, is 11.00.
  EXPECT_EQ(Text(first.Header, "TAX_TOTAL"), "1.00");
  EXPECT_EQ(Text(first.Header, "OTHER_TAX"), "0.00");
  EXPECT_EQ(Text(empty.Header, "BASE_PRICE"), "0.00");
  EXPECT_EQ(Text(empty.Header, "TAX_TOTAL"), "0.00");
  EXPECT_EQ(Text(empty.Header, "ORDERLINES"), "0");
  EXPECT_THAT(empty.Services, IsEmpty());
  EXPECT_EQ(Text(third.Header, "BASE_PRICE"), "73.00");
  EXPECT_EQ(Text(third.Header, "TAX_TOTAL"), "3.00");

  // Lines 3 and 4 take UN_PRICE and C_ID from contract lines 0 and 1.
  ASSERT_EQ(third.Services.size(), 2U);
  // FREQUENCY stays on the contract's line and is not copied to the job's. What is sold, the name
  // and the price, follows the chosen service; UN_PRICE and C_ID follow the line's position in the
  // job.
  EXPECT_EQ(third.Services[0].count("FREQUENCY"), 0U);
  EXPECT_EQ(Text(third.Services[0], "I_NAME"), "Service 3");
  EXPECT_EQ(Text(third.Services[0], "PRICE"), "30.00");
  EXPECT_EQ(Text(third.Services[0], "UN_PRICE"), "0.00");
  EXPECT_EQ(Text(third.Services[0], "C_ID"), "10");
  EXPECT_EQ(Text(third.Services[1], "UN_PRICE"), "1.00");
  EXPECT_EQ(Text(third.Services[1], "C_ID"), "11");
  EXPECT_EQ(Text(third.Services[1], "I_DATE"), "2024-03-04");

  // The contract ends with the last visit's totals: 30.00 + 3.00 + 40.00.
  EXPECT_EQ(Text(result->FinalHeader, "BASE_PRICE"), "73.00");
  EXPECT_EQ(Text(result->FinalHeader, "TAX_TOTAL"), "3.00");
  EXPECT_EQ(result->FinalServices, services(5));
}

TEST(ContractPlanTest, MonthlyBillingOffsetsVisitsAndSplitsTheirTotals) {
  // Before offsets, visit 1 comes to 0.00 + 10.00 + 1.00 + 20.00 = 31.00 and visit 2 to 30.00 +
  // 3.00 = 33.00, which gives the 64.00 that the three billing jobs share.
  const auto result = plan({.Jobs = {{"2024-01-01", {0, 1, 2}}, {"2024-02-05", {3}}},
                            .Monthly = true,
                            .BillingDates = {"2024-01-31", "2024-02-29", "2024-03-31"}});
  ASSERT_TRUE(result) << result.error().message();
  ASSERT_EQ(result->Instances.size(), 5U);
  // Visit 1 sells 0 + 20.00 untaxed and 10.00 taxed (1.00 of tax): one
  // offset per tax code takes each back under its code, as lines 4 and 5
  // priced from contract lines 3 and 4, so that the visit comes to nothing
  // in price and tax alike.
  const contractGeneratedInstance& visit = result->Instances[0];
  ASSERT_EQ(visit.Services.size(), 5U);
  EXPECT_EQ(Text(visit.Header, "ORDERLINES"), "5");
  const Values& untaxed = visit.Services[3];
  EXPECT_EQ(Text(untaxed, "I_NAME"), "Monthly Contract");
  EXPECT_EQ(Text(untaxed, "GROUP"), "Monthly Offset");
  EXPECT_EQ(Text(untaxed, "PRICE"), "-20.00");
  EXPECT_EQ(Text(untaxed, "I_TAX"), "0");
  EXPECT_EQ(Text(untaxed, "UN_PRICE"), "3.00");
  EXPECT_EQ(Text(untaxed, "C_ID"), "13");
  const Values& taxed = visit.Services[4];
  EXPECT_EQ(Text(taxed, "PRICE"), "-10.00");
  EXPECT_EQ(Text(taxed, "I_TAX"), "1");
  EXPECT_EQ(Text(taxed, "UN_PRICE"), "4.00");
  // Visit 2: 30.00 taxed; its offset has contract line 1 behind it.
  EXPECT_EQ(Text(result->Instances[1].Services[1], "PRICE"), "-30.00");
  EXPECT_EQ(Text(result->Instances[1].Services[1], "I_TAX"), "1");
  EXPECT_EQ(Text(result->Instances[1].Services[1], "UN_PRICE"), "1.00");
  // The visits' money is billed by the installments, so any amount left on a visit would be
  // charged twice.
  for (std::size_t i = 0; i < 2; ++i) {
    for (const char* field : {"BASE_PRICE", "TAX_TOTAL", "OTHER_TAX", "WORK_TOTAL"}) {
      EXPECT_EQ(Text(result->Instances[i].Header, field), "0.00") << i << " " << field;
    }
  }

  // The visits' 64.00 with 4.00 of tax over three installments, the last
  // taking the remainder.
  for (std::size_t i = 2; i < 5; ++i) {
    const contractGeneratedInstance& bill = result->Instances[i];
    EXPECT_TRUE(bill.Billing);
    EXPECT_EQ(Text(bill.Header, "ORDERLINES"), "1");
    // 64.00 / 3 rounds to 21.33, and 64.00 - 2 x 21.33 leaves 21.34 for the last. The tax is split
    // the same way: 4.00 gives 1.33, 1.33 and 1.34.
    EXPECT_EQ(Text(bill.Header, "BASE_PRICE"), i == 4 ? "21.34" : "21.33");
    EXPECT_EQ(Text(bill.Header, "TAX_TOTAL"), i == 4 ? "1.34" : "1.33");
    EXPECT_EQ(Text(bill.Header, "OTHER_TAX"), "0.00");
    EXPECT_EQ(Text(bill.Header, "TYPE"), "J");
    // A billing job keeps the contract's WORK_TOTAL, unlike a visit, where it becomes 0.00.
    EXPECT_EQ(Text(bill.Header, "WORK_TOTAL"), "5.00");
    ASSERT_EQ(bill.Services.size(), 1U);
    EXPECT_EQ(Text(bill.Services[0], "I_NAME"), "Monthly Billing");
    // The line's price is the installment without its tax: 21.33 - 1.33 and 21.34 - 1.34 are both
    // 20.00, so the odd cent lies wholly in the tax.
    EXPECT_EQ(Text(bill.Services[0], "PRICE"), "20.00");
    EXPECT_EQ(Text(bill.Services[0], "UN_PRICE"), "0.00");
    EXPECT_EQ(Text(bill.Services[0], "C_ID"), "10");
  }
  EXPECT_EQ(Text(result->Instances[3].Header, "WORK_DATE"), "2024-02-29");
  EXPECT_EQ(Text(result->Instances[3].Header, "WORK_DAY"), "THU");
  // The billing leaves the contract's own lines as they are, their taxes
  // included, so that the next save taxes them again.
  EXPECT_EQ(result->FinalServices, services(5));
  // The final header takes the last visit's total from before its offset, 30.00 + 3.00, not the
  // 0.00 stored on that job nor an installment.
  EXPECT_EQ(Text(result->FinalHeader, "BASE_PRICE"), "33.00");
}

TEST(ContractPlanTest, JobsOfAPostedContractAreFreshOrders) {
  Values posted = header();
  posted["POSTED"] = "true";
  posted["VOIDED"] = "true";
  posted["INVOICE_NO"] = "00077";
  posted["RECEIPT_NO"] = "R00001";
  posted["BALANCE"] = "50.00";
  posted["INTEREST"] = "1.50";
  posted["INT_DATE"] = "2024-01-15";
  posted["INT_PAID"] = "0.50";
  const auto result = plan(
      {.Jobs = {{"2024-01-01", {0}}}, .Monthly = true, .BillingDates = {"2024-01-31"}},
      services(1), posted);
  ASSERT_TRUE(result) << result.error().message();
  // INT_DATE is expected as null rather than empty text, which is why the loop below compares the
  // stored values themselves instead of going through Text.
  const Values fresh = {{"POSTED", "false"}, {"VOIDED", "false"}, {"INVOICE_NO", ""},
                        {"RECEIPT_NO", ""},  {"BALANCE", "0.00"}, {"INTEREST", "0.00"},
                        {"INT_DATE", std::nullopt}, {"INT_PAID", "0.00"}};
  ASSERT_EQ(result->Instances.size(), 2U);
  // Both kinds of job are checked, the visit first and then the billing job.
  for (const contractGeneratedInstance& job : result->Instances) {
    for (const auto& [field, value] : fresh) {
      EXPECT_EQ(job.Header.at(field), value) << field;
    }
  }
  // The reset concerns the generated jobs only; the contract's own row must keep its invoice
  // number and posted state.
  EXPECT_EQ(Text(result->FinalHeader, "INVOICE_NO"), "00077");
  EXPECT_EQ(Text(result->FinalHeader, "POSTED"), "true");
}

TEST(ContractPlanTest, CompanyStampsEveryLine) {
  OrderFinanceContext profile = finance();
  // The lines end up with the header's COMPANY_ID, 07, and not with this 3: the profile's company
  // switches the stamping on, the contract supplies the value. Without it, C_ID goes by position
  // as in the tests above.
  profile.DefaultCompany = " 3 ";
  const auto result = plan(
      {.Jobs = {{"2024-01-01", {0}}}, .Monthly = true, .BillingDates = {"2024-01-31"}},
      services(2), header(), "ann", tax(), profile);
  ASSERT_TRUE(result) << result.error().message();
  for (const contractGeneratedInstance& job : result->Instances) {
    for (const Values& line : job.Services) EXPECT_EQ(Text(line, "C_ID"), "07");
  }
  EXPECT_NE(result->Fingerprint, plan({.Jobs = {{"2024-01-01", {0}}},
                                       .Monthly = true,
                                       .BillingDates = {"2024-01-31"}},
                                      services(2))
                                     ->Fingerprint);
}

TEST(ContractPlanTest, RefusesMalformedChoices) {
  Values foreign = header();
  foreign["INV_DATE"] = "2024-01-01";
  Values unreadable = header();
  unreadable["BASE_PRICE"] = "abc";
  // The defaults for lines and head form a valid contract, so a case names only what it breaks and
  // its refusal can't come from anything else.
  struct Case {
    std::string name;
    contractGenerationChoices choices;
    std::vector<Values> lines = services(5);
    Values head = header();
  };
  // The five default lines have indexes 0 to 4, so 5 is the first one out of range. Likewise 100
  // lines or billing dates is one more than the limit of 99.
  const std::vector<Case> cases = {
      {"services out of order", {.Jobs = {{"2024-01-01", {2, 0}}}}},
      {"a service twice", {.Jobs = {{"2024-01-01", {1, 1}}}}},
      {"a service out of range", {.Jobs = {{"2024-01-01", {5}}}}},
      {"a month without its leading zero", {.Jobs = {{"2024-1-01", {0}}}}},
      {"a day that does not exist", {.Jobs = {{"2023-02-29", {0}}}}},
      {"year zero", {.Jobs = {{"0000-01-01", {0}}}}},
      {"a malformed billing date", {.Monthly = true, .BillingDates = {"2024-02-30"}}},
      {"billing dates without monthly billing", {.BillingDates = {"2024-01-31"}}},
      {"100 billing dates", {.Monthly = true, .BillingDates = std::vector<std::string>(100, "2024-01-31")}},
      {"100 service lines", {}, services(100)},
      {"a header key of another table", {}, services(1), foreign},
      {"an unreadable header value", {}, services(1), unreadable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = plan(c.choices, c.lines, c.head);
    ASSERT_FALSE(result);
    // The unreadable header value must match ErrInvalid too, so callers can test for that one
    // error whichever check refused the input.
    EXPECT_TRUE(result.error().Is(ErrInvalid)) << result.error().message();
  }
}

TEST(ContractPlanTest, AJobMayHoldNinetyNineLinesWithItsOffset) {
  std::vector<int> all(99);
  for (int i = 0; i < 99; ++i) all[i] = i;
  // Indexes 0 to 97: 98 services leave room for exactly one offset.
  std::vector<int> fewer(all.begin(), all.end() - 1);
  // All lines share tax code 0 and so need a single offset. With two codes a visit would get two,
  // and 98 services would no longer fit.
  const std::vector<Values> lines(99, Values{{"PRICE", "1.00"}, {"I_TAX", "0"}});
  // Monthly billing without billing dates is accepted, and the visit still gets its offset, here
  // -98.00 for 98 lines of 1.00.
  const auto fits = plan({.Jobs = {{"2024-01-01", fewer}}, .Monthly = true}, lines);
  ASSERT_TRUE(fits) << fits.error().message();
  EXPECT_EQ(Text(fits->Instances[0].Header, "ORDERLINES"), "99");
  EXPECT_EQ(Text(fits->Instances[0].Services[98], "PRICE"), "-98.00");

  const auto over = plan({.Jobs = {{"2024-01-01", all}}, .Monthly = true}, lines);
  ASSERT_FALSE(over);
  const ValidationError* problems = over.error().As<ValidationError>();
  ASSERT_NE(problems, nullptr);
  // The message belongs to the job as a whole, so it is filed under _record and not under a field
  // name.
  EXPECT_EQ(problems->Fields.at("_record"),
            "A generated job, including its monthly offset, must fit 99 service lines.");
  // The same 99 services fit once monthly billing is off, since no offset is added.
  EXPECT_TRUE(plan({.Jobs = {{"2024-01-01", all}}}, lines));
}

TEST(ContractPlanTest, FingerprintFollowsTheInputs) {
  const contractGenerationChoices choices{.Jobs = {{"2024-01-01", {0, 1}}}};
  const std::string base = plan(choices)->Fingerprint;
  EXPECT_EQ(plan(choices)->Fingerprint, base);
  // The rate stays at 10 percent and only the context's fingerprint changes, so the plan's amounts
  // are the same and the difference must come from that text.
  ServiceContext other_tax = tax();
  other_tax.Fingerprint = std::string(64, 'b');
  OrderFinanceContext other_version = finance();
  other_version.Version = 5;
  EXPECT_NE(plan(choices, services(5), header(), "bob")->Fingerprint, base);
  EXPECT_NE(plan(choices, services(5), header(), "ann", other_tax)->Fingerprint, base);
  EXPECT_NE(plan(choices, services(5), header(), "ann", tax(), other_version)->Fingerprint, base);
  EXPECT_NE(plan({.Jobs = {{"2024-01-02", {0, 1}}}})->Fingerprint, base);
}

TEST(ContractPlanTest, JSONKeepsTheMemberNamesAndReadsBack) {
  const auto result = plan(
      {.Jobs = {{"2024-01-01", {0}}}, .Monthly = true, .BillingDates = {"2024-01-31"}},
      services(1));
  ASSERT_TRUE(result);
  const std::string text = tessaly::json::ToText(*result).value();
  const nlohmann::json tree = nlohmann::json::parse(text);
  std::vector<std::string> members;
  for (const auto& [key, value] : tree.items()) members.push_back(key);
  // The order is left open because nlohmann::json sorts object keys when parsing; the order in
  // which the writer emits the members is not tested here. The dump below is alphabetical for the
  // same reason.
  EXPECT_THAT(members, ::testing::UnorderedElementsAre("Header", "Services", "Choices", "Instances",
                                                        "FinalHeader", "FinalServices",
                                                        "Fingerprint"));
  EXPECT_EQ(tree["Choices"].dump(),
            R"({"BillingDates":["2024-01-31"],"Jobs":[{"Date":"2024-01-01","Services":[0]}],"Monthly":true})");
  EXPECT_TRUE(tree["Instances"][0]["Header"]["INT_DATE"].is_null());
  // Equality covers every member, so a null must come back as null and not as empty text.
  EXPECT_EQ(tessaly::json::FromText<contractGeneration>(text).value(), *result);
}

}  // namespace
}  // namespace quillstone::store
