/*
 * Pins the exact JSON text that wireDraft writes and the values that Server::parse reads from
 * text. The first test builds drafts by hand, without a server, and compares whole strings, so a
 * change in key order, in an omitted key or in how null is written fails it. The second needs a
 * built bed, because parse looks fields up in the server's dictionary; it folds each outcome into
 * one string to compare.
 */
#include <gtest/gtest.h>

#include <string>

#include "tessaly/base/json.h"
#include "tessaly/web/held.h"
#include "tessaly/web/internal.h"
#include "tessaly/web/webtest/webtest.h"

namespace tessaly::web {
namespace {

value::Value Text(std::string_view s) { return value::Parse(value::Text, s).value(); }
value::Value Int(std::int64_t n) { return value::NewInteger(n); }

Instant At(std::string_view text) { return ParseRFC3339(text).value(); }

// Sets the entity, id and values alone; a test that needs a version, an author or a deletion time
// sets it on the result.
record::Record Stored(std::string entity, record::ID id, record::ValueMap values) {
  record::Record r;
  r.Entity = std::move(entity);
  r.ID = std::move(id);
  r.Values = std::move(values);
  return r;
}

std::string Wire(const record::Draft& d, const virtualPointer* order = nullptr) {
  json::Writer out;
  wireDraft(out, "d1", d, order);
  return std::move(out).Take();
}

TEST(WireTest, WritesDraftsInTheirGoldenForm) {
  // Has no base, hence the null id and version 0. SEQ holds a typed null, which keeps its key in
  // the values, unlike a field that was never set.
  record::Draft fresh;
  fresh.Entity = "ORDER";
  fresh.Values = record::ValueMap{{"ORDNO", Text("A1")}, {"SEQ", value::Null(value::Integer)}};
  EXPECT_EQ(Wire(fresh),
            R"({"draft":"d1","entity":"ORDER","id":null,"version":0,"revision":0,"virtual":{},)"
            R"("values":{"ORDNO":"A1","SEQ":null},"lines":{}})");

  record::Draft order;
  order.Entity = "ORDER";
  order.Base = Stored("ORDER", {Text("A1")}, {{"ORDNO", Text("A1")}});
  order.Base->Version = 3;
  order.Base->UpdatedBy = "ann";
  // The quarter second must vanish from updated_at, which is expected as 12:00:07Z.
  order.Base->UpdatedAt = At("2024-03-05T12:00:07.250Z");
  order.Values = order.Base->Values;
  order.Virtual = record::ValueMap{{"CUSTNAME", Text("Acme")}};
  order.Revision = 2;
  record::Line stored;
  stored.Base = Stored("LINE", {Text("A1"), Int(1)}, {});
  stored.Values = record::ValueMap{{"LINENO", Int(1)}, {"ITEM", Text("BOLT")}};
  // One null entry is enough to make the map non-empty, so the line writes its virtual key with a
  // null inside.
  stored.Virtual = record::ValueMap{{"ITEMNAME", value::Null(value::Text)}};
  stored.Remove = true;
  record::Line added;
  added.Values = record::ValueMap{{"LINENO", Int(2)}};
  // The second relation has a list without lines and must still appear, as an empty array. The
  // values of a line come out ordered by name, ITEM before LINENO, whatever the order given here.
  order.Lines = record::LineMap{{"ORDER_LINES", std::vector{stored, added}},
                                {"ORDER_NOTES", std::vector<record::Line>{}}};
  EXPECT_EQ(Wire(order), R"({"draft":"d1","entity":"ORDER","id":["A1"],"version":3,"revision":2,)"
                         R"("virtual":{"CUSTNAME":"Acme"},"updated_by":"ann",)"
                         R"("updated_at":"2024-03-05T12:00:07Z","values":{"ORDNO":"A1"},)"
                         R"("lines":{"ORDER_LINES":[)"
                         R"({"virtual":{"ITEMNAME":null},"remove":true,"line":0,"id":["A1","1"],)"
                         R"("values":{"ITEM":"BOLT","LINENO":"1"}},)"
                         R"({"remove":false,"line":1,"id":null,"values":{"LINENO":"2"}}],)"
                         R"("ORDER_NOTES":[]}})");

  record::Draft deleted;
  deleted.Entity = "CUSTOMER";
  deleted.Base = Stored("CUSTOMER", {Text("C1")}, {});
  deleted.Base->Version = 1;
  // Checks the change to UTC together with the dropped fraction: 14:07:09.5 at +02:00 is
  // 12:07:09Z.
  deleted.Base->DeletedAt = At("2024-03-05T14:07:09.5+02:00");
  EXPECT_EQ(Wire(deleted),
            R"({"draft":"d1","entity":"CUSTOMER","id":["C1"],"version":1,"revision":0,)"
            R"("virtual":{},"deleted_at":"2024-03-05T12:07:09Z","values":{},"lines":{}})");

  // The deleted scope is part of the pointer but not of the JSON; the key, relation and source id
  // are written.
  const virtualPointer pointer{
      "BYITEM", "ORDER_LINES", store::DeletedScope::ActiveAndDeleted, {Text("A1"), Int(1)}};
  EXPECT_EQ(Wire(fresh, &pointer),
            R"({"order":{"key":"BYITEM","relation":"ORDER_LINES","source":["A1","1"]},)"
            R"("draft":"d1","entity":"ORDER","id":null,"version":0,"revision":0,"virtual":{},)"
            R"("values":{"ORDNO":"A1","SEQ":null},"lines":{}})");
}

TEST(WireTest, ParsesTextAsTheFieldsKind) {
  std::unique_ptr<webtest::Bed> bed = webtest::Bed::Build().value();
  const webtest::Peer peer = bed->peer();
  struct Case {
    std::string entity;
    std::string field;
    std::optional<std::string> text;
    std::string want;  // the value's text, "null", or the failure
  } cases[] = {
      {"CUSTOMER", "CREDIT", "12.5", "12.50"},
      {"CUSTOMER", "CREDIT", "12.505", "error"},
      {"CUSTOMER", "CREDIT", std::nullopt, "null"},
      {"ORDER", "SEQ", "+7", "7"},
      {"ORDER", "ORDDATE", "2024-02-30", "error"},
      {"ORDER", "NOSUCH", "1", R"(400{"error":"unknown field NOSUCH"})"},
      {"NOSUCH", "SEQ", "1", R"(400{"error":"unknown field SEQ"})"},
  };
  for (const Case& c : cases) {
    const Result<value::Value> got = peer.parse(c.entity, c.field, c.text);
    std::string text;
    if (!got) {
      // An unknown field fails with a failure that carries a status and a JSON body, which are
      // compared in full. A parser's own error is not one and counts as plain "error".
      const failure* f = got.error().As<failure>();
      text = f == nullptr ? "error" : std::to_string(f->status) + f->JSON();
    } else {
      text = got->IsNull() ? "null" : got->String();
    }
    EXPECT_EQ(text, c.want) << c.entity << "." << c.field;
  }
}

}  // namespace
}  // namespace tessaly::web
