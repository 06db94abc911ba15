/*
 * Pins the exact JSON of the report records, what the declaration hash reacts to, and that packed
 * pieces add up to the stored text. Several tests start from everything() and render it through
 * text and hash, which take the value straight out of the result. The expected strings are spelled
 * out in full because member order, escapes and null forms all enter the hash: changing one gives
 * an unchanged declaration another hash. The last test uses lists large enough for the threaded
 * writer.
 */
#include "tessaly/app/report_json.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessaly::app {
namespace {

// A declaration with every member set.
ReportDefinition everything() {
  ReportDefinition d;
  d.Current = CurrentDocument{.Field = "ORDER", .Selection = "current"};
  d.Menu = {{.ID = "daily", .Title = "Daily", .Prompt = "Pick", .Default = "x"},
            {.ID = "other", .Title = "Other"}};
  d.ID = "orders";
  d.Title = "Orders <today>";
  d.Entity = "order";
  d.Writes = true;
  d.FinishWrites = true;
  d.Document = true;
  d.Body = {'{', '}'};
  store::Filter inner{
      .All = true,
      .Conditions = {{.Field = "STATUS", .Op = "=", .Value = value::NewText("A").value()}}};
  // The outer condition has no Value, which reaches the branch that writes null, and `inner` sits
  // in Groups so that the filter writer calls itself.
  d.Source = ReportSource{
      .Entity = "order",
      .Key = "by_date",
      .Where =
          store::Filter{
              .All = false, .Conditions = {{.Field = "NAME", .Op = "null"}}, .Groups = {inner}},
      .Bindings = {{.Field = "DATE", .Parameter = "FROM", .Op = ">=", .SkipEmpty = true}},
      .While = "DATE <= P.TO",
      .Deleted = store::DeletedScope::ActiveAndDeleted};
  // Goes in before "alpha", yet the expected text has "alpha" first: the map iterates by key, so
  // insertion order does not reach the hash.
  d.Help["zeta"] = dict::Lookup{.entity = "customer",
                                .columns = {{.field = "NAME"}},
                                .where = {{"ACTIVE", "true"}},
                                .returns = "NAME"};
  d.Help["alpha"] = dict::Lookup{.entity = "staff", .columns = {{.field = "ID"}}, .returns = "ID"};
  return d;
}

std::string text(const ReportDefinition& d) { return ReportDefinitionJSON(d).value(); }
std::string hash(const ReportDefinition& d) { return ReportDefinitionHash(d).value(); }

TEST(ReportJSON, DeclarationWithEveryMember) {
  // Deleted is written as its number, 2 for ActiveAndDeleted, so renumbering that enum would break
  // this text. Angle brackets come out escaped, in operators such as >= too.
  EXPECT_EQ(
      text(everything()),
      R"({"Current":{"report_field":"ORDER","report_selection":"current"},)"
      R"("Menu":[{"name":"daily","title":"Daily","prompt":"Pick","default":"x"},)"
      R"({"name":"other","title":"Other"}],"ID":"orders","Title":"Orders \u003ctoday\u003e",)"
      R"("Entity":"order","Writes":true,"FinishWrites":true,"Document":true,"Body":"e30=",)"
      R"("Source":{"Entity":"order","Key":"by_date","Where":{"All":false,"Conditions":)"
      R"([{"Field":"NAME","Op":"null","Value":null}],"Groups":[{"All":true,"Conditions":)"
      R"([{"Field":"STATUS","Op":"=","Value":{"kind":"text","value":"A"}}],"Groups":null}]},)"
      R"("Bindings":[{"Field":"DATE","Parameter":"FROM","Op":"\u003e=","SkipEmpty":true}],)"
      R"("While":"DATE \u003c= P.TO","Deleted":2},"Help":{"alpha":{"entity":"staff",)"
      R"("columns":[{"field":"ID","key":""}],"returns":"ID"},"zeta":{"entity":"customer",)"
      R"("columns":[{"field":"NAME","key":""}],"where":{"ACTIVE":"true"},"returns":"NAME"}}})");
  // Members left unset go two ways: Current, Menu and Help vanish with their keys, while Body and
  // Source stay as null.
  ReportDefinition bare{.ID = "r", .Title = "R", .Entity = "e"};
  EXPECT_EQ(text(bare), R"({"ID":"r","Title":"R","Entity":"e","Writes":false,"FinishWrites":false,)"
                        R"("Document":false,"Body":null,"Source":null})");
}

TEST(ReportJSON, HashFollowsEveryMember) {
  const std::string base = hash(everything());
  EXPECT_EQ(base.size(), 64u);
  EXPECT_EQ(hash(everything()), base);
  // The body change turns {} into {], which does not parse, so hashedBody hands the bytes back
  // untouched and they still count. The last change reaches a condition inside a nested group.
  std::vector<void (*)(ReportDefinition&)> changes = {
      [](ReportDefinition& d) { d.Title += "!"; },
      [](ReportDefinition& d) { d.Writes = false; },
      [](ReportDefinition& d) { d.Body[1] = ']'; },
      [](ReportDefinition& d) { d.Help["alpha"].returns = "NAME"; },
      [](ReportDefinition& d) { d.Source->Where->Groups[0].Conditions[0].Op = "!="; },
  };
  for (std::size_t i = 0; i < changes.size(); ++i) {
    ReportDefinition changed = everything();
    changes[i](changed);
    EXPECT_NE(hash(changed), base) << i;
  }
  ReportDefinition empty_body = everything();
  empty_body.Body = {};
  ReportDefinition no_body = everything();
  no_body.Body.clear();
  no_body.Body.shrink_to_fit();
  EXPECT_EQ(hash(empty_body), hash(no_body));
  EXPECT_NE(text(empty_body).find(R"("Body":null)"), std::string::npos);
}

TEST(ReportJSON, HashLeavesOutTheParametersDefaults) {
  // The body must read as a report definition. If it did not, hashedBody would leave it as it
  // stands, defaults included, and the equalities below would fail.
  auto declared = [](std::string parameter) {
    const std::string body =
        R"({"id":"R","table":"T","title":"R","columns":[{"id":"A","expression":"A"}],)"
        R"("parameters":[)" + parameter + "]}";
    return ReportDefinition{.ID = "R", .Title = "R", .Entity = "T",
                            .Body = std::vector<std::uint8_t>(body.begin(), body.end())};
  };
  const std::string base = hash(declared(R"({"name":"FROM","kind":"text","default":"A"})"));
  EXPECT_EQ(hash(declared(R"({"name":"FROM","kind":"text","default":"B"})")), base);
  EXPECT_EQ(hash(declared(R"({"name":"FROM","kind":"text",)"
                          R"("default_by":{"name":"SORT","values":{"4":"X"}}})")),
            base);
  // A parameter's title and name stay in the hashed body, so changing either gives another hash,
  // even with the same default.
  EXPECT_NE(hash(declared(R"({"name":"FROM","kind":"text","title":"From"})")), base);
  EXPECT_NE(hash(declared(R"({"name":"TO","kind":"text","default":"A"})")), base);
}

TEST(ReportJSON, CopySharesNothing) {
  const ReportDefinition original = everything();
  const std::string before = text(original);
  ReportDefinition copy = original;
  copy.Current->Field = "X";
  copy.Menu[0].Title = "X";
  copy.Body.push_back('x');
  copy.Source->Where->Groups[0].Conditions.push_back({.Field = "X", .Op = "null"});
  copy.Source->Bindings[0].Parameter = "X";
  copy.Help["zeta"].columns.push_back({.field = "X"});
  copy.Help["zeta"].where["X"] = "1";
  EXPECT_EQ(text(original), before);
  // Shows that the edits do reach the JSON; without this the equality above could hold for edits
  // the text never contains.
  EXPECT_NE(text(copy), before);
}

TEST(ReportJSON, ResultsAndRecords) {
  Result result{.Columns = {"NAME", "DATE"},
                .Rows = {{value::NewText("Ann").value(), value::Null(value::Date)}},
                .Types = {value::Text, value::Date},
                .Records = {{.Entity = "e", .ID = {value::NewText("1").value()}, .Version = 3}}};
  json::Writer out;
  ASSERT_TRUE(WriteJSON(out, result));
  EXPECT_EQ(out.text(),
            R"({"Columns":["NAME","DATE"],"Rows":[[{"kind":"text","value":"Ann"},)"
            R"({"kind":"date","value":null}]],"Types":["text","date"],)"
            R"("Records":[{"Entity":"e","ID":[{"kind":"text","value":"1"}],"Version":3}]})");
  json::Writer empty;
  ASSERT_TRUE(WriteJSON(empty, Result{}));
  EXPECT_EQ(empty.text(), R"({"Columns":null,"Rows":null,"Types":null,"Records":null})");
}

// The pieces a result is packed in join to its stored text, whatever holds
// rows or records: the rows and the records of a large result each come
// in several pieces from each of the threads that write them.
TEST(ReportJSON, PackedPiecesJoinToTheStoredText) {
  const auto result = [](int rows, bool records) {
    Result out{.Columns = {"NAME"}, .Types = {value::Text}};
    for (int i = 0; i < rows; ++i) {
      // A stored row takes about 510 bytes. With four writers, 40,000 rows make parts of 10,000
      // rows or some 5.1 million bytes, more than kPieceBytes (4,194,304), so each part yields two
      // pieces. The leading number makes rows differ, so pieces joined in the wrong order would
      // show.
      const std::string text = std::to_string(i) + std::string(500, 'x');
      out.Rows.push_back({value::NewText(text).value()});
      if (records) {
        out.Records.push_back({.Entity = "e", .ID = {value::NewText(text).value()}, .Version = i});
      }
    }
    return out;
  };
  const auto same = [](std::string_view text) -> tessaly::Result<std::string> {
    return std::string(text);
  };
  const struct {
    Result result;
    // A lower bound, since the number of parts depends on the machine's threads. Three rows give 3
    // pieces: the text before them, the rows, and the text after. Records add their own piece and
    // the text between the two lists, hence 5. An empty result is packed in one call.
    std::size_t least_pieces;
  } cases[] = {
      {Result{}, 1},
      {result(3, false), 3},
      {result(3, true), 5},
      {result(40000, false), 4},
      {result(40000, true), 12},
  };
  for (const auto& c : cases) {
    json::Writer whole;
    ASSERT_TRUE(WriteStoredJSON(whole, c.result));
    const tessaly::Result<std::vector<std::string>> pieces = PackStoredJSON(c.result, same);
    ASSERT_TRUE(pieces) << pieces.error().message();
    std::string joined;
    for (const std::string& piece : *pieces) joined += piece;
    EXPECT_EQ(joined, whole.text()) << c.result.Rows.size() << " rows";
    EXPECT_GE(pieces->size(), c.least_pieces) << c.result.Rows.size() << " rows";
  }
}

}  // namespace
}  // namespace tessaly::app
