/*
 * Drives the counter, numbering mode and occupied-number statements through one table of cases.
 * Each case may first change the workspace, then runs a single statement and compares its rows or
 * its error, and a rollback ends it. Cases without a setup rely on the data the workspace opens
 * with, such as an active "ORDER NO" counter with id 3, work order 10001 and receipt 020001.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "quillstone/tessalyqs/workspace/natives_test_util.h"

namespace quillstone::tessalyqs {
namespace {

namespace value = tessaly::value;
using namespace testing;  // NOLINT(google-build-using-namespace)

class CountersTest : public NativesTest {
 public:
  void SetUp() override {
    // The type given is that of the returned column: the counter is looked up by a text name and
    // answered with an integer id, and the occupied questions return a count.
    std::vector<tessaly::store::Statement> statements = {
        reads("qs.counter.find", {value::Integer}),
        reads("qs.document.numbering_mode", {value::Text}),
        reads("qs.catalog.number_occupied", {value::Integer}),
        reads("qs.sources.number_occupied", {value::Integer}),
        reads("qs.document.occupied.ORDERS.WORK_ORDER", {value::Integer}),
        reads("qs.document.occupied.ORDERS.WORK_ORDER.company", {value::Integer}),
        reads("qs.document.occupied.REGISTER.RECEIPT_NO", {value::Integer}),
    };
    open(statements);
  }
  // A deleted counter is inserted active and then soft deleted, so the table holds a real deleted
  // record that the statements have to pass over.
  std::int64_t counter(std::string name, bool deleted = false) {
    const std::int64_t id = insert("COUNTERS", {{"NAME", text(name)}});
    if (deleted) softDelete("COUNTERS", id);
    return id;
  }
};

TEST_F(CountersTest, Statements) {
  // Arguments are matched as exact text. "order no" in lower case finds nothing although "ORDER
  // NO" exists, and the receipt number keeps its leading zero.
  struct Case {
    std::string name;
    // Receives the fixture as a parameter because the setup lambdas capture nothing. It is null
    // where the opening data is enough.
    std::function<void(CountersTest&)> setup;
    std::string statement;
    std::vector<value::Value> args;
    Rows rows;
    // Compared with the whole message, so the detail after the last colon counts too. Empty means
    // success.
    std::string error;
  } cases[] = {
      {"a name held only by a deleted row",
       [](CountersTest& t) { t.counter("GHOST NO", true); },
       "qs.counter.find",
       {text("GHOST NO")},
       {},
       ""},
      {"one active and one deleted row: the active one",
       nullptr,
       "qs.counter.find",
       {text("ORDER NO")},
       {{integer(3)}},
       ""},
      {"no such counter", nullptr, "qs.counter.find", {text("order no")}, {}, ""},
      {"two active rows",
       [](CountersTest& t) { t.counter("ITEM NO"); },
       "qs.counter.find",
       {text("ITEM NO")},
       {},
       "store: database schema version does not match this program: duplicate active QS counter"},
      {"no name",
       nullptr,
       "qs.counter.find",
       {},
       {},
       "store: unknown entity, field, statement or sequence"},
      {"plain counters", nullptr, "qs.document.numbering_mode", {}, {{text("shared")}}, ""},
      {"a company counter",
       [](CountersTest& t) { t.counter("ORDER NO07"); },
       "qs.document.numbering_mode",
       {},
       {{text("unconfirmed")}},
       ""},
      {"a deleted company counter",
       [](CountersTest& t) { t.counter("RECEIPT NO12", true); },
       "qs.document.numbering_mode",
       {},
       {{text("shared")}},
       ""},
      {"one digit",
       [](CountersTest& t) { t.counter("ORDER NO7"); },
       "qs.document.numbering_mode",
       {},
       {{text("shared")}},
       ""},
      {"three digits",
       [](CountersTest& t) { t.counter("ORDER NO007"); },
       "qs.document.numbering_mode",
       {},
       {{text("shared")}},
       ""},
      {"a stored mode wins",
       [](CountersTest& t) {
         // On its own this counter would make the mode "unconfirmed", so the expected
         // "per_company" can come only from the stored setting.
         t.counter("INVOICE NO01");
         t.annotate("settings", "numbering_mode", "per_company");
       },
       "qs.document.numbering_mode",
       {},
       {{text("per_company")}},
       ""},
      {"a blank stored mode does not",
       [](CountersTest& t) { t.annotate("settings", "numbering_mode", ""); },
       "qs.document.numbering_mode",
       {},
       {{text("shared")}},
       ""},
      {"a mode takes no argument",
       nullptr,
       "qs.document.numbering_mode",
       {text("x")},
       {},
       "store: unknown entity, field, statement or sequence"},
      {"an item held by an active and a deleted item",
       [](CountersTest& t) {
         t.insert("CATALOG", {{"ITEM_ID", text("QZ991")}});
         // The second record takes the same number and is then soft deleted. An answer of 2 shows
         // that both are counted; skipping deleted records would give 1.
         t.softDelete("CATALOG", t.insert("CATALOG", {{"ITEM_ID", text("QZ991")}}));
       },
       "qs.catalog.number_occupied",
       {text("QZ991")},
       {{integer(2)}},
       ""},
      {"a free source number",
       nullptr,
       "qs.sources.number_occupied",
       {text("999999")},
       {{integer(0)}},
       ""},
      {"a work order",
       nullptr,
       "qs.document.occupied.ORDERS.WORK_ORDER",
       {text("10001")},
       {{integer(1)}},
       ""},
      {"a receipt",
       nullptr,
       "qs.document.occupied.REGISTER.RECEIPT_NO",
       {text("020001")},
       {{integer(1)}},
       ""},
      {"a work order of a company",
       nullptr,
       "qs.document.occupied.ORDERS.WORK_ORDER.company",
       {text("10001"), text("99")},
       {{integer(0)}},
       ""},
      {"the company variant with one argument",
       nullptr,
       "qs.document.occupied.ORDERS.WORK_ORDER.company",
       {text("10001")},
       {},
       "store: unknown entity, field, statement or sequence"},
      {"the plain variant with two",
       nullptr,
       "qs.document.occupied.ORDERS.WORK_ORDER",
       {text("10001"), text("01")},
       {},
       "store: unknown entity, field, statement or sequence"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A std::function made from nullptr is empty, and calling it would throw.
    if (c.setup) c.setup(*this);
    auto rows = query(c.statement, c.args);
    // A successful query has an empty failure text, so this one comparison covers both an
    // unexpected error and an expected one that did not occur.
    EXPECT_EQ(failure(rows), c.error);
    // The rows exist only after a success, so a refused case is judged by its error alone.
    if (rows) {
      EXPECT_EQ(*rows, c.rows);
    }
    // Takes back what the setup added. A leftover "ORDER NO07" would turn the later cases that
    // expect "shared" into "unconfirmed", and a second "ITEM NO" would stay a duplicate.
    rollback();
  }
}

}  // namespace
}  // namespace quillstone::tessalyqs
