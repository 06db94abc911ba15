// The report catalogue as users of a copy of the legacy workspace see it:
// run rights, company bodies, currency and tax label, the defaults drawn
// from the raw tables, and what a damaged value or another user's new data
// may and may not change.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "quillstone/tessalyqs/orders/customer_help.h"
#include "quillstone/tessalyqs/reports/patched_writer_test_util.h"
#include "quillstone/tessalyqs/reporttest/reporttest.h"
#include "tessaly/app/report_json.h"
#include "tessaly/base/log.h"
#include "tessaly/record/draft.h"
#include "tessaly/store/tables.h"

namespace quillstone::tessalyqs {
namespace {

using reporttest::Text;
using reporttest::Workspace;
namespace app = tessaly::app;
namespace store = tessaly::store;
namespace value = tessaly::value;
using tessaly::Status;

const tessaly::Context& background() {
  static const tessaly::Context ctx = tessaly::Context::Background();
  return ctx;
}

using testing::patchedWriter;

// Keeps only the text of warnings and drops their attributes, so a test compares the bare message
// and the profile number logged beside it plays no part.
class warnings final : public tessaly::log::Logger {
 public:
  void Log(tessaly::log::Level level, std::string_view message,
           std::span<const tessaly::log::Attr>) override {
    // The lock covers only the writes. list() reads `lines` without it, after the listing has
    // returned.
    std::lock_guard lock(mu_);
    if (level == tessaly::log::Level::Warn) lines.emplace_back(message);
  }
  std::vector<std::string> lines{};

 private:
  std::mutex mu_;
};

// What a declaration is, to compare: its hash, "none" or the error.
std::string declarationOf(const tessaly::Result<std::optional<app::ReportDefinition>>& one) {
  // The outer result is the failure and the inner optional the refusal, so they are told apart
  // before the hash is taken. All three outcomes become strings that can be compared directly.
  if (!one) return one.error().message();
  if (!*one) return "none";
  const tessaly::Result<std::string> hash = app::ReportDefinitionHash(**one);
  return hash ? (*one)->ID + " " + *hash : hash.error().message();
}

// What one call of list() saw. `reports` starts as an error, so a listing that never ran cannot
// pass for an empty catalogue.
struct Listing {
  tessaly::Result<std::vector<app::ReportDefinition>> reports =
      std::unexpected(tessaly::Error::New("not listed"));
  std::vector<std::string> warned{};
  // Each plan's declaration asked for alone, by ID.
  std::map<std::string, std::string> alone{};

  // The plans whose declaration alone differs from the catalogue's entry.
  std::vector<std::string> differingAlone() const {
    // Needs a successful `reports`, which it dereferences unchecked. A plan absent from the list
    // is expected to be "none" when asked for alone, so a plan the user may not run counts as
    // equal on both paths.
    std::vector<std::string> out;
    for (const auto& [id, got] : alone) {
      const auto listed = std::ranges::find(*reports, id, &app::ReportDefinition::ID);
      const std::string want =
          declarationOf(listed == reports->end() ? std::nullopt : std::optional(*listed));
      if (got != want) out.push_back(id + ": " + got + " alone, " + want + " listed");
    }
    return out;
  }

  // A missing plan yields a shared empty definition, whose ID is "", so a test can check for
  // absence by the ID. It is static because the caller gets a reference. `reports` must hold a
  // list.
  const app::ReportDefinition& find(std::string_view id) const {
    static const app::ReportDefinition kNone;
    const auto found = std::ranges::find(*reports, id, &app::ReportDefinition::ID);
    return found == reports->end() ? kNone : *found;
  }
  tessaly::report::definition::Definition body(std::string_view id) const {
    // A body that does not parse becomes an empty Definition, in which parameter() finds nothing.
    return reportDefinition(find(id).Body).value_or(tessaly::report::definition::Definition{});
  }
};

// The pointer points into `report`, so the Definition must outlive its use: keep body()'s result
// in a local, or read the member within the same expression.
const tessaly::report::definition::Parameter* parameter(
    const tessaly::report::definition::Definition& report, std::string_view name) {
  const auto found = std::ranges::find(report.Parameters, name,
                                       &tessaly::report::definition::Parameter::Name);
  return found == report.Parameters.end() ? nullptr : &*found;
}

std::string bodyText(const std::vector<std::uint8_t>& body) { return {body.begin(), body.end()}; }

std::string replaced(std::string text, std::string_view from, std::string_view to) {
  // The search resumes behind the inserted text, so a replacement that contained `from` would not
  // be replaced again. The expected bodies are thus built by the same rule as the catalogue's own.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

class CatalogueWorkspace : public ::testing::Test {
 protected:
  // gtest builds a new fixture for each test, so every test opens its own Workspace. A failed open
  // ends the test here, before `ws_` is used.
  void SetUp() override {
    auto opened = Workspace::Open();
    ASSERT_TRUE(opened) << opened.error().message();
    ws_ = std::move(*opened);
  }

  // Definitions for `user` with `roles`, through the patched writer.
  Listing list(std::string user, std::vector<std::string> roles = {},
               const std::function<void(patchedWriter&)>& patch = {}) {
    Listing out;
    auto logger = std::make_shared<warnings>();
    // The default logger is global to the process. It is swapped only for the time of the listing,
    // and the previous one is put back below.
    auto previous = tessaly::log::SetDefault(logger);
    const Status done = ws_->Write([&](store::Tx& tx) -> Status {
      patchedWriter writer(tx);
      // The patch is applied before the session is built on the writer, so the listing and the
      // single declarations read the same altered values.
      if (patch) patch(writer);
      app::Session session{.Tables = store::JoinTables(writer),
                           .Principal = {.user_id = user, .roles = roles}};
      session.BusinessDate = *value::ParseDate("2021-03-15");
      // An error from the listing stays in `out.reports` for the test to judge. The callback still
      // returns success, so `done` speaks only for the transaction.
      out.reports = ws_->Reports().Definitions(background(), session);
      // Copied before the plans are asked for one by one, as each of those calls can log the same
      // warning again. `warned` therefore counts what the listing alone logged.
      out.warned = logger->lines;
      for (const adoptionReport& p : ws_->Reports().plans()) {
        out.alone[p.definition.ID] = declarationOf(
            ws_->Reports().FindDefinition(background(), session, p.definition.ID));
      }
      return {};
    });
    tessaly::log::SetDefault(previous);
    EXPECT_TRUE(done) << done.error().message();
    return out;
  }

  const adoptionReport& plan(std::string_view id) const {
    return *std::ranges::find(ws_->Reports().plans(), id,
                              [](const adoptionReport& p) { return p.definition.ID; });
  }

  std::unique_ptr<Workspace> ws_;
};

TEST_F(CatalogueWorkspace, RunRightsFilterOnlyTheOrderReportsOfProfileUsers) {
  // The run roles count only for a user who also holds "qs:profile". The fourth case has RUN_DAILY
  // without it and so sees both groups, as does the user with no roles.
  const struct {
    std::vector<std::string> roles;
    bool daily;
    bool periodic;
  } cases[] = {
      {{"qs:profile", "qs:RUN_DAILY"}, true, false},
      {{"qs:profile", "qs:RUN_PERI"}, false, true},
      {{"qs:profile"}, false, false},
      {{"qs:RUN_DAILY", "view:ORDERS"}, true, true},
      {{}, true, true},
  };
  for (const auto& c : cases) {
    const Listing listing = list("MARY", c.roles);
    ASSERT_TRUE(listing.reports) << listing.reports.error().message();
    std::vector<std::string> got, want;
    for (const auto& r : *listing.reports) got.push_back(r.ID);
    for (const adoptionReport& p : ws_->Reports().plans()) {
      const bool orders = p.definition.Entity == "ORDERS";
      // Ordinals up to 10 are the daily group and higher ones the periodic group. `want` is built
      // in the order of the plans, so the comparison below checks the order of the list too.
      if (!orders || (p.ordinal <= 10 ? c.daily : c.periodic)) want.push_back(p.definition.ID);
    }
    EXPECT_EQ(got, want) << c.roles.size();
    EXPECT_EQ(listing.differingAlone(), std::vector<std::string>{}) << c.roles.size();
  }
  const Listing daily = list("MARY", {"qs:profile", "qs:RUN_DAILY"});
  // With only the daily role, a report missing here must be an order report with an ordinal above
  // 10, while the customer list is of another entity and stays.
  EXPECT_EQ(daily.find("ORDERS_RECEIVABLES").ID, "");
  EXPECT_EQ(daily.find("ORDERS_DISPATCH").ID, "ORDERS_DISPATCH");
  EXPECT_EQ(daily.find("CUSTOMER_LIST").ID, "CUSTOMER_LIST");
}

TEST_F(CatalogueWorkspace, TheDefaultCompanyChoosesTheBodies) {
  // " 7 " is trimmed and read as 7, within 1 to 99. "0" and "100" are numbers outside that range,
  // and "" and "AB" do not parse and count as 0, so these four get the plain bodies.
  const struct {
    std::string company;
    bool one;
  } cases[] = {{" 7 ", true}, {"0", false}, {"100", false}, {"", false}, {"AB", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.company);
    const Listing listing = list("MARY", {}, [&](patchedWriter& w) {
      w.system["DEF_COMP"] = *value::NewText(c.company);
    });
    ASSERT_TRUE(listing.reports) << listing.reports.error().message();
    EXPECT_EQ(listing.differingAlone(), std::vector<std::string>{});
    const auto receivables = listing.body("ORDERS_RECEIVABLES");
    EXPECT_EQ(parameter(receivables, "COMPANY") != nullptr, c.one);
    EXPECT_EQ(receivables.Condition.find("P.COMPANY") != std::string::npos, c.one);
    // Without one company there is no COMPANY parameter, so the condition may not refer to
    // P.COMPANY. A constant comparison that is always true has to stand in its place.
    if (!c.one) {
      EXPECT_NE(receivables.Condition.find("\"00\" == \"00\""), std::string::npos);
    }
    for (const adoptionReport& p : ws_->Reports().plans()) {
      // These bodies are changed further after the choice, by prompts, drawn defaults or the
      // dispatch layout, so replacing the placeholders alone would not give the expected text.
      if (!p.companyBody || p.dataset == "CUSTOMER" ||
          oneOf(p.definition.ID, {"ORDERS_RECEIVABLES", "ORDERS_LABELS", "ORDERS_DISPATCH"})) {
        continue;
      }
      const std::string want = bodyText(c.one ? *p.companyBody : p.definition.Body);
      // COUNTRY is not patched in this test, so "$" and "TAX" are what the workspace's own profile
      // is expected to give.
      EXPECT_EQ(bodyText(listing.find(p.definition.ID).Body),
                replaced(replaced(want, "{CURRENCY}", "$"), "{TAX}", "TAX"))
          << p.definition.ID;
    }
  }
}

TEST_F(CatalogueWorkspace, TheCountryGivesCurrencyAndTaxLabel) {
  const struct {
    // The padded lower-case " u.k. " must still be recognised. A null country reaches the currency
    // lookup as no country at all, together with the behavior's fallback currency.
    std::optional<std::string> country;
    std::string currency;
    std::string tax;
  } cases[] = {{" u.k. ", "£", "VAT"}, {"Canada", "$", "GST"}, {std::nullopt, "$", "TAX"}};
  int placeholders = 0;
  for (const auto& c : cases) {
    const Listing listing = list("MARY", {}, [&](patchedWriter& w) {
      // An empty company keeps the plain bodies in use. With a company from 1 to 99 the listing
      // could start from companyBody, and the comparison with definition.Body would fail.
      w.system["DEF_COMP"] = *value::NewText("");
      w.system["COUNTRY"] = c.country ? *value::NewText(*c.country) : value::Null(value::Text);
    });
    ASSERT_TRUE(listing.reports) << listing.reports.error().message();
    for (const adoptionReport& p : ws_->Reports().plans()) {
      const std::string plain = bodyText(p.definition.Body);
      if (plain.find("{CURRENCY}") == std::string::npos && plain.find("{TAX}") == std::string::npos) {
        continue;
      }
      // Counted over all three countries, so that the test cannot pass merely because no plan
      // holds a placeholder.
      ++placeholders;
      const std::string listed = bodyText(listing.find(p.definition.ID).Body);
      EXPECT_EQ(listed.find("{CURRENCY}"), std::string::npos) << p.definition.ID;
      EXPECT_EQ(listed.find("{TAX}"), std::string::npos) << p.definition.ID;
      if (p.dataset != "CUSTOMER" &&
          !oneOf(p.definition.ID, {"ORDERS_RECEIVABLES", "ORDERS_LABELS", "ORDERS_DISPATCH"})) {
        EXPECT_EQ(listed, replaced(replaced(plain, "{CURRENCY}", c.currency), "{TAX}", c.tax))
            << p.definition.ID;
      }
    }
  }
  EXPECT_GT(placeholders, 0);
}

TEST_F(CatalogueWorkspace, DefaultsComeFromTheRawTables) {
  auto orders = ws_->Raw("ORDERS");
  auto customers = ws_->Raw("CUSTOMER");
  ASSERT_TRUE(orders && customers);
  std::set<std::string> phones, work, ordered, zips;
  for (const dbf::Row& o : *orders) {
    if (o.Deleted) continue;
    // An order is open while unposted, or when posted, not voided and with a balance left. Posted
    // and not voided, "12.50" is open, while "0.00" and an empty balance are not.
    const bool open = Text(o, "POSTED") != "true" ||
                      (Text(o, "VOIDED") != "true" && !Text(o, "BALANCE").empty() &&
                       Text(o, "BALANCE") != "0.00");
    // The sets sort as text, so their first and last entries are the expected bounds. An empty
    // phone is kept here, unlike an empty date.
    if (open) phones.insert(Text(o, "BILL_PHONE"));
    // The date bounds pass over empty dates, as min and max do in SQL.
    for (auto [field, days] : {std::pair{"WORK_DATE", &work}, std::pair{"ORDER_DATE", &ordered}}) {
      if (const std::string day = Text(o, field); !day.empty()) days->insert(day);
    }
  }
  for (const dbf::Row& c : *customers) zips.insert(Text(c, "ZIP"));

  const Listing listing = list("MARY");
  ASSERT_TRUE(listing.reports) << listing.reports.error().message();
  const auto receivables = listing.body("ORDERS_RECEIVABLES");
  for (const auto& [name, bound] :
       std::map<std::string, std::string>{{"ID_FROM", *phones.begin()}, {"ID_TO", *phones.rbegin()}}) {
    const auto* p = parameter(receivables, name);
    ASSERT_NE(p, nullptr) << name;
    EXPECT_EQ(p->Default, bound) << name;
    EXPECT_EQ(p->InputPicture, "@K (999)999-9999") << name;
    EXPECT_FALSE(p->Uppercase) << name;
  }
  const auto labels = listing.body("ORDERS_LABELS");
  const auto* from = parameter(labels, "DATE_FROM");
  const auto* to = parameter(labels, "DATE_TO");
  // Stops the test before a missing parameter or DefaultBy is dereferenced below.
  ASSERT_TRUE(from && to && from->DefaultBy && to->DefaultBy);
  EXPECT_EQ(from->Default, *work.begin());
  EXPECT_EQ(from->DefaultBy->Name, "SORT");
  // The query's bounds are lowest and highest work date, then lowest and highest order date.
  // DATE_FROM takes entries 0 and 2 for sorts "4" and "5", and DATE_TO takes 1 and 3.
  EXPECT_EQ(from->DefaultBy->Values,
            (std::map<std::string, std::string>{{"4", *work.begin()}, {"5", *ordered.begin()}}));
  EXPECT_EQ(to->Default, *work.rbegin());
  EXPECT_EQ(to->DefaultBy->Values,
            (std::map<std::string, std::string>{{"4", *work.rbegin()}, {"5", *ordered.rbegin()}}));
  // One listing reads the postal range once and hands it to every customer plan, so these three
  // must show the same bounds.
  for (const std::string id : {"CUSTOMER_MERGE", "CUSTOMER_LABELS", "CUSTOMER_CURRENT_CALLS"}) {
    const auto report = listing.body(id);
    EXPECT_EQ(parameter(report, "ZIP_FROM")->Default, *zips.begin()) << id;
    EXPECT_EQ(parameter(report, "ZIP_TO")->Default, *zips.rbegin()) << id;
  }

  const auto& document = listing.find("ORDERS_DOCUMENT");
  ASSERT_TRUE(document.Current);
  EXPECT_EQ(document.Current->Field, "MODE");
  EXPECT_EQ(document.Current->Selection, "CURRENT");
  for (const std::string id : {"CONTRACT_DOCUMENT_CURRENT", "REGISTER_RECEIPT"}) {
    const auto& current = listing.find(id);
    ASSERT_TRUE(current.Current) << id;
    EXPECT_EQ(current.Current->Field, "") << id;
  }
}

TEST_F(CatalogueWorkspace, DamagedValuesCostAWarningNotTheList) {
  const Listing plain = list("MARY");
  ASSERT_TRUE(plain.reports) << plain.reports.error().message();
  // The unpatched profile logs nothing, so each warning below comes from the patched value.
  EXPECT_TRUE(plain.warned.empty());

  const Listing lines = list("MARY", {}, [](patchedWriter& w) {
    // A count of 10 is refused as invalid. The dispatch report then keeps the plan's own layout,
    // which has 0 blank records, while the undamaged profile gives more than 0.
    w.system["ADD_LINES"] = value::NewInteger(10);
  });
  ASSERT_TRUE(lines.reports) << lines.reports.error().message();
  EXPECT_EQ(lines.reports->size(), plain.reports->size());
  EXPECT_EQ(lines.body("ORDERS_DISPATCH").Layout.BlankRecords, 0);
  EXPECT_GT(plain.body("ORDERS_DISPATCH").Layout.BlankRecords, 0);
  EXPECT_EQ(lines.warned, std::vector<std::string>{"invalid dispatch blank-line count"});

  const Listing merge = list("MARY", {}, [](patchedWriter& w) {
    // The saved merge is JSON cut off inside its list. The labels must still be declared, with
    // MATCH hidden and "N" as its only choice.
    w.answers.emplace("qs.doc.saved", std::vector<std::vector<value::Value>>{
                                          {*value::NewText("{\"rows\": [")}});
  });
  ASSERT_TRUE(merge.reports) << merge.reports.error().message();
  EXPECT_EQ(merge.reports->size(), plain.reports->size());
  const auto labels = merge.body("CUSTOMER_LABELS");
  const auto* match = parameter(labels, "MATCH");
  ASSERT_NE(match, nullptr);
  EXPECT_TRUE(match->Hidden);
  ASSERT_EQ(match->Choices.size(), 1u);
  EXPECT_EQ(match->Choices[0].Value, "N");
  EXPECT_EQ(merge.warned.size(), 1u);

  // A failing read is no damaged value. The first customer plan asks for the postal range, and its
  // error ends the whole listing and comes out unchanged.
  const Listing failing = list("MARY", {}, [](patchedWriter& w) {
    w.answers.emplace("qs.report.zipRange", std::unexpected(tessaly::Error::New("disk gone")));
  });
  ASSERT_FALSE(failing.reports);
  EXPECT_EQ(failing.reports.error().message(), "disk gone");
}

TEST_F(CatalogueWorkspace, OtherUsersDataLeavesDeclarationsAloneButANewMergeDoesNot) {
  auto hashOf = [](const Listing& listing, std::string_view id) {
    return app::ReportDefinitionHash(listing.find(id)).value_or("");
  };
  const Listing before = list("MARY");
  ASSERT_TRUE(before.reports) << before.reports.error().message();
  // Later dates and a phone of all nines move the upper bounds of both reports' defaults.
  auto added = ws_->Insert("ORDERS", {{"WORK_DATE", *value::ParseDate("2030-01-02")},
                                      {"ORDER_DATE", *value::ParseDate("2030-01-01")},
                                      {"BILL_PHONE", *value::NewText("(999)999-9999")}});
  ASSERT_TRUE(added) << added.error().message();
  const Listing after = list("MARY");
  ASSERT_TRUE(after.reports) << after.reports.error().message();
  // Shows that the new order did reach the body. Otherwise the equal hashes below would prove
  // nothing about drawn defaults being left out of the hash.
  EXPECT_NE(bodyText(after.find("ORDERS_LABELS").Body), bodyText(before.find("ORDERS_LABELS").Body));
  for (const std::string id : {"ORDERS_LABELS", "ORDERS_RECEIVABLES"}) {
    EXPECT_EQ(hashOf(after, id), hashOf(before, id)) << id;
  }

  const std::string snapshot = R"({"rows":[{"L_NAME":"LEE","ZIP":"12345"}]})";
  ASSERT_TRUE(ws_->Write([&](store::Tx& tx) -> Status {
    TY_TRY(tx.Exec(background(), "qs.merge.save",
                   {*value::NewText("reports.customer.last_merge"), *value::NewText(snapshot)}));
    return {};
  }));
  const Listing merged = list("MARY");
  ASSERT_TRUE(merged.reports) << merged.reports.error().message();
  EXPECT_FALSE(parameter(merged.body("CUSTOMER_LABELS"), "MATCH")->Hidden);
  // Compared with `after` rather than `before`, so the saved merge is the only change between the
  // two listings.
  EXPECT_NE(hashOf(merged, "CUSTOMER_LABELS"), hashOf(after, "CUSTOMER_LABELS"));
}

TEST_F(CatalogueWorkspace, LookupNarrowsOnlyTheBillingRange) {
  tessaly::record::Draft draft;
  // An empty session is enough, since LookupFor decides by the field's name alone.
  const app::Session session;
  auto billing = ws_->Reports().LookupFor(background(), session, draft, "BILL_TO");
  ASSERT_TRUE(billing) << billing.error().message();
  EXPECT_EQ(billing->Entity, "");
  EXPECT_EQ(billing->Key, "");
  // Filters are compared by their JSON text. A missing filter gives empty text, so its presence is
  // asserted separately before the comparison.
  auto filterText = [](const std::optional<store::Filter>& filter) {
    tessaly::json::Writer out;
    if (filter) {
      EXPECT_TRUE(app::WriteJSON(out, *filter));
    }
    return out.text();
  };
  ASSERT_TRUE(billing->Where);
  EXPECT_EQ(filterText(billing->Where), filterText(customerRoleBounds("B").Where));
  auto name = ws_->Reports().LookupFor(background(), session, draft, "NAME_FROM");
  ASSERT_FALSE(name);
  // UseDeclared comes back as an error for every field other than BILL_FROM and BILL_TO, so a
  // caller has to tell it from a real failure.
  EXPECT_TRUE(name.error().Is(app::UseDeclared));
}

}  // namespace
}  // namespace quillstone::tessalyqs
