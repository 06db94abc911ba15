// The customer and catalog files over loopback HTTP through the product
// host, on a copy of the legacy workspace: a new customer's defaults, its
// duplicate questions, a source defined from the form, and the save-time
// rechecks of duplicates and of the billing account; the customer search
// GETs; a new catalog item numbered from its counter, also one defined
// from a job's or a contract's service line; the Advance Locator
// over the whole file and by sound; and the delete and restore marks of
// customers and receipts by user.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <tuple>
#include <vector>

#include "quillstone/qshost/clerk_test_util.h"
#include "quillstone/qshost/host_test_util.h"
#include "tessaly/store/store.h"
#include "tessaly/value/value.h"

namespace quillstone::qshost {
namespace {

using nlohmann::json;
using testing::Clerk;
using testing::LiveHost;
namespace value = tessaly::value;

std::string trimmed(std::string text) {
  while (text.ends_with(' ')) text.pop_back();
  return text;
}

// The values of a draft's wire form, their texts trimmed on the right.
std::string shown(const json& draft, const std::string& field) {
  const json& v = draft["values"][field];
  return trimmed(v.is_string() ? v.get<std::string>() : v.dump());
}

// The one record of `entity` whose `field` is `text`, as the store holds
// it now; none when there are none or more.
tessaly::record::Record onlyRecord(LiveHost& live, const std::string& entity,
                                   const std::string& field, const std::string& text) {
  tessaly::record::Record found;
  const tessaly::Status read = live.Write([&](tessaly::store::Tx& tx) -> tessaly::Status {
    TY_ASSIGN_OR_RETURN(
        const tessaly::store::Page page,
        tx.Select(tessaly::Context::Background(),
                  {.Entity = entity,
                   .Where =
                       tessaly::store::Filter{
                           .All = true,
                           .Conditions = {{field, std::string(tessaly::store::OpEqual),
                                           value::NewText(text).value()}}},
                   .From = tessaly::store::Position::First,
                   .Limit = 2}));
    if (page.Rows.size() == 1) found = page.Rows.front();
    return {};
  });
  EXPECT_TRUE(read) << read.error().message();
  return found;
}

TEST(CustomerFile, ANewCustomerTakesTheProfileAndSavesAnAcceptedDuplicatePhone) {
  LiveHost live(false);
  Clerk mary(live, "MARY", "kitten7");
  const std::string d = mary.New("CUSTOMER", "customer");
  const json fresh = mary.last["draft"];
  for (const auto& [field, want] :
       std::initializer_list<std::pair<const char*, const char*>>{{"SALUTATION", "MS."},
                                                                  {"CITY", "SPRINGFIELD"},
                                                                  {"STATE", "IL"},
                                                                  {"ZIP", "62704"},
                                                                  {"NEXT_TYPE", "M"},
                                                                  {"COMPANY_ID", "01"},
                                                                  {"COMPANY", ""}}) {
    EXPECT_EQ(shown(fresh, field), want) << field << " in " << fresh.dump();
  }

  // ALLEN's phone is on file: accepted as another record, it stays
  // accepted at the save.
  ASSERT_TRUE(mary.Type(d, "PHONE", "(217)432-4564").starts_with("200 ")) << mary.last.dump();
  ASSERT_TRUE(mary.Entry().contains("question")) << mary.last.dump();
  EXPECT_EQ(mary.Entry()["question"]["id"], "customer_duplicate_PHONE");
  EXPECT_EQ(mary.Entry()["question"]["question"], "Accept this as another record?");
  ASSERT_TRUE(mary.Press(d, "accept").starts_with("200 ")) << mary.last.dump();
  EXPECT_FALSE(mary.Entry().contains("question")) << mary.last.dump();
  ASSERT_TRUE(mary.Type(d, "COMPANY", "ACME HEATING").starts_with("200 ")) << mary.last.dump();
  const std::string saved = mary.Save(d);
  ASSERT_TRUE(saved.starts_with("200 ")) << saved << "\n" << mary.last.dump();
  ASSERT_EQ(mary.command["result"]["outcome"], "done") << mary.command.dump();
  const json closed = mary.Close();
  ASSERT_TRUE(closed.contains("saved")) << closed.dump();
  // COMMERCIAL and ACCT_NAME follow COMPANY, and the form shows COMPANY.
  EXPECT_EQ(shown(closed["saved"], "COMMERCIAL"), "true") << closed.dump();
  EXPECT_EQ(shown(closed["saved"], "ACCT_NAME"), "ACME HEATING");
  EXPECT_EQ(shown(closed["saved"], "COMPANY"), "ACME HEATING");
}

TEST(CustomerFile, TheSaveRefusesACustomerAddedMeanwhile) {
  LiveHost live(false);
  Clerk mary(live, "MARY", "kitten7");
  const std::string d = mary.New("CUSTOMER", "customer");
  ASSERT_TRUE(mary.Type(d, "PHONE", "(217)555-0101").starts_with("200 ")) << mary.last.dump();
  EXPECT_FALSE(mary.Entry().contains("question")) << mary.last.dump();
  ASSERT_TRUE(mary.Type(d, "L_NAME", "DOE").starts_with("200 ")) << mary.last.dump();
  ASSERT_TRUE(live.Write([](tessaly::store::Tx& tx) -> tessaly::Status {
    TY_TRY(tx.Insert(tessaly::Context::Background(), "CUSTOMER",
                     {{"PHONE", value::NewText("(217)555-0101").value()},
                      {"ACCT_NAME", value::NewText("MR. JOHN ROE").value()}}));
    return {};
  }));
  const std::string saved = mary.Save(d);
  ASSERT_TRUE(saved.starts_with("200 ")) << saved << "\n" << mary.last.dump();
  EXPECT_EQ(mary.command["result"]["outcome"], "invalid") << mary.command.dump();
  const json closed = mary.Close();
  EXPECT_FALSE(closed.contains("saved")) << closed.dump();
  const std::string added = "A matching customer was added. Check the entry again.";
  EXPECT_EQ(
      closed["problems"],
      json::array({{{"Field", "PHONE"}, {"Line", -1}, {"Message", added}, {"Relation", ""}}}));
  // The form reopens on the refused field.
  EXPECT_EQ(closed["editing"]["entry"]["active"], "PHONE");
  EXPECT_EQ(closed["editing"]["entry"]["issues"]["PHONE"], added);
}

// "Add as new" on a source not on file opens the new-source dialog with
// the typed name; cancelled, the sources list opens again; accepted, the
// source is saved at once and the field takes it.
TEST(CustomerFile, AddAsNewOnSourceDefinesTheSource) {
  LiveHost live(false);
  Clerk mary(live, "MARY", "kitten7");
  const std::string d = mary.New("CUSTOMER", "customer");
  // One step of the dialog the entry asks.
  const auto inDialog = [&](json step) {
    step["revision"] = mary.Entry()["question"]["dialog"]["draft"]["revision"];
    return mary.Act(d, {{"action", "dialog"}, {"dialog", step}});
  };
  const auto addAsNew = [&] {
    ASSERT_TRUE(mary.Type(d, "SOURCE", "zz radio").starts_with("200 ")) << mary.last.dump();
    ASSERT_EQ(mary.Entry()["question"]["id"], "reference_missing_SOURCE") << mary.last.dump();
    ASSERT_TRUE(mary.Press(d, "add").starts_with("200 ")) << mary.last.dump();
    const json& asked = mary.Entry()["question"];
    ASSERT_EQ(asked["id"], "customer.create.SOURCE") << mary.last.dump();
    EXPECT_EQ(asked["title"], "New advertising source");
    EXPECT_EQ(asked["dialog"]["name"], "qs_order_define_source");
    EXPECT_EQ(asked["dialog"]["draft"]["values"]["ACCT_NAME"], "ZZ RADIO");
  };

  addAsNew();
  ASSERT_TRUE(inDialog({{"action", "cancel"}}).starts_with("200 ")) << mary.last.dump();
  EXPECT_FALSE(mary.Entry().contains("question")) << mary.last.dump();
  EXPECT_EQ(mary.Entry()["lookup"], "customer.lookup.SOURCE");
  // The list closed without a choice.
  const std::string closed =
      mary.Post("/api/entry/" + d + "/select", {{"cancelled", true},
                                                {"revision", mary.last["draft"]["revision"]},
                                                {"serial", mary.Entry()["serial"]}});
  ASSERT_TRUE(closed.starts_with("200 ")) << closed;
  mary.last = json::parse(closed.substr(4));
  EXPECT_EQ(mary.Entry()["issues"]["SOURCE"], "Continue editing.") << mary.last.dump();

  addAsNew();
  ASSERT_TRUE(inDialog({{"action", "accept"}}).starts_with("200 ")) << mary.last.dump();
  EXPECT_FALSE(mary.Entry().contains("question")) << mary.last.dump();
  EXPECT_EQ(mary.Entry()["active"], "AGENT") << mary.last.dump();
  EXPECT_EQ(shown(mary.last["draft"], "SOURCE"), "ZZ RADIO");
  ASSERT_TRUE(mary.Type(d, "PHONE", "(217)555-0142").starts_with("200 ")) << mary.last.dump();
  ASSERT_TRUE(mary.Save(d).starts_with("200 ")) << mary.last.dump();
  ASSERT_EQ(mary.command["result"]["outcome"], "done") << mary.command.dump();
  EXPECT_EQ(shown(mary.Close()["saved"], "SOURCE"), "ZZ RADIO");

  // The source is on file now: the next customer's SOURCE takes it unasked.
  const std::string next = mary.New("CUSTOMER", "customer");
  ASSERT_TRUE(mary.Type(next, "SOURCE", "zz radio").starts_with("200 ")) << mary.last.dump();
  EXPECT_FALSE(mary.Entry().contains("question")) << mary.last.dump();
  EXPECT_EQ(mary.Entry()["active"], "AGENT") << mary.last.dump();
}

// A billing account taken by its phone is checked again at the save: left
// alone it is saved as taken; renamed or deleted meanwhile, the save is
// refused on the billing phone.
TEST(CustomerFile, TheSaveRechecksTheBillingAccount) {
  LiveHost live(false);
  Clerk mary(live, "MARY", "kitten7");
  const std::string allen = "(217)432-4564";
  // ALLEN's record, as the store holds it now.
  const auto account = [&] { return onlyRecord(live, "CUSTOMER", "PHONE", allen); };
  const std::string changed = "The billing account changed. Select it again.";
  struct row {
    std::string name;
    std::function<tessaly::Status(tessaly::store::Tx&, const tessaly::record::Record&)> meanwhile;
    bool saved;
  };
  const row rows[] = {
      {"left alone", nullptr, true},
      {"renamed",
       [](tessaly::store::Tx& tx, const tessaly::record::Record& r) {
         return tx.Update(tessaly::Context::Background(), "CUSTOMER", *r.ID, r.Version,
                          {{"ACCT_NAME", value::NewText("MRS. ALLEN-BAKER").value()}});
       },
       false},
      {"deleted",
       [](tessaly::store::Tx& tx, const tessaly::record::Record& r) {
         return tx.SoftDelete(tessaly::Context::Background(), "CUSTOMER", *r.ID, r.Version);
       },
       false},
  };
  int n = 0;
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    const tessaly::record::Record before = account();
    ASSERT_TRUE(before.Values) << "ALLEN is on file once";
    const std::string d = mary.New("CUSTOMER", "customer");
    ASSERT_TRUE(mary.Type(d, "PHONE", fmt::format("(217)555-015{}", ++n)).starts_with("200 "));
    ASSERT_TRUE(mary.Type(d, "L_NAME", "DOE").starts_with("200 "));
    ASSERT_TRUE(mary.Type(d, "SITE_BILL", "S").starts_with("200 ")) << mary.last.dump();
    ASSERT_TRUE(mary.Type(d, "BILL_PHONE", allen).starts_with("200 ")) << mary.last.dump();
    EXPECT_FALSE(mary.Entry().contains("question")) << mary.last.dump();
    EXPECT_EQ(shown(mary.last["draft"], "BILL_TO"),
              trimmed(before.Values->at("ACCT_NAME").String()))
        << mary.last.dump();
    if (r.meanwhile) {
      ASSERT_TRUE(live.Write([&](tessaly::store::Tx& tx) { return r.meanwhile(tx, before); }));
    }
    ASSERT_TRUE(mary.Save(d).starts_with("200 ")) << mary.last.dump();
    const json closed = mary.Close();
    if (r.saved) {
      EXPECT_EQ(mary.command["result"]["outcome"], "done") << mary.command.dump();
      EXPECT_EQ(shown(closed["saved"], "BILL_PHONE"), allen) << closed.dump();
      continue;
    }
    EXPECT_EQ(mary.command["result"]["outcome"], "invalid") << mary.command.dump();
    EXPECT_EQ(
        closed["problems"],
        json::array(
            {{{"Field", "BILL_PHONE"}, {"Line", -1}, {"Message", changed}, {"Relation", ""}}}))
        << closed.dump();
    EXPECT_EQ(closed["editing"]["entry"]["active"], "BILL_PHONE");
  }
}

TEST(CatalogFile, ANewItemTakesItsDefaultsAndTheNextItemNumber) {
  LiveHost live(false);
  Clerk mary(live, "MARY", "kitten7");
  const std::string d = mary.New("CATALOG");
  const json fresh = mary.last["draft"];
  for (const auto& [field, want] :
       std::initializer_list<std::pair<const char*, json>>{{"ITEM_ID", ""},
                                                           {"ITEM_NAME", ""},
                                                           {"ITEM_TIME", "HH:MM:SS"},
                                                           {"COMMISSION", "1.0"},
                                                           {"ITEM_TAX", "0"},
                                                           {"PRICE_TYPE", "$"},
                                                           {"ITEM_PRICE", "0.0000"},
                                                           {"LAST_DATE", nullptr}}) {
    EXPECT_EQ(fresh["values"][field], want) << field;
  }

  // A name on file is asked about; "Review" keeps the user on it.
  ASSERT_TRUE(mary.Type(d, "ITEM_NAME", "CARPET CLEANING - ROOM").starts_with("200 "));
  ASSERT_TRUE(mary.Entry().contains("question")) << mary.last.dump();
  EXPECT_EQ(mary.Entry()["question"]["id"], "qs.catalog.duplicate");
  EXPECT_EQ(mary.Entry()["question"]["question"],
            "An item with this name already exists. Accept this as another item?");
  ASSERT_TRUE(mary.Press(d, "review").starts_with("200 "));
  EXPECT_EQ(mary.Entry()["active"], "ITEM_NAME");
  EXPECT_EQ(mary.Entry()["issues"]["ITEM_NAME"], "Review the service name.") << mary.last.dump();
  ASSERT_TRUE(mary.Type(d, "ITEM_NAME", "GUTTER CLEANING").starts_with("200 "));
  EXPECT_FALSE(mary.Entry().contains("question")) << mary.last.dump();

  // The price types offered are the currency and the percentage.
  mary.Jump(d, "PRICE_TYPE");
  EXPECT_EQ(mary.Entry()["items"]["PRICE_TYPE"],
            json::parse(R"([{"value":"$","label":"$"},{"value":"%","label":"%"}])"))
      << mary.last.dump();
  // The list's no choice is refused in the catalog's own words.
  ASSERT_TRUE(mary.Act(d, {{"action", "next"}, {"text", ""}, {"edited", true}}).starts_with("200 "));
  EXPECT_EQ(mary.Entry()["active"], "PRICE_TYPE");
  EXPECT_EQ(mary.Entry()["issues"]["PRICE_TYPE"], "Choose unit price or percentage.");
  ASSERT_TRUE(mary.Act(d, {{"action", "next"}, {"text", "%"}, {"edited", true}}).starts_with("200 "));
  EXPECT_EQ(mary.Entry()["issues"], nullptr);

  // The save numbers it past the counter's last value, 33.
  ASSERT_TRUE(mary.Save(d).starts_with("200 ")) << mary.last.dump();
  ASSERT_EQ(mary.command["result"]["outcome"], "done") << mary.command.dump();
  const json closed = mary.Close();
  EXPECT_EQ(closed["saved"]["values"]["ITEM_ID"], "00034") << closed.dump();
  EXPECT_EQ(closed["saved"]["values"]["ITEM_NAME"], "GUTTER CLEANING");
}

// "Add as new" on a service line of a stored job and of a stored contract
// opens the New item dialog with the typed description; accepted, the
// item is on file at once under the next item number and the line takes
// it.
TEST(CatalogFile, AServiceLineOfAJobOrAContractDefinesANewItem) {
  LiveHost live(false);
  Clerk mary(live, "MARY", "kitten7");
  const struct {
    std::string entity, id, typed, number;
  } cases[] = {{"ORDERS", "12", "ZZ GUTTER GUARD", "00034"},
               {"CONTRACT", "1", "ZZ ROOF CHECK", "00035"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entity);
    const std::string d = mary.Edit(c.entity, json::array({c.id}));
    ASSERT_TRUE(mary.Type(d, "I_NAME1", c.typed).starts_with("200 ")) << mary.last.dump();
    ASSERT_EQ(mary.Entry()["question"]["id"], "qs.catalog.missing") << mary.last.dump();
    ASSERT_TRUE(mary.Press(d, "add").starts_with("200 ")) << mary.last.dump();
    const json asked = mary.Entry()["question"];
    ASSERT_EQ(asked["id"], "qs.catalog.add") << mary.last.dump();
    EXPECT_EQ(asked["title"], "New item");
    EXPECT_EQ(asked["dialog"]["name"], "qs_order_define_item");
    EXPECT_EQ(trimmed(asked["dialog"]["draft"]["values"]["ITEM_NAME"].get<std::string>()),
              c.typed);
    ASSERT_TRUE(mary.Act(d, {{"action", "dialog"},
                             {"dialog",
                              {{"action", "accept"},
                               {"revision", asked["dialog"]["draft"]["revision"]}}}})
                    .starts_with("200 "))
        << mary.last.dump();
    EXPECT_FALSE(mary.Entry().contains("question")) << mary.last.dump();
    EXPECT_EQ(shown(mary.last["draft"], "I_NAME1"), c.typed) << mary.last.dump();

    const tessaly::record::Record item = onlyRecord(live, "CATALOG", "ITEM_ID", c.number);
    ASSERT_TRUE(item.Values) << c.number << " is on file once";
    EXPECT_EQ(trimmed(item.Values->at("ITEM_NAME").String()), c.typed);
  }
}

// The Search GETs of the two files, typed as a user types them: each
// answers its criterion in the form of its index key, or refuses a text
// longer than the key.
TEST(FileSearch, TheSearchGETsOfCustomersAndItems) {
  LiveHost live(false);
  Clerk mary(live, "MARY", "kitten7");
  // The GET of `entity` titled `title`, from the schema.
  const auto keyOf = [&](const std::string& entity, const std::string& title) -> json {
    for (const json& e : mary.Schema()["entities"]) {
      if (e.value("name", "") != entity) continue;
      for (const json& get : e["get_keys"]) {
        if (get.value("title", "") == title) return get;
      }
    }
    return nullptr;
  };
  const json phone = keyOf("CUSTOMER", "Phone / customer ID");
  const json name = keyOf("CUSTOMER", "Customer name");
  const json item = keyOf("CATALOG", "Item I.D.");
  ASSERT_FALSE(phone.is_null());
  ASSERT_FALSE(name.is_null());
  ASSERT_FALSE(item.is_null());
  EXPECT_EQ(name["picture"], "@K!");
  EXPECT_EQ(item["picture"], "@K!");
  struct row {
    std::string entity;
    json get;
    std::string text;
    std::string criterion;  // empty: refused with `issue`
    std::string issue;
  };
  const row rows[] = {
      {"CUSTOMER", name, "allen", "ALLEN", ""},
      {"CUSTOMER", name, std::string(36, 'A'), "", "This field allows up to 35 characters."},
      {"CATALOG", item, "42", "00042", ""},
      {"CATALOG", item, "123456", "", "This field allows up to 5 characters."},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.text);
    json reader = Clerk::Ok(mary.Post("/api/search-entry/" + r.entity, {{"key", r.get["key"]}}));
    const std::string path = "/api/search-reader/" + reader["reader"].get<std::string>();
    const std::string said = mary.Post(path, {{"action", "next"},
                                              {"text", r.text},
                                              {"revision", reader["draft"]["revision"]},
                                              {"serial", reader["entry"]["serial"]}});
    ASSERT_TRUE(said.starts_with("200 ")) << said;
    reader = json::parse(said.substr(4));
    if (r.criterion.empty()) {
      EXPECT_FALSE(reader.contains("criterion")) << said;
      EXPECT_EQ(reader["entry"]["issues"][r.get["key"].get<std::string>()], r.issue) << said;
    } else {
      EXPECT_EQ(reader["criterion"], r.criterion) << said;
    }
    EXPECT_EQ(mary.Post(path + "/close", json::object()), R"(200 {"closed":true})");
  }
}

// One run of the Advance Locator from the customer list, driven through
// its dialogs as the shell drives them; `clerk.command` holds the run.
class locatorRun {
 public:
  explicit locatorRun(Clerk& clerk) : clerk_(clerk) {
    clerk_.command = Clerk::Ok(clerk_.Post("/api/locate-file/CUSTOMER", {{"key", ""}}));
    EXPECT_EQ(clerk_.command["entry"]["question"]["dialog"]["name"], "locate_CUSTOMER")
        << clerk_.command.dump();
  }

  // One step of the dialog the run asks; answers the step's "status body".
  std::string Step(json step) { return clerk_.DialogStep(std::move(step)); }

  // Types each criterion into its field and presses Find; answers the
  // record numbers of the matches, in their order.
  std::vector<std::string> Find(const std::vector<std::pair<std::string, std::string>>& criteria) {
    for (const auto& [field, text] : criteria) {
      const std::string jumped = Step({{"action", "jump"}, {"field", field}});
      EXPECT_TRUE(jumped.starts_with("200 ")) << jumped.substr(0, 300);
      const std::string typed = Step({{"action", "next"}, {"text", text}});
      EXPECT_TRUE(typed.starts_with("200 ")) << typed.substr(0, 300);
    }
    // Leaving the last field finds as Find does.
    const json& asking = clerk_.command["entry"]["question"];
    if (asking.is_object() && asking.contains("dialog") &&
        asking["dialog"].value("name", "") == "locate_CUSTOMER") {
      const std::string found = Step({{"action", "accept"}});
      EXPECT_TRUE(found.starts_with("200 ")) << found.substr(0, 300);
    }
    std::vector<std::string> ids;
    const json& question = clerk_.command["entry"]["question"];
    if (!question.is_object() || question.value("id", "") != "matches") return ids;
    for (const json& choice : question["dialog"]["entry"]["items"]["MATCH"]) {
      ids.push_back(choice["value"]);
    }
    return ids;
  }

 private:
  Clerk& clerk_;
};

// The Advance Locator from the customer list: the criteria dialog, its
// matches with the first one chosen, and the customer it opens; a
// cancelled list opens nothing.
TEST(CustomerLocator, FindsCustomersByLastNameAndOpensTheChosenOne) {
  LiveHost live(false);
  Clerk mary(live, "MARY", "kitten7");
  for (const bool open : {true, false}) {
    SCOPED_TRACE(open ? "open" : "cancel");
    locatorRun run(mary);
    const std::vector<std::string> found = run.Find({{"L_NAME", "campbell"}});
    const json& matches = mary.command["entry"]["question"];
    ASSERT_EQ(matches["title"], "Matching records (3)") << mary.command.dump();
    EXPECT_EQ(
        matches["dialog"]["entry"]["items"]["MATCH"][0]["label"],
        "#41  10632 · 2023-07-31 · 212.24 · SPRINGFIELD · MR. MICHAEL CAMPBELL · (217)374-0788 · "
        "MICHAEL · CAMPBELL · 2515 ADAMS CT · 62703")
        << mary.command.dump();
    EXPECT_EQ(found, (std::vector<std::string>{"41", "88", "153"}));
    EXPECT_EQ(matches["dialog"]["draft"]["values"]["MATCH"], "41") << mary.command.dump();
    if (open) {
      ASSERT_TRUE(run.Step({{"action", "accept"}}).starts_with("200 ")) << mary.command.dump();
      EXPECT_EQ(mary.command["result"]["navigation"],
                json::parse(R"({"entity":"CUSTOMER","id":["41"]})"))
          << mary.command.dump();
    } else {
      const std::string cancelled = run.Step({{"action", "cancel"}});
      ASSERT_TRUE(cancelled.starts_with("200 ")) << cancelled;
      EXPECT_TRUE(mary.command["complete"]) << mary.command.dump();
      EXPECT_EQ(mary.command["result"]["navigation"], nullptr) << mary.command.dump();
    }
  }

  // Without access to the customer file the locator does not run.
  ASSERT_TRUE(live.Write([](tessaly::store::Tx& tx) -> tessaly::Status {
    const tessaly::record::ID frontdesk{value::NewInteger(3)};
    TY_ASSIGN_OR_RETURN(const tessaly::record::Record row,
                        tx.Get(tessaly::Context::Background(), "SYSTEM", frontdesk));
    return tx.Update(tessaly::Context::Background(), "SYSTEM", frontdesk, row.Version,
                     {{"CUSTOMER", value::NewBool(false)}});
  }));
  Clerk frontdesk(live, "FRONTDESK", "", "a long secret");
  EXPECT_EQ(frontdesk.Post("/api/locate-file/CUSTOMER", {{"key", ""}}),
            R"(403 {"error":"You do not have the right to do that."})");
}

// Blank criteria list every customer of the file once, in record order,
// across the scan's pages of 512.
TEST(CustomerLocator, BlankCriteriaListEveryCustomerInFileOrder) {
  LiveHost live(false);
  std::vector<std::string> live_ids;
  ASSERT_TRUE(live.Write([&](tessaly::store::Tx& tx) -> tessaly::Status {
    const tessaly::Context ctx = tessaly::Context::Background();
    for (int n = 0; n < 800; ++n) {
      TY_TRY(tx.Insert(ctx, "CUSTOMER",
                       {{"PHONE", value::NewText(fmt::format("(999)800-{:04}", n)).value()},
                        {"L_NAME", value::NewText(fmt::format("PAGED {}", n)).value()}}));
    }
    tessaly::store::Select select{.Entity = "CUSTOMER",
                                  .Fields = {"PHONE"},
                                  .From = tessaly::store::Position::First,
                                  .Limit = 1000};
    for (;;) {
      TY_ASSIGN_OR_RETURN(const tessaly::store::Page page, tx.Select(ctx, select));
      for (const tessaly::record::Record& r : page.Rows) {
        live_ids.push_back(fmt::format("{}", *r.ID->front().Integer()));
      }
      if (!page.HasNext) return {};
      select.From = tessaly::store::Position::After;
      select.At = page.Cursors.back();
    }
  }));
  ASSERT_GT(live_ids.size(), 2u * 512u) << "three pages";
  Clerk mary(live, "MARY", "kitten7");
  locatorRun run(mary);
  const std::vector<std::string> found = run.Find({});
  EXPECT_EQ(mary.command["entry"]["question"]["title"],
            fmt::format("Matching records ({})", live_ids.size()));
  EXPECT_EQ(found, live_ids);
}

// Matching by sound with "Find similar": names and a street of letters by
// their sound, a street with a number, phones and postal codes only by
// what they contain. Each search also names the fixture's phone or postal
// code so that only its three customers can match.
TEST(CustomerLocator, FindSimilarMatchesBySoundWhereItMay) {
  LiveHost live(false);
  std::map<std::string, std::string> ids;  // L_NAME to record number
  ASSERT_TRUE(live.Write([&](tessaly::store::Tx& tx) -> tessaly::Status {
    for (const auto& [name, street, n] : {std::tuple{"SMITH", "12 MAIN ST", 1},
                                          {"SMYTH", "MAYNE", 2},
                                          {"SANCHEZ", "4 ELM ST", 3}}) {
      TY_ASSIGN_OR_RETURN(
          const tessaly::record::ID id,
          tx.Insert(tessaly::Context::Background(), "CUSTOMER",
                    {{"L_NAME", value::NewText(name).value()},
                     {"STREET", value::NewText(street).value()},
                     {"PHONE", value::NewText(fmt::format("(999)900-000{}", n)).value()},
                     {"ZIP", value::NewText(fmt::format("9990{}", n)).value()}}));
      ids[name] = fmt::format("{}", *id.front().Integer());
    }
    return {};
  }));
  Clerk mary(live, "MARY", "kitten7");
  using criteria = std::vector<std::pair<std::string, std::string>>;
  using names = std::vector<std::string>;
  const struct {
    criteria typed;
    names similar, plain;  // what Find gives with and without "Find similar"
  } rows[] = {
      {{{"L_NAME", "smythe"}, {"ZIP", "9990"}}, {"SMITH", "SMYTH"}, {}},
      {{{"L_NAME", "smyth"}, {"ZIP", "9990"}}, {"SMITH", "SMYTH"}, {"SMYTH"}},
      {{{"L_NAME", "sanches"}, {"ZIP", "9990"}}, {"SANCHEZ"}, {}},
      // MAYNE and MAIN sound alike; 12 MAIN ST sounds like neither.
      {{{"STREET", "main"}, {"ZIP", "9990"}}, {"SMYTH"}, {"SMITH"}},
      {{{"STREET", "12 main"}, {"ZIP", "9990"}}, {"SMITH"}, {"SMITH"}},
      // Digits have no sound: by sound every phone and code would match.
      {{{"ZIP", "99903"}, {"PHONE", "(999)900"}}, {"SANCHEZ"}, {"SANCHEZ"}},
      {{{"PHONE", "(999)900-0002"}, {"ZIP", "9990"}}, {"SMYTH"}, {"SMYTH"}},
  };
  for (const auto& r : rows) {
    for (const bool similar : {true, false}) {
      criteria typed = r.typed;
      if (similar) typed.emplace_back("SIMILAR", "true");
      SCOPED_TRACE(typed.front().second + (similar ? " similar" : ""));
      std::vector<std::string> want;
      for (const std::string& name : similar ? r.similar : r.plain) want.push_back(ids.at(name));
      locatorRun run(mary);
      EXPECT_EQ(run.Find(typed), want);
      if (want.empty()) {
        EXPECT_EQ(mary.command["result"]["message"], "No matching records.") << mary.command.dump();
      }
    }
  }
}

// Who may delete and restore customers and receipts, one user's request
// after another on the same workspace. MARY may delete customers and
// receipts but restore neither.
TEST(RecordMarks, DeleteAndRestoreByUser) {
  LiveHost live(false);
  Clerk supervisor(live, "SUPERVISOR", "master");
  Clerk mary(live, "MARY", "kitten7");
  const std::string refused = R"(403 {"error":"You do not have the right to do that."})";
  struct row {
    std::string name;
    Clerk& who;
    std::string entity, id, route;
    json body;
    std::string want;  // the answer's start; "deleted" and "live" check the stamp
  };
  const json prompt = {{"Prompt", true}};
  const row rows[] = {
      {"a supervisor deletes a customer unasked", supervisor, "CUSTOMER", "1", "delete", prompt,
       "deleted"},
      {"and restores it", supervisor, "CUSTOMER", "1", "restore", prompt, "live"},
      {"MARY deletes a customer", mary, "CUSTOMER", "2", "delete", prompt, "deleted"},
      {"MARY may not restore it", mary, "CUSTOMER", "2", "restore", prompt, refused},
      {"a receipt's delete asks first", supervisor, "REGISTER", "1", "delete", prompt,
       R"(200 {"token":)"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string d = r.who.Open(r.entity, json::array({r.id}));
    const std::string said = r.who.Post("/api/" + r.route + "/" + d, r.body);
    if (r.want == "deleted" || r.want == "live") {
      ASSERT_TRUE(said.starts_with("200 ")) << said;
      const json answer = json::parse(said.substr(4));
      EXPECT_EQ(answer.contains("deleted_at") && !answer["deleted_at"].is_null(),
                r.want == "deleted")
          << said.substr(0, 300);
    } else {
      EXPECT_TRUE(said.starts_with(r.want)) << said.substr(0, 300);
    }
  }

  // "Abort" leaves the receipt; "Continue" deletes it.
  const std::string d = supervisor.Open("REGISTER", json::array({"2"}));
  for (const char* button : {"abort", "continue"}) {
    SCOPED_TRACE(button);
    const json asked = Clerk::Ok(supervisor.Post("/api/delete/" + d, prompt));
    ASSERT_EQ(asked["question"]["id"], "register.delete") << asked.dump();
    const std::string said =
        supervisor.Post("/api/delete/" + d, {{"Token", asked["token"]}, {"Button", button}});
    if (std::string_view(button) == "abort") {
      EXPECT_EQ(said, R"(200 {"cancelled":true})");
    } else {
      ASSERT_TRUE(said.starts_with("200 ")) << said;
      EXPECT_FALSE(json::parse(said.substr(4))["deleted_at"].is_null()) << said.substr(0, 300);
    }
  }

  // A stored receipt is not edited.
  const std::string receipt = supervisor.Open("REGISTER", json::array({"3"}));
  EXPECT_TRUE(
      supervisor.Post("/api/entry/" + receipt + "/begin", {{"form", "register"}, {"revision", 0}})
          .starts_with("403 "));
}

}  // namespace
}  // namespace quillstone::qshost
