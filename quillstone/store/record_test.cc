/*
 * Checks the JSON form of Record and the Text lookup. The tests build a record or a JSON text,
 * convert it and compare whole values with the defaulted equality operators, so a member lost on
 * the way makes a comparison fail.
 */
#include "quillstone/store/record.h"

#include <gtest/gtest.h>

namespace quillstone::store {
namespace {

// Pins the exact text, including member order and which empty members are left out.
TEST(RecordTest, PlainRecordWritesOnlyItsCore) {
  const Record record{.ID = 7,
                      .Version = 3,
                      .Deleted = true,
                      .Values = {{"NAME", "Ann"}, {"DUE", std::nullopt}, {"NOTE", ""}}};
  const Result<std::string> text = record.ToJSON();
  ASSERT_TRUE(text);
  // NAME was given first, but the map sorts its keys, so DUE leads. DUE has no text and becomes
  // null, while NOTE stays an empty text.
  EXPECT_EQ(*text, R"({"id":7,"version":3,"deleted":true,"created_at":"","updated_at":"",)"
                   R"("values":{"DUE":null,"NAME":"Ann","NOTE":""}})");
  const Result<Record> back = Record::FromJSON(*text);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, record);
}

// Nearly all members get a value other than their default, because a member skipped by the writer
// or reader would otherwise still compare equal. Deleted keeps its default here; the test above
// sets it to true.
TEST(RecordTest, EveryMemberRoundTrips) {
  Record receipt{.ID = 40, .Version = 1, .Values = {{"RECEIPT_NO", "000012"}}};
  const Record record{
      .ID = 12,
      .Version = 5,
      .CreatedAt = "2025-03-07T10:00:00Z",
      .UpdatedAt = "2025-03-08T11:30:00Z",
      .LegacyState = "posted",
      .Values = {{"WORK_ORDER", "00042"}, {"WORK_DATE", std::nullopt}},
      .Parent = ParentRef{.Table = "ORDERS", .ID = 3, .Version = 2, .Relation = "order_services"},
      .Related = {{.Relation = "order_technicians",
                   .Table = "TE_LINES",
                   .Records = {{.ID = 9, .Values = {{"TECH", "BOB"}}}}}},
      .Receipt = receipt,
      .Booking = R"({"date":"2025-03-09","slot":2})",
      .Display = OrderDisplay{.ReadOnly = {{"BALANCE", "10.00"}},
                              .ReceiptEnteredDate = "2025-03-08",
                              .MaskCompensation = true,
                              .AddonSales = "1",
                              .CustomerNotes = "gate code",
                              .Status = "Open",
                              .StatusCode = "J",
                              .ServiceAddress = "1 Main St",
                              .ScreenTotal = "99.00",
                              .Commissionable = "80.00",
                              .ReceiptStatus = "partial",
                              .QuoteAdjusted = true,
                              .Warnings = {"late", "unpaid"}},
  };
  const Result<std::string> text = record.ToJSON();
  ASSERT_TRUE(text);
  const Result<Record> back = Record::FromJSON(*text);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, record);
  // Writing again must give the same text, which needs the booking above to be in compact form
  // already. A failed write yields an empty text and so fails the comparison.
  EXPECT_EQ(back->ToJSON().value_or(""), *text);

  // A copy owns its receipt.
  Record copy = record;
  // If copies shared the receipt, this change would show through in the source record.
  copy.Receipt->Values["RECEIPT_NO"] = "000013";
  EXPECT_EQ(record.Receipt->Values.at("RECEIPT_NO"), "000012");
}

TEST(RecordTest, ReadsMembersWithoutRegardToCase) {
  const Result<Record> record = Record::FromJSON(
      R"({"ID": 4, "Version": 2, "DELETED": false, "Values": {"A": "x"}, "other": 1,
          "Parent": {"TABLE": "ORDERS", "id": 1}, "receipt": null, "Booking": {"b": [1, 2]}})");
  ASSERT_TRUE(record) << record.error().message();
  EXPECT_EQ(record->ID, 4);
  EXPECT_EQ(record->Version, 2);
  EXPECT_EQ(record->Values, (Values{{"A", "x"}}));
  // Version and Relation are absent from the input, so they keep 0 and an empty text.
  EXPECT_EQ(record->Parent, (ParentRef{.Table = "ORDERS", .ID = 1}));
  EXPECT_FALSE(record->Receipt);
  EXPECT_EQ(record->Booking, R"({"b":[1,2]})");

  // A number in quotes is not converted for an integer member; the whole read fails.
  EXPECT_FALSE(Record::FromJSON(R"({"id": "4"})"));
}

TEST(RecordTest, TextOfValues) {
  const Values values = {{"A", "x"}, {"B", std::nullopt}, {"C", ""}};
  EXPECT_EQ(Text(values, "A"), "x");
  EXPECT_EQ(Text(values, "B"), "");
  EXPECT_EQ(Text(values, "C"), "");
  // D is not in the map at all, yet gives the same result as B and C.
  EXPECT_EQ(Text(values, "D"), "");
}

}  // namespace
}  // namespace quillstone::store
