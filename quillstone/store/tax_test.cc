/*
 * Feeds one shared profile and one shared ZIP record through the tax functions and compares the
 * exact fractions, origins, proofs and error kinds that come back. Several tests seed a memory
 * with InitialOrderTaxMemory, derive changed copies from it and look at what moved and what
 * stayed. Validation is driven by resolver lambdas written in the test, which play the part of the
 * rate sources. The tests share nothing but constants, so their order does not matter.
 */
#include "quillstone/store/tax.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "tessaly/base/hash.h"
#include "tessaly/base/json_codec.h"
#include "tessaly/base/unicode.h"

namespace quillstone::store {
namespace {

using orders::Exact;

// The text must be a readable number, because the result is unwrapped without a check.
Exact exact(std::string_view text) { return Exact::Read(text).value(); }

// The defaults for id and version let a test vary the values alone, or the version alone, and put
// any change in the proof down to that one difference.
Record profileRecord(Values values, std::int64_t id = 3, std::int64_t version = 1) {
  return Record{.ID = id, .Version = version, .Values = std::move(values)};
}

// With over-tax on, rate 2 folds to 5 x 107.25 / 100 = 5.3625, so a folded rate cannot be mistaken
// for the plain 5. The blanks around the country matter too: the proof trims them, while the tax
// context keeps them.
const Record kProfile = profileRecord(
    {{"TAX_RATE", "7.25"}, {"TAX_RATE2", "5"}, {"TAXOVERTAX", "true"}, {"COUNTRY", " U.S. "}});
// Here rate 2 folds to 5 x 110 / 100 = 5.5, which appears as 11/2 in the memories below.
const Record kZip{
    .ID = 8, .Version = 4, .Values = {{"TAX1", "10"}, {"TAX2", "5"}, {"TAXOVERTAX", "true"}}};

// Trimming comes before the cut, and the country is matched without regard to case or outer
// blanks. A code shorter than the cut, such as 1234, is kept whole.
TEST(OrderTaxPostalKeyTest, KeepsThePartThatSelectsTheRate) {
  EXPECT_EQ(OrderTaxPostalKey(" 12345-6789 ", "u.s. "), "12345");
  EXPECT_EQ(OrderTaxPostalKey("K1A 0B1", "Canada"), "K1A");
  EXPECT_EQ(OrderTaxPostalKey("1234", "U.S."), "1234");
  EXPECT_EQ(OrderTaxPostalKey(" SW1A 1AA ", "U.K."), "SW1A 1AA");
}

TEST(TaxOriginTest, ReadsRatesAtTheirScale) {
  auto memory = InitialOrderTaxMemory(kProfile);
  ASSERT_TRUE(memory) << memory.error().message();
  EXPECT_EQ(memory->First, "29/4");
  EXPECT_EQ(memory->Second, "5");
  EXPECT_TRUE(memory->OverTax);
  // A fresh memory takes its rates and its flag from the same origin, so one proof serves as
  // Defaults, Rates and Flag.
  EXPECT_EQ(memory->Rates, memory->Flag);
  EXPECT_EQ(memory->Defaults, memory->Rates.Proof);
  EXPECT_EQ(memory->Rates.Proof.size(), 64u);

  // Too many decimals are refused, not rounded. A profile rate stops at two, so 7.255 fails; a ZIP
  // rate may have four, so 7.2555 passes as 72555/10000 = 14511/2000, and 7.25551 fails.
  EXPECT_FALSE(InitialOrderTaxMemory(profileRecord({{"TAX_RATE", "7.255"}})));
  auto read = memory->PostalRates(Record{.Values = {{"TAX1", "7.2555"}}}, false, false);
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(read->First, "14511/2000");
  EXPECT_FALSE(memory->PostalRates(Record{.Values = {{"TAX1", "7.25551"}}}, false, false));
  EXPECT_EQ(effectiveSecond(Exact(10), Exact(5), true), exact("11/2"));
  EXPECT_EQ(effectiveSecond(Exact(10), Exact(5), false), Exact(5));
}

TEST(TaxOriginTest, ProofFollowsRatesFlagAndCountryNotVersion) {
  const std::string proof = InitialOrderTaxMemory(kProfile)->Defaults;
  // Changes one field in a copy of the profile's values and answers the new proof; id and version
  // stay at their defaults.
  auto changed = [](std::string field, std::string text) {
    Values v = kProfile.Values;
    v[field] = text;
    return InitialOrderTaxMemory(profileRecord(v))->Defaults;
  };
  EXPECT_NE(changed("TAX_RATE", "7.5"), proof);
  EXPECT_NE(changed("TAX_RATE2", "6"), proof);
  EXPECT_NE(changed("TAXOVERTAX", "false"), proof);
  EXPECT_NE(changed("COUNTRY", "CANADA"), proof);
  // Only the blanks around the country differ here, and they are trimmed before hashing. The next
  // check moves the version from 1 to 9, which a profile's proof leaves out.
  EXPECT_EQ(changed("COUNTRY", "U.S."), proof);
  EXPECT_EQ(InitialOrderTaxMemory(profileRecord(kProfile.Values, 3, 9))->Defaults, proof);
}

TEST(OrderTaxContextTest, SourcesOfTheRates) {
  const Record order{.ID = 20, .Version = 2, .Values = {{"ZIP", "12345-6789"}, {"DISTRICT", "D1"}}};
  auto single = OrderTaxContext("ann", order, kProfile, 1, std::nullopt);
  ASSERT_TRUE(single);
  EXPECT_EQ(single->TaxOrigin.Kind, "profile");
  EXPECT_TRUE(single->Tax.Known);
  EXPECT_EQ(single->Tax.Source, "Legacy preferences: ann");
  EXPECT_EQ(single->Tax.Country, " U.S. ");

  // Two profiles for one user make the source ambiguous: the origin becomes "none" and Known goes
  // off, yet the rates of the given profile are still filled in. Code that uses these rates must
  // therefore look at Known as well.
  auto ambiguous = OrderTaxContext("ann", order, kProfile, 2, std::nullopt);
  ASSERT_TRUE(ambiguous);
  EXPECT_EQ(ambiguous->TaxOrigin, OrderTaxOrigin{.Kind = "none"});
  EXPECT_FALSE(ambiguous->Tax.Known);
  EXPECT_EQ(ambiguous->Tax.Source, "No unambiguous legacy preferences profile for ann");
  EXPECT_EQ(ambiguous->Tax.First, exact("7.25"));
  EXPECT_NE(ambiguous->Fingerprint, single->Fingerprint);

  // A ZIP record settles the rates even when the profile count is ambiguous, so Known is on again.
  auto postal = OrderTaxContext("ann", order, kProfile, 2, kZip);
  ASSERT_TRUE(postal);
  EXPECT_EQ(postal->TaxOrigin.Kind, "postal");
  EXPECT_EQ(postal->TaxOrigin.Version, 4);
  EXPECT_TRUE(postal->Tax.Known);
  EXPECT_EQ(postal->Tax.First, Exact(10));
  EXPECT_EQ(postal->Tax.Source, "Postal code 12345 / D1");
  // Read in order: order 20 version 2, profile 3 version 1, ZIP 8 version 4, rates 10 and 5,
  // over-tax on, rates known. The profile stays in the fingerprint although its rates were
  // replaced.
  EXPECT_EQ(postal->Fingerprint, tessaly::Sha256Hex("20/2/3/1/8/4/10/5/true/true"));
}

TEST(OrderTaxMemoryTest, JSONReadsWithoutRegardToCase) {
  const OrderTaxMemory memory = InitialOrderTaxMemory(kProfile).value();
  const std::string text = tessaly::json::ToText(memory).value();
  EXPECT_TRUE(text.starts_with(R"({"defaults":")")) << text;
  EXPECT_NE(
      text.find(
          R"("First":"29/4","Second":"5","OverTax":true,"Rates":{"kind":"profile","ID":3,"Version":0,"proof":")"),
      std::string::npos)
      << text;
  std::string lower = text;
  // Each name is replaced at its first occurrence only, and it must be present, since replace
  // throws when find gives npos.
  for (const char* name : {"\"First\"", "\"Rates\"", "\"OverTax\""}) {
    std::string n(name);
    lower.replace(lower.find(n), n.size(), tessaly::unicode::ToLower(n));
  }
  EXPECT_EQ(tessaly::json::FromText<OrderTaxMemory>(lower), memory);
}

TEST(ValidateOrderTaxMemoryTest, RefusalsInOrder) {
  const OrderTaxMemory seeded = InitialOrderTaxMemory(kProfile).value();
  const std::string defaults = seeded.Defaults;
  const TaxRates profile_rates{.First = exact("7.25"), .Second = Exact(5), .OverTax = true};
  const TaxOriginResolver now = [&](const OrderTaxOrigin&) -> Result<TaxRates> {
    return profile_rates;
  };

  auto valid = ValidateOrderTaxMemory(seeded, defaults, now);
  ASSERT_TRUE(valid) << valid.error().message();
  EXPECT_EQ(valid->First, exact("7.25"));
  EXPECT_EQ(valid->Second, Exact(5));
  EXPECT_TRUE(valid->OverTax);

  // An effective origin means that the remembered second rate is already folded. The resolver
  // still answers the plain 5, so validation has to fold it before comparing, and it answers the
  // folded 5.3625.
  OrderTaxMemory effective = seeded;
  effective.Rates.Effective = true;
  effective.Second = effectiveSecond(exact("7.25"), Exact(5), true).Text();
  EXPECT_EQ(ValidateOrderTaxMemory(effective, defaults, now)->Second, exact("5.3625"));

  // The resolver would report over-tax on for any origin, so the false answered here comes from
  // the cleared flag.
  const OrderTaxMemory cleared = seeded.ProfileRates(kProfile, true).value();
  EXPECT_EQ(cleared.Flag, OrderTaxOrigin{.Kind = "false"});
  EXPECT_FALSE(ValidateOrderTaxMemory(cleared, defaults, now)->OverTax);

  const ErrorKind* conflict = &ErrConflict;
  const ErrorKind* invalid = &ErrInvalid;
  const Error resolver_failure = Error::New("tax origin \"x\" is not available in this Order host");
  struct Case {
    const char* name;
    std::function<void(OrderTaxMemory&)> change;
    std::string defaults;
    TaxOriginResolver resolve;
    const ErrorKind* want;
  };
  // Each case breaks one thing in a valid memory. In the first, both default proofs are empty and
  // thus equal, which still counts as a conflict. In "rate 2 not folded" the memory holds 5 where
  // an effective origin calls for 5.3625.
  const Case cases[] = {
      {"no defaults", [](OrderTaxMemory& m) { m.Defaults.clear(); }, "", now, conflict},
      {"other defaults", [](OrderTaxMemory&) {}, "other", now, conflict},
      {"no resolver", [](OrderTaxMemory&) {}, defaults, nullptr, invalid},
      {"rate 1 not a fraction", [](OrderTaxMemory& m) { m.First = "x"; }, defaults, now, invalid},
      {"rate 1 differs", [](OrderTaxMemory& m) { m.First = "7"; }, defaults, now, invalid},
      {"rate 2 not folded", [](OrderTaxMemory& m) { m.Rates.Effective = true; }, defaults, now,
       invalid},
      {"cleared flag with a proof",
       [](OrderTaxMemory& m) { m.Flag = {.Kind = "false", .Proof = "p"}; }, defaults, now, invalid},
      {"cleared flag with over-tax on", [](OrderTaxMemory& m) { m.Flag = {.Kind = "false"}; },
       defaults, now, invalid},
      {"effective flag origin", [](OrderTaxMemory& m) { m.Flag.Effective = true; }, defaults, now,
       invalid},
      {"flag differs", [](OrderTaxMemory& m) { m.OverTax = false; }, defaults, now, invalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OrderTaxMemory memory = seeded;
    c.change(memory);
    auto refused = ValidateOrderTaxMemory(memory, c.defaults, c.resolve);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().Is(*c.want)) << refused.error().message();
  }
  // A resolver's own error must come through as it is, not turned into a conflict or an invalid
  // choice.
  auto passed_on = ValidateOrderTaxMemory(
      seeded, defaults,
      [&](const OrderTaxOrigin&) -> Result<TaxRates> { return std::unexpected(resolver_failure); });
  ASSERT_FALSE(passed_on);
  EXPECT_TRUE(passed_on.error().Is(resolver_failure));
}

TEST(OrderTaxMemoryTest, PostalAndCalculatedRates) {
  const OrderTaxMemory seeded = InitialOrderTaxMemory(kProfile).value();
  // Adjusting marks the rates origin as effective but not the flag origin, although both carry the
  // same proof. That split matters, because validation refuses an effective flag origin.
  const OrderTaxMemory adjusted = seeded.PostalRates(kZip, true, true).value();
  EXPECT_EQ(adjusted.Rates.Kind, "postal");
  EXPECT_TRUE(adjusted.Rates.Effective);
  EXPECT_EQ(adjusted.Second, "11/2");
  EXPECT_FALSE(adjusted.Flag.Effective);
  EXPECT_EQ(adjusted.Flag.Proof, adjusted.Rates.Proof);
  EXPECT_EQ(seeded.PostalRates(kZip, false, false)->Second, "5");
  EXPECT_EQ(seeded.PostalRates(kZip, false, false)->Flag, seeded.Flag);

  const Record order{.ID = 1};
  const ServiceContext scope = OrderTaxContext("ann", order, kProfile, 1, kZip).value();
  // Calculated takes over the postal rates and folds them, but the flag keeps its profile origin.
  // Rates and flag may thus rest on different sources.
  const OrderTaxMemory calculated = seeded.Calculated(scope);
  EXPECT_EQ(calculated.Rates.Kind, "postal");
  EXPECT_TRUE(calculated.Rates.Effective);
  EXPECT_EQ(calculated.Second, "11/2");
  EXPECT_EQ(calculated.Flag, seeded.Flag);
  EXPECT_FALSE(PersonalRates(tessaly::Context::Background()).second);
}

}  // namespace
}  // namespace quillstone::store
