/*
 * Exercises the postal file in an opened workspace: its declared entity, the defaults of a new
 * draft, the WHEN of the company field, the form layout and the hook that runs before a write.
 * SetUp takes the entity's data and the object that answers the hooks from one definition, then
 * opens the workspace. The hooks' answers depend on the user's SYSTEM row, so the tests rewrite
 * that row through setProfile before they ask.
 */
#include "quillstone/tessalyqs/reference/postal.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "quillstone/tessalyqs/reference/reference_test_util.h"
#include "quillstone/tessalyqs/workspace/test_util.h"

namespace quillstone::tessalyqs {
namespace {

namespace store = tessaly::store;
namespace value = tessaly::value;
using tessaly::Context;
using tessaly::record::Draft;
using testing::textValue;

// The record number of MARY's SYSTEM row, the row that setProfile changes and that the drafts of
// defaults() read by default.
constexpr std::int64_t kMary = 2;

class PostalTest : public testing::ReferenceWorkspace {
 protected:
  void SetUp() override {
    auto definition = testing::definitionWith({}, {});
    ASSERT_TRUE(definition) << definition.error().message();
    auto& application = dynamic_cast<tessaly::app::Custom&>(*definition->App);
    // The definition declares the postal file, with the postal code order
    // of the customer file's layer.
    for (const auto& entity : application.Definition.entities) {
      // A copy, so entity_ does not depend on the local definition. Without a ZIP entity it would
      // stay empty, and the label check of the first test would fail.
      if (entity.name == "ZIP") entity_ = entity;
    }
    // The cast gives null when the entry under ZIP is of another type, which the next line turns
    // into a failed setup.
    postal_ = std::dynamic_pointer_cast<const postalFile>(application.Entities.at("ZIP"));
    ASSERT_TRUE(postal_);
    open({.Empty = {}});
  }

  void setProfile(tessaly::record::ValueMap values) {
    auto done = inWrite([&](store::Writer& w) -> tessaly::Status {
      // The update needs the row's current version, so the row is read first in the same write.
      TY_ASSIGN_OR_RETURN(auto row,
                          w.Get(Context::Background(), "SYSTEM", {value::NewInteger(kMary)}));
      return w.Update(Context::Background(), "SYSTEM", {value::NewInteger(kMary)}, row.Version,
                      values);
    });
    // A fatal assertion returns from this helper alone; the calling test goes on after it.
    ASSERT_TRUE(done) << done.error().message();
  }

  // A new postal code's draft for `user`.
  Draft defaults(std::string user = "MARY") {
    Draft draft = testing::draftOf("ZIP");
    // EXPECT and not ASSERT below, because a fatal assertion cannot be used in a function that
    // returns a value.
    auto done = postal_->Defaults(Context::Background(), session(user), *tables_, draft);
    EXPECT_TRUE(done) << done.error().message();
    return draft;
  }
  static std::string text(const Draft& draft, const char* field) {
    // at() throws for a field the draft lacks, so a field that was never defaulted is not mistaken
    // for one defaulted to the empty text.
    return draft.Values->at(field).String();
  }

  tessaly::dict::Entity entity_;
  std::shared_ptr<const postalFile> postal_;
};

TEST_F(PostalTest, DeclarationOfTheEntity) {
  EXPECT_EQ(entity_.label, "Postal codes");
  EXPECT_EQ(entity_.exposure, "crud");
  ASSERT_EQ(entity_.get_keys.size(), 1u);
  EXPECT_EQ(entity_.get_keys[0].title, "Postal code");
  for (const auto& field : entity_.fields) {
    if (field.name == "TAX1") {
      EXPECT_EQ(field.picture, "99.9999");
    }
    if (field.name == "COMPANY_ID") {
      ASSERT_TRUE(field.entry);
      // The same handler name is passed to When in DefaultsFromTheProfile; the two must stay
      // equal.
      EXPECT_EQ(field.entry->when, "postal-company");
    }
  }
  ASSERT_EQ(entity_.forms.size(), 1u);
  EXPECT_EQ(entity_.forms[0].name, "postal");
  EXPECT_EQ(entity_.forms[0].title, "Zip Definition");
  const auto& rows = entity_.forms[0].screens.at(0).regions.at(0).rows;
  std::vector<std::string> order;
  for (const auto& row : rows) order.push_back(row.at(0));
  // The form's own order, which differs from postalDefinitionLabels: here DISTRICT stands before
  // the taxes, there after TAXOVERTAX.
  EXPECT_EQ(order, (std::vector<std::string>{"ZIP", "CITY", "STATE", "DISTRICT", "TAX1", "TAX2",
                                             "TAXOVERTAX", "ROUTE", "COMPANY_ID"}));
  std::map<std::string, std::string> labelled;
  for (const auto& field : entity_.fields) labelled[field.name] = field.label;
  // ZIP has no entry in postalDefinitionLabels, so its label comes from elsewhere; the two below
  // agree with that table.
  EXPECT_EQ(labelled["ZIP"], "Postal code");
  EXPECT_EQ(labelled["TAXOVERTAX"], "Tax over tax");
  EXPECT_EQ(labelled["COMPANY_ID"], "Company ID");
}

TEST_F(PostalTest, DefaultsFromTheProfile) {
  // 750 with two decimals is 7.50, which TAX1 shows with four decimals as 7.5000. A null second
  // rate becomes zero and not a null tax.
  setProfile({{"TAX_RATE", *value::NewDecimal(750, 2)},
              {"TAX_RATE2", value::Null(value::Decimal)},
              {"DEF_COMP", textValue("01")}});
  Draft rated = defaults();
  EXPECT_EQ(text(rated, "TAX1"), "7.5000");
  EXPECT_EQ(text(rated, "TAX2"), "0.0000");
  EXPECT_EQ(text(rated, "COMPANY_ID"), "01");
  EXPECT_EQ(text(rated, "ZIP"), "");
  EXPECT_TRUE(rated.Values->at("LAST_DATE").IsNull());

  // A user without a row still gets a full draft: the taxes are zero and the company is the empty
  // text.
  Draft unprofiled = defaults("NOBODY");
  EXPECT_EQ(text(unprofiled, "TAX1"), "0.0000");
  EXPECT_EQ(text(unprofiled, "COMPANY_ID"), "") << "no profile row, no active company";

  // A company counts as active for "01" and "7", but not for zeros, the empty text or "A1". The
  // default is "01" for "7" as well, so COMPANY_ID is not a copy of DEF_COMP.
  struct Case {
    std::string def_comp;
    bool active;
  } cases[] = {{"00", false}, {"", false}, {"A1", false}, {"01", true}, {"7", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.def_comp);
    // The row changes in each round while postal_ stays the same object, so an answer kept from an
    // earlier round would fail here.
    setProfile({{"DEF_COMP", textValue(c.def_comp)}});
    EXPECT_EQ(text(defaults(), "COMPANY_ID"), c.active ? "01" : "");
    Draft draft = defaults();
    auto when = postal_->When(Context::Background(), session(), draft,
                              {.Field = "COMPANY_ID", .Handler = "postal-company"});
    ASSERT_TRUE(when) << when.error().message();
    EXPECT_EQ(*when, c.active);
    // A field without a handler is entered whether or not a company is active.
    auto city = postal_->When(Context::Background(), session(), draft, {.Field = "CITY"});
    EXPECT_TRUE(city && *city);
    auto layout = postal_->Layout(Context::Background(), session(), "ZIP", "postal");
    ASSERT_TRUE(layout) << layout.error().message();
    // With an active company the key is absent altogether, not present with an empty list.
    EXPECT_EQ(layout->contains("hidden_fields"), !c.active);
    if (!c.active) {
      EXPECT_EQ(layout->at("hidden_fields"), nlohmann::json::array({"COMPANY_ID"}));
    }

    // Saved: the stored company stands without an active company.
    Draft edited =
        testing::draftOf("ZIP", {{"COMPANY_ID", textValue("05")}},
                         tessaly::record::Record{
                             .Entity = "ZIP",
                             .ID = tessaly::record::ID{value::NewInteger(1)},
                             .Version = 1,
                             .Values = tessaly::record::ValueMap{{"COMPANY_ID", textValue("03")}}});
    auto saved = inWrite(
        [&](store::Writer& w) -> tessaly::Status {
          // The write runs as MARY, so BeforeWrite judges by the DEF_COMP just set.
          testing::WriterUnit unit(w, "MARY");
          TY_TRY(postal_->BeforeWrite(Context::Background(), unit, edited));
          return {};
        },
        false);
    ASSERT_TRUE(saved) << saved.error().message();
    // The edit changes 03 to 05. For "7" the 05 is kept; for "A1" the hook puts 03 back into the
    // draft.
    EXPECT_EQ(text(edited, "COMPANY_ID"), c.active ? "05" : "03");
  }
}

TEST_F(PostalTest, LayoutOnlyForThePostalForm) {
  const std::vector<testing::ExpectedControl> expected = {
      {"rc-13", "frame", {41, 17, 226, 191}, "", ""},
      {"rc-0", "field", {111, 27, 42, 10}, "ZIP", ""},
      {"rc-1", "field", {111, 50, 117, 10}, "CITY", ""},
      {"rc-2", "field", {111, 73, 42, 10}, "STATE", ""},
      {"rc-3", "field", {111, 96, 117, 10}, "DISTRICT", ""},
      {"rc-4", "field", {111, 117, 42, 10}, "TAX1", ""},
      {"rc-5", "field", {111, 140, 42, 10}, "TAX2", ""},
      {"rc-6", "field", {162, 140, 60, 12}, "TAXOVERTAX", ""},
      {"rc-7", "field", {111, 163, 117, 10}, "ROUTE", ""},
      {"rc-8", "field", {111, 186, 42, 10}, "COMPANY_ID", ""},
      {"rc-9", "label", {60, 28, 45, 8}, "", "Zip            :"},
      {"rc-10", "label", {60, 51, 46, 8}, "", "City           :"},
      {"rc-11", "label", {60, 74, 46, 8}, "", "State         :"},
      {"rc-12", "label", {59, 97, 47, 8}, "", "District       :"},
      {"rc-14", "label", {60, 118, 46, 8}, "", "Tax 1         :"},
      {"rc-15", "label", {60, 141, 46, 8}, "", "Tax 2         :"},
      {"rc-16", "label", {60, 164, 45, 8}, "", "Route         :"},
      {"rc-17", "label", {60, 187, 46, 8}, "COMPANY_ID", "Company Id :"},
  };
  // An active company is needed first, since otherwise the layout would also carry hidden_fields
  // for COMPANY_ID.
  setProfile({{"DEF_COMP", textValue("01")}});
  auto layout = postal_->Layout(Context::Background(), session(), "ZIP", "postal");
  ASSERT_TRUE(layout) << layout.error().message();
  auto form = tessaly::layout::Parse(*layout);
  // Parse can fail or succeed with nothing, so both levels are checked before the form is used.
  ASSERT_TRUE(form && *form);
  testing::expectGeometry(**form, expected);
  // Each pair has one half right: the postal file with another form, then the postal form's name
  // under another entity. Both must succeed with a JSON null, not fail.
  for (auto [entity, name] : {std::pair{"ZIP", "other"}, std::pair{"CUSTOMER", "postal"}}) {
    auto none = postal_->Layout(Context::Background(), session(), entity, name);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->is_null());
  }
}

}  // namespace
}  // namespace quillstone::tessalyqs
