/*
 * Checks the life of a new order party from dialog to stored record. The first test needs no store
 * and compares the dialog built for each party with a table of expected fields. The other two run
 * on the PartyEntryTest fixture: one drives the hooks that check and format a dialog field as it
 * is left, the other saves definitions and looks at the values and account numbers they get. The
 * save test rolls back the fixture's transaction halfway and goes on against the database itself,
 * so the order of its steps matters.
 */
#include "quillstone/tessalyqs/orders/party_definition.h"

#include <gtest/gtest.h>

#include <string>

#include "quillstone/tessalyqs/orders/party_entry_test_util.h"
#include "quillstone/tessalyqs/reference/file_numbers.h"
#include "quillstone/tessalyqs/reference/stored_record.h"
#include "quillstone/tessalyqs/workspace/file_rights.h"

namespace quillstone::tessalyqs {
namespace {

using namespace testing;  // NOLINT(google-build-using-namespace)
namespace entry = tessaly::entry;
namespace record = tessaly::record;
using tessaly::Context;

using PartyDefinitionTest = PartyEntryTest;

TEST(PartyDefinitionDialogTest, FieldsLabelsAndPictures) {
  struct Case {
    const char* party;
    const char* name;
    const char* title;
    std::size_t fields;
    const char* field;
    const char* label;
    const char* picture;
  };
  const Case cases[] = {
      {"SOURCE", "qs_order_define_source", "New advertising source", 14, "ACCT_NAME", "Name", "@K!"},
      {"SOURCE", "qs_order_define_source", "New advertising source", 14, "COMM_RATE", "Comm. %", ""},
      {"AGENT", "qs_order_define_agent", "New agent", 12, "S_S_NUMBER", "S.S. #", "@K!"},
      {"TECH", "qs_order_define_tech", "New technician", 13, "S_S_NUMBER", "S.S. #", "999-99-9999"},
      {"TECH", "qs_order_define_tech", "New technician", 13, "MIN_LABOR", "Minimum Per Job",
       "@K 999,999.99"},
      {"TECH", "qs_order_define_tech", "New technician", 13, "ADDON_RATE", "Addon Extra %",
       "@K 99.99"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.party, c.field));
    auto dialog = OrderPartyDefinitionDialog(c.party);
    ASSERT_TRUE(dialog) << dialog.error().message();
    EXPECT_EQ(dialog->name, c.name);
    EXPECT_EQ(dialog->title, c.title);
    ASSERT_EQ(dialog->fields.size(), c.fields);
    // The sizes are asserted, not just expected, because the next lines index groups[0] and
    // fields[0], which would be out of range on an empty list.
    ASSERT_EQ(dialog->groups.size(), 1u);
    EXPECT_EQ(dialog->groups[0].fields.size(), c.fields);
    EXPECT_EQ(dialog->fields[0].name, "ACCT_NAME");
    EXPECT_TRUE(dialog->fields[0].required);
    // The empty column and the import flag are checked on every field, so they come before the
    // continue; label and picture belong to the one field named by the case.
    for (const auto& field : dialog->fields) {
      EXPECT_TRUE(field.column.empty());
      EXPECT_FALSE(field.import);
      if (field.name != c.field) continue;
      EXPECT_EQ(field.label, c.label);
      EXPECT_EQ(field.picture, c.picture);
    }
  }
  // A party without a definition dialog yields an error, not an empty dialog.
  EXPECT_EQ(failure(OrderPartyDefinitionDialog("CUSTOMER")), "unknown reference \"CUSTOMER\"");
}

TEST_F(PartyDefinitionTest, ValidTrimsUpperCasesAndFits) {
  struct Case {
    const char* party;
    const char* country;
    const char* field;
    // A std::string, since one row builds its input at run time: 30 characters against a limit of
    // 20.
    std::string typed;
    std::string want;  // the value accepted, or the message
    bool accepted = true;
  };
  // The rows come in contrasts. Blanks trim to nothing and are refused. A source's phone is
  // grouped even under U.K., while an agent's is grouped under U.S. and left as typed elsewhere.
  // Nine digits become 123-45-6789, but eight digits, or eight and a letter, are accepted without
  // dashes.
  const Case cases[] = {
      {"SOURCE", "U.S.", "ACCT_NAME", "  acme signs ", "ACME SIGNS"},
      {"SOURCE", "U.S.", "ACCT_NAME", "   ", "Enter a name.", false},
      {"SOURCE", "U.S.", "CONTACT", std::string(30, 'x'), "maximum 20 characters", false},
      {"SOURCE", "U.K.", "PHONE", "4155550101", "(415)555-0101"},
      {"AGENT", "U.K.", "PHONE", "4155550101", "4155550101"},
      {"AGENT", "AUSTRALIA", "PHONE", "4155550101", "4155550101"},
      {"AGENT", "U.S.", "PHONE", "4155550101", "(415)555-0101"},
      {"AGENT", "U.S.", "S_S_NUMBER", "123456789", "123-45-6789"},
      {"AGENT", "U.S.", "S_S_NUMBER", "12345678", "12345678"},
      {"TECH", "U.S.", "S_S_NUMBER", "12345678a", "12345678A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} {} {}", c.party, c.country, c.field));
    // The country has to be in the profile before Valid runs, because the agent's phone format
    // depends on it.
    profile({{"COUNTRY", text(c.country)}});
    const OrderPartyDefinitionEntry hooks(c.party);
    record::Draft dialog = draftOf("$dialog", {{c.field, c.typed}});
    auto got = hooks.Valid(Context::Background(), session_, tx_.get(), dialog,
                           leaving(c.field));
    // A refused value is still a successful call, with Accept false and a Message, so the result
    // must hold a value in the refusal rows too.
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->Accept, c.accepted);
    EXPECT_EQ(c.accepted ? patched(*got, c.field) : got->Message, c.want);
  }
  // A field the hooks do not know is an error of the call, unlike a bad value, which gives a
  // message to the user.
  const OrderPartyDefinitionEntry agent("AGENT");
  record::Draft dialog = draftOf("$dialog", {{"DESCRIPT", "x"}});
  EXPECT_EQ(failure(agent.Valid(Context::Background(), session_, tx_.get(), dialog,
                                leaving("DESCRIPT"))),
            "unknown inline reference field");
  // Under the same country the agent has no phone picture while the source keeps the U.S. one,
  // matching the phone rows above.
  profile({{"COUNTRY", text("U.K.")}});
  EXPECT_EQ(agent.Picture(Context::Background(), session_, tx_.get(), "PHONE").value(), "");
  EXPECT_EQ(OrderPartyDefinitionEntry("SOURCE")
                .Picture(Context::Background(), session_, tx_.get(), "PHONE")
                .value(),
            "@K (999)999-9999");
}

TEST_F(PartyDefinitionTest, SavedInATransactionOfItsOwn) {
  const FileRights rights;
  // One unexpected field, DESCRIPT, is enough to refuse the whole record, although the name beside
  // it is fine.
  auto refused = SaveOrderPartyDefinition(Context::Background(), tables_.get(), session_.Principal,
                                          rights, "AGENT",
                                          {{"ACCT_NAME", text("X")}, {"DESCRIPT", text("no")}});
  EXPECT_EQ(failure(refused), "invalid record");

  // The database form: each save commits on its own, whatever becomes of
  // the order being edited.
  (void)tx_->Rollback();
  // From here on the saves use tables made over db_, and tx_ stays empty until begin() opens a new
  // transaction for the final read.
  tx_.reset();
  auto tables = tessaly::store::NewTables(db_.get(), [] { return tessaly::store::Stamp{.Actor = "test"}; });
  struct Case {
    const char* party;
    const char* klass;
    const char* account;
  };
  // Agents and technicians are both PERSON records and share one run of numbers, so the second
  // save gets 000015 right after 000014; the class letter tells them apart.
  for (const Case& c : {Case{"AGENT", "A", "000014"}, Case{"TECH", "T", "000015"}}) {
    SCOPED_TRACE(c.party);
    auto saved = SaveOrderPartyDefinition(Context::Background(), tables.get(), session_.Principal,
                                          rights, c.party,
                                          {{"ACCT_NAME", text(std::string("NEW ") + c.party)},
                                           {"COMM_RATE", money(1000)}});
    ASSERT_TRUE(saved) << saved.error().message();
    EXPECT_EQ(canonicalText(saved->Values, "CLASS"), c.klass);
    EXPECT_EQ(canonicalText(saved->Values, "ACCT_ID"), c.account);
    // money() counts hundredths, so 1000 reads back as 10.00. The fields not passed in come back
    // filled: blank text, a zero balance and a null date.
    EXPECT_EQ(canonicalText(saved->Values, "COMM_RATE"), "10.00");
    EXPECT_EQ(canonicalText(saved->Values, "DESCRIPT"), "");
    EXPECT_EQ(canonicalText(saved->Values, "BALANCE"), "0.00");
    EXPECT_TRUE(saved->Values->at("LAST_DATE").IsNull());
  }
  // The unknown column makes the insert fail. The save after it must get 000016, which shows that
  // the failed attempt used up no number.
  auto failed = insertOrderReference(Context::Background(), *tables, "PERSON", "ACCT_ID",
                                     &PersonnelNumber, {{"NO_SUCH", text("x")}});
  EXPECT_FALSE(failed);
  auto next = SaveOrderPartyDefinition(Context::Background(), tables.get(), session_.Principal,
                                       rights, "AGENT", {{"ACCT_NAME", text("LATER")}});
  ASSERT_TRUE(next) << next.error().message();
  EXPECT_EQ(canonicalText(next->Values, "ACCT_ID"), "000016")
      << "the failed insert gave its number back";
  // Reading through a new transaction shows that the technician was really committed.
  begin();
  EXPECT_EQ(get("PERSON", 15).Values->at("ACCT_NAME").String(), "NEW TECH");
}

}  // namespace
}  // namespace quillstone::tessalyqs
