/*
 * Checks the company rules at three levels against a workspace store: the profile text, the form
 * layout, and a draft passed through protectCompany. Each test first sets MARY's DEF_COMP with
 * setDefaultCompany, since that value decides the outcome of the calls that follow, and some tests
 * change it midway to compare both states.
 */
#include "quillstone/tessalyqs/reference/company.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "quillstone/tessalyqs/reference/reference_test_util.h"

namespace quillstone::tessalyqs {
namespace {

namespace store = tessaly::store;
namespace value = tessaly::value;
using tessaly::Context;
using testing::textValue;

// MARY's Security profile in the workspace.
constexpr std::int64_t kMary = 2;

class CompanyTest : public testing::ReferenceWorkspace {
 protected:
  void SetUp() override { open({}); }

  void setDefaultCompany(std::string_view def_comp) {
    auto done = inWrite([&](store::Writer& w) -> tessaly::Status {
      // The row is read first because the update has to name the version it replaces.
      TY_ASSIGN_OR_RETURN(auto row, w.Get(Context::Background(), "SYSTEM", {value::NewInteger(kMary)}));
      return w.Update(Context::Background(), "SYSTEM", {value::NewInteger(kMary)}, row.Version,
                      {{"DEF_COMP", textValue(def_comp)}});
    });
    ASSERT_TRUE(done) << done.error().message();
  }

  // `draft` after protectCompany for MARY.
  tessaly::record::Draft protect(tessaly::record::Draft draft) {
    // The last argument false rolls the write back, so only the returned draft shows the effect.
    // The lambda captures `draft` by reference, which is why the change made inside reaches the
    // return.
    auto done = inWrite(
        [&](store::Writer& w) -> tessaly::Status {
          testing::WriterUnit unit(w, "MARY");
          return protectCompany(Context::Background(), unit, draft);
        },
        false);
    EXPECT_TRUE(done) << done.error().message();
    return draft;
  }
};

TEST_F(CompanyTest, DefaultCompanyOfTheProfile) {
  struct Case {
    std::string def_comp;
    bool active;
  } cases[] = {{"01", true}, {"7", true},  {" 7", true}, {"99", true},
               {"00", false}, {"0", false}, {"", false},  {"1A", false}};
  // Each text is checked twice, directly and through the stored profile, so a difference between
  // the rule and what the profile read delivers would show up.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.def_comp);
    EXPECT_EQ(companyNumbered(c.def_comp), c.active);
    setDefaultCompany(c.def_comp);
    auto active = companyActive(Context::Background(), tables_.get(), {.user_id = "MARY"});
    ASSERT_TRUE(active) << active.error().message();
    EXPECT_EQ(*active, c.active);
  }
  setDefaultCompany("01");
  // A user with no profile counts as having no company; the call succeeds with false and does not
  // fail.
  auto nobody = companyActive(Context::Background(), tables_.get(), {.user_id = "NOBODY"});
  ASSERT_TRUE(nobody) << nobody.error().message();
  EXPECT_FALSE(*nobody) << "a missing profile";
  EXPECT_FALSE(*companyActive(Context::Background(), nullptr, {.user_id = "MARY"}));
  EXPECT_FALSE(*companyActive(Context::Background(), tables_.get(), {}));
}

TEST_F(CompanyTest, LayoutHidesTheFieldWithoutACompany) {
  const tessaly::layout::Form form{
      .hidden_fields = {"NOTES"},
      .format = 1,
      .screens = {{.width = 10, .height = 10, .font_size = 5, .controls = {}}},
  };
  setDefaultCompany("00");
  auto hidden = companyLayout(Context::Background(), session(), form);
  ASSERT_TRUE(hidden) << hidden.error().message();
  // The form came in hiding NOTES, and the result lists COMPANY_ID alone: the hidden list is
  // replaced, not extended.
  EXPECT_EQ(hidden->at("hidden_fields"), nlohmann::json::array({"COMPANY_ID"}));

  setDefaultCompany("7");
  auto kept = companyLayout(Context::Background(), session(), form);
  ASSERT_TRUE(kept) << kept.error().message();
  // With company 7 the form passes through untouched, so NOTES is still its hidden field.
  EXPECT_EQ(*kept, *tessaly::layout::Map(form));
}

TEST_F(CompanyTest, ProtectCompanyKeepsTheCompanyOutOfTheUsersHands) {
  // Builds a draft whose submitted company is `company`; giving `stored` adds a base record, which
  // makes it an edit of an existing record instead of a new one.
  auto draft = [](std::string entity, std::string company, std::optional<std::string> stored) {
    tessaly::record::Draft d =
        testing::draftOf(std::move(entity), {{"COMPANY_ID", textValue(company)}});
    if (stored) {
      d.Base = tessaly::record::Record{
          .Entity = d.Entity,
          .ID = tessaly::record::ID{value::NewInteger(1)},
          .Version = 1,
          .Values = tessaly::record::ValueMap{{"COMPANY_ID", textValue(*stored)}}};
    }
    return d;
  };
  auto company = [](const tessaly::record::Draft& d) { return d.Values->at("COMPANY_ID").String(); };

  setDefaultCompany("00");
  // "05" is what the user submitted in each of these drafts. Without an active company a new
  // CUSTOMER gets "01", a new ZIP gets "", and the stored ORDERS record goes back to its "03".
  EXPECT_EQ(company(protect(draft("CUSTOMER", "05", std::nullopt))), "01");
  EXPECT_EQ(company(protect(draft("ZIP", "05", std::nullopt))), "");
  EXPECT_EQ(company(protect(draft("ORDERS", "05", "03"))), "03");
  // A draft without COMPANY_ID must come back still empty, not with a default filled in.
  tessaly::record::Draft without = testing::draftOf("CUSTOMER");
  EXPECT_TRUE(protect(without).Values->empty());

  setDefaultCompany("07");
  // With "07" active the submitted "05" stands for both new and stored records; it need not match
  // the profile's own company.
  EXPECT_EQ(company(protect(draft("CUSTOMER", "05", std::nullopt))), "05");
  EXPECT_EQ(company(protect(draft("ORDERS", "05", "03"))), "05");
}

}  // namespace
}  // namespace quillstone::tessalyqs
