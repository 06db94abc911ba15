/*
 * Tests list reports from declaration to JSON. The first test compares Validate's joined messages
 * with exact text, so their order matters too. ListRun then runs lists through an engine over four
 * stored customers and compares the JSON or the error message. The last test puts a database in
 * front of the real one that makes up customers page by page, which lets it reach the row limit
 * without storing that many.
 */
#include "tessaly/report/list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tessaly/engine/enginetest/enginetest.h"
#include "tessaly/engine/enginetest/forwarding_tx.h"

namespace tessaly::report {
namespace {

using engine::enginetest::Any;

// Ends each message with a newline, so a sound set of lists gives the empty string.
std::string joined(const std::vector<Error>& problems) {
  std::string out;
  for (const Error& problem : problems) out += problem.message() + "\n";
  return out;
}

// The base list for the tests, returned by value so that a test can edit its copy freely.
List customers() {
  return {.Name = "customers",
          .Title = "Customers",
          .Entity = "CUSTOMER",
          .Key = "BYNO",
          .Columns = {"CUSTNO", "NAME", "CITY", "CREDIT"},
          .Group = "CITY",
          .Params = {{.Name = "from", .Label = "From number", .Field = "CUSTNO", .Op = ">="},
                     {.Name = "credit", .Label = "Credit", .Field = "CREDIT", .Op = ">="}}};
}

TEST(ListReports, Validate) {
  List orders{.Name = "orders", .Entity = "ORDER", .Key = "BYNO", .Columns = {"ORDNO"}};
  // Takes the list by value and returns the edited copy, leaving the original as it was for the
  // next case.
  auto change = [](List list, auto edit) {
    edit(list);
    return list;
  };
  struct Case {
    std::string name;
    std::vector<List> lists;
    std::string problems;
  };
  std::vector<Case> cases = {
      {"sound", {customers(), orders}, ""},
      {"twice",
       {customers(), change(customers(), [](List& l) { l.Columns = {}; })},
       "report: name \"customers\" missing or declared twice\nreport: customers: no columns\n"
       "report: customers: group \"CITY\" is not one of its columns\n"},
      {"unknown entity",
       {{.Entity = "NOPE", .Key = "X", .Params = {{.Op = "~"}}}},
       "report: name \"\" missing or declared twice\nreport: : unknown entity \"NOPE\"\n"},
      {"columns, key and group",
       {change(orders,
               [](List& l) {
                 l.Key = "BYZIP";
                 // AGE is a calculated field and ZIP is no field at all, so they get different
                 // messages.
                 l.Columns = {"AGE", "ZIP"};
                 // NOTE is a real field of ORDER, but a group has to be among the list's own
                 // columns.
                 l.Group = "NOTE";
               })},
       "report: orders: unknown search key \"BYZIP\"\n"
       "report: orders: column \"AGE\" is calculated, not a stored list field\n"
       "report: orders: column \"ZIP\" is not a field of ORDER\n"
       "report: orders: group \"NOTE\" is not one of its columns\n"},
      {"parameters",
       {change(orders,
               [](List& l) {
                 // The second d has a valid field and operator, so just its name is reported. ZIP
                 // also asks for "prefix", but an unknown field is reported without judging the
                 // operator.
                 l.Params = {{.Name = "d", .Field = "ORDDATE", .Op = "prefix"},
                             {.Name = "d", .Field = "ORDDATE", .Op = ">="},
                             {.Name = "z", .Field = "ZIP", .Op = "prefix"},
                             {.Name = "a", .Field = "AGE", .Op = "="},
                             {.Name = "n", .Field = "NOTE", .Op = "contains"}};
               })},
       "report: orders: parameter d operator \"prefix\" (=, prefix on text, >=, <=)\n"
       "report: orders: parameter \"d\" missing or declared twice\n"
       "report: orders: parameter z field \"ZIP\" is not a field\n"
       "report: orders: parameter a needs a stored field\n"
       "report: orders: parameter n operator \"contains\" (=, prefix on text, >=, <=)\n"},
      {"fixed",
       {change(orders,
               [](List& l) {
                 l.Fixed = {{.Field = "ORDDATE", .Op = "prefix", .Value = "2024-01-01"},
                            {.Field = "ORDDATE", .Op = "=", .Value = "2024-13-01"},
                            {.Field = "AGE", .Op = "=", .Value = "1"},
                            {.Field = "ZIP", .Op = "=", .Value = "1"},
                            {.Field = "NOTE", .Op = "!=", .Value = "x"}};
               })},
       "report: orders: fixed ORDDATE value \"2024-13-01\" is not a valid date\n"
       "report: orders: fixed condition needs a stored field\n"
       "report: orders: fixed condition on \"ZIP\" with \"=\"\n"
       "report: orders: fixed condition on \"NOTE\" with \"!=\"\n"},
  };
  // One dictionary serves all cases, as Validate takes it by const reference.
  dict::Dictionary dictionary = engine::enginetest::Fixture();
  for (const Case& c : cases)
    EXPECT_EQ(joined(Validate(dictionary, c.lists)), c.problems) << c.name;
}

class ListRun : public engine::enginetest::EngineTest {
 protected:
  ListRun() { builder_.authorizer = engine::enginetest::AllowAll(); }

  void SetUp() override {
    EngineTest::SetUp();
    // Gives C0 to C3 with credits 0.00, 10.00, 20.00 and 30.00, in Oslo, Rome, Oslo and Rome.
    insert(4);
  }

  // Customers C0, C1 ... with credit 10 times their number, in one
  // transaction.
  void insert(int count) {
    // A failed ASSERT leaves only this helper, not the test that called it.
    auto tx = bed_.db->Begin(ctx_, store::TxMode::Write, {.Actor = "setup"});
    ASSERT_TRUE(tx);
    for (int i = 0; i < count; ++i) {
      // The counter has moved on by the time the credit is computed, hence the minus one below:
      // for C2 it is 3, and 1000 * 2 at scale 2 is 20.00.
      std::string no = "C" + std::to_string(inserted_++);
      ASSERT_TRUE(
          (*tx)->Insert(ctx_, "CUSTOMER",
                        {{"CUSTNO", value::NewText(no).value()},
                         {"NAME", value::NewText("N" + no).value()},
                         {"CITY", value::NewText(i % 2 == 0 ? "Oslo" : "Rome").value()},
                         {"CREDIT", value::NewDecimal(1000 * (inserted_ - 1), 2).value()}}));
    }
    ASSERT_TRUE((*tx)->Commit());
  }

  // Gives either the JSON or the error message, so a test can compare both outcomes as plain
  // strings.
  std::string run(const List& list, std::map<std::string, std::string> arguments = {}) {
    auto result = report::Run(ctx_, engine(), accountant_, list, arguments);
    if (!result) return result.error().message();
    json::Writer out;
    EXPECT_TRUE(result->WriteJSON(out));
    return out.text();
  }

  // Kept across calls of insert, so that a second call continues the numbers instead of repeating
  // them.
  int inserted_ = 0;
  // Credit limits are read by accounts only.
  const auth::Principal accountant_{.user_id = "ann", .roles = {"accounts"}};
};

TEST_F(ListRun, RowsOfTheViewableColumns) {
  // The head stops right after the rows key; each expectation adds the rows and the closing brace.
  const std::string head =
      R"({"title":"Customers","columns":[{"name":"CUSTNO","label":"Customer","type":"text"},)"
      R"({"name":"NAME","label":"Name","type":"text"},{"name":"CITY","label":"City","type":"text"},)"
      R"({"name":"CREDIT","label":"Credit limit","type":"decimal"}],"group":"CITY","rows":)";
  // The empty credit is skipped, so only the lower bound on the number applies.
  EXPECT_EQ(run(customers(), {{"from", "C2"}, {"credit", ""}}),
            head + R"([["C2","NC2","Oslo","20.00"],["C3","NC3","Rome","30.00"]]})");
  // The limit 15.00 drops C0 and C1, and "other" is ignored because no parameter has that name.
  EXPECT_EQ(run(customers(), {{"credit", "15"}, {"other", "x"}}),
            head + R"([["C2","NC2","Oslo","20.00"],["C3","NC3","Rome","30.00"]]})");
  // "D" sorts after all the customer numbers, and a list without rows still has its columns and
  // group.
  EXPECT_EQ(run(customers(), {{"from", "D"}}), head + "[]}");
  List fixed = customers();
  fixed.Fixed = {{.Field = "CITY", .Op = "=", .Value = "Rome"}};
  EXPECT_EQ(run(fixed), head + R"([["C1","NC1","Rome","10.00"],["C3","NC3","Rome","30.00"]]})");
  // Three decimals do not fit the field, and the message shows the parameter's label, not its
  // name.
  EXPECT_EQ(run(customers(), {{"credit", "1.234"}}),
            "engine: invalid input: Credit is not a valid decimal");

  // Without CITY the group disappears along with its column, and the remaining cells close up.
  rights().Deny("ann", "view", "CUSTOMER", "CITY");
  rights().Deny("ann", "view", "CUSTOMER", "CREDIT");
  EXPECT_EQ(run(customers(), {{"from", "C3"}}),
            R"({"title":"Customers","columns":[{"name":"CUSTNO","label":"Customer","type":"text"},)"
            R"({"name":"NAME","label":"Name","type":"text"}],"rows":[["C3","NC3"]]})");
  // The denials add up, so neither column of this list can be viewed: columns is null, yet the
  // four records still appear as empty rows.
  rights().Deny("ann", "view", "CUSTOMER", "NAME");
  List masked = customers();
  masked.Columns = {"NAME", "CITY"};
  EXPECT_EQ(run(masked), R"({"title":"Customers","columns":null,"rows":[[],[],[],[]]})");
  // This denies reporting on the entity itself, so an error comes back instead of a masked list.
  rights().Deny("ann", "report", "CUSTOMER", "");
  EXPECT_EQ(run(customers()), "engine: not allowed: report on CUSTOMER");
}

// A transaction whose selects of CUSTOMER give `count` generated customers
// in pages, so that a list can pass its cap without a store that large.
class GeneratedTx : public engine::enginetest::ForwardingTx {
 public:
  GeneratedTx(std::unique_ptr<store::Tx> inner, std::int64_t count)
      : ForwardingTx(std::move(inner)), count_(count) {}

  // Ignores filter and key and just counts. A select that continues after a position resumes at
  // next_, and one that does not starts again from zero, so one transaction can follow a single
  // customer scan at a time.
  tessaly::Result<store::Page> Select(const Context& ctx, const store::Select& select) override {
    if (select.Entity != "CUSTOMER") return ForwardingTx::Select(ctx, select);
    std::int64_t next = select.From == store::Position::After ? next_ : 0;
    store::Page page;
    for (; next < count_ && std::ssize(page.Rows) < select.Limit; ++next) {
      page.Rows.push_back({.Entity = "CUSTOMER",
                           .ID = record::ID{value::NewText("C").value()},
                           .Version = 1,
                           .Values = record::ValueMap{{"CUSTNO", value::NewText("C").value()}}});
      // One empty cursor per row keeps both vectors the same length; its content is not needed
      // because next_ holds the place.
      page.Cursors.push_back({});
    }
    next_ = next;
    // False on the page that reaches the count, which tells the reader to stop.
    page.HasNext = next < count_;
    return page;
  }

 private:
  std::int64_t count_;
  std::int64_t next_ = 0;
};

class GeneratedDB : public engine::enginetest::PlainDB {
 public:
  GeneratedDB(store::DB& inner, std::int64_t count) : PlainDB(inner), count_(count) {}

  tessaly::Result<std::unique_ptr<store::Tx>> Begin(const Context& ctx, store::TxMode mode,
                                                    const store::Stamp& stamp) override {
    // Opens a real transaction first and wraps it, so that selects of other entities still reach
    // the real store.
    TY_ASSIGN_OR_RETURN(std::unique_ptr<store::Tx> tx, PlainDB::Begin(ctx, mode, stamp));
    return std::make_unique<GeneratedTx>(std::move(tx), count_);
  }

 private:
  std::int64_t count_;
};

TEST_F(ListRun, AtMostMaxRows) {
  List list = customers();
  // The generated records hold a value for CUSTNO alone.
  list.Columns = {"CUSTNO"};
  // The two counts sit on either side of the limit: exactly 200000 rows succeed, and one more
  // fails.
  for (std::int64_t count : {MaxRows, MaxRows + 1}) {
    // Declared before the engine that points to it, so it is destroyed after that engine in each
    // round.
    GeneratedDB db(*bed_.db, count);
    auto generated =
        engine::New(&db, builder_.dictionary, builder_.authorizer, builder_.clock.get());
    ASSERT_TRUE(generated) << generated.error().message();
    auto rows = report::Run(ctx_, **generated, accountant_, list, {});
    if (count == MaxRows) {
      ASSERT_TRUE(rows) << rows.error().message();
      EXPECT_EQ(std::ssize(rows->Rows), MaxRows);
    } else {
      EXPECT_EQ(engine::enginetest::Failure(rows),
                "store: search too broad; narrow the filter: more than 200000 rows; narrow "
                "the report");
    }
  }
}

}  // namespace
}  // namespace tessaly::report
