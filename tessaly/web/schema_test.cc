// The schema over loopback: golden answers for two users of the web
// dictionary, and the members that the rights, the dictionary and the
// hooks decide.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "tessaly/app/contract.h"
#include "tessaly/dict/testing.h"
#include "tessaly/layout/layout.h"
#include "tessaly/web/server.h"
#include "tessaly/web/webtest/fakes.h"
#include "tessaly/web/webtest/webtest.h"

namespace tessaly::web {
namespace {

using engine::enginetest::Any;
using webtest::Bed;

// The layout of CUSTOMER.main: its fields, the city with its caption.
nlohmann::json CustomerLayout() {
  const layout::Form form{
      .format = layout::Format,
      .screens = {
          {.width = 400,
           .height = 120,
           .font_size = 10,
           .controls = {
               {.id = "no", .kind = "field", .bounds = {100, 0, 80, 18}, .field = "CUSTNO"},
               {.id = "name", .kind = "field", .bounds = {100, 20, 200, 18}, .field = "NAME"},
               {.id = "city_caption",
                .kind = "label",
                .bounds = {0, 40, 100, 18},
                .text = "City",
                .for_field = "CITY"},
               {.id = "city", .kind = "field", .bounds = {100, 40, 200, 18}, .field = "CITY"},
               {.id = "phone", .kind = "field", .bounds = {100, 60, 200, 18}, .field = "PHONE"},
               {.id = "status", .kind = "field", .bounds = {200, 0, 80, 18}, .field = "STATUS"},
               {.id = "credit", .kind = "field", .bounds = {100, 80, 80, 18}, .field = "CREDIT"},
           }}}};
  return layout::Map(form).value();
}

// Gives CUSTOMER.main its layout and every other form none.
class customerForms : public app::FormPresentation {
 public:
  Result<nlohmann::json> Layout(const Context&, const app::Session&, std::string_view entity,
                                std::string_view form) const override {
    if (entity == "CUSTOMER" && form == "main") return CustomerLayout();
    return nlohmann::json(nullptr);
  }
};

// The web dictionary with an untitled dialog and a picture on CUSTNO,
// which the customer number's search GET takes.
dict::Dictionary SchemaDictionary() {
  dict::Dictionary d = webtest::Dictionary();
  d.dialogs.push_back({.name = "confirm"});
  for (dict::Entity& e : d.entities) {
    for (dict::Field& f : e.fields) {
      if (e.name == "CUSTOMER" && f.name == "CUSTNO") f.picture = "@!";
    }
  }
  return d;
}

std::string Golden(const std::string& name) {
  std::ifstream in(std::string(TY_TESTDATA) + "/schema/" + name);
  std::stringstream text;
  text << in.rdbuf();
  return dict::testing::Compact(text.str());
}

class SchemaTest : public ::testing::Test {
 protected:
  void Serve(webtest::BedOptions options = {}) {
    bed_ = Bed::Build(std::move(options)).value();
    ASSERT_TRUE(bed_->Serve());
    client_ = std::make_unique<webtest::Client>(bed_->Connect().value());
  }
  // The answer of `user`, which must be 200.
  std::string schemaOf(std::string user) {
    client_->user = std::move(user);
    const auto answer = client_->Get("/api/schema");
    EXPECT_TRUE(answer && answer->status == 200) << webtest::Said(answer);
    return answer ? answer->body.substr(0, answer->body.find_last_not_of('\n') + 1) : "";
  }
  nlohmann::json treeOf(std::string user) { return nlohmann::json::parse(schemaOf(user)); }
  engine::enginetest::Authorizer& rights() { return *bed_->engine.authorizer; }

  webtest::CallLog log_;
  std::unique_ptr<Bed> bed_;
  std::unique_ptr<webtest::Client> client_;
};

// The entity of that name in a schema; null when it is not listed.
const nlohmann::json* Entity(const nlohmann::json& schema, std::string_view name) {
  for (const nlohmann::json& e : schema["entities"]) {
    if (e["name"] == name) return &e;
  }
  return nullptr;
}

TEST_F(SchemaTest, AnswersTheWholeApplicationCutToEachUser) {
  auto guide = std::make_shared<webtest::GuideFake>(log_);
  guide->metadata.Topics = {{.Entity = "ORDER", .Form = "main", .Topic = "orders.html"}};
  webtest::BedOptions options{.dictionary = SchemaDictionary()};
  options.options = {
      WithFunctionWindows({{.Entity = "ORDER",
                            .Key = "F9",
                            .Label = "Calendar",
                            .Shortcut = "calendar",
                            .Module = "export {};",
                            .Load = [](const Context&, const app::Session&, const record::Draft*,
                                       bool, std::string_view) { return Result<std::string>("0"); },
                            .Standalone = true}}),
      WithDataDriver("memory"), WithGuide(guide)};
  Serve(std::move(options));
  auto customer = std::make_shared<app::EntityOverrides>();
  customer->FormPresentation = std::make_shared<customerForms>();
  customer->Locator = std::make_shared<webtest::LocatorFake>(log_);
  bed_->SetBehavior("CUSTOMER", customer);
  // bob may not see an order's note, the item of a line (the path of the
  // orders' virtual key BYITEM), a note's writer or a customer's city, nor
  // add customers.
  rights().Deny("bob", "view", "ORDER", "NOTE");
  rights().Deny("bob", "view", "LINE", "ITEM");
  rights().Deny("bob", "view", "NOTE", "WRITER");
  rights().Deny("bob", "view", "CUSTOMER", "CITY");
  rights().Deny("bob", "add", "CUSTOMER", "");
  EXPECT_EQ(schemaOf("ann"), Golden("ann.json"));
  EXPECT_EQ(schemaOf("bob"), Golden("bob.json"));
}

TEST_F(SchemaTest, AnEntityHiddenOrWithheldIsLeftOutEverywhere) {
  Serve();
  rights().Deny("bob", "view", "NOTE", "");
  nlohmann::json bob = treeOf("bob");
  EXPECT_EQ(Entity(bob, "SECRET"), nullptr);
  EXPECT_EQ(Entity(bob, "NOTE"), nullptr);
  EXPECT_NE(Entity(bob, "ORDER"), nullptr);
  // The orders' notes live in NOTE: the file keeps no notes, and the
  // relation is not listed.
  EXPECT_EQ(bob["files"], nlohmann::json::parse(R"([{"notes_save":"order.notes.save",
      "entity":"ORDER","title":"Orders","icon":"cart"}])"));
  for (const nlohmann::json& rel : bob["relations"]) EXPECT_NE(rel["name"], "ORDER_NOTES");

  rights().Deny("cy", "view", "ORDER", "");
  const nlohmann::json cy = treeOf("cy");
  EXPECT_EQ(Entity(cy, "ORDER"), nullptr);
  EXPECT_TRUE(cy["files"].is_null());
  EXPECT_EQ(cy["relations"].dump(), "null");
}

TEST_F(SchemaTest, AUserWhoSeesNoFieldGetsNullFieldsAndAnEmptiedLayout) {
  Serve({.options = {WithFormPresentation(std::make_shared<customerForms>())}});
  const dict::Dictionary d = webtest::Dictionary();
  for (const dict::Entity& e : d.entities) {
    if (e.name != "CUSTOMER") continue;
    for (const dict::Field& f : e.fields) rights().Deny("bob", "view", "CUSTOMER", f.name);
  }
  const nlohmann::json bob = treeOf("bob");
  const nlohmann::json& customer = *Entity(bob, "CUSTOMER");
  EXPECT_TRUE(customer["fields"].is_null());
  // Every control shows a field the user cannot see, or its caption: the
  // screen keeps none.
  EXPECT_EQ(customer["layouts"]["main"]["screens"][0]["controls"].dump(), "null");
  // The order form shows the customer's name through its relation.
  for (const nlohmann::json& f : (*Entity(bob, "ORDER"))["fields"]) {
    EXPECT_NE(f["name"], "CUSTNAME");
  }
}

TEST_F(SchemaTest, ActionsFollowExposureRightsAndDeleteMode) {
  dict::Dictionary d = webtest::Dictionary();
  for (dict::Entity& e : d.entities) {
    if (e.name == "LINE") e.delete_mode = "none";
  }
  Serve({.dictionary = d});
  rights().Deny("bob", "edit", "ORDER", "");
  const nlohmann::json bob = treeOf("bob");
  const auto actions = [&bob](std::string_view name) {
    const nlohmann::json& e = *Entity(bob, name);
    std::string out;
    for (const char* flag : {"can_add", "can_edit", "can_delete", "can_restore"}) {
      out += e[flag].get<bool>() ? "1" : "0";
    }
    return out;
  };
  const struct {
    std::string entity, actions;
  } cases[] = {
      {"CUSTOMER", "1111"},  // crud, soft
      {"ORDER", "1011"},     // no right to edit
      {"LINE", "1100"},      // delete "none"
      {"NOTE", "1110"},      // delete "hard"
      {"RATE", "0000"},      // exposed "read"
  };
  for (const auto& c : cases) EXPECT_EQ(actions(c.entity), c.actions) << c.entity;
}

TEST_F(SchemaTest, FilesFallBackToTheEntitiesWithForms) {
  dict::Dictionary d = webtest::Dictionary();
  d.files.clear();
  Serve({.dictionary = d});
  rights().Deny("bob", "view", "CUSTOMER", "");
  EXPECT_EQ(treeOf("ann")["files"].dump(),
            R"([{"entity":"CUSTOMER","title":"Customer"},{"entity":"ORDER","title":"Order"}])");
  EXPECT_EQ(treeOf("bob")["files"].dump(), R"([{"entity":"ORDER","title":"Order"}])");
}

TEST_F(SchemaTest, AboutFallsBackToTheTitleAndNoHookGivesNoLayouts) {
  dict::Dictionary d = webtest::Dictionary();
  d.title.clear();
  Serve({.dictionary = d});
  const nlohmann::json ann = treeOf("ann");
  EXPECT_EQ(ann["about"].dump(), R"({"name":")" + d.app + R"("})");
  EXPECT_EQ(ann["title"], d.app);
  EXPECT_FALSE(ann.contains("guide"));
  for (const nlohmann::json& e : ann["entities"]) EXPECT_FALSE(e.contains("layouts")) << e["name"];
}

TEST_F(SchemaTest, AnyFailureFailsTheWholeSchema) {
  Serve();
  rights().Fail("bob", "view", "NOTE", "WRITER", Error::New("rights store down"));
  client_->user = "bob";
  const auto answer = client_->Get("/api/schema");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 500);
  EXPECT_TRUE(
      answer->body.starts_with(R"({"error":"The action could not be completed (reference )"))
      << answer->body;
}

}  // namespace
}  // namespace tessaly::web
