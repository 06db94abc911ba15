/*
 * Checks which service lines of a draft become buffers and which header values come from the
 * stored record. The drafts are built in memory and only the runtime schema catalog is loaded, so
 * no store is needed.
 */
#include "quillstone/tessalyqs/contracts/buffers.h"

#include <gtest/gtest.h>

#include "quillstone/store/errors.h"
#include "tessaly/value/value.h"

namespace quillstone::tessalyqs {
namespace {

namespace record = tessaly::record;
namespace value = tessaly::value;

// Loaded at the first call and shared by the tests afterwards; a failed load throws from value().
const schema::Catalog& catalog() {
  static const schema::Catalog loaded = schema::LoadRuntime().value();
  return loaded;
}

value::Value text(std::string_view t) { return value::NewText(t).value(); }

record::Line line(record::ValueMap values, bool stored = false, bool removed = false,
                  bool deleted = false) {
  record::Line out{.Values = std::move(values), .Remove = removed};
  if (stored) {
    // Base copies out.Values and not the parameter, which has been moved from by then. `deleted`
    // has an effect only together with `stored`.
    out.Base = record::Record{.Entity = "CO_LINES", .Version = 1, .Values = out.Values};
    if (deleted) out.Base->DeletedAt = tessaly::Instant{};
  }
  return out;
}

TEST(ContractBuffersTest, KeepsLiveFilledLines) {
  record::Draft draft;
  draft.Entity = "CONTRACT";
  draft.Values = record::ValueMap{{"L_NAME", text("Smith")}};
  // Blank means an empty name and a price of 0.00, so a zero amount must not make a line count as
  // filled.
  const record::ValueMap blank = {{"I_NAME", text("")}, {"PRICE", value::NewDecimal(0, 2).value()}};
  const record::ValueMap filled = {{"I_NAME", text("Clean")}, {"FREQUENCY", text("12")}};
  draft.Lines = record::LineMap{{"contract_services",
                                 std::vector{line(blank), line(filled), line(blank),
                                             line(filled, false, true)}}};
  const auto buffers = contractBuffers(catalog(), draft);
  ASSERT_TRUE(buffers) << buffers.error().message();
  // Of four new lines two are blank and one is marked for removal, which leaves one.
  ASSERT_EQ(buffers->Services.size(), 1U);
  EXPECT_EQ(buffers->Services[0].at("I_NAME"), "Clean");
  EXPECT_EQ(buffers->Header.at("ORDERLINES"), "1");
  EXPECT_EQ(buffers->Header.at("L_NAME"), "Smith");
  EXPECT_EQ(buffers->Header.at("POSTED"), "false");

  // A stored contract: a stored blank line stays, a deleted one goes, and
  // the managed fields and ORDER_DATE come from the stored record.
  draft.Base = record::Record{.Entity = "CONTRACT",
                              .Version = 2,
                              .Values = record::ValueMap{{"WORK_ORDER", text("00042")},
                                                         {"INVOICE_NO", text("00077")},
                                                         {"ORDER_DATE", value::NewDate(2024, 1, 2).value()}}};
  // These differ from the stored record on purpose: the header must show 00042 and 2024-01-02, not
  // the draft's 99999 and 2024-05-05.
  draft.Values->emplace("WORK_ORDER", text("99999"));
  draft.Values->emplace("ORDER_DATE", value::NewDate(2024, 5, 5).value());
  draft.Lines = record::LineMap{
      {"contract_services", std::vector{line(blank, true), line(filled, true, false, true)}}};
  const auto stored = contractBuffers(catalog(), draft);
  ASSERT_TRUE(stored) << stored.error().message();
  // The one buffer is the stored blank line; the filled line is gone because its row is deleted.
  EXPECT_EQ(stored->Services.size(), 1U);
  EXPECT_EQ(stored->Header.at("ORDERLINES"), "1");
  EXPECT_EQ(stored->Header.at("WORK_ORDER"), "00042");
  EXPECT_EQ(stored->Header.at("INVOICE_NO"), "00077");
  EXPECT_EQ(stored->Header.at("ORDER_DATE"), "2024-01-02");
}

TEST(ContractBuffersTest, OnlyForContracts) {
  record::Draft draft;
  draft.Entity = "ORDERS";
  // The entity is checked before anything else, so the draft needs neither values nor lines.
  const auto buffers = contractBuffers(catalog(), draft);
  ASSERT_FALSE(buffers);
  EXPECT_TRUE(buffers.error().Is(store::ErrInvalid));
}

}  // namespace
}  // namespace quillstone::tessalyqs
