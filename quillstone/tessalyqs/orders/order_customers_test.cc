// The customer reads of a stored job and the row reads beneath them, over
// a reader that answers each statement from the test's rows and counts the
// cursors it opens and closes.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "quillstone/tessalyqs/orders/customer_reads.h"
#include "quillstone/tessalyqs/orders/order_accounts.h"
#include "quillstone/tessalyqs/workspace/natives_test_util.h"

namespace quillstone::tessalyqs {
namespace {

using namespace testing;  // NOLINT(google-build-using-namespace)
namespace record = tessaly::record;
namespace value = tessaly::value;
using tessaly::Context;
// Rows of values, as the test gives a statement's answer.
using Answer = testing::Rows;

// A store reader scripted by statement name. Query ignores the parameters, notes the name and
// serves the rows set in `answers`, or no rows for a name that has none. Get serves `records`, so
// a test can set a customer's version and deletion apart from any statement's rows.
class ScriptedReader : public tessaly::store::Reader {
 public:
  class ScriptedRows : public tessaly::store::Rows {
   public:
    // Each cursor owns its copy of the rows, so a statement asked twice starts again from its
    // first row.
    ScriptedRows(ScriptedReader& owner, Answer rows, bool fails)
        : owner_(owner), rows_(std::move(rows)), fails_(fails) {}
    bool Next() override {
      // The index starts at the largest size_t, so the first increment wraps to 0. With two rows,
      // Next gives true at 0 and 1 and false at 2.
      if (++at_ < rows_.size()) return true;
      return false;
    }
    // Valid only after Next has returned true; before that, or past the end, the index lies
    // outside the rows.
    std::vector<value::Value> Values() const override { return rows_[at_]; }
    tessaly::Status Err() const override {
      // The failure shows once the rows have run out, as if the fetch had broken off. A read that
      // ends its loop without asking Err would take the rows so far as the full answer.
      if (fails_ && at_ >= rows_.size()) return std::unexpected(tessaly::Error::New("row failed"));
      return {};
    }
    tessaly::Status Close() override {
      // Counts calls, not cursors, so a second Close on the same cursor upsets the balance with
      // `opened` too.
      ++owner_.closed;
      return {};
    }

   private:
    ScriptedReader& owner_;
    Answer rows_;
    bool fails_;
    std::size_t at_ = static_cast<std::size_t>(-1);
  };

  tessaly::Result<record::Record> Get(const Context&, std::string_view entity,
                                      const record::ID& id) override {
    // Looks up by the first part of the ID, which must be an integer.
    const auto found = records.find({std::string(entity), *id.front().Integer()});
    if (found == records.end()) return std::unexpected(tessaly::Error(tessaly::store::ErrNotFound));
    return found->second;
  }
  tessaly::Result<std::unique_ptr<tessaly::store::Rows>> Query(
      const Context&, std::string_view name, const std::vector<value::Value>&) override {
    asked.emplace_back(name);
    ++opened;
    const auto found = answers.find(std::string(name));
    return std::make_unique<ScriptedRows>(*this, found == answers.end() ? Answer{} : found->second,
                                          failing == name);
  }
  // Always refuses, so a read that used Select in place of a named statement would fail its test.
  tessaly::Result<tessaly::store::Page> Select(const Context&,
                                               const tessaly::store::Select&) override {
    return std::unexpected(tessaly::Error(tessaly::store::ErrNotFound));
  }

  void customer(std::int64_t id, std::int64_t version, bool deleted = false) {
    record::Record r{.Entity = "CUSTOMER", .ID = record::ID{integer(id)}, .Version = version};
    // Only the presence of DeletedAt matters here; the time itself is a default one.
    if (deleted) r.DeletedAt = tessaly::Instant{};
    records[{"CUSTOMER", id}] = r;
  }

  std::map<std::string, Answer> answers;
  // The statement whose cursors report an error after their last row.
  std::string failing;
  std::map<std::pair<std::string, std::int64_t>, record::Record> records;
  // Statement names in the order they were asked, repeats included, so the tests can check which
  // reads were skipped.
  std::vector<std::string> asked;
  int opened = 0;
  int closed = 0;
};

record::Record job(std::string entity, std::map<std::string, std::string> texts) {
  record::Record out{.Entity = std::move(entity), .ID = record::ID{integer(7)}, .Version = 1};
  // Values is optional and starts out absent; it must exist before fields are assigned through it.
  out.Values.emplace();
  for (const auto& [name, t] : texts) (*out.Values)[name] = text(t);
  return out;
}

TEST(OrderCustomerBindingsTest, LinksMatchesAndUnboundBilling) {
  const std::map<std::string, std::string> keys = {
      {"PHONE", "(999)610-0001"}, {"COMPANY", "ACME"},        {"STREET", "1 OAK"},
      {"BILL_TO", "HEAD OFFICE"}, {"BILL_PHONE", "(999)610-0002"}, {"BILL_ST", "9 MAIN"}};
  std::map<std::string, std::string> own = keys;
  // The trailing blanks must not count, so this equals COMPANY "ACME". With the street equal as
  // well the job is its own billing party, even though BILL_PHONE still differs from PHONE.
  own["BILL_TO"] = "ACME  ";
  own["BILL_ST"] = "1 OAK";
  // `want` is compared only when the read succeeds; `asked` and the cursor balance are checked in
  // every case.
  struct Case {
    const char* name;
    record::Record stored;
    Rows links;
    Rows matches;  // of "qs.customer.save.exact"
    store::OrderCustomerBindings want;
    std::vector<std::string> asked;
    std::string error;
  };
  // The statements asked matter as much as the bindings. A link whose billing customer is deleted
  // must not fall back to the keys, so the exact match is never asked. A contract asks it twice,
  // once per side, even though link rows are on offer. Two matches for the site end the read
  // before the billing side is asked.
  const Case cases[] = {
      {"a linked job whose billing customer was deleted", job("ORDERS", keys),
       {{integer(3), integer(4)}}, {}, {.Site = {3, 2}, .Billing = {}},
       {"qs.order.customers.links"}, ""},
      {"an unbound billing side reads no billing customer", job("ORDERS", own), {}, ids({3}),
       {.BillingUnbound = true, .Site = {3, 2}},
       {"qs.order.customers.links", "qs.customer.save.exact"}, ""},
      {"a contract never reads the links", job("CONTRACT", keys), {{integer(3), integer(4)}}, {},
       {}, {"qs.customer.save.exact", "qs.customer.save.exact"}, ""},
      {"a link row of three values", job("ORDERS", keys), {{integer(3), integer(4), integer(5)}},
       {}, {}, {"qs.order.customers.links"}, "invalid record"},
      {"two link rows", job("ORDERS", keys), {{integer(3), integer(4)}, {integer(3), integer(4)}},
       {}, {}, {"qs.order.customers.links"}, "invalid record"},
      {"two customers for one phone and name", job("ORDERS", keys), {}, ids({3, 4}), {},
       {"qs.order.customers.links", "qs.customer.save.exact"},
       "invalid customer query identity shape"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedReader reader;
    // Customer 3 at version 2 is where the expected {3, 2} comes from; customer 4 is deleted and
    // must never appear in a binding.
    reader.customer(3, 2);
    reader.customer(4, 5, true);
    reader.answers["qs.order.customers.links"] = c.links;
    reader.answers["qs.customer.save.exact"] = c.matches;
    auto got = ReadOrderCustomerBindings(Context::Background(), reader, &c.stored);
    EXPECT_EQ(failure(got), c.error);
    if (got) {
      EXPECT_EQ(*got, c.want);
    }
    EXPECT_EQ(reader.asked, c.asked);
    // Holds for the refused cases too: an early return must still close the cursor it opened.
    EXPECT_EQ(reader.closed, reader.opened);
  }
}

// Puts three row reads through good, malformed and failing answers. Each must give its own message
// and still close its single cursor.
TEST(OrderCustomerBindingsTest, RowReadsCloseTheirCursorsOnEveryWayOut) {
  struct Case {
    const char* name;
    const char* statement;
    Rows rows;
    bool fails;
    std::string error;
  };
  // The identity read is called with a limit of 2, so two rows pass and a third is refused. A
  // balance needs exactly one row of three integers, none of them null; a billing match needs two
  // values.
  const Case cases[] = {
      {"identities", "ids", ids({1, 2}), false, ""},
      {"too many identities", "ids", ids({1, 2, 3}), false, "invalid customer query identity shape"},
      {"an identity of two values", "ids", {{integer(1), integer(2)}}, false,
       "invalid customer query identity shape"},
      {"an identity below 1", "ids", ids({0}), false, "invalid customer query identity"},
      {"a failing row", "ids", ids({1}), true, "row failed"},
      {"a balance", "qs.customer.balance", {{integer(500), integer(20), integer(100)}}, false, ""},
      {"no balance", "qs.customer.balance", {}, false, "customer balance result missing"},
      {"a null balance", "qs.customer.balance", {{nullInteger(), integer(0), integer(0)}}, false,
       "null customer balance aggregate"},
      {"two balances", "qs.customer.balance",
       {{integer(1), integer(0), integer(0)}, {integer(1), integer(0), integer(0)}}, false,
       "ambiguous customer balance result"},
      {"a balance of two values", "qs.customer.balance", {{integer(1), integer(0)}}, false,
       "invalid customer balance shape"},
      {"billing matches", "qs.contract.billingMatches", {{integer(3), integer(2)}}, false, ""},
      {"a billing match of one value", "qs.contract.billingMatches", ids({3}), false,
       "invalid record"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedReader reader;
    reader.answers[c.statement] = c.rows;
    if (c.fails) reader.failing = c.statement;
    std::string error;
    const std::string statement = c.statement;
    // The statement picks the function under test. The last branch takes whatever is left, so a
    // case for another statement needs a branch of its own.
    if (statement == "ids") {
      error = failure(customerReadIDs(Context::Background(), reader, "ids", 2, {}));
    } else if (statement == "qs.customer.balance") {
      error = failure(ReadCustomerBalance(Context::Background(), reader, "(999)610-0002",
                                          "HEAD OFFICE", date("2024-03-01")));
    } else {
      CanonicalOrderCustomerReader customers(reader);
      error = failure(customers.BillingMatches(Context::Background(), "(999)610-0002", "X"));
    }
    EXPECT_EQ(error, c.error);
    // Exact counts rather than equal ones, so a read that never opened a cursor, or closed it
    // twice, fails.
    EXPECT_EQ(reader.opened, 1);
    EXPECT_EQ(reader.closed, 1);
  }
}

}  // namespace
}  // namespace quillstone::tessalyqs
