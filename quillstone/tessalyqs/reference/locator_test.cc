/*
 * Checks the record locator from its text rules up to a whole conversation. locateSoundex and
 * matchesLocation are called on plain values. The LocatorTest fixture then rewrites the CUSTOMER
 * table of a workspace copy and passes Locate the answers given so far: none asks for criteria, a
 * criteria answer leads to a list of matches or a message, and a matches answer yields a record
 * id. The list travels as JSON in the MATCH value of the dialog, and the locate_matches hook turns
 * it into items. The last test needs no workspace and checks what the declare calls leave in an
 * application.
 */
#include "quillstone/tessalyqs/reference/locator.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "quillstone/tessalyqs/reference/reference_test_util.h"
#include "tessaly/engine/errors.h"

namespace quillstone::tessalyqs {
namespace {

namespace app = tessaly::app;
namespace value = tessaly::value;
using tessaly::Context;
using testing::textValue;

// A code is the first letter and three digits, filled up with zeros, or 0000 when the text holds
// no letter. PFISTER gives P236: F shares the digit of the leading P and is dropped, then S, T and
// R give 2, 3 and 6. In ASHCRAFT the H parts S from C, so both count and the code is A226. Digits,
// blanks and apostrophes are passed over: 12 MAIN ST starts at M and takes 5, 2 and 3 from N, S
// and T.
TEST(LocateSoundexTest, Codes) {
  for (auto [text, code] : {std::pair{"ROBERT", "R163"}, {"ASHCRAFT", "A226"}, {"PFISTER", "P236"},
                            {"SMITH", "S530"}, {"SMYTH", "S530"}, {"123", "0000"}, {"", "0000"},
                            {"12 MAIN ST", "M523"}, {"O'BRIEN", "O165"}}) {
    EXPECT_EQ(locateSoundex(text), code) << text;
  }
}

TEST(MatchesLocationTest, Cases) {
  const tessaly::record::ValueMap record = {
      {"L_NAME", textValue("Smith")},     {"STREET", textValue("12 MAIN ST")},
      {"PHONE", textValue("(555)123-4567")}, {"ZIP", textValue("02134")},
      {"CITY", textValue("MAINVILLE")},  {"F_NAME", textValue("")}};
  // With similar set, SMYTH finds Smith because both code to S530, while MAIN (M500) misses 12
  // MAIN ST (M523), which plain containment would find. Phone and zip must stay out of the sound
  // rule: text without letters codes to 0000, so any two numbers would sound alike. A wanted
  // street that holds a digit falls back to containment for the same field.
  const struct {
    const char* name;
    std::map<std::string, std::string> wanted;
    std::string any;
    bool similar;
    bool matches;
  } cases[] = {
      {"nothing wanted", {}, "", false, true},
      {"any in a search field", {}, "MAIN", false, true},
      {"any only in a display column", {}, "VILLE", false, false},
      {"contained", {{"L_NAME", "MIT"}}, "", false, true},
      {"not contained", {{"L_NAME", "SMYTH"}}, "", false, false},
      {"by sound", {{"L_NAME", "SMYTH"}}, "", true, true},
      {"phone never by sound", {{"PHONE", "(555)123-4568"}}, "", true, false},
      {"phone contained", {{"PHONE", "123-45"}}, "", true, true},
      {"zip never by sound", {{"ZIP", "02135"}}, "", true, false},
      {"street with a number is contained", {{"STREET", "12 MAIN"}}, "", true, true},
      {"street of letters by sound of the whole", {{"STREET", "MAIN"}}, "", true, false},
      {"street of letters contained", {{"STREET", "MAIN"}}, "", false, true},
      {"every wanted field must match", {{"L_NAME", "SMITH"}, {"ZIP", "9"}}, "", false, false},
      {"any and wanted", {{"L_NAME", "SMITH"}, {"F_NAME", ""}}, "02134", false, true},
  };
  for (const auto& c : cases) {
    std::map<std::string, std::string> wanted = c.wanted;
    // Fields a case leaves out are added with a blank value, which rules nothing out. CITY is not
    // added, so VILLE, found only in MAINVILLE, must not match as the any text. try_emplace leaves
    // the values a case has set.
    for (const char* field : {"L_NAME", "STREET", "PHONE", "ZIP", "F_NAME"}) wanted.try_emplace(field);
    EXPECT_EQ(matchesLocation(record, wanted, c.any, c.similar), c.matches) << c.name;
  }
}

// Allows everything but viewing the fields it names.
class hiddenFields final : public tessaly::auth::Authorizer {
 public:
  explicit hiddenFields(std::vector<std::string> fields) : fields_(std::move(fields)) {}
  tessaly::Result<bool> Allowed(const Context&, const tessaly::auth::Principal&,
                                tessaly::auth::Action, const tessaly::auth::Target& target) const override {
    // The answer rests on the field alone; principal and action are not looked at. A target that
    // names no field is allowed, so the entity itself stays open while single fields are hidden.
    return std::find(fields_.begin(), fields_.end(), target.field) == fields_.end() ||
           target.field.empty();
  }

 private:
  std::vector<std::string> fields_;
};

// Must stay at 599 or above, since the fixture marks record 599; the file order test expects
// exactly this many matches.
constexpr int kCustomers = 600;

class LocatorTest : public testing::ReferenceWorkspace {
 protected:
  // The table is rewritten before the workspace is opened, so the opened store reads the new
  // records. The hook can be taken from Dialogs only after declareLocateMatches has put it there.
  void SetUp() override {
    auto filled = testing::rewriteTable(copy_.path(), "CUSTOMER", kCustomers,
                                        [](std::int64_t n, testing::RawRecord& r) {
      // The general values come first so that the special records below can overwrite them: record
      // 1 ends with a blank phone instead of 555-0001, and record 2 keeps 555-0002.
      r.Set("PHONE", fmt::format("555-{:04}", n)).Set("L_NAME", fmt::format("OTHER {}", n));
      if (n == 1) {
        r.Set("L_NAME", "SMITH").Set("STREET", "12 MAIN ST").Set("CITY", "SPRINGFIELD");
        r.Set("LAST_JOB", "12345").Set("WORK_DATE", "20260105").Set("PHONE", "");
      }
      if (n == 2) r.Set("L_NAME", "SMYTH").Set("CITY", "MAIN").Set("LAST_TOTAL", "12.50");
      // Three equal names near the start, the middle and the end of the file, so a scan that stops
      // early would lose one.
      if (n == 3 || n == 300 || n == 599) r.Set("F_NAME", "ZZTOP");
    });
    ASSERT_TRUE(filled) << filled.error().message();
    open({});
    auto& application = dynamic_cast<app::Custom&>(*ws_.Definition.App);
    locator_ = declareLocator(application, "CUSTOMER");
    declareLocateMatches(application);
    matches_ = application.Dialogs.at("locate_matches");
  }

  tessaly::Result<app::LocateResult> locate(std::vector<tessaly::work::Answer> answers,
                                            const qsLocator* locator = nullptr,
                                            app::Session who = {}) {
    // A session without an ID stands for no session given and is replaced by the fixture's own; a
    // caller's session must carry an ID to be used.
    if (who.ID.empty()) who = session();
    return (locator ? locator : locator_.get())
        ->Locate(Context::Background(), who, {.Entity = "CUSTOMER", .Answers = std::move(answers)});
  }

  // The answer of the criteria dialog with `values`.
  static tessaly::work::Answer criteria(tessaly::record::ValueMap values) {
    return {.DecisionID = "criteria", .Values = std::move(values)};
  }

  // Reads the values, or with `labels` the texts shown, out of the JSON list in MATCH. A result
  // without a dialog or initial values gives an empty list, so comparing with the expected entries
  // fails instead of dereferencing null.
  static std::vector<std::string> choicesOf(const app::LocateResult& result, bool labels = false) {
    std::vector<std::string> out;
    if (!result.Decision || !result.Decision->Dialog || !result.Decision->Dialog->Initial) return out;
    const auto list = nlohmann::json::parse(result.Decision->Dialog->Initial->at("MATCH").String());
    for (const auto& item : list) out.push_back(item.at(labels ? "label" : "value").get<std::string>());
    return out;
  }

  std::shared_ptr<const qsLocator> locator_;
  std::shared_ptr<const app::Hook> matches_;
};

TEST_F(LocatorTest, BlankCriteriaListEveryRecordInFileOrder) {
  auto asked = locate({});
  ASSERT_TRUE(asked) << asked.error().message();
  ASSERT_TRUE(asked->Decision);
  EXPECT_EQ(asked->Decision->ID, "criteria");
  EXPECT_EQ(asked->Decision->Title, "Advance Locator");
  EXPECT_EQ(asked->Decision->Dialog->Name, "locate_CUSTOMER");
  EXPECT_EQ(asked->Decision->Dialog->AcceptLabel, "Find");

  // One criteria answer without values is enough to move on to the matches; it sets no condition,
  // so all 600 records are listed.
  auto all = locate({criteria({})});
  ASSERT_TRUE(all) << all.error().message();
  ASSERT_TRUE(all->Decision);
  EXPECT_EQ(all->Decision->ID, "matches");
  EXPECT_EQ(all->Decision->Title, fmt::format("Matching records ({})", kCustomers));
  EXPECT_EQ(all->Decision->Dialog->Name, "locate_matches");
  EXPECT_EQ(all->Decision->Dialog->AcceptLabel, "Open");
  const std::vector<std::string> ids = choicesOf(*all);
  std::vector<std::string> order;
  for (int n = 1; n <= kCustomers; ++n) order.push_back(std::to_string(n));
  EXPECT_EQ(ids, order) << "every record once, in file order across the pages";
  const std::vector<std::string> labels = choicesOf(*all, true);
  ASSERT_GE(labels.size(), 2u);
  // A blank number of the legacy file reads as zero; a blank date is left out.
  EXPECT_EQ(labels[0], "#1  12345 \xC2\xB7 2026-01-05 \xC2\xB7 0.00 \xC2\xB7 SPRINGFIELD \xC2\xB7 SMITH \xC2\xB7 12 MAIN ST");
  // Record 2 was given no job, date or street, and its label skips them without leaving an empty
  // separator. Record 1 skips its blank phone in the same way.
  EXPECT_EQ(labels[1], "#2  12.50 \xC2\xB7 MAIN \xC2\xB7 555-0002 \xC2\xB7 SMYTH");
}

TEST_F(LocatorTest, CriteriaMatchesAndTheChosenRecord) {
  // SMITH and SMYTH share S530, and the lower case input makes no difference. The other records
  // are named OTHER with a number, which codes to O360.
  auto similar = locate({criteria({{"L_NAME", textValue("smyth")}, {"SIMILAR", value::NewBool(true)}})});
  ASSERT_TRUE(similar) << similar.error().message();
  EXPECT_EQ(choicesOf(*similar), (std::vector<std::string>{"1", "2"}));
  // Record 1 has MAIN in its street, record 2 only in its city, so just the first is found.
  auto any = locate({criteria({{"ANY", textValue(" main ")}})});
  ASSERT_TRUE(any);
  EXPECT_EQ(choicesOf(*any), std::vector<std::string>{"1"}) << "CITY is no search field";
  // No match ends the conversation with a message in place of an empty list to choose from.
  auto none = locate({criteria({{"ZIP", textValue("99999")}})});
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->Decision);
  EXPECT_EQ(none->Message, "No matching records.");

  auto three = locate({criteria({{"F_NAME", textValue("zztop")}})});
  ASSERT_TRUE(three);
  ASSERT_TRUE(three->Decision);
  EXPECT_EQ(three->Decision->Title, "Matching records (3)");

  // The matches dialog opens with the first match selected, and keeps its
  // list once MATCH holds the choice.
  const auto& entry = dynamic_cast<const tessaly::app::FieldEntry&>(*matches_);
  tessaly::record::Draft dialog = tessaly::record::NewTemporaryDraft(
      "locate_matches", "s1", *three->Decision->Dialog->Initial);
  // MATCH still holds the JSON list here. Prepare takes the three items from it and patches MATCH
  // to the value of the first one, record 3.
  auto opened = entry.Prepare(Context::Background(), session(), nullptr, dialog, {.Field = "MATCH"});
  ASSERT_TRUE(opened) << opened.error().message();
  ASSERT_TRUE(opened->Items);
  ASSERT_EQ(opened->Items->size(), 3u);
  EXPECT_EQ(opened->Patch.at("MATCH").String(), "3");
  (*dialog.Values)["MATCH"] = textValue("300");
  // MATCH now holds 300 and no longer the list, yet the three items must still come back. The
  // patch must be empty, or preparing the field again would put 3 over the user's choice.
  auto later = entry.Prepare(Context::Background(), session(), nullptr, dialog, {.Field = "MATCH"});
  ASSERT_TRUE(later) << later.error().message();
  EXPECT_EQ(later->Items->size(), 3u);
  EXPECT_TRUE(later->Patch.empty());

  // The answers repeat the whole conversation, criteria first, then the choice. The text 300 comes
  // back as an integer key with one part.
  auto chosen = locate({criteria({}), {.DecisionID = "matches", .Values = {{"MATCH", textValue("300")}}}});
  ASSERT_TRUE(chosen) << chosen.error().message();
  ASSERT_EQ(chosen->Record.size(), 1u);
  EXPECT_EQ(*chosen->Record.front().Integer(), 300);
  // Cancelling ends quietly: no further question, no record and no message, unlike a search
  // without matches.
  auto cancelled = locate({criteria({}), {.DecisionID = "matches", .Cancelled = true}});
  ASSERT_TRUE(cancelled);
  EXPECT_FALSE(cancelled->Decision);
  EXPECT_TRUE(cancelled->Record.empty());
  EXPECT_TRUE(cancelled->Message.empty());
  // A choice that is not a number is an error, not a cancelled dialog or an empty result.
  auto garbled = locate({{.DecisionID = "matches", .Values = {{"MATCH", textValue("x")}}}});
  EXPECT_FALSE(garbled);
}

TEST_F(LocatorTest, RightsComeBeforeTheScan) {
  app::Session clerk = session();
  // The session is otherwise the usual one and keeps its ID, so locate uses it; a right to view
  // ORDERS gives none to CUSTOMER.
  clerk.Principal.roles = {"view:ORDERS"};
  auto refused = locate({criteria({})}, nullptr, clerk);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Is(tessaly::engine::ErrDenied)) << refused.error().message();

  // Same search fields as the fixture's locator, with an authorizer that refuses CITY, a display
  // column, and STREET, which is also a search field.
  const qsLocator hidden("CUSTOMER", locator_->Fields(),
                         std::make_shared<const hiddenFields>(std::vector<std::string>{"CITY", "STREET"}));
  auto found = locate({criteria({{"L_NAME", textValue("SMITH")}})}, &hidden);
  ASSERT_TRUE(found) << found.error().message();
  // The record is still found by its name, but its label loses SPRINGFIELD and 12 MAIN ST compared
  // with the full label of record 1 in the file order test.
  EXPECT_EQ(choicesOf(*found, true),
            std::vector<std::string>{"#1  12345 \xC2\xB7 2026-01-05 \xC2\xB7 0.00 \xC2\xB7 SMITH"});
}

TEST(DeclareLocatorTest, Dialogs) {
  tessaly::app::Custom application;
  const auto customers = declareLocator(application, "CUSTOMER");
  const auto jobs = declareLocator(application, "ORDERS");
  declareLocateMatches(application);
  EXPECT_EQ(customers->Fields(),
            (std::vector<std::string>{"ACCT_NAME", "PHONE", "F_NAME", "L_NAME", "STREET", "ZIP"}));
  EXPECT_EQ(jobs->Fields(), (std::vector<std::string>{"COMPANY", "PHONE", "F_NAME", "L_NAME",
                                                      "STREET", "ZIP", "BILL_TO", "BILL_PHONE",
                                                      "BILL_FNAME", "BILL_LNAME", "BILL_ST",
                                                      "BILL_ZIP"}));
  const auto& dialogs = application.Definition.dialogs;
  // The dialogs stand in the order of the declare calls, which the indexes below rely on.
  ASSERT_EQ(dialogs.size(), 3u);
  EXPECT_EQ(dialogs[0].name, "locate_CUSTOMER");
  EXPECT_EQ(dialogs[0].title, "Advance Locator");
  // Six search fields, with the Anywhere field before them and SIMILAR after them, make 8; the
  // twelve fields of ORDERS make 14 in the same way.
  ASSERT_EQ(dialogs[0].fields.size(), 8u);
  EXPECT_EQ(dialogs[0].fields.front().label, "Anywhere");
  EXPECT_EQ(dialogs[0].fields.front().picture, "@!");
  EXPECT_EQ(dialogs[0].fields.front().width, 40);
  EXPECT_EQ(dialogs[0].fields.back().name, "SIMILAR");
  EXPECT_EQ(dialogs[0].fields.back().type, value::Bool);
  EXPECT_EQ(dialogs[1].fields.size(), 14u);
  EXPECT_EQ(dialogs[2].name, "locate_matches");
  EXPECT_EQ(dialogs[2].title, "Matching records");
  ASSERT_EQ(dialogs[2].fields.size(), 1u);
  EXPECT_EQ(dialogs[2].fields[0].picture, "@K COMBOBOX");
  EXPECT_TRUE(dialogs[2].fields[0].required);
  EXPECT_TRUE(application.Dialogs.contains("locate_matches"));

  // An empty list leaves no first match to select, so Prepare must fail instead of opening a
  // dialog with nothing to choose.
  const locateMatches entry;
  tessaly::record::Draft empty = tessaly::record::NewTemporaryDraft(
      "locate_matches", "s1", {{"MATCH", textValue("[]")}});
  auto refused = entry.Prepare(Context::Background(), {}, nullptr, empty, {.Field = "MATCH"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "value: invalid input");
}

}  // namespace
}  // namespace quillstone::tessalyqs
