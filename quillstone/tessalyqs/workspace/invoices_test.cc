/*
 * Runs the invoice statements against a test store and compares both what they return and the
 * exact text of the entries they leave in their buckets. The fixture opens the store with the
 * statements under test, inserts five orders and one receipt and commits them. Each test then
 * builds argument rows, calls a statement by name and reads the buckets back. A clock that moves
 * only when a test moves it, together with a running sequence number, makes the stored entries
 * predictable down to the character. State builds up within a test, so the order of its calls
 * matters.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "quillstone/tessalyqs/workspace/natives_test_util.h"

namespace quillstone::tessalyqs {
namespace {

namespace value = tessaly::value;
using namespace testing;  // NOLINT(google-build-using-namespace)
using namespace std::chrono_literals;

// One message covers several refusals: an order posted a second time, an operation key used again
// for a different order, and a duration copied onto an order that already holds another one.
constexpr std::string_view kReused = "store: operation identity reused with different request";
// The same text is expected whichever record is absent: the order, the receipt, the replacement or
// the target of a copy.
constexpr std::string_view kNotFound = "store: record not found";

class InvoicesTest : public NativesTest {
 public:
  void SetUp() override {
    // The kinds after a read's name describe the columns of its result, not its arguments. The
    // payments read takes four arguments but yields six columns, which match the six values in the
    // rows expected of it below.
    open(
        {
            reads("qs.invoice.services", {value::Integer}),
            reads("qs.invoice.technicians", {value::Integer}),
            reads("qs.invoice.previous", {value::Text, value::Text}),
            reads("qs.invoice.payments", {value::Integer, value::Integer, value::Text,
                                          value::Integer, value::Integer, value::Integer}),
            reads("qs_ty_orders.free", {}),
            reads("qs_ty_contract.free", {}),
            writes("qs.invoice.post"),
            writes("qs.payment.record"),
            writes("qs.invoice.event"),
            writes("qs.invoice.link"),
            writes("qs.invoice.duration"),
            writes("qs.register.allocate"),
        },
        [this](tessaly::store::zarerid::Statements& out) { zareridInvoices(out, clock_); });
    for (std::int64_t& order : orders_) {
      // The loop variable is a reference into the array, so subtracting the array's start gives
      // its index. The five orders get the numbers 77200 to 77204. Iterating by value would break
      // both this subtraction and the storing of the new id.
      order = insert("ORDERS", {{"WORK_ORDER", text(fmt::format("772{:02d}", &order - orders_))}});
    }
    receipt_ = insert("REGISTER", {{"RECEIPT_NO", text("772001")}});
    // Committing here keeps the fixture rows in place when a test later rolls back a refused
    // write.
    commit();
  }

  // The entry stored under `key` of `bucket`; empty without one.
  std::string entry(std::string_view bucket, std::string_view key) {
    // The parameter hides the inherited method of the same name, hence the explicit this.
    for (const auto& row : this->bucket(bucket)) {
      if (row[0].String() == key) return row[1].String();
    }
    return "";
  }
  std::vector<value::Value> post(std::int64_t order, std::string_view operation,
                                 std::string_view details = "{}") {
    // The order comes first here, while the event arguments start with the operation. Tests that
    // overwrite a single position rely on these layouts.
    return {integer(order), text(operation), text("hash"), text("mary"), text(details)};
  }
  std::vector<value::Value> event(std::string_view operation, std::int64_t order,
                                  std::string_view action, std::string_view details = "{}") {
    // The null at index 3 is the receipt, which an event may leave out. One refusal case puts an
    // unknown id there instead.
    return {text(operation), integer(order), text(action), nullInteger(),
            text("hash"),    text("mary"),   text(details)};
  }
  // The stored form of an entry that the test's clock wrote.
  std::string stored(std::int64_t sequence, std::int64_t order, std::int64_t receipt,
                     std::int64_t replacement, std::string_view action, std::string_view at,
                     std::string_view details = "{}") {
    // The doubled braces are literal braces to the formatter. Member order and spacing count
    // because the result is compared as plain text, and the details are inserted as they stand. An
    // absent receipt or replacement is stored as 0.
    return fmt::format(
        R"({{"Sequence":{},"Order":{},"Receipt":{},"Replacement":{},"Action":"{}","RequestHash":"hash","Actor":"mary","OccurredAt":"{}","Details":{}}})",
        sequence, order, receipt, replacement, action, at, details);
  }

  // The statements receive this clock in SetUp, and later changes to its time show up in the
  // entries they write. It must therefore live as long as they are in use, which being a fixture
  // member ensures.
  StillClock clock_{tessaly::Instant(std::chrono::sys_days{2026y / 12 / 28} + 11h)};
  std::int64_t orders_[5] = {};
  std::int64_t receipt_ = 0;
};

TEST_F(InvoicesTest, HistoryWrites) {
  const std::int64_t a = orders_[0], b = orders_[1];
  const std::string op = R"(["mary","post","7"])";
  // The space inside the array is deliberate input: the stored entry must hold these details
  // unchanged, not reformatted.
  const std::string details = R"({"Total":"12.50","Lines":[1, 2]})";
  EXPECT_EQ(exec("qs.invoice.post", post(a, op, details)), 1);
  // Separates the posting from the two writes that follow. They are stamped 11:00:00.02Z, while
  // the posting keeps 11:00:00Z: a fraction is written without trailing zeros and left out when it
  // is zero.
  clock_.at += 20ms;
  // The same identity in another bucket is another operation.
  EXPECT_EQ(exec("qs.payment.record",
                 {text(op), integer(a), integer(receipt_), text("hash"), text("mary"), text("{}")}),
            1);
  // The third use of the same key succeeds as well, since postings, payments and events each keep
  // their own bucket. The sequence is shared between them, so the three entries are numbered 1, 2
  // and 3.
  EXPECT_EQ(exec("qs.invoice.event", event(op, a, "void")), 1);
  commit();
  EXPECT_EQ(entry("invoice_postings", op),
            stored(1, a, 0, 0, "post", "2026-12-28T11:00:00Z", details));
  // Posting also leaves a mark from the order's id to the operation that posted it, apart from the
  // posting itself, which is keyed by operation.
  EXPECT_EQ(entry("posted_order", std::to_string(a)), op);
  EXPECT_EQ(entry("invoice_payments", op),
            stored(2, a, receipt_, 0, "payment", "2026-12-28T11:00:00.02Z"));
  EXPECT_EQ(entry("invoice_events", op), stored(3, a, 0, 0, "void", "2026-12-28T11:00:00.02Z"));

  std::vector<value::Value> textOrder = post(a, "op9");
  // The digits name an existing order, so only the kind of the value can cause the refusal.
  textOrder[0] = text(std::to_string(b));
  std::vector<value::Value> missingReceipt = event("op9", b, "void");
  // The order is valid, which leaves the unknown receipt as the one reason for this event to fail.
  missingReceipt[3] = integer(999999);
  struct refusal {
    std::string name, statement;
    std::vector<value::Value> args;
    std::string error;
  };
  const refusal cases[] = {
      {"an order posted twice", "qs.invoice.post", post(a, "op9"), std::string(kReused)},
      {"a posting's identity reused", "qs.invoice.post", post(b, op), std::string(kReused)},
      {"an event's identity reused", "qs.invoice.event", event(op, b, "delete"),
       std::string(kReused)},
      {"an empty identity", "qs.invoice.post", post(b, ""),
       std::string(kSchema) + ": invoice history wants an operation, action and JSON"},
      {"an empty action", "qs.invoice.event", event("op9", b, ""),
       std::string(kSchema) + ": invoice history wants an operation, action and JSON"},
      {"details that are no JSON", "qs.invoice.event", event("op9", b, "void", "{"),
       std::string(kSchema) + ": invoice history wants an operation, action and JSON"},
      {"empty details", "qs.invoice.post", post(b, "op9", ""),
       std::string(kSchema) + ": invoice history wants an operation, action and JSON"},
      {"a text order", "qs.invoice.post", textOrder,
       "value: wrong kind for operation: have text, want integer"},
      {"a missing order", "qs.invoice.post", post(999999, "op9"), std::string(kNotFound)},
      {"a missing receipt", "qs.invoice.event", missingReceipt, std::string(kNotFound)},
      {"a payment without a receipt",
       "qs.payment.record",
       {text("op9"), integer(b), nullInteger(), text("hash"), text("mary"), text("{}")},
       std::string(kUnknown)},
      {"a posting of four",
       "qs.invoice.post",
       {integer(b), text("op9"), text("hash"), text("mary")},
       std::string(kUnknown)},
  };
  for (const refusal& c : cases) {
    SCOPED_TRACE(c.name);
    // The whole message is compared, so a change of wording in a statement's error fails here even
    // if the refusal itself still works.
    EXPECT_EQ(refused(c.statement, c.args), c.error);
  }
  // Nothing refused took a number or left a mark.
  EXPECT_EQ(exec("qs.invoice.post", post(b, "op9")), 1);
  commit();
  // Sequence 4 follows directly on the 3 of the earlier event, although many refused calls came
  // between. The key op9 also appeared in several of those calls and is still free.
  EXPECT_EQ(entry("invoice_postings", "op9"),
            stored(4, b, 0, 0, "post", "2026-12-28T11:00:00.02Z"));
  // One mark for each of the two posted orders; the refused second posting of the first order
  // added none.
  EXPECT_EQ(bucket("posted_order").size(), 2u);
}

TEST_F(InvoicesTest, PreviousAndLink) {
  const std::int64_t a = orders_[0], b = orders_[1], c = orders_[2], d = orders_[3];
  // The events run in this order, so e1 to e7 take the sequence numbers 1 to 7. The entry of e6 is
  // later expected to carry 6.
  for (const auto& [op, order, action] :
       std::vector<std::tuple<std::string, std::int64_t, std::string>>{
           {"e1", a, "void"},
           {"e2", a, "reinstate"},
           {"e3", a, "void"},
           {"e4", a, "reinstate"},
           {"e5", b, "reinstate"},
           {"e6", c, "replace"},
           {"e7", c, "restore"},
       }) {
    // Each event carries its own key in its details, so a query result shows which event it came
    // from.
    ASSERT_EQ(exec("qs.invoice.event", event(op, order, action, R"({"Op":")" + op + R"("})")), 1);
  }
  commit();
  // A void or a replace counts as the previous event, while a reinstate or restore is passed over.
  // The first order has void, reinstate, void, reinstate and yields e3; the third has replace,
  // restore and yields e6.
  const QueryCase previous[] = {
      {"the last void after a reinstatement",
       "qs.invoice.previous",
       {integer(a)},
       {{text("e3"), text(R"({"Op":"e3"})")}},
       ""},
      {"only reinstatements", "qs.invoice.previous", {integer(b)}, {}, ""},
      {"a replacement",
       "qs.invoice.previous",
       {integer(c)},
       {{text("e6"), text(R"({"Op":"e6"})")}},
       ""},
      {"no events", "qs.invoice.previous", {integer(d)}, {}, ""},
      {"a text order",
       "qs.invoice.previous",
       {text("1")},
       {},
       "value: wrong kind for operation: have text, want integer"},
  };
  expectQueries(previous);

  // Time moves on before linking, so a link that stamped the entry anew would show up in the
  // comparison at the end.
  clock_.at += 1s;
  const std::string before = entry("invoice_events", "e6");
  struct linkCase {
    std::string name;
    std::vector<value::Value> args;
    std::int64_t linked;
    std::string error;
  };
  // The arguments are the replacement, the operation and the order replaced. A call that matches
  // no open replace event changes nothing and returns 0 without an error; even an order given as
  // text is a mismatch here, not a wrong kind. The last two cases depend on their order: once e6
  // is linked to one replacement, a second link finds nothing to change.
  const linkCase links[] = {
      {"an unknown operation", {integer(d), text("e0"), integer(c)}, 0, ""},
      {"an event of another order", {integer(d), text("e6"), integer(b)}, 0, ""},
      {"a text order", {integer(d), text("e6"), text(std::to_string(c))}, 0, ""},
      {"no replace event", {integer(d), text("e7"), integer(c)}, 0, ""},
      {"its own replacement",
       {integer(c), text("e6"), integer(c)},
       0,
       std::string(kSchema) + ": replacement of invoice e6"},
      {"a missing replacement",
       {integer(999999), text("e6"), integer(c)},
       0,
       std::string(kNotFound)},
      {"two arguments", {integer(d), text("e6")}, 0, std::string(kUnknown)},
      {"linked", {integer(d), text("e6"), integer(c)}, 1, ""},
      {"linked once", {integer(b), text("e6"), integer(c)}, 0, ""},
  };
  for (const linkCase& l : links) {
    SCOPED_TRACE(l.name);
    auto linked = exec("qs.invoice.link", l.args);
    EXPECT_EQ(failure(linked), l.error);
    // The count is compared only for calls that succeed; in the failing cases the 0 in the table
    // is a filler.
    if (linked) {
      EXPECT_EQ(*linked, l.linked);
      commit();
    } else {
      // A failed call is rolled back so that the next case starts from the last committed state.
      rollback();
    }
  }
  EXPECT_EQ(before, stored(6, c, 0, 0, "replace", "2026-12-28T11:00:00Z", R"({"Op":"e6"})"));
  // Compared with the text saved before the links, only Replacement differs, going from 0 to the
  // new order's id. Sequence, time and details stay as first written.
  EXPECT_EQ(entry("invoice_events", "e6"),
            stored(6, c, 0, d, "replace", "2026-12-28T11:00:00Z", R"({"Op":"e6"})"));

  annotate("invoice_events", "e8", R"({"Sequence":8,"Order":3,"Details":null})");
  EXPECT_EQ(query("qs.invoice.previous", {integer(d)}), Rows{});  // null details are details
  // Details may be null but must be present. An entry without the member fails the query and the
  // link alike, with an error that names the entry's key.
  annotate("invoice_events", "e9", R"({"Sequence":9,"Order":3})");
  EXPECT_EQ(failure(query("qs.invoice.previous", {integer(d)})),
            std::string(kSchema) + ": invoice entry e9");
  EXPECT_EQ(refused("qs.invoice.link", {integer(d), text("e9"), integer(3)}),
            std::string(kSchema) + ": invoice entry e9");
}

TEST_F(InvoicesTest, DurationCopies) {
  const std::int64_t source = orders_[0], target = orders_[1], booked = orders_[2];
  const std::string reservation = R"({"Minutes":90,"Estimate":75,"Basis":"1:15"})";
  annotate("reservations", std::to_string(source), reservation);
  annotate("reservations", std::to_string(booked), R"({"Minutes":30,"Estimate":0,"Basis":""})");
  commit();
  // The arguments are target, then source. This source has no reservation, so the call returns 0
  // and the bucket keeps its two entries, leaving the target free for the copy below.
  EXPECT_EQ(exec("qs.invoice.duration", {integer(target), integer(orders_[3])}), 0);
  EXPECT_EQ(bucket("reservations").size(), 2u);
  // The target already holds 30 minutes and the source 90, so the copy is refused instead of
  // overwriting the existing reservation.
  EXPECT_EQ(refused("qs.invoice.duration", {integer(booked), integer(source)}), kReused);
  EXPECT_EQ(refused("qs.invoice.duration", {integer(999999), integer(source)}), kNotFound);
  EXPECT_EQ(refused("qs.invoice.duration", {integer(target)}), kUnknown);
  EXPECT_EQ(exec("qs.invoice.duration", {integer(target), integer(source)}), 1);
  // The copy has the same text as the source, including the Estimate and Basis members.
  EXPECT_EQ(entry("reservations", std::to_string(target)), reservation);
}

TEST_F(InvoicesTest, LinesPaymentsAndFreedSlots) {
  const std::int64_t order = orders_[0], other = orders_[1];
  const value::Value workOrder = fieldOf(get("ORDERS", order), "WORK_ORDER");
  std::vector<std::int64_t> services, technicians;
  for (std::int64_t position = 0; position < 3; ++position) {
    services.push_back(insert("OR_LINES", {{"qs_order_id", integer(order)},
                                           {"qs_line_position", integer(position)},
                                           {"LINE_OF", workOrder}}));
  }
  for (std::int64_t position = 0; position < 2; ++position) {
    technicians.push_back(insert("TE_LINES", {{"qs_order_id", integer(order)},
                                              {"qs_tech_position", integer(position)},
                                              {"TECH_OF", workOrder}}));
  }
  // The last line is deleted on purpose: the services query is expected to return it along with
  // the live ones.
  softDelete("OR_LINES", services.back());

  const value::Value phone = text("(999)555-0177");
  auto receipt = [&](std::string_view number, const value::Value& customer) {
    return insert("REGISTER", {{"RECEIPT_NO", text(number)}, {"CUST_ID", customer}});
  };
  // The receipts below differ in how they relate to the order. This one matches by number and
  // phone together; the next shares only the number and must stay out of the result.
  const std::int64_t matched = receipt("772900", phone);
  receipt("772900", text("(999)555-0188"));  // another phone
  const std::int64_t allocated = receipt("772901", text("(999)555-0188"));
  // Neither its number nor its phone matches the query. It is found only because its id is passed
  // as the fourth argument.
  const std::int64_t named = receipt("772902", text("(999)555-0188"));
  receipt("", phone);  // no number matches nothing
  // The phone matches but the number does not, and its allocation belongs to the other order, so
  // it must not appear among this order's payments.
  const std::int64_t elsewhere = receipt("772903", phone);
  // The allocation alone ties this receipt to the order. The amounts 1250 and 75 return as the
  // last two columns, after a 1 that marks an allocated receipt; receipts without an allocation
  // show 0, 0, 0 there.
  ASSERT_EQ(exec("qs.register.allocate", {integer(allocated), integer(order), integer(1250),
                                          integer(75), integer(0), integer(0)}),
            1);
  ASSERT_EQ(exec("qs.register.allocate", {integer(elsewhere), integer(other), integer(100),
                                          integer(0), integer(0), integer(0)}),
            1);
  // Deleting comes after allocating, to show that an allocated receipt is still listed once
  // deleted, with its deletion time in the third column.
  softDelete("REGISTER", allocated);
  commit();
  // Read again after the deletion because the expected row needs the record's current version and
  // deletion time.
  const tessaly::record::Record gone = get("REGISTER", allocated);
  // Stops the test here if the time is absent, since the cases below dereference it.
  ASSERT_TRUE(gone.DeletedAt);

  const QueryCase cases[] = {
      {"services, the deleted one too",
       "qs.invoice.services",
       {integer(order)},
       ids({services[0], services[1], services[2]}),
       ""},
      {"technicians",
       "qs.invoice.technicians",
       {integer(order)},
       ids({technicians[0], technicians[1]}),
       ""},
      {"an order without lines", "qs.invoice.services", {integer(other)}, {}, ""},
      {"payments",
       "qs.invoice.payments",
       {integer(order), text("772900"), phone, integer(named)},
       {{integer(matched), integer(1), text(""), integer(0), integer(0), integer(0)},
        {integer(allocated), integer(gone.Version), text(tessaly::FormatRFC3339(*gone.DeletedAt)),
         integer(1), integer(1250), integer(75)},
        {integer(named), integer(1), text(""), integer(0), integer(0), integer(0)}},
       ""},
      {"a blank number matches no blank receipt",
       "qs.invoice.payments",
       {integer(order), text(""), phone, nullInteger()},
       {{integer(allocated), integer(gone.Version), text(tessaly::FormatRFC3339(*gone.DeletedAt)),
         integer(1), integer(1250), integer(75)}},
       ""},
      {"payments of three",
       "qs.invoice.payments",
       {integer(order), text(""), phone},
       {},
       std::string(kUnknown)},
      {"an order's slot is never freed", "qs_ty_orders.free", {integer(order)}, {}, ""},
      {"a contract's neither", "qs_ty_contract.free", {integer(1)}, {}, ""},
      {"a missing order", "qs_ty_orders.free", {integer(999999)}, {}, std::string(kNotFound)},
      {"free of none", "qs_ty_contract.free", {}, {}, std::string(kUnknown)},
  };
  expectQueries(cases);

  // The key joins receipt and order with a slash. An array in place of the object makes the whole
  // payments query fail, even though this call names no receipt by number or id.
  annotate("receipt_allocations", fmt::format("{}/{}", matched, order), "[]");
  EXPECT_EQ(failure(query("qs.invoice.payments", {integer(order), text(""), phone, nullInteger()})),
            std::string(kSchema) + ": json: allocation: want an object, have []");
}

}  // namespace
}  // namespace quillstone::tessalyqs
