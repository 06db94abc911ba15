/*
 * Checks the rules for profiles, user names, currencies, numbering ranges and personal preferences
 * against tables of inputs and expected results. Refusals are mostly compared by exact message or
 * by the full map of field problems, so a reworded message or an extra problem fails. The
 * PersonalPatch tests share one schema-backed Store, while the other tests build their values in
 * place. The last test fixes the JSON member names and their order.
 */
#include "quillstone/store/preferences.h"

#include <gtest/gtest.h>

#include <string>

#include "quillstone/schema/catalog.h"
#include "quillstone/store/security.h"
#include "tessaly/base/json_codec.h"

namespace quillstone::store {
namespace {

using Maybe = std::optional<std::string>;

const Store& legacyStore() {
  // Built on the first call and kept for the whole run, so the schema is loaded once however many
  // rows use it.
  static const Store store(*schema::Load());
  return store;
}

TEST(CheckFileTest, Matrix) {
  const SecurityAccess none{};
  const SecurityAccess supervisor{.ProfileID = 3, .Supervisor = true};
  // The three values cover the exact comparison with "true": CUSTOMER grants access, but ORDERS in
  // capitals does not. PERSON is absent, which refuses as well.
  const SecurityAccess clerk{
      .ProfileID = 4, .Values = {{"CATALOG", "false"}, {"CUSTOMER", "true"}, {"ORDERS", "TRUE"}}};
  constexpr const char* kProfile =
      "not authorized: define a Security profile matching the signed-in user";
  constexpr const char* kSecurity = "not authorized: only a supervisor may open Security";
  constexpr const char* kFile = "not authorized: you are not authorized to open this file";
  // A profile number of 0 is refused before the file matters, so even ZIP, open to the clerk,
  // fails for none. OR_LINES follows the clerk's refused ORDERS, and CO_LINES is open like
  // CONTRACT. The lower-case customer does not match CUSTOMER, so it passes as a file without a
  // right of its own.
  const struct {
    const SecurityAccess& access;
    const char* file;
    const char* want;  // null: allowed
  } cases[] = {
      {none, "ZIP", kProfile},           {none, "SYSTEM", kProfile},
      {supervisor, "SYSTEM", nullptr},   {supervisor, "ORDERS", nullptr},
      {supervisor, "NOTES001", nullptr}, {clerk, "SYSTEM", kSecurity},
      {clerk, "CATALOG", kFile},         {clerk, "CUSTOMER", nullptr},
      {clerk, "NOTES008", nullptr},      {clerk, "ORDERS", kFile},
      {clerk, "OR_LINES", kFile},        {clerk, "TE_LINES", kFile},
      {clerk, "PERSON", kFile},          {clerk, "CONTRACT", nullptr},
      {clerk, "CO_LINES", nullptr},      {clerk, "ZIP", nullptr},
      {clerk, "customer", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const Status got = c.access.CheckFile(c.file);
    if (c.want == nullptr) {
      EXPECT_TRUE(got.has_value()) << got.error().message();
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_TRUE(got.error().Is(ErrForbidden));
      EXPECT_EQ(got.error().message(), c.want);
    }
  }
}

TEST(SupervisorProfileTest, StudentLevelAndName) {
  // The name student decides before LEVEL: it is a supervisor in the tutorial only, so level 99
  // does not help it outside. MARY needs LEVEL to be exactly 99, so "99 " fails, and an empty
  // profile is refused even in the tutorial.
  const struct {
    Values profile;
    bool tutorial;
    bool want;
  } cases[] = {
      {{{"USER_NAME", " student "}, {"LEVEL", "99"}}, false, false},
      {{{"USER_NAME", "Student"}}, true, true},
      {{{"USER_NAME", "supervisor"}}, false, true},
      {{{"USER_NAME", "MARY"}, {"LEVEL", "99"}}, false, true},
      {{{"USER_NAME", "MARY"}, {"LEVEL", "99 "}}, true, false},
      {{}, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Text(c.profile, "USER_NAME"));
    EXPECT_EQ(SupervisorProfile(c.profile, c.tutorial), c.want);
  }
}

TEST(SecurityUserNameTest, LengthAndControls) {
  const std::string sixty_four(64, 'a');
  // The limit counts characters, not bytes: 63 letters and one two-byte letter make 65 bytes but
  // 64 characters and pass. The NUL row gives its length of 5, since a plain literal would end at
  // the NUL and test only "Ma".
  const struct {
    std::string text;
    Maybe want;
  } cases[] = {
      {"  Mary  ", "Mary"},
      {sixty_four, sixty_four},
      {std::string(63, 'a') + "\xC3\xA9", std::string(63, 'a') + "\xC3\xA9"},
      {sixty_four + "a", std::nullopt},
      {"Ma\try", std::nullopt},
      {"Ma\nry", std::nullopt},
      {std::string("Ma\0ry", 5), std::nullopt},
      {"   ", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto got = SecurityUserName(c.text);
    if (c.want) {
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(*got, *c.want);
    } else {
      ASSERT_FALSE(got.has_value());
      // The literal is split after \x93 because a hex escape takes in every hex digit that
      // follows, so the 6 and 4 would become part of it.
      EXPECT_EQ(got.error().message(),
                "Enter a user name of 1\xE2\x80\x93"
                "64 characters");
    }
  }
}

TEST(CountryCurrencyTest, PoundOnlyForTheUK) {
  EXPECT_EQ(CountryCurrency(" u.k. ", "$"), "\xC2\xA3");
  // The text must have both dots. An empty country still counts as given and yields the dollar;
  // only an absent one takes the fallback, which is why the fallback here is the pound.
  EXPECT_EQ(CountryCurrency("U.K", "\xC2\xA3"), "$");
  EXPECT_EQ(CountryCurrency("", "\xC2\xA3"), "$");
  EXPECT_EQ(CountryCurrency(std::nullopt, "\xC2\xA3"), "\xC2\xA3");
  EXPECT_EQ(companyPreferenceFields("footer").size(), 10u);
  EXPECT_EQ(companyPreferenceFields("header").back(), "LUSEHEADER");
  EXPECT_TRUE(companyPreferenceFields("Header").empty());
}

TEST(ValidateCountersTest, ProblemsByCounterAndValue) {
  const GlobalPreferences prefs{
      .Counters = {
          {.Name = "JOB NO", .ID = 1, .Minimum = 1, .Maximum = 250000, .Next = 10},
          {.Name = "EMPLOYEE NO", .ID = 2, .Minimum = 1, .Maximum = 999, .Next = 5},
      }};
  // JOB NO already has a maximum of 250000, so keeping it passes, whereas 250001 is a change and
  // must fit the range. A maximum of -2 under a minimum of 5 breaks two rules, but only the
  // message about the minimum remains; next 5 is then above -2 and is reported too.
  const struct {
    const char* name;
    std::vector<GlobalCounterPatch> patches;
    std::map<std::string, std::string> want;
  } cases[] = {
      {"unchanged legacy maximum above the range", {{"JOB NO", 1, 250000, 11}}, {}},
      {"minimum below zero",
       {{"EMPLOYEE NO", -1, 999, 5}},
       {{"EMPLOYEE NO/MIN", "Enter a whole number from 0 to 99999"}}},
      {"changed maximum above the range",
       {{"JOB NO", 1, 250001, 11}},
       {{"JOB NO/MAX", "Enter a whole number from 0 to 99999"}}},
      {"maximum below minimum replaces the range message",
       {{"EMPLOYEE NO", 5, -2, 5}},
       {{"EMPLOYEE NO/MAX", "Maximum must be at least Minimum"},
        {"EMPLOYEE NO/NEXT", "Out of your range"}}},
      {"next outside", {{"EMPLOYEE NO", 10, 20, 21}}, {{"EMPLOYEE NO/NEXT", "Out of your range"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = prefs.ValidateCounters({.Counters = c.patches});
    if (c.want.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error().message();
      // The patch names only JOB NO, so finding EMPLOYEE NO shows that the result holds the
      // untouched counters as well.
      EXPECT_EQ(got->at("EMPLOYEE NO").ID, 2);
    } else {
      ASSERT_FALSE(got.has_value());
      ASSERT_NE(got.error().As<ValidationError>(), nullptr);
      EXPECT_EQ(got.error().As<ValidationError>()->Fields, c.want);
    }
  }
  // An unknown counter and a repeated one spoil the request as a whole. The repeated patches are
  // identical and change nothing, so it is the repetition that is refused.
  for (const auto& patches :
       {std::vector<GlobalCounterPatch>{{"SOURCE NO", 1, 9, 1}},
        std::vector<GlobalCounterPatch>{{"JOB NO", 1, 250000, 10}, {"JOB NO", 1, 250000, 10}}}) {
    const auto got = prefs.ValidateCounters({.Counters = patches});
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(got.error().Is(ErrInvalid));
    EXPECT_EQ(got.error().As<ValidationError>(), nullptr);
  }
}

TEST(PersonalPatchTest, ValuesAndProblems) {
  // Blanks are treated differently by field: SUM_ORDER accepts " y" but COUNTRY refuses " CANADA".
  // An empty or absent tax rate is written as 0.00 rather than cleared, unlike USE_PO. The city
  // rule looks at the current values with the patch laid over them, so clearing CITY is refused
  // because of the stored ZIP, under the key ZIP although the patch does not mention it.
  const struct {
    const char* name;
    Values current;
    Values requested;
    Values want;
    std::map<std::string, std::string> problems;
  } cases[] = {
      {"rates rounded half away from zero",
       {},
       {{"TAX_RATE", "7.125"}, {"TAX_RATE2", "-7.125"}},
       {{"TAX_RATE", "7.13"}, {"TAX_RATE2", "-7.13"}},
       {}},
      {"empty and absent rates",
       {},
       {{"TAX_RATE", ""}, {"TAX_RATE2", std::nullopt}},
       {{"TAX_RATE", "0.00"}, {"TAX_RATE2", "0.00"}},
       {}},
      {"rate too large",
       {},
       {{"TAX_RATE", "100"}},
       {},
       {{"TAX_RATE", "Enter a tax rate with up to two integer and four decimal places"}}},
      {"company padded", {}, {{"DEF_COMP", "5"}}, {{"DEF_COMP", "05"}}, {}},
      {"company out of range",
       {},
       {{"DEF_COMP", "100"}, {"JOB_LINES", "5"}},
       {},
       {{"DEF_COMP", "Enter a company from 00 to 99"},
        {"JOB_LINES", "Enter a number from 6 to 99"}}},
      {"company negative or junk",
       {},
       {{"DEF_COMP", "-1"}, {"INT_RATE", "1.234"}},
       {},
       {{"DEF_COMP", "Enter a company from 00 to 99"},
        {"INT_RATE", "Enter a monthly rate from 0.00 to 9.99"}}},
      {"country upper-cased",
       {},
       {{"COUNTRY", "canada"}, {"SUM_ORDER", " y"}},
       {{"COUNTRY", "CANADA"}, {"SUM_ORDER", "Y"}},
       {}},
      {"country with a leading blank",
       {},
       {{"COUNTRY", " CANADA"}, {"PRINT_TIME", std::nullopt}},
       {},
       {{"COUNTRY", "Choose a supported country"}, {"PRINT_TIME", "Choose Yes, No or Ask"}}},
      {"flags cleared",
       {},
       {{"USE_PO", std::nullopt}, {"HIDE_VOID", "true"}},
       {{"USE_PO", std::nullopt}, {"HIDE_VOID", "true"}},
       {}},
      {"canonical refusal", {}, {{"STATE", "abcd"}}, {}, {{"STATE", "maximum 3 characters"}}},
      {"postal code without a city",
       {{"CITY", ""}},
       {{"ZIP", "10001"}},
       {},
       {{"ZIP", "Enter City first"}}},
      {"postal code with the current city",
       {{"CITY", "NEW YORK"}},
       {{"ZIP", "10001"}},
       {{"ZIP", "10001"}},
       {}},
      {"city cleared in the patch",
       {{"CITY", "NEW YORK"}, {"ZIP", "10001"}},
       {{"CITY", std::nullopt}},
       {},
       {{"ZIP", "Enter City first"}}},
      {"clearing the postal code needs no city",
       {},
       {{"ZIP", std::nullopt}},
       {{"ZIP", std::nullopt}},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = PersonalPatch(legacyStore(), tessaly::Context::Background(),
                                   {.Values = c.current}, {.Values = c.requested});
    if (c.problems.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error().message();
      // The maps must be equal, so a field that was not requested, such as the current CITY, may
      // not turn up in the patch.
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got.has_value());
      ASSERT_NE(got.error().As<ValidationError>(), nullptr) << got.error().message();
      EXPECT_EQ(got.error().As<ValidationError>()->Fields, c.problems);
    }
  }
}

TEST(PersonalPatchTest, UnknownFieldEndsThePatch) {
  // DEF_COMP 100 alone would give a ValidationError. Beside the unknown LEVEL it must not, since
  // an unknown field refuses the request without gathering other problems.
  const auto got = PersonalPatch(legacyStore(), tessaly::Context::Background(), {},
                                 {.Values = {{"LEVEL", "99"}, {"DEF_COMP", "100"}}});
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().Is(ErrInvalid));
  EXPECT_EQ(got.error().As<ValidationError>(), nullptr);
}

TEST(PreferencesJSONTest, MemberNamesAndRoundTrip) {
  const GlobalPreferences prefs{
      .Counters =
          {{.Name = "JOB NO", .ID = 1, .Version = 2, .Minimum = 1, .Maximum = 9, .Next = 3}},
      .NumberingMode = "auto",
      .Context = "abc"};
  tessaly::json::Writer out;
  ASSERT_TRUE(prefs.WriteJSON(out).has_value());
  // The text is compared whole, so reordering members or leaving out a false hex breaks this test.
  EXPECT_EQ(out.text(),
            R"({"counters":[{"name":"JOB NO","id":1,"version":2,"minimum":1,"maximum":9,)"
            R"("next":3,"hex":false}],"numbering_mode":"auto","context":"abc"})");
  const auto back = tessaly::json::FromText<GlobalPreferences>(out.text());
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->Counters, prefs.Counters);

  const auto save = tessaly::json::FromText<GlobalPreferencesSave>(
      R"({"context":"abc","counters":[{"name":"JOB NO","minimum":0,"maximum":5,"next":2}]})");
  ASSERT_TRUE(save.has_value());
  ASSERT_EQ(save->Counters.size(), 1u);
  EXPECT_EQ(save->Counters[0].Maximum, 5);

  const auto personal = tessaly::json::FromText<PersonalPreferences>(
      R"({"profile_id":7,"version":2,"user_name":"ann","values":{"CITY":"X","ZIP":null}})");
  ASSERT_TRUE(personal.has_value());
  // A JSON null stays in the map as a key without a value, which is how a request to clear a field
  // differs from not mentioning it.
  EXPECT_EQ(personal->Values, (Values{{"CITY", "X"}, {"ZIP", std::nullopt}}));
}

}  // namespace
}  // namespace quillstone::store
