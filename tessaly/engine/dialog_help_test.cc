/*
 * Checks the Help of dialog fields: which fields have it, whose rights and Lookup it runs under,
 * and that its two selection calls agree. SetUp() stores two customers and then forgets the rights
 * asked so far, so Asked() shows only what a test itself caused. Tests pass the stored ID and
 * version of those rows to the selection calls, as a client would after picking from a list.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tessaly/engine/enginetest/enginetest.h"
#include "tessaly/engine/help_testing.h"
#include "tessaly/entry/model.h"
#include "tessaly/record/conflict.h"

namespace tessaly::engine {
namespace {

using enginetest::Any;
using enginetest::Column;
using enginetest::Text;
using ::testing::ElementsAre;

// A custom Lookup that lists only the customer C2.
class onlyC2 : public app::Lookup {
 public:
  Result<app::LookupSpec> LookupFor(const Context&, const app::Session&, record::Draft&,
                                    std::string_view) const override {
    // All joins the conditions with "and"; with a single condition the list is simply the rows
    // whose CUSTNO is C2.
    return app::LookupSpec{.Where = store::Filter{.All = true,
                                                  .Conditions = {{.Field = "CUSTNO",
                                                                  .Op = std::string(store::OpEqual),
                                                                  .Value = Text("C2")}},
                                                  .Groups = {}}};
  }
};

// The fixture's dialog "period", whose CUSTNO looks up CUSTOMER, with the
// customers C1 and C2 stored and every right granted.
class DialogHelpTest : public enginetest::EngineTest {
 protected:
  DialogHelpTest() { rights().Allow(Any, Any, Any, Any); }

  // Also called by hand in AnswersUnderDialogOwner, after an option has been added.
  void SetUp() override {
    EngineTest::SetUp();
    for (const char* no : {"C1", "C2"}) {
      Result<record::Record> row = bed_.Insert("CUSTOMER", {{"CUSTNO", Text(no)}});
      ASSERT_TRUE(row) << row.error().message();
      rows_.push_back(*row);
    }
    // Forgets the questions asked, not the grants. Without it, rights asked during setup could
    // show up in a test's Asked().
    rights().Forget();
  }

  // In insertion order: index 0 is C1 and index 1 is C2.
  std::vector<record::Record> rows_;
};

TEST_F(DialogHelpTest, UndeclaredHelpIsBareUnknown) {
  const HelpRequest request{.Limit = 10};
  const record::Record& c1 = rows_[0];
  // One case for each way to have no Help: a dialog that is not declared, a field the dialog
  // lacks, and a declared field without a lookup.
  for (auto [dialog, field] : std::vector<std::pair<const char*, const char*>>{
           {"nowhere", "CUSTNO"}, {"period", "NOPE"}, {"period", "FROM"}}) {
    SCOPED_TRACE(std::string(dialog) + "." + field);
    Result<HelpPage> page = engine().DialogHelp(ctx_, ann_, dialog, field, request);
    Result<value::Value> value =
        engine().DialogHelpSelection(ctx_, ann_, dialog, field, *c1.ID, c1.Version, Text("C1"));
    Result<HelpChoice> choice = engine().DialogHelpRecordSelection(ctx_, ann_, dialog, field,
                                                                   *c1.ID, c1.Version, Text("C1"));
    for (const Error& err : {page.error(), value.error(), choice.error()}) {
      // Compares the whole text, so a prefix naming the dialog or field would fail here.
      EXPECT_EQ(err.message(), "store: unknown entity, field, statement or sequence");
      EXPECT_TRUE(err.Is(store::ErrUnknown));
    }
  }
  // With every right granted, a question asked too early would not change the errors above; only
  // this list would show it.
  EXPECT_TRUE(rights().Asked().empty());
}

TEST_F(DialogHelpTest, AnswersUnderDialogOwner) {
  // Only the dialog's owner has a custom Lookup, which narrows the list to
  // C2; the request names ORDER, whose view is denied.
  builder_.options.push_back(WithLookups([](std::string_view owner) {
    // The key is what dialogOwner() makes of "period".
    return owner == "$dialog.period" ? std::make_shared<const onlyC2>() : nullptr;
  }));
  // SetUp() appends to rows_, so without clearing, the rows of the first run would stay in front.
  rows_.clear();
  SetUp();
  // If the request's ORDER were used instead of the dialog's owner, this denial would come into
  // play.
  rights().Deny(Any, "view", "ORDER", Any);
  const app::Session session{.ID = "s1", .Principal = ann_};
  const work::DialogRef period{.Name = "period"};
  Result<entry::DialogEntry> dialog = engine().DialogRuntime(ctx_, session, &period);
  ASSERT_TRUE(dialog) << dialog.error().message();

  // The dialog's draft goes along in the context, for the custom Lookup, which takes a draft.
  Result<HelpPage> page =
      engine().DialogHelp(WithLookupDraft(ctx_, *dialog->Draft), ann_, "period", "CUSTNO",
                          {.Entity = "ORDER", .Field = "CUSTNO", .Limit = 10});
  ASSERT_TRUE(page) << page.error().message();
  EXPECT_THAT(Column(page->Page, "CUSTNO"), ElementsAre("C2"));
  for (const std::string& asked : rights().Asked()) {
    EXPECT_FALSE(asked.starts_with("view ORDER")) << asked;
  }
}

TEST_F(DialogHelpTest, SelectionsAgree) {
  const record::Record& c2 = rows_[1];
  Result<value::Value> value =
      engine().DialogHelpSelection(ctx_, ann_, "period", "CUSTNO", *c2.ID, c2.Version, Text("C2"));
  Result<HelpChoice> choice = engine().DialogHelpRecordSelection(ctx_, ann_, "period", "CUSTNO",
                                                                 *c2.ID, c2.Version, Text("C2"));
  ASSERT_TRUE(value) << value.error().message();
  ASSERT_TRUE(choice) << choice.error().message();
  EXPECT_EQ(value->String(), "C2");
  EXPECT_EQ(choice->Value.String(), "C2");
  ASSERT_TRUE(choice->Record);
  EXPECT_EQ(choice->Record->ID, c2.ID);

  // One above the stored version, so the ID and value are right and only the version can fail.
  Result<value::Value> stale = engine().DialogHelpSelection(ctx_, ann_, "period", "CUSTNO", *c2.ID,
                                                            c2.Version + 1, Text("C2"));
  ASSERT_FALSE(stale);
  EXPECT_NE(stale.error().As<record::Conflict>(), nullptr) << stale.error().message();
}

}  // namespace
}  // namespace tessaly::engine
