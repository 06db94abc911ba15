/*
 * Checks the pieces behind the Help routes without going through HTTP: splitting a query, reading
 * it into an engine request, writing a page as JSON, and deciding whether a list can open its
 * records. The fixture builds a bed from a changed dictionary and keeps a copy, from which
 * `request` takes the field definition to pass to helpRequest. Requests it accepts can then be
 * handed to the engine, whose pages go through helpWire.
 */
#include "tessaly/web/help.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "tessaly/engine/engine.h"
#include "tessaly/web/webtest/webtest.h"

namespace tessaly::web {
namespace {

using nlohmann::json;

value::Value Text(std::string_view s) { return value::Parse(value::Text, s).value(); }

// The same field is both the column shown and the value returned, so `field` is copied twice while
// the other arguments are moved.
dict::Lookup ListOf(std::string entity, std::string field, std::string key) {
  return dict::Lookup{.entity = std::move(entity),
                      .columns = {{.field = field, .key = std::move(key)}},
                      .returns = field};
}

dict::Field& FieldOf(dict::Dictionary& d, std::string_view entity, std::string_view field) {
  for (dict::Entity& e : d.entities) {
    for (dict::Field& f : e.fields) {
      if (e.name == entity && f.name == field) return f;
    }
  }
  // An unknown name fails the test but still yields a usable reference, so the caller can run on
  // to its own checks.
  ADD_FAILURE() << entity << "." << field;
  static dict::Field none;
  return none;
}

class HelpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // RATE.CODE lists customers by a key of one cursor field, RATE.NAME
    // the hidden SECRET, LINE.ITEM the orders, which have a record order
    // and forms.
    webtest::BedOptions options;
    FieldOf(options.dictionary, "RATE", "CODE").lookup = ListOf("CUSTOMER", "CUSTNO", "BYNO");
    FieldOf(options.dictionary, "RATE", "NAME").lookup = ListOf("SECRET", "CODE", "BYCODE");
    FieldOf(options.dictionary, "LINE", "ITEM").lookup = ListOf("ORDER", "ORDNO", "BYNO");
    // Copied after the lookups are set and before the options are moved away, so that the
    // definitions used by the tests match those of the bed.
    dictionary_ = options.dictionary;
    Result<std::unique_ptr<webtest::Bed>> bed = webtest::Bed::Build(std::move(options));
    ASSERT_TRUE(bed) << bed.error().message();
    bed_ = *std::move(bed);
    // The three customers share one city, so the distinct CITY list has a single row, while the
    // list of active customers has three.
    for (const char* no : {"C1", "C2", "C3"}) {
      ASSERT_TRUE(bed_->engine.Insert("CUSTOMER", {{"CUSTNO", Text(no)},
                                                   {"NAME", Text(std::string("Name ") + no)},
                                                   {"CITY", Text("Oslo")},
                                                   {"STATUS", Text("A")}}));
    }
  }

  // The request the query gives for the field, or its refusal as
  // "status body".
  std::string request(std::string_view entity, std::string_view field, std::string_view query,
                      engine::HelpRequest* out = nullptr) {
    // Reads the query without running it: an "ok" means that the request is well formed, not that
    // the engine will serve it.
    const Result<engine::HelpRequest> got = bed_->peer().helpRequest(
        firstValues(query), entity, field, FieldOf(dictionary_, entity, field));
    if (!got) {
      // Joins status and body as the tables below spell them, for example 400 {"error":"bad Help
      // column"}.
      const failure f = classify(got.error());
      return std::to_string(f.status) + " " + f.JSON();
    }
    // Written on success alone; after a refusal `out` still holds the earlier request.
    if (out != nullptr) *out = *got;
    return "ok";
  }

  dict::Dictionary dictionary_;
  std::unique_ptr<webtest::Bed> bed_;
};

TEST_F(HelpTest, FirstValuesKeepTheFirstOfEachParameter) {
  // The second a is ignored, b without "=" is empty, and "x+y%21" decodes to "x y!". A broken
  // escape in a name drops the parameter, while one in a value leaves the value empty.
  const queryValues q = firstValues("a=1&b&a=2&c=x+y%21&%zz=1&d=%zz");
  EXPECT_EQ(q, (queryValues{{"a", "1"}, {"b", ""}, {"c", "x y!"}, {"d", ""}}));
}

TEST_F(HelpTest, TheQueryIsReadIntoTheEnginesRequest) {
  const std::string column = R"(400 {"error":"bad Help column"})";
  const std::string cursor = R"(400 {"error":"bad Help cursor"})";
  // CUSTNO's list has two columns and a cursor of two parts, so column 2 and a cursor of one part
  // are refused, as are numbers in place of text. RATE.CODE has a cursor of one part, which [null]
  // fills and [] does not. For RATE.NAME the hidden entity is reported before the cursor is looked
  // at.
  struct Case {
    std::string entity;
    std::string field;
    std::string query;
    std::string want;
  } cases[] = {
      {"ORDER", "CUSTNO", "column=auto&text=Name", "ok"},
      {"ORDER", "CUSTNO", "column=&from=", "ok"},
      {"ORDER", "CUSTNO", "column=-1", column},
      {"ORDER", "CUSTNO", "column=2", column},
      {"ORDER", "CUSTNO", "column=1x", column},
      {"ORDER", "CUSTNO", "from=first&at=%5B", "ok"},
      {"ORDER", "CUSTNO", "from=last&at=%5B&from=sideways", "ok"},
      {"ORDER", "CUSTNO", "column=auto&from=last", "ok"},
      {"ORDER", "CUSTNO", "from=sideways", R"(400 {"error":"bad Help position"})"},
      {"ORDER", "CUSTNO", "column=auto&from=after&at=%5B%5D",
       R"(400 {"error":"automatic Help column is initial only"})"},
      {"ORDER", "CUSTNO", "from=after", cursor},
      {"ORDER", "CUSTNO", "from=after&at=%5B%22A%22%5D", cursor},
      {"ORDER", "CUSTNO", "from=after&at=%5B1,2%5D", cursor},
      {"ORDER", "CUSTNO", "from=before&at=%5B%22A%22,%22C2%22%5D", "ok"},
      {"RATE", "CODE", "from=after&at=%5B%5D", cursor},
      {"RATE", "CODE", "from=after&at=%5Bnull%5D", "ok"},
      {"RATE", "NAME", "from=after&at=%5B%5D", R"(404 {"error":"unknown entity SECRET"})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(request(c.entity, c.field, c.query), c.want)
        << c.entity << "." << c.field << "?" << c.query;
  }

  engine::HelpRequest req;
  // The cursor decodes to ["A",null]: null is kept as a null value and not turned into empty text.
  ASSERT_EQ(request("ORDER", "CUSTNO", "column=0&text=Na&from=before&at=%5B%22A%22,null%5D", &req),
            "ok");
  EXPECT_EQ(req.Entity, "ORDER");
  EXPECT_EQ(req.Field, "CUSTNO");
  EXPECT_EQ(req.Column, 0);
  EXPECT_EQ(req.Text, "Na");
  EXPECT_EQ(req.From, store::Position::Before);
  EXPECT_EQ(req.Limit, helpPageSize);
  ASSERT_EQ(req.At.size(), 2u);
  EXPECT_EQ(req.At[0].String(), "A");
  EXPECT_TRUE(req.At[1].IsNull());
  ASSERT_EQ(request("ORDER", "CUSTNO", "column=auto&from=last&at=%5B%22A%22%5D", &req), "ok");
  EXPECT_EQ(req.Column, autoHelpColumn);
  EXPECT_EQ(req.From, store::Position::Last);
  // At is empty although the query carries a cursor and `req` held two parts before: `last` needs
  // no cursor, and the request is replaced as a whole.
  EXPECT_TRUE(req.At.empty());
}

TEST_F(HelpTest, APageIsWrittenWithItsColumnsAndRows) {
  const auth::Principal ann = webtest::Principal("ann");
  const Context ctx = Context::Background();
  engine::HelpRequest req;
  // The cursor is that of C1, so the page starts behind it and holds C2 and C3. That makes
  // `previous` true and `next` false.
  ASSERT_EQ(request("ORDER", "CUSTNO", "from=after&at=%5B%22A%22,%22C1%22%5D", &req), "ok");
  const Result<engine::HelpPage> page = bed_->engine.engine->Help(ctx, ann, req);
  ASSERT_TRUE(page) << page.error().message();
  const std::string text = helpWire(*page).JSON();
  // The order of members is checked on the text, because nlohmann::json sorts object keys when it
  // parses.
  EXPECT_TRUE(text.starts_with(R"({"title":"Active customers","column":0,"columns":[)")) << text;
  EXPECT_TRUE(text.ends_with(R"(,"previous":true,"next":false})")) << text;
  const json wire = json::parse(text);
  ASSERT_EQ(wire["columns"].size(), 2u);
  EXPECT_EQ(wire["columns"][0]["key"], "ACTIVENO");
  EXPECT_EQ(wire["columns"][0]["title"], "Number");
  EXPECT_EQ(wire["columns"][0]["type"], "text");
  EXPECT_EQ(wire["columns"][1]["picture"], "@!");
  EXPECT_EQ(wire["columns"][1]["width"], 30);
  ASSERT_EQ(wire["rows"].size(), 2u);
  // Identity and cursor differ: the identity is the record key, C2, while the cursor holds the
  // fields of the list's index, here status A followed by the number.
  EXPECT_EQ(wire["rows"][0]["id"], json::array({"C2"}));
  EXPECT_EQ(wire["rows"][0]["cursor"], json::array({"A", "C2"}));
  EXPECT_EQ(wire["rows"][0]["version"], 1);
  EXPECT_EQ(wire["previous"], true);
  EXPECT_EQ(wire["next"], false);

  ASSERT_EQ(request("CUSTOMER", "CITY", "", &req), "ok");
  const Result<engine::HelpPage> distinct = bed_->engine.engine->Help(ctx, ann, req);
  ASSERT_TRUE(distinct) << distinct.error().message();
  // Set takes JSON text, hence the inner quotes around Towns. Setting an existing name changes it
  // in place, so title stays first; a new name such as can_zoom is added at the end.
  jsonObject object = helpWire(*distinct);
  object.Set("title", R"("Towns")");
  object.Set("can_zoom", "false");
  const json cities = json::parse(object.JSON());
  EXPECT_EQ(cities["title"], "Towns");
  EXPECT_EQ(cities["distinct"], true);
  // The three customers collapse into the one city they share.
  ASSERT_EQ(cities["rows"].size(), 1u);
  EXPECT_EQ(cities["rows"][0]["id"], nullptr);
  EXPECT_TRUE(object.JSON().starts_with(R"({"title":"Towns",)"));
  EXPECT_TRUE(object.JSON().ends_with(R"(,"can_zoom":false})"));
}

TEST_F(HelpTest, OnlyARecordListOfAnExposedEntityWithFormsAndOrderZooms) {
  // One list that zooms and four that fail, each for the reason beside it. The field without a
  // list must give false too, as help zoom relies on this check before it reads the lookup.
  struct Case {
    std::string entity;
    std::string field;
    bool want;
  } cases[] = {
      {"LINE", "ITEM", true},       // orders
      {"ORDER", "CUSTNO", false},   // customers keep no record order
      {"CUSTOMER", "CITY", false},  // distinct
      {"RATE", "NAME", false},      // hidden
      {"ORDER", "NOTE", false},     // no Help list
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bed_->peer().helpCanZoom(FieldOf(dictionary_, c.entity, c.field)), c.want)
        << c.entity << "." << c.field;
  }
}

}  // namespace
}  // namespace tessaly::web
