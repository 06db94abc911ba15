/*
 * Checks which source each header field comes from, for stored and for new contracts, and which
 * service lines get a buffer. The header tests run on the runtime catalog, so they depend on its
 * CONTRACT table.
 */
#include "quillstone/editor/contract_buffers.h"

#include <gtest/gtest.h>

namespace quillstone::editor {
namespace {

// Loaded once, on first use, and shared by the tests; value() throws if the catalog cannot be
// loaded.
const schema::Catalog& catalog() {
  static const schema::Catalog loaded = schema::LoadRuntime().value();
  return loaded;
}

// Each field that the draft shares with the stored contract has a different value there, so a
// result shows which of the two it came from.
const store::Values kDraft = {
    {"WORK_ORDER", "99999"}, {"POSTED", "false"},     {"BALANCE", "1.00"},
    {"INVOICE_NO", "X"},     {"ORDER_DATE", "2024-05-05"}, {"L_NAME", "Typed"},
    {"MAP", "A1"},           {"NOTE_LINK", "7"},      {"ORDERLINES", "3"}};
const store::Values kStored = {
    {"WORK_ORDER", "00042"}, {"POSTED", "true"},      {"BALANCE", "50.00"},
    {"INVOICE_NO", "00077"}, {"ORDER_DATE", "2024-01-02"}, {"L_NAME", "Stored"},
    {"MAP", "B2"},           {"INT_DATE", "2024-02-01"}};

TEST(ContractHeaderBufferTest, StoredContractKeepsItsManagedFields) {
  const store::Values buffer = ContractHeaderBuffer(catalog(), kDraft, kStored, false);
  for (const char* field : {"WORK_ORDER", "POSTED", "BALANCE", "INVOICE_NO", "ORDER_DATE", "MAP",
                            "INT_DATE"}) {
    EXPECT_EQ(buffer.at(field), kStored.at(field)) << field;
  }
  EXPECT_EQ(buffer.at("L_NAME"), "Typed");
  // NOTE_LINK and ORDERLINES are in the draft, so this also shows that a typed value does not
  // bring a skipped field in.
  for (const char* field : {"NOTE_LINK", "TECH_LINK", "ORDER_LINK", "ORDERLINES", "PROC_STAMP"}) {
    EXPECT_EQ(buffer.count(field), 0U) << field;
  }
  // Five of the skipped names are CONTRACT fields. Adding another skipped field to that table
  // changes this number.
  EXPECT_EQ(buffer.size(), catalog().Table("CONTRACT")->Fields.size() - 5);
}

TEST(ContractHeaderBufferTest, NewContractHasBlankManagedFields) {
  // The draft is passed as the stored contract as well, which is why ORDER_DATE comes out as the
  // draft's date. Its managed values, such as the balance of 1.00, must still be blanked by type:
  // "0.00" for the amount, null for the date.
  const store::Values buffer = ContractHeaderBuffer(catalog(), kDraft, kDraft, true);
  const store::Values want = {{"WORK_ORDER", ""},  {"POSTED", "false"}, {"BALANCE", "0.00"},
                              {"INVOICE_NO", ""},  {"MAP", ""},         {"INT_DATE", std::nullopt},
                              {"ORDER_DATE", "2024-05-05"}, {"L_NAME", "Typed"}};
  for (const auto& [field, value] : want) EXPECT_EQ(buffer.at(field), value) << field;
}

TEST(ContractLineBufferTest, DropsOnlyNewBlankLines) {
  // The chain link does not make a line filled, and it must stay out of the buffer.
  const store::Values blank = {{"I_NAME", " "}, {"PRICE", "0.00"}, {"FREQUENCY", " 0.0 "},
                               {"CHAIN_LINK", "4"}};
  struct Case {
    std::string name;
    store::Values line;
    bool adding;
    bool kept;
  };
  // Each variant changes one field of the blank line, so that field alone decides whether the line
  // is kept.
  store::Values abc = blank;
  abc["FREQUENCY"] = "abc";
  store::Values monthly = blank;
  monthly["FREQUENCY"] = "12";
  store::Values named = blank;
  named["I_NAME"] = "Clean";
  const std::vector<Case> cases = {
      {"a new blank line", blank, true, false},
      {"a stored blank line", blank, false, true},
      {"a frequency that is no number", abc, true, true},
      {"a frequency", monthly, true, true},
      {"a service name", named, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<store::Values> buffer = ContractLineBuffer(c.line, c.adding);
    ASSERT_EQ(buffer.has_value(), c.kept);
    if (!buffer) continue;
    EXPECT_EQ(buffer->size(), kContractServiceFields.size());
    EXPECT_EQ(buffer->count("CHAIN_LINK"), 0U);
    // The frequency is copied as typed; trimming serves only the test for blankness.
    EXPECT_EQ(buffer->at("FREQUENCY"), c.line.at("FREQUENCY"));
    // AREA is not in the line, yet its key is there with a null: at() would throw without it.
    EXPECT_EQ(buffer->at("AREA"), std::nullopt);
  }
}

}  // namespace
}  // namespace quillstone::editor
