#include "tessaly/engine/orders_testing.h"

#include <utility>

namespace tessaly::engine::enginetest {

void OrdersTest::Build(const std::function<void(Builder&)>& change) {
  Builder builder = HelpBuilder();
  builder.authorizer = rights_;
  if (change) change(builder);
  Result<HelpBed> bed = BuildHelp(builder);
  ASSERT_TRUE(bed) << bed.error().message();
  bed_ = *std::move(bed);
  auto insert = [&](std::string_view entity, const record::ValueMap& values, record::Record* out) {
    Result<record::Record> row = bed_.Insert(entity, values);
    ASSERT_TRUE(row) << row.error().message();
    if (out != nullptr) *out = *std::move(row);
  };
  insert("CUSTOMER", {{"CUSTNO", Text("C1")}, {"NAME", Text("Acme")}, {"STATUS", Text("A")}},
         nullptr);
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

record::Draft OrdersTest::Stored() {
  Result<record::Draft> loaded = engine().Load(ctx_, ann_.Principal, "ORDER", *order_.ID);
  EXPECT_TRUE(loaded) << loaded.error().message();
  return loaded ? *std::move(loaded) : record::Draft{};
}

record::Draft OrdersTest::Fresh() {
  Result<record::Draft> d = engine().NewDraftSession(ctx_, ann_, "ORDER");
  EXPECT_TRUE(d) << d.error().message();
  return d ? *std::move(d) : record::Draft{};
}

}  // namespace tessaly::engine::enginetest
