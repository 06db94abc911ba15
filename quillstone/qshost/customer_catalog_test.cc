// The customer and catalog files over loopback HTTP through the product
// host, on a copy of the legacy workspace: a new customer's defaults, its
// duplicate questions and save-time rechecks, the customer search GETs, a
// new catalog item numbered from its counter, and the delete and restore
// marks of customers and receipts by user.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "quillstone/qshost/clerk_test_util.h"
#include "tessaly/store/store.h"
#include "tessaly/value/value.h"

namespace quillstone::qshost {
namespace {

using nlohmann::json;
using testing::Clerk;
using testing::LiveHost;
namespace value = tessaly::value;

// The values of a draft's wire form, their texts trimmed on the right.
std::string shown(const json& draft, const std::string& field) {
  const json& v = draft["values"][field];
  std::string text = v.is_string() ? v.get<std::string>() : v.dump();
  while (text.ends_with(' ')) text.pop_back();
  return text;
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

  // The save numbers it past the counter's last value, 33.
  ASSERT_TRUE(mary.Save(d).starts_with("200 ")) << mary.last.dump();
  ASSERT_EQ(mary.command["result"]["outcome"], "done") << mary.command.dump();
  const json closed = mary.Close();
  EXPECT_EQ(closed["saved"]["values"]["ITEM_ID"], "00034") << closed.dump();
  EXPECT_EQ(closed["saved"]["values"]["ITEM_NAME"], "GUTTER CLEANING");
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

// The Advance Locator from the customer list: the criteria dialog, its
// matches with the first one chosen, and the customer it opens; a
// cancelled list opens nothing.
TEST(CustomerLocator, FindsCustomersByLastNameAndOpensTheChosenOne) {
  LiveHost live(false);
  Clerk mary(live, "MARY", "kitten7");
  for (const bool open : {true, false}) {
    SCOPED_TRACE(open ? "open" : "cancel");
    mary.command = Clerk::Ok(mary.Post("/api/locate-file/CUSTOMER", {{"key", ""}}));
    ASSERT_EQ(mary.command["entry"]["question"]["dialog"]["name"], "locate_CUSTOMER")
        << mary.command.dump();
    const auto inner = [&](json step) {
      step["revision"] = mary.command["entry"]["question"]["dialog"]["draft"]["revision"];
      const std::string said =
          mary.Post("/api/command/" + mary.command["invocation"].get<std::string>(),
                    {{"action", "dialog"},
                     {"dialog", step},
                     {"serial", mary.command["serial"]},
                     {"revision", mary.command["draft"]["revision"]}});
      if (said.starts_with("200 ")) mary.command = json::parse(said.substr(4));
      return said;
    };
    const std::string jumped = inner({{"action", "jump"}, {"field", "L_NAME"}});
    ASSERT_TRUE(jumped.starts_with("200 ")) << jumped;
    const std::string typed = inner({{"action", "next"}, {"text", "campbell"}});
    ASSERT_TRUE(typed.starts_with("200 ")) << typed;
    const std::string found = inner({{"action", "accept"}});
    ASSERT_TRUE(found.starts_with("200 ")) << found;
    const json& matches = mary.command["entry"]["question"];
    ASSERT_EQ(matches["title"], "Matching records (3)") << mary.command.dump();
    EXPECT_EQ(
        matches["dialog"]["entry"]["items"]["MATCH"][0]["label"],
        "#41  10632 · 2023-07-31 · 212.24 · SPRINGFIELD · MR. MICHAEL CAMPBELL · (217)374-0788 · "
        "MICHAEL · CAMPBELL · 2515 ADAMS CT · 62703")
        << mary.command.dump();
    std::vector<std::string> found_ids;
    for (const json& choice : matches["dialog"]["entry"]["items"]["MATCH"])
      found_ids.push_back(choice["value"]);
    EXPECT_EQ(found_ids, (std::vector<std::string>{"41", "88", "153"}));
    EXPECT_EQ(matches["dialog"]["draft"]["values"]["MATCH"], "41") << mary.command.dump();
    if (open) {
      ASSERT_TRUE(inner({{"action", "accept"}}).starts_with("200 ")) << mary.command.dump();
      EXPECT_EQ(mary.command["result"]["navigation"],
                json::parse(R"({"entity":"CUSTOMER","id":["41"]})"))
          << mary.command.dump();
    } else {
      const std::string cancelled = inner({{"action", "cancel"}});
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
