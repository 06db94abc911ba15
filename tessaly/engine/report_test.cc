/*
 * Checks declared reports from their listing to their rows, and then the steps that turn rows into
 * a document and into stored JSON. The Reports fixture runs an engine over four customers, feeds
 * it definitions through reporting hooks and reaches its internal methods through Peer; the other
 * tests call free functions and need no engine. Many cases start from one customer report and
 * change a single thing, and compare one string that is either the outcome or the exact error
 * text, so rewording an error breaks them. Rights denied in a test stay denied until cleared, and
 * clearing also drops the general permission, which then has to be granted again.
 */
#include "tessaly/engine/report.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tessaly/app/report_json.h"
#include "tessaly/engine/enginetest/enginetest.h"
#include "tessaly/engine/enginetest/peer.h"
#include "tessaly/engine/report_internal.h"
#include "tessaly/expression/value.h"
#include "tessaly/report/definition/page.h"
#include "tessaly/store/tables.h"

namespace tessaly::engine {
namespace {

using enginetest::Any;
using enginetest::Failure;
using enginetest::Peer;

// Reporting hooks that declare the reports a test gives them.
class Declared : public app::Reporting {
 public:
  // Handed out afresh on each call of Definitions, so a test can replace the list without
  // rebuilding the engine.
  std::vector<app::ReportDefinition> reports;

  Result<std::vector<app::ReportDefinition>> Definitions(const Context&,
                                                         const app::Session&) const override {
    return reports;
  }
  Status Finished(const Context&, const app::Session&, work::Unit*, std::string_view,
                  const app::Run&, const app::Result&, const app::ReportOutcome&) const override {
    return {};
  }
  // Answers with app::UseDeclared as its error, so these hooks supply no rows themselves.
  Result<app::Result> Materialize(const Context&, const app::Session&, store::Reader&, work::Unit*,
                                  std::string_view, const app::Run&) const override {
    return std::unexpected(Error(app::UseDeclared));
  }
  Result<std::vector<work::Decision>> Prepare(const Context&, const app::Session&, store::Reader&,
                                              std::string_view, const app::Run&) const override {
    return std::vector<work::Decision>{};
  }
};

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

// A customer list of names and cities with an optional text parameter FROM.
constexpr std::string_view kCustomers =
    R"({"id":"CUST","table":"CUSTOMER","title":"Customers","columns":[)"
    R"({"id":"NAME","title":"Name","expression":"NAME"},{"id":"CITY","title":"City",)"
    R"("expression":"City"}],"order":[{"expression":"NAME","descending":true}],)"
    R"("layout":{"kind":"table","orientation":"portrait"},"parameters":[{"name":"FROM",)"
    R"("title":"From","kind":"text","allow_empty":true}]})";

// The source reads by the key BYNO while the body orders by NAME descending, so a test can tell
// the order of reading from the order of the page. FROM may be empty, which lets cases run without
// parameters. The column expression is spelt City although the field is CITY, which keeps the
// matching without case in use.
app::ReportDefinition customers() {
  return {.ID = "CUST",
          .Title = "Customers",
          .Entity = "CUSTOMER",
          .Body = bytes(kCustomers),
          .Source = app::ReportSource{.Entity = "CUSTOMER", .Key = "BYNO"}};
}

// Business date and actual date are the same day here.
ReportContext day() {
  return {.BusinessDate = value::NewDate(2024, 3, 5).value(),
          .ActualDate = value::NewDate(2024, 3, 5).value()};
}

// Takes the value straight out of the result, so a text that NewText refuses throws and fails the
// test.
value::Value text(std::string_view t) { return value::NewText(t).value(); }

// The hooks are shared with the engine, so a test changes the catalogue by assigning to
// hooks_->reports. Their default initialiser runs before the constructor's body, which is why they
// can be passed on there.
class Reports : public enginetest::EngineTest {
 protected:
  Reports() {
    builder_.authorizer = enginetest::AllowAll();
    builder_.options.push_back(WithReporting(hooks_));
  }

  // The numbers rise from A1 to D4 but the names do not, as Amy comes last. A prefix on NAME thus
  // picks rows that are not neighbours by number. CREDIT is left unset.
  void SetUp() override {
    EngineTest::SetUp();
    for (auto [no, name, city] :
         std::vector<std::tuple<std::string, std::string, std::string>>{{"A1", "Ann", "Oslo"},
                                                                        {"B2", "Bob", "Rome"},
                                                                        {"C3", "Cid", "Oslo"},
                                                                        {"D4", "Amy", "Pisa"}}) {
      ASSERT_TRUE(bed_.Insert("CUSTOMER", {{"CUSTNO", text(no)},
                                           {"NAME", text(name)},
                                           {"CITY", text(city)},
                                           {"STATUS", text("A")}}));
    }
    session_.Principal = ann_;
    session_.BusinessDate = value::NewDate(2024, 3, 5).value();
  }

  // Calls the internal method directly and so passes by the catalogue and its checks: a case can
  // hold a source that the listing would refuse. Each call reads through tables of its own.
  Result<app::Result> materialize(const app::ReportDefinition& definition,
                                  std::map<std::string, std::string> params = {}) {
    auto tables = store::NewTables(bed_.db.get(), [] { return store::Stamp{.Actor = "ann"}; });
    return Peer::materializeDeclaredReport(engine(), ctx_, session_, *tables, definition, params,
                                           day());
  }

  std::shared_ptr<Declared> hooks_ = std::make_shared<Declared>();
  app::Session session_;
};

// The rows' CUSTNO of a result whose columns hold it, or the error.
std::string numbers(const Result<app::Result>& result) {
  // Rows and errors come back as one kind of string, so a table of cases can hold either.
  if (!result) return result.error().message();
  std::string out;
  for (const app::ReportRecord& record : result->Records) {
    out += (out.empty() ? "" : " ") + record.ID[0].String();
  }
  return out;
}

// Shows what the listing refuses for everybody and what it refuses only for users who would see
// the report.
TEST_F(Reports, Catalogue) {
  auto named = [](std::string id, std::string entity = "CUSTOMER") {
    return app::ReportDefinition{.ID = std::move(id), .Title = "T", .Entity = std::move(entity)};
  };
  auto with_current = [&](std::string id, std::string field, std::string selection) {
    app::ReportDefinition d = named(std::move(id));
    d.Current = app::CurrentDocument{.Field = std::move(field), .Selection = std::move(selection)};
    return d;
  };
  app::ReportDefinition bad_source = named("bad", "ORDER");
  // Its entity is empty, which validateReportSource refuses. The report itself belongs to ORDER,
  // so a user without the right to report on ORDER never meets the error.
  bad_source.Source = app::ReportSource{};
  app::ReportDefinition empty_body = named("body");
  empty_body.Body = bytes("");
  const std::string invalid = "engine: invalid input: invalid or duplicate report declaration";
  struct Case {
    std::string name;
    std::vector<app::ReportDefinition> reports;
    std::string want;  // the listed IDs, or the error
  };
  // An ID may have 128 bytes but not 129. The one holding a NUL is built with its length, since a
  // plain literal would end at the NUL. Duplicate IDs are an error even when both reports are
  // hidden from the user, while a bad source on a hidden report is passed over and the rest is
  // listed. An empty body passes too, as the body is not read for the listing.
  std::vector<Case> cases = {
      {"128 bytes", {named(std::string(128, 'r'))}, std::string(128, 'r')},
      {"129 bytes", {named(std::string(129, 'r'))}, invalid},
      {"slash", {named("a/b")}, invalid},
      {"backslash", {named("a\\b")}, invalid},
      {"NUL", {named(std::string("a\0b", 3))}, invalid},
      {"no title", {{.ID = "x", .Entity = "CUSTOMER"}}, invalid},
      {"hidden duplicate", {named("x", "ORDER"), named("x", "ORDER")}, invalid},
      {"two current documents",
       {with_current("a", "F", ""), with_current("b", "G", "")},
       "engine: invalid input: invalid or duplicate current document for CUSTOMER"},
      {"selection without field",
       {with_current("a", "", "S")},
       "engine: invalid input: invalid or duplicate current document for CUSTOMER"},
      {"empty current document", {with_current("a", "", ""), named("b")}, "a b"},
      {"unknown entity",
       {named("a", "NOPE")},
       "store: unknown entity, field, statement or sequence: entity \"NOPE\""},
      {"hidden bad source", {bad_source, named("a")}, "a"},
      {"empty body", {empty_body}, "body"},
  };
  // Hides the reports on ORDER from ann, which the two cases named hidden depend on.
  rights().Deny("ann", "report", "ORDER", "");
  for (Case& c : cases) {
    hooks_->reports = c.reports;
    auto listed = engine().ReportDefinitions(ctx_, session_);
    std::string got;
    if (!listed) {
      got = listed.error().message();
    } else {
      for (const auto& d : *listed) got += (got.empty() ? "" : " ") + d.ID;
    }
    EXPECT_EQ(got, c.want) << c.name;
  }
  // Clearing drops the denial and the general permission together, so the latter is granted again.
  // With ORDER visible, the same bad source now fails the whole listing.
  rights().Clear();
  rights().Allow(Any, Any, Any, Any);
  hooks_->reports = {bad_source};
  EXPECT_EQ(Failure(engine().ReportDefinitions(ctx_, session_)),
            "engine: invalid input: invalid report source");

  // With the options emptied the rebuilt engine has no reporting hooks, and listing fails as a
  // state error, not as an empty catalogue.
  builder_.options.clear();
  Rebuild();
  EXPECT_FALSE(engine().ReportsBound());
  EXPECT_EQ(Failure(engine().ReportDefinitions(ctx_, session_)),
            "engine: the record is not in that state: Reporting is not bound");
}

// A report asked for alone is checked as the catalogue's entry is: none
// for an ID the catalogue lacks or for a user without the right to report
// on its entity, and the catalogue's refusal of a declaration it refuses.
TEST_F(Reports, OneReportAskedForAloneIsTheCataloguesEntry) {
  auto named = [](std::string id, std::string entity = "CUSTOMER") {
    return app::ReportDefinition{.ID = std::move(id), .Title = "T", .Entity = std::move(entity)};
  };
  // Declared on CUSTOMER, which ann may report on, so here the bad source does show.
  app::ReportDefinition bad_source = named("bad");
  bad_source.Source = app::ReportSource{};
  app::ReportDefinition untitled = named("untitled");
  untitled.Title.clear();
  // The faulty declarations stand together in one list, and asking for `a` still succeeds: a fault
  // in one entry does not spoil another, unlike in the listing.
  hooks_->reports = {named("a"), named("order", "ORDER"), bad_source, untitled,
                     named("nowhere", "NOPE")};
  // A report on ORDER then looks to ann as if it did not exist: she gets none, and no error that
  // would tell her of it.
  rights().Deny("ann", "report", "ORDER", "");
  const struct {
    std::string id, want;  // the ID found, "none", or the error
  } cases[] = {
      {"a", "a"},
      {"missing", "none"},
      {"order", "none"},
      {"bad", "engine: invalid input: invalid report source"},
      {"untitled", "engine: invalid input: invalid or duplicate report declaration"},
      {"nowhere", "store: unknown entity, field, statement or sequence: entity \"NOPE\""},
  };
  for (const auto& c : cases) {
    auto found = engine().ReportDefinition(ctx_, session_, c.id);
    // Three outcomes become one string: an error, no report, or the ID of the report found.
    EXPECT_EQ(!found ? found.error().message() : *found ? (*found)->ID : "none", c.want) << c.id;
  }
}

// A chain of single groups without conditions. nested(8) has its innermost filter at depth 8 and
// only nine nodes, so a refusal of nested(9) comes from the depth and not from the count.
store::Filter nested(int depth) {
  store::Filter filter{.All = true};
  if (depth > 0) filter.Groups.push_back(nested(depth - 1));
  return filter;
}

TEST(ReportSources, Validation) {
  auto source = [](auto change) {
    app::ReportSource s{.Entity = "CUSTOMER"};
    change(s);
    return std::optional<app::ReportSource>(s);
  };
  const std::string invalid = "engine: invalid input: invalid report source";
  const std::string complex = "engine: invalid input: report source filter too complex";
  // With the filter itself, its 99 conditions make exactly the 100 nodes allowed.
  store::Filter wide{.All = true};
  wide.Conditions.resize(99, {.Field = "NAME", .Op = "null"});
  struct Case {
    std::string name;
    std::optional<app::ReportSource> source;
    std::string want;
  };
  // The limits are tried in pairs, the last value that passes and the first that fails. Bindings
  // left blank and a WHILE made of x's pass as well, because only their number and length are
  // checked at this stage.
  std::vector<Case> cases = {
      {"absent", std::nullopt, ""},
      {"no entity", source([](auto& s) { s.Entity.clear(); }), invalid},
      {"100 bindings", source([](auto& s) { s.Bindings.resize(100); }), ""},
      {"101 bindings", source([](auto& s) { s.Bindings.resize(101); }), invalid},
      {"WHILE of 4096", source([](auto& s) { s.While.assign(4096, 'x'); }), ""},
      {"WHILE of 4097", source([](auto& s) { s.While.assign(4097, 'x'); }), invalid},
      {"deleted 3", source([](auto& s) { s.Deleted = store::DeletedScope{3}; }), invalid},
      {"depth 8", source([](auto& s) { s.Where = nested(8); }), ""},
      {"depth 9", source([](auto& s) { s.Where = nested(9); }), complex},
      {"99 conditions", source([&](auto& s) { s.Where = wide; }), ""},
      {"100 conditions", source([&](auto& s) {
         // The hundredth condition brings the count to 101.
         s.Where = wide;
         s.Where->Conditions.push_back({.Field = "NAME", .Op = "null"});
       }),
       complex},
  };
  // An empty text expects success.
  for (const Case& c : cases) enginetest::ExpectStatus(validateReportSource(c.source), c.want);
}

// A source number becomes the exact number its text denotes, in lowest
// terms, whatever its scale and sign.
TEST(ReportSources, NumbersKeepTheirExactValue) {
  struct Case {
    const char* name;
    Result<value::Value> cell;
    const char* want;  // the number's text as the expressions read it
  };
  // The cases cover zero, both signs, scales 0, 2 and 9, and an integer of nineteen digits, too
  // long for a double to hold each of its digits in general. 12.50 has to come out as 25/2 and
  // -0.05 as -1/20.
  const Case cases[] = {
      {"cents", value::ParseDecimal("12.50", 2), "12.5"},
      {"negative cents", value::ParseDecimal("-0.05", 2), "-0.05"},
      {"whole at scale 2", value::ParseDecimal("300.00", 2), "300"},
      {"zero", value::ParseDecimal("0.00", 2), "0"},
      {"scale 0", value::ParseDecimal("-17", 0), "-17"},
      {"scale 9", value::ParseDecimal("-1.000000001", 9), "-1.000000001"},
      {"integer", value::NewInteger(-9000000000000000000), "-9000000000000000000"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(c.cell) << c.name;
    auto got = reportExpressionValue(*c.cell);
    ASSERT_TRUE(got) << c.name << ": " << got.error().message();
    auto want = expression::Numeric(c.want);
    ASSERT_TRUE(want) << c.name;
    // Number gives null for a value that is not numeric, and it is followed by the next checks, so
    // the test has to stop here.
    ASSERT_NE(got->Number(), nullptr) << c.name;
    EXPECT_EQ(*got->Number(), *want->Number()) << c.name;
    // Equality of GMP fractions presumes lowest terms, so the denominators are compared on their
    // own: 1250/100 left unreduced would show up here.
    EXPECT_EQ(got->Number()->get_den(), want->Number()->get_den()) << c.name << ": lowest terms";
  }
}

TEST_F(Reports, Materialize) {
  // The edit gets the definition and its source, so a case can change either or remove the source
  // altogether.
  auto change = [](auto edit) {
    app::ReportDefinition d = customers();
    edit(d, *d.Source);
    return d;
  };
  // Each binding made here reads the parameter FROM, whose text is empty when a case gives no
  // parameters.
  auto bind = [](std::string field, std::string op, bool skip = false) {
    return app::ReportBinding{
        .Field = std::move(field), .Parameter = "FROM", .Op = std::move(op), .SkipEmpty = skip};
  };
  struct Case {
    std::string name;
    app::ReportDefinition definition;
    std::map<std::string, std::string> params;
    std::string want;
  };
  // The first cases trace which rows are chosen. FROM=B with CUSTNO >= leaves out A1 alone. The
  // WHILE ends at the first number not below its limit: at C3 for "C", at B2 when FROM is B. Among
  // the errors, the unknown field and the bad operator are given with skipping on and an empty
  // FROM, and still fail, whereas a prefix on the number CREDIT fails only when it is really
  // applied.
  std::vector<Case> cases = {
      {"all", customers(), {}, "A1 B2 C3 D4"},
      {"bound",
       change([&](auto&, auto& s) { s.Bindings = {bind("CUSTNO", ">=")}; }),
       {{"FROM", "B"}},
       "B2 C3 D4"},
      {"empty skipped",
       change([&](auto&, auto& s) { s.Bindings = {bind("CUSTNO", ">=", true)}; }),
       {},
       "A1 B2 C3 D4"},
      {"match any narrowed",
       change([&](auto&, auto& s) {
         // Oslo or Pisa gives A1, C3 and D4, and the prefix A then drops Cid. If the binding
         // joined the match-any list instead, C3 would stay in the result.
         s.Where =
             store::Filter{.All = false,
                           .Conditions = {{.Field = "CITY", .Op = "=", .Value = text("Oslo")},
                                          {.Field = "CITY", .Op = "=", .Value = text("Pisa")}}};
         s.Bindings = {bind("NAME", "prefix")};
       }),
       {{"FROM", "A"}},
       "A1 D4"},
      {"match any alone",
       change([&](auto&, auto& s) {
         // Without a binding the match-any filter is used as it stands: were both cities demanded
         // at once, no row would come back.
         s.Where =
             store::Filter{.All = false,
                           .Conditions = {{.Field = "CITY", .Op = "=", .Value = text("Rome")},
                                          {.Field = "CITY", .Op = "=", .Value = text("Pisa")}}};
       }),
       {},
       "B2 D4"},
      {"WHILE", change([](auto&, auto& s) { s.While = "CUSTNO < \"C\""; }), {}, "A1 B2"},
      {"WHILE reads the parameter",
       change([](auto&, auto& s) { s.While = "CUSTNO < P.FROM"; }),
       {{"FROM", "B"}},
       "A1"},
      {"unknown parameter",
       change(
           [&](auto&, auto& s) { s.Bindings = {{.Field = "NAME", .Parameter = "TO", .Op = "="}}; }),
       {},
       "engine: invalid input: unknown report bound parameter TO"},
      {"unknown field",
       change([&](auto&, auto& s) { s.Bindings = {bind("name", "=", true)}; }),
       {},
       "engine: invalid input: report bound field name"},
      {"bad operator",
       change([&](auto&, auto& s) { s.Bindings = {bind("NAME", "contains", true)}; }),
       {},
       "engine: invalid input: invalid report bound operator"},
      {"prefix on a number",
       change([&](auto&, auto& s) { s.Bindings = {bind("CREDIT", "prefix")}; }),
       {{"FROM", "1"}},
       "engine: invalid input: report prefix bound needs text"},
      {"prefix on a number skipped",
       change([&](auto&, auto& s) { s.Bindings = {bind("CREDIT", "prefix", true)}; }),
       {},
       "A1 B2 C3 D4"},
      {"unparsable",
       change([&](auto&, auto& s) { s.Bindings = {bind("CREDIT", ">=")}; }),
       {{"FROM", "x"}},
       "engine: invalid input: report bound FROM: is not a valid decimal"},
      {"no natural order",
       change([](auto&, auto& s) { s.Key.clear(); }),
       {},
       "engine: invalid input: report source has no natural record order"},
      {"unknown key",
       change([](auto&, auto& s) { s.Key = "BYZIP"; }),
       {},
       "engine: invalid input: unknown report source key BYZIP"},
      {"bad WHILE",
       change([](auto&, auto& s) { s.While = "("; }),
       {},
       "engine: invalid input: report WHILE: "},
      {"document",
       change([](auto& d, auto&) { d.Document = true; }),
       {},
       "engine: invalid input: application document needs its materializer/renderer"},
      {"other ID",
       change([](auto& d, auto&) { d.ID = "OTHER"; }),
       {},
       "engine: invalid input: report body ID differs from registration"},
      {"no source",
       change([](auto& d, auto&) { d.Source.reset(); }),
       {},
       "engine: invalid input: report has no declared source"},
      {"unknown source entity",
       change([](auto&, auto& s) { s.Entity = "NOPE"; }),
       {},
       "store: unknown entity, field, statement or sequence: report source NOPE"},
  };
  for (const Case& c : cases) {
    std::string got = numbers(materialize(c.definition, c.params));
    // An expected text that ends in a colon and a space is compared as a beginning only, since
    // what follows is the expression parser's own wording.
    if (c.want.ends_with(": ")) got = got.substr(0, c.want.size());
    EXPECT_EQ(got, c.want) << c.name;
  }
}

TEST_F(Reports, MaterializedColumnsAndRights) {
  app::ReportDefinition d = customers();
  // CITY is already a column of the report and STATUS is not, so the WHILE adds one column and not
  // two.
  d.Source->While = "STATUS == \"A\" && CITY != \"\"";
  auto result = materialize(d);
  ASSERT_TRUE(result) << result.error().message();
  // The report's fields in sorted order, then the WHILE's own; CITY once.
  EXPECT_EQ(result->Columns, (std::vector<std::string>{"CITY", "NAME", "STATUS"}));
  EXPECT_EQ(result->Types, (std::vector<value::Kind>{value::Text, value::Text, value::Text}));
  ASSERT_EQ(result->Rows.size(), 4u);
  // The first row is A1, as rows come in the source's order, and NAME is the second column.
  EXPECT_EQ(result->Rows[0][1].String(), "Ann");
  EXPECT_EQ(result->Records[0].Entity, "CUSTOMER");

  // Turns false at the first row. Columns and types are settled before any row is read, so an
  // empty result still has all three. CUSTNO appears as a column here only because the WHILE names
  // it.
  d.Source->While = "CUSTNO == \"none\"";
  result = materialize(d);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->Columns, (std::vector<std::string>{"CITY", "NAME", "CUSTNO"}));
  EXPECT_TRUE(result->Rows.empty());
  EXPECT_EQ(result->Types.size(), 3u);

  // The 19 characters replaced are the whole `"expression":"City"` member, and NOPE is a name
  // CUSTOMER does not have.
  app::ReportDefinition computed = customers();
  computed.Body = bytes(
      std::string(kCustomers)
          .replace(kCustomers.find("\"expression\":\"City\""), 19, "\"expression\":\"NOPE\""));
  EXPECT_EQ(numbers(materialize(computed)),
            "engine: invalid input: report source field NOPE needs a declared projection adapter");

  // No column shows CUSTNO, but it is the key that each record carries.
  rights().Deny("ann", "view", "CUSTOMER", "CUSTNO");
  EXPECT_EQ(numbers(materialize(customers())), "engine: not allowed: view CUSTOMER.CUSTNO");
  rights().Clear();
  rights().Allow(Any, Any, Any, Any);
  // STATUS is neither a column nor part of the key; comparing it in the filter is enough to need
  // the right.
  rights().Deny("ann", "view", "CUSTOMER", "STATUS");
  app::ReportDefinition compared = customers();
  compared.Source->Where = store::Filter{
      .All = true, .Conditions = {{.Field = "STATUS", .Op = "=", .Value = text("A")}}};
  EXPECT_EQ(numbers(materialize(compared)), "engine: not allowed: view CUSTOMER.STATUS");
}

// The source on ORDER names no key, so it is read in the entity's natural order, where the same
// source on CUSTOMER would be refused. AGE and ITEM1 end in the error that an unknown name gets,
// as neither is a stored field.
TEST_F(Reports, NaturalOrderAndCalculatedFields) {
  auto orders = [](std::string column) {
    std::string body = R"({"id":"ORD","table":"ORDER","title":"Orders","columns":[{"id":")" +
                       column + R"(","title":"T","expression":")" + column +
                       R"("}],"layout":{"kind":"table","orientation":"portrait"}})";
    return app::ReportDefinition{.ID = "ORD",
                                 .Title = "Orders",
                                 .Entity = "ORDER",
                                 .Body = bytes(body),
                                 .Source = app::ReportSource{.Entity = "ORDER"}};
  };
  auto listed = materialize(orders("ORDNO"));
  ASSERT_TRUE(listed) << listed.error().message();
  EXPECT_EQ(listed->Columns, std::vector<std::string>{"ORDNO"});
  EXPECT_EQ(numbers(materialize(orders("AGE"))),
            "engine: invalid input: report source field AGE needs a declared projection adapter");
  EXPECT_EQ(numbers(materialize(orders("ITEM1"))),
            "engine: invalid input: report source field ITEM1 needs a declared projection adapter");
}

// Pages of generated CUSTOMER rows, as many as asked for.
class GeneratedRows : public store::Reader {
 public:
  // Without cursors its pages still say that more rows follow, which is how the broken
  // continuation is staged.
  explicit GeneratedRows(std::int64_t count, bool cursors = true)
      : count_(count), cursors_(cursors) {}

  Result<record::Record> Get(const Context&, std::string_view, const record::ID&) override {
    return std::unexpected(Error(store::ErrNotFound));
  }
  Result<std::unique_ptr<store::Rows>> Query(const Context&, std::string_view,
                                             const std::vector<value::Value>&) override {
    return std::unexpected(Error(store::ErrUnknown));
  }
  Result<store::Page> Select(const Context&, const store::Select& select) override {
    store::Page page;
    for (std::int64_t i = 0; i < select.Limit && next_ < count_; ++i, ++next_) {
      std::string no = std::to_string(next_);
      // Holds the fields that the customer report selects and the key, no more; a condition on
      // another field would fail as omitted.
      page.Rows.push_back({.Entity = "CUSTOMER",
                           .ID = record::ID{text(no)},
                           .Version = 1,
                           .Values = record::ValueMap{
                               {"CUSTNO", text(no)}, {"NAME", text("n")}, {"CITY", text("c")}}});
      // The cursors are blank, since the reader goes on from its counter. The engine only needs
      // one to be there.
      if (cursors_) page.Cursors.push_back({});
    }
    // False as soon as the last row is handed out, so a count that fills its last page exactly
    // causes no further read.
    page.HasNext = next_ < count_;
    return page;
  }

 private:
  std::int64_t count_;
  bool cursors_;
  std::int64_t next_ = 0;
};

TEST_F(Reports, RowsExamined) {
  // Gives the number of rows kept or the error. Rows are numbered from 0, so the row numbered
  // 199999 is the 200,000th.
  auto run = [&](std::int64_t rows, std::string condition, bool cursors = true) {
    app::ReportDefinition d = customers();
    d.Source->While = std::move(condition);
    GeneratedRows reader(rows, cursors);
    auto result = Peer::materializeDeclaredReport(engine(), ctx_, session_, reader, d, {}, day());
    return result ? std::to_string(result->Rows.size()) : result.error().message();
  };
  EXPECT_EQ(run(MaxReportRows, ""), "200000");
  const std::string broad =
      "store: search too broad; narrow the filter: report source exceeds 200000 rows";
  EXPECT_EQ(run(MaxReportRows + 1, ""), broad);
  // The row past the cap fails although WHILE would have ended there.
  EXPECT_EQ(run(MaxReportRows + 1, "CUSTNO != \"200000\""), broad);
  // The last row allowed ends the WHILE and is itself left out, hence one row fewer than were
  // examined.
  EXPECT_EQ(run(MaxReportRows, "CUSTNO != \"199999\""), "199999");
  // One row more than a page of 500, so a second page is needed and the missing cursor is noticed.
  EXPECT_EQ(run(501, "", false),
            "engine: the record is not in that state: source page has no continuation");
}

TEST_F(Reports, ActualDay) {
  // Three in the morning UTC is 22:00 the evening before in New York and noon of the same day in
  // Tokyo, so a day taken without the zone would fail the New York case.
  bed_.clock->Set(std::chrono::sys_days(std::chrono::year(2024) / 3 / 5) + std::chrono::hours(3));
  struct Case {
    std::string zone;
    std::string want;
  };
  // A name written as a path is refused as an unknown zone is, and Local too. For these only the
  // beginning of the message is expected, as the remainder names the cause.
  for (const Case& c :
       std::vector<Case>{{"", "2024-03-05"},
                         {"America/New_York", "2024-03-04"},
                         {"Asia/Tokyo", "2024-03-05"},
                         {"Local", "engine: invalid input: report time zone: "},
                         {"Nowhere/City", "engine: invalid input: report time zone: "},
                         {"../zoneinfo/UTC", "engine: invalid input: report time zone: "}}) {
    session_.TimeZone = c.zone;
    auto got = Peer::reportActualDay(engine(), session_);
    // A day is compared whole, an error cut to the length of the expected text.
    std::string text = got ? got->String() : got.error().message().substr(0, c.want.size());
    EXPECT_EQ(text, c.want) << c.zone;
  }
}

TEST_F(Reports, RecoveredRights) {
  app::ReportDefinition d = customers();
  // CREDIT is neither a column nor in the key, so its right matters only when FROM has a text to
  // compare with.
  d.Source->Bindings = {{.Field = "CREDIT", .Parameter = "FROM", .Op = ">=", .SkipEmpty = true}};
  // The lower-case city shows that stored column names are matched without regard to case.
  app::Result result{.Columns = {"city", "NAME"}};
  auto check = [&](const app::ReportDefinition& definition, const app::Result& r,
                   std::map<std::string, std::string> params = {}) {
    Status status =
        Peer::recoveredReportSourceRights(engine(), ctx_, ann_, definition, r, params, day());
    return status ? std::string() : status.error().message();
  };
  rights().Deny("ann", "view", "CUSTOMER", "CREDIT");
  // With FROM empty the binding was skipped, and the denial of CREDIT does not count. The next
  // check gives FROM a text and is refused.
  EXPECT_EQ(check(d, result), "");
  EXPECT_EQ(check(d, result, {{"FROM", "1"}}), "engine: not allowed: view CUSTOMER.CREDIT");
  EXPECT_EQ(check(d, {.Columns = {"ZIP"}}),
            "engine: invalid input: recovered report has unknown source field ZIP");
  app::ReportDefinition undeclared = customers();
  undeclared.Source.reset();
  // Without a declared source there is nothing to ask again, so even an unknown column passes.
  EXPECT_EQ(check(undeclared, {.Columns = {"ZIP"}}), "");
}

// The body orders by name descending, so the page shows Cid, Bob, Ann. Source IDs are positions in
// the result counted from 1: Cid was the second row, Bob the third and Ann the first, which gives
// 2, 3, 1.
TEST(ReportDocuments, RowsBecomeRecords) {
  app::ReportDefinition d = customers();
  app::Result result{
      .Columns = {"Name", "city"},
      .Rows = {
          {text("Ann"), text("Oslo")}, {text("Cid"), text("Rome")}, {text("Bob"), text("Pisa")}}};
  auto document = ReportDocument(Context::Background(), d, result, {}, day());
  ASSERT_TRUE(document) << document.error().message();
  EXPECT_EQ(document->AsOf, "2024-03-05");
  EXPECT_EQ(document->SourceIDs, (std::vector<std::int64_t>{2, 3, 1}));
  ASSERT_EQ(document->Root.Records.size(), 3u);
  EXPECT_EQ(document->Root.Records[0].Cells[1].Text, "Rome");

  struct Case {
    std::string name;
    app::Result result;
    std::string want;
  };
  // With no rows the types have to be declared, as there are no cells to take them from. A column
  // clashes with a parameter under its full name P.FROM, in any case, so `p.from` is refused and a
  // column named only `from` is not; without rows even the clash passes. A float column is refused
  // by its declared type alone.
  std::vector<Case> cases = {
      {"typed, no rows", {.Columns = {"NAME", "CITY"}, .Types = {value::Text, value::Text}}, ""},
      {"untyped, no rows",
       {.Columns = {"NAME", "CITY"}},
       "engine: invalid input: empty report needs declared column types"},
      {"shadowing",
       {.Columns = {"NAME", "CITY", "p.from"}, .Rows = {{text("a"), text("b"), text("c")}}},
       "engine: invalid input: source shadows report parameter P.FROM"},
      {"a column named like a parameter",
       {.Columns = {"NAME", "CITY", "from"}, .Rows = {{text("a"), text("b"), text("c")}}},
       ""},
      {"shadowing, no rows",
       {.Columns = {"NAME", "CITY", "P.FROM"}, .Types = {value::Text, value::Text, value::Text}},
       ""},
      {"floats",
       {.Columns = {"NAME", "CITY"}, .Types = {value::Text, value::Float}},
       "engine: invalid input: unsupported report source type float"},
      {"mismatch",
       {.Columns = {"NAME", "CITY"},
        .Rows = {{text("a"), value::NewDate(2024, 1, 1).value()}},
        .Types = {value::Text, value::Text}},
       "engine: invalid input: report column type mismatch"},
      {"duplicate columns",
       {.Columns = {"NAME", "name"}},
       "engine: invalid input: invalid report columns"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Failure(ReportDocument(Context::Background(), d, c.result, {}, day())), c.want)
        << c.name;
  }
}

// The text parameter becomes a date that may be empty, and the second column shows it in place of
// the city. Left blank it has to reach the page as an empty cell and not as an error. The result
// needs only NAME, since P.FROM is a parameter and not a column.
TEST(ReportDocuments, NullParametersAreDates) {
  app::ReportDefinition d = customers();
  std::string body(kCustomers);
  // The 32 characters are the parameter's kind and allow_empty members together. Looking for both
  // avoids the layout's own kind, which stands earlier in the body.
  body.replace(body.find(R"("kind":"text","allow_empty":true)"), 32,
               R"("kind":"date","allow_empty":true)");
  body.replace(body.find(R"("expression":"City")"), 19, R"("expression":"P.FROM")");
  d.Body = bytes(body);
  auto document = ReportDocument(Context::Background(), d,
                                 {.Columns = {"NAME"}, .Rows = {{text("Ann")}}}, {}, day());
  ASSERT_TRUE(document) << document.error().message();
  EXPECT_EQ(document->Root.Records[0].Cells[1].Text, "");
}

TEST(ReportDocuments, ContextJSON) {
  ReportContext context = day();
  context.TimeZone = "America/New_York";
  context.Company = "A&B";
  json::Writer out;
  ASSERT_TRUE(context.WriteJSON(out));
  EXPECT_EQ(out.text(),
            R"({"BusinessDate":{"kind":"date","value":"2024-03-05"},"ActualDate":{"kind":"date",)"
            R"("value":"2024-03-05"},"TimeZone":"America/New_York","Company":"A\u0026B"})");
}

// A document made of the rows it reads on from alone is the document of
// every row: rows its condition refuses go, and so do those refused before
// de-duplication and every row of a key but its first in the report's
// order (by name, descending, Dan before Cid), while a first row refused after
// de-duplication stays, as it still stands for its key (Ann's Oslo keeps
// Abe off the page). What is kept of rows kept already and the rows that
// follow them is what is kept of all of them, so that rows may be let go
// a batch at a time as they are read. The rows a caller widens the kept
// ones to stay too.
TEST(ReportDocuments, TheRowsADocumentReadsOnFromMakeTheSameDocument) {
  const auto body = [](std::string_view members) {
    std::string text(kCustomers);
    // Puts the extra members before the body's closing brace, so each has to start with a comma.
    text.insert(text.size() - 1, members);
    return text;
  };
  // Kept rows are listed in the order they were read, not in the page's order. In the second case
  // Eve goes before de-duplication; of the rest by name descending, Dan stands for Rome, Bob for
  // Pisa and Ann for Oslo. In the third Bob's key is blank and he is dropped, while Eve now stands
  // for Oslo and Dan for Rome.
  const struct {
    std::string name, members, kept;
  } cases[] = {
      {"a condition", R"(,"condition":"City != \"Rome\"")", "AnnBobEveAbe"},
      {"de-duplication",
       R"(,"distinct_by":"City","before_distinct":"NAME != \"Eve\"",)"
       R"("condition":"NAME != \"Ann\"")",
       "AnnBobDan"},
      {"de-duplication of a blank key", R"x(,"distinct_by":"iif(NAME == \"Bob\",\"\",City)")x",
       "DanEve"},
      {"no condition", "", "AnnCidBobDanEveAbe"},
  };
  const std::vector<std::pair<std::string, std::string>> people = {
      {"Ann", "Oslo"}, {"Cid", "Rome"}, {"Bob", "Pisa"},
      {"Dan", "Rome"}, {"Eve", "Oslo"}, {"Abe", "Oslo"}};
  // The types are given so that a batch reduced to no rows would still make a valid result. Each
  // record's ID is the row's name, which lets the test see whether rows and records stay together.
  app::Result every{.Columns = {"Name", "city"}, .Types = {value::Text, value::Text}};
  for (const auto& [name, city] : people) {
    every.Rows.push_back({text(name), text(city)});
    every.Records.push_back({.Entity = "CUSTOMER", .ID = {text(name)}, .Version = 1});
  }
  const auto names = [](const app::Result& result) {
    std::string out;
    for (const auto& row : result.Rows) out += row[0].String();
    return out;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    app::ReportDefinition d = customers();
    d.Body = bytes(body(c.members));
    auto whole = ReportDocument(Context::Background(), d, every, {}, day());
    ASSERT_TRUE(whole) << whole.error().message();
    app::Result kept = every;
    // Reduces the result in place.
    ASSERT_TRUE(KeepReportRows(Context::Background(), d, kept, {}, day()));
    EXPECT_EQ(names(kept), c.kept);
    ASSERT_EQ(kept.Records.size(), kept.Rows.size());
    // Dropping a row without its record would make later selections resolve to the wrong customer.
    for (std::size_t i = 0; i < kept.Rows.size(); ++i) {
      EXPECT_EQ(kept.Records[i].ID[0], kept.Rows[i][0]);
    }
    // Tries each way to split the six rows into a first batch and a rest. With the first cut Ann
    // is alone, and the condition refuses her. Were she dropped then, Abe would become the first
    // of Oslo in the next round and appear on the page.
    for (std::size_t cut = 1; cut < every.Rows.size(); ++cut) {
      app::Result batched = every;
      batched.Rows.resize(cut);
      batched.Records.resize(cut);
      ASSERT_TRUE(KeepReportRows(Context::Background(), d, batched, {}, day()));
      for (std::size_t i = cut; i < every.Rows.size(); ++i) {
        batched.Rows.push_back(every.Rows[i]);
        batched.Records.push_back(every.Records[i]);
      }
      ASSERT_TRUE(KeepReportRows(Context::Background(), d, batched, {}, day()));
      EXPECT_EQ(names(batched), c.kept) << "kept after the first " << cut;
    }
    auto narrow = ReportDocument(Context::Background(), d, kept, {}, day());
    ASSERT_TRUE(narrow) << narrow.error().message();
    // The same page, but for the rows' positions, which its records carry
    // and which the records behind them resolve.
    const auto page = [](const report::definition::Document& document) {
      // Removes each data-record attribute with its value. The search for the closing quote starts
      // 13 characters on, the length of the attribute's name, equals sign and opening quote. After
      // erasing, the search goes on from the same place.
      std::string html = report::definition::HTML(document).value();
      for (std::size_t at = html.find("data-record=\""); at != std::string::npos;
           at = html.find("data-record=\"", at)) {
        html.erase(at, html.find('"', at + 13) + 1 - at);
      }
      return html;
    };
    EXPECT_EQ(page(*narrow), page(*whole));
    // Resolves each document against the result it was made from. In the condition case Abe is the
    // fourth row kept and the sixth of all, so the positions differ while the identities must
    // agree.
    const auto selected = [](const report::definition::Document& document,
                             const app::Result& result) {
      const Result<std::vector<app::ReportRecord>> records =
          ReportSelectedRecords(document, result);
      if (!records) return records.error().message();
      std::string out;
      for (const auto& record : *records) out += record.ID[0].String();
      return out;
    };
    EXPECT_EQ(selected(*narrow, kept), selected(*whole, every));
  }
  // Widened to every row of a city kept.
  app::ReportDefinition d = customers();
  // Bob of Pisa and Dan of Rome pass the condition; Cid is refused by it but shares Rome with Dan.
  d.Body = bytes(body(R"(,"condition":"NAME == \"Bob\" || NAME == \"Dan\"")"));
  app::Result widened = every;
  // The callback gets one flag for each row, in the result's order, and answers with the flags of
  // the rows to keep. A row that was shown matches its own city, so widening here never loses one.
  // The flags index `people` directly, which holds as `widened` starts with the same six rows in
  // the same order.
  ASSERT_TRUE(KeepReportRows(Context::Background(), d, widened, {}, day(),
                             [&](const std::vector<bool>& shown) {
                               std::vector<bool> out(shown.size());
                               for (std::size_t i = 0; i < shown.size(); ++i) {
                                 for (std::size_t j = 0; j < shown.size(); ++j) {
                                   if (shown[j] && people[j].second == people[i].second) {
                                     out[i] = true;
                                   }
                                 }
                               }
                               return out;
                             }));
  EXPECT_EQ(names(widened), "CidBobDan");
}

// Ordinals count from 1 and keep the order in which they are given, so 3, 1 yields the third
// record and then the first. Zero, a number past the end and a repeat are refused.
TEST(ReportDocuments, SelectedRecords) {
  app::Result result{.Columns = {"NAME"}, .Rows = {{text("a")}, {text("b")}, {text("c")}}};
  for (int i = 1; i <= 3; ++i) {
    result.Records.push_back({.Entity = "CUSTOMER", .ID = {text(std::to_string(i))}, .Version = i});
  }
  auto selected = [&](std::vector<std::int64_t> ordinals, const app::Result& r) {
    report::definition::Document document;
    document.SourceIDs = std::move(ordinals);
    auto records = ReportSelectedRecords(document, r);
    if (!records) return records.error().message();
    std::string out;
    for (const auto& record : *records) out += record.ID[0].String();
    return out;
  };
  const std::string invalid = "engine: invalid input: invalid selected report ordinal";
  EXPECT_EQ(selected({3, 1}, result), "31");
  EXPECT_EQ(selected({0}, result), invalid);
  EXPECT_EQ(selected({4}, result), invalid);
  EXPECT_EQ(selected({2, 2}, result), invalid);
  // Three rows with two records: a position can no longer be matched to its record, so even
  // ordinal 1, which has one, is refused.
  app::Result unaligned = result;
  unaligned.Records.pop_back();
  EXPECT_EQ(selected({1}, unaligned),
            "engine: invalid input: report has no aligned source identities");
  // With nothing selected no identity is needed, and the same misaligned result passes.
  EXPECT_EQ(selected({}, unaligned), "");
}

// A stored result holds each cell of its column's kind as its text alone;
// a result stored before, with every cell an object, reads the same, and
// so does a cell whose kind its column does not say.
TEST(ReportDocuments, StoredRowsReadInBothForms) {
  // The second row sets an empty text beside null cells, as the two have to stay apart when
  // stored. The quote in the first name needs escaping.
  const app::Result typed{
      .Columns = {"NAME", "TOTAL", "DUE"},
      .Rows = {{text("a\"b"), *value::ParseDecimal("12.50", 2), *value::ParseDate("2024-03-05")},
               {text(""), value::Null(value::Decimal), value::Null(value::Date)}},
      .Types = {value::Text, value::Decimal, value::Date},
      .Records = {{.Entity = "ORDERS", .ID = {value::NewInteger(1)}, .Version = 3},
                  {.Entity = "ORDERS", .ID = {value::NewInteger(2)}, .Version = 4}}};
  app::Result untyped = typed;
  untyped.Types.clear();
  // The cells are bare strings or null because Types names their kinds. The records' IDs have no
  // column to name theirs and keep the kind beside each value.
  const std::string compact =
      R"({"Columns":["NAME","TOTAL","DUE"],"Rows":[["a\"b","12.50","2024-03-05"],["",null,null]],)"
      R"("Types":["text","decimal","date"],"Records":[{"Entity":"ORDERS","ID":[{"kind":"integer",)"
      R"("value":"1"}],"Version":3},{"Entity":"ORDERS","ID":[{"kind":"integer","value":"2"}],)"
      R"("Version":4}]})";
  auto written = reportResultJSON(typed);
  ASSERT_TRUE(written) << written.error().message();
  EXPECT_EQ(*written, compact);
  // Four texts are read in all: the result with and without types, each in the present form and in
  // the one written by app::WriteJSON.
  for (const app::Result& result : {typed, untyped}) {
    json::Writer earlier;
    ASSERT_TRUE(app::WriteJSON(earlier, result));
    for (const std::string& text : {*reportResultJSON(result), earlier.text()}) {
      auto read = decodeReportResult(text);
      ASSERT_TRUE(read) << text << ": " << read.error().message();
      // Compared by writing both once more, so types, records and versions are covered along with
      // the cells.
      EXPECT_EQ(*reportResultJSON(*read), *reportResultJSON(result)) << text;
      ASSERT_EQ(read->Rows.size(), 2u);
      // Holds for the untyped result too, whose cells have to bring their kind with them.
      EXPECT_EQ(read->Rows[0][1].Kind(), value::Decimal) << text;
      EXPECT_EQ(read->Rows[0][1].String(), "12.50") << text;
      EXPECT_TRUE(read->Rows[1][2].IsNull()) << text;
    }
  }
  // A bare string without types leaves its kind unknown, and a bare number is no cell's text; both
  // are refused, not guessed at.
  EXPECT_FALSE(decodeReportResult(R"({"Columns":["NAME"],"Rows":[["a"]],"Types":null})"));
  EXPECT_FALSE(decodeReportResult(R"({"Columns":["NAME"],"Rows":[[1]],"Types":["text"]})"));
}

// The rows of a large result are written in parts on several threads: the
// text is the one a single writer gives, row for row and in order, and
// reads back to the same rows.
TEST(ReportDocuments, ManyStoredRowsWriteAsOneWriterWould) {
  // A neighbouring pair of sizes and a much larger one that is not a round number, so that the
  // rows do not divide evenly.
  for (const std::size_t count : {std::size_t{16383}, std::size_t{16384}, std::size_t{40001}}) {
    app::Result many{.Columns = {"NAME", "TOTAL"}, .Types = {value::Text, value::Decimal}};
    std::string rows;
    for (std::size_t i = 0; i < count; ++i) {
      // Escapes and nulls fall on every part, and on either side of a
      // part's end.
      const bool odd = i % 7 == 3;
      // Rows 3, 10, 17 and so on have a quote in the name and a null total, the others a plain
      // name and an amount such as 4.25.
      const std::string name = odd ? fmt::format("a\"{}", i) : fmt::format("r{}", i);
      many.Rows.push_back({text(name), odd ? value::Null(value::Decimal)
                                           : *value::ParseDecimal(fmt::format("{}.25", i), 2)});
      // The expected text is put together by hand along with the rows, so it does not depend on
      // the writer under test.
      rows += i == 0 ? "[" : ",";
      rows += odd ? fmt::format(R"(["a\"{}",null])", i) : fmt::format(R"(["r{}","{}.25"])", i, i);
    }
    rows += "]";
    json::Writer whole;
    ASSERT_TRUE(app::WriteStoredJSON(whole, many));
    // Compared inside EXPECT_TRUE, so a mismatch reports the number of rows and does not print two
    // very long texts.
    EXPECT_TRUE(whole.text() == R"({"Columns":["NAME","TOTAL"],"Rows":)" + rows +
                                    R"(,"Types":["text","decimal"],"Records":null})")
        << count;
    // Stored, packed a piece at a time once large, they read the same.
    auto written = reportResultJSON(many);
    ASSERT_TRUE(written) << written.error().message();
    auto read = decodeReportResult(*written);
    ASSERT_TRUE(read) << read.error().message();
    // The stored text itself is not compared for large results; what counts is that the rows read
    // back equal the ones written.
    EXPECT_EQ(read->Rows, many.Rows) << count;
  }
}

}  // namespace
}  // namespace tessaly::engine
