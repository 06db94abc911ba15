/*
 * Builds the test bed for order entry and hands out drafts from it. EntryTest::Build makes the bed
 * and stores the customer; OrdersTest::Build runs it first, then adds the order with its rows and
 * keeps the stored records for later loads and updates.
 */
#include "tessaly/engine/orders_testing.h"

#include <utility>

namespace tessaly::engine::enginetest {

void EntryTest::Build(const std::function<void(Builder&)>& change) {
  Builder builder = HelpBuilder();
  if (change) change(builder);
  // A fatal failure in a helper only returns from that helper, so it is passed on here before the
  // insert uses the bed.
  ASSERT_NO_FATAL_FAILURE(BuildBed(std::move(builder)));
  ASSERT_TRUE(bed_.Insert("CUSTOMER",
                          {{"CUSTNO", Text("C1")}, {"NAME", Text("Acme")}, {"STATUS", Text("A")}}));
}

// ASSERT macros need a void function, so a failed load is recorded with EXPECT and an empty draft
// is returned.
record::Draft EntryTest::Loaded(const record::ID& id) {
  Result<record::Draft> loaded = engine().Load(ctx_, ann_.Principal, "ORDER", id);
  EXPECT_TRUE(loaded) << loaded.error().message();
  return loaded ? *std::move(loaded) : record::Draft{};
}

record::Draft EntryTest::Fresh() {
  Result<record::Draft> d = engine().NewDraftSession(ctx_, ann_, "ORDER");
  EXPECT_TRUE(d) << d.error().message();
  return d ? *std::move(d) : record::Draft{};
}

void OrdersTest::Build(const std::function<void(Builder&)>& change) {
  ASSERT_NO_FATAL_FAILURE(EntryTest::Build(change));
  // Hands the record back through `out` because ASSERT_TRUE cannot be used in a lambda that
  // returns a value.
  auto insert = [&](std::string_view entity, const record::ValueMap& values, record::Record* out) {
    Result<record::Record> row = bed_.Insert(entity, values);
    ASSERT_TRUE(row) << row.error().message();
    *out = *std::move(row);
  };
  insert("ORDER", {{"ORDNO", Text("A1")}, {"CUSTNO", Text("C1")}}, &order_);
  insert("LINE",
         {{"ORDNO", Text("A1")},
          {"LINENO", Int(1)},
          {"ITEM", Text("W1")},
          {"QTY", Int(1)},
          {"PRICE", Dec(200, 2)}},
         &line1_);
  insert("LINE",
         {{"ORDNO", Text("A1")},
          {"LINENO", Int(2)},
          {"ITEM", Text("W2")},
          {"QTY", Int(2)},
          {"PRICE", Dec(300, 2)}},
         &line2_);
  insert("NOTE", {{"ORDNO", Text("A1")}, {"NOTENO", Int(1)}, {"TEXT", Text("first")}}, &note1_);
}

}  // namespace tessaly::engine::enginetest
