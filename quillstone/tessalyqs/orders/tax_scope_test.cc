/*
 * Exercises the order tax scope against stored profile and postal-code rows: which rates win, how
 * long a draft keeps its decision, and when a remembered origin stops being accepted. A test
 * stores its rows, commits, then passes a draft through the cached read, which also seeds the
 * draft's tax memory. Where staleness matters it changes a stored row afterwards and compares the
 * draft's kept answer with a fresh read. The draft under test carries its own state between calls,
 * so the order of calls within a test is part of what is tested.
 */
#include "quillstone/tessalyqs/orders/tax_scope.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "quillstone/tessalyqs/orders/working_json.h"
#include "quillstone/tessalyqs/posting/posting_test_util.h"
#include "tessaly/base/json.h"

namespace quillstone::tessalyqs {
namespace {

using namespace testing;
namespace value = tessaly::value;
using tessaly::Context;

// Compared as exact text with the error of a stale origin, so a change of wording in the store
// breaks these tests.
constexpr std::string_view kConflict = "the record changed; reload it before saving";

// Profiles, postal tax records and order drafts on a copy of the legacy
// workspace.
class TaxScopeTest : public PostingTest {
 public:
  void SetUp() override { openPosting(); }

  // Sets just the two values that key the cache. The draft is built in memory and needs no stored
  // order.
  static tessaly::record::Draft job(std::string_view code, std::string_view district) {
    return orderDraft("ORDERS",
                      tessaly::record::ValueMap{{"ZIP", text(code)}, {"DISTRICT", text(district)}});
  }

  // The cache keys the draft holds, in order.
  static std::vector<std::string> cached(const tessaly::record::Draft& draft) {
    // Looks at the raw working bytes instead of calling the cache, so that checking the keys
    // cannot add an entry. A missing or unparsable value is reported as a failure and gives an
    // empty list.
    auto bytes = workingBytes(draft, kOrderTaxScopesMemory);
    EXPECT_TRUE(bytes && *bytes);
    std::vector<std::string> keys;
    if (!bytes || !*bytes) return keys;
    auto tree = tessaly::json::Parse(**bytes);
    EXPECT_TRUE(tree);
    if (tree && tree->is_object()) {
      // A parsed JSON object iterates in sorted key order, not in order of insertion, so expected
      // lists must be written sorted.
      for (const auto& [key, scope] : tree->items()) keys.push_back(key);
    }
    return keys;
  }
};

// An absent rate prints as "none", which keeps it apart from a known rate of "0".
std::string rate(const std::optional<orders::Exact>& r) { return r ? r->Text() : "none"; }

// Profile rates are given in hundredths and postal rates in ten-thousandths: 625 is 6.25, expected
// as the reduced fraction 25/4, and 71250 is 7.1250, expected as 57/8. The cases also fix how a
// job's postal code becomes the stored key: "12345-6789" finds 12345, "K1A 0B1" finds K1A under a
// Canadian profile, and a U.K. code is matched whole after its leading blank is dropped.
TEST_F(TaxScopeTest, RatesAndSourceByProfileAndPostalCode) {
  profile("TXUS", "U.S.", 625, 100);
  profile("TXCA", "CANADA", 500, 800);
  profile("TXUK", "U.K.", 1750, 0);
  zip("12345", "NORTH", 71250, 5000);
  zip("K1A", "", 130000, 0, true);
  zip("SW1A 1AA", "", 200000, 0);
  commit();
  struct Case {
    std::string name, user, code, district;
    std::string first, second;
    bool known;
    std::string source;
  } cases[] = {
      {"no profile, no postal record", "NOBODY", "00000", "", "0", "0", false,
       "No unambiguous legacy preferences profile for NOBODY"},
      {"the profile alone", "TXUS", "99999", "", "25/4", "1", true, "Legacy preferences: TXUS"},
      {"nine U.S. digits at four decimals", "TXUS", "12345-6789", "NORTH", "57/8", "1/2", true,
       "Postal code 12345 / NORTH"},
      {"five U.S. digits", "TXUS", "12345", "NORTH", "57/8", "1/2", true,
       "Postal code 12345 / NORTH"},
      {"another district", "TXUS", "12345", "SOUTH", "25/4", "1", true, "Legacy preferences: TXUS"},
      {"a Canadian code by its first three", "TXCA", "K1A 0B1", "", "13", "0", true,
       "Postal code K1A / "},
      {"another country keeps the whole code", "TXUK", " SW1A 1AA", "", "20", "0", true,
       "Postal code SW1A 1AA / "},
      {"its first part names nothing", "TXUK", "SW1A", "", "35/2", "0", true,
       "Legacy preferences: TXUK"},
      {"a postal record without a profile", "NOBODY", "12345", "NORTH", "57/8", "1/2", true,
       "Postal code 12345 / NORTH"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new draft for each case makes the first call a miss; a shared one could answer from an
    // earlier case's entry.
    tessaly::record::Draft draft = job(c.code, c.district);
    auto scope = cachedOrderTax(Context::Background(), *tx_, user(c.user), draft);
    // The scope is dereferenced below, so a failure here must end the test, and later cases then
    // do not run.
    ASSERT_TRUE(scope) << scope.error().message();
    EXPECT_EQ(rate(scope->Tax.First), c.first);
    EXPECT_EQ(rate(scope->Tax.Second), c.second);
    EXPECT_EQ(scope->Tax.Known, c.known);
    EXPECT_EQ(scope->Tax.Source, c.source);
    // The fingerprint has its full length even when neither a profile nor a postal record was
    // found.
    EXPECT_EQ(scope->Fingerprint.size(), 64u);
    // The hit gives what the miss read.
    auto again = cachedOrderTax(Context::Background(), *tx_, user(c.user), draft);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->Fingerprint, scope->Fingerprint);
    EXPECT_EQ(again->Tax.Source, c.source);
    EXPECT_EQ(rate(again->Tax.Second), c.second);
  }
}

TEST_F(TaxScopeTest, SeedsTheTaxMemoryOnce) {
  const std::int64_t own = profile("TXUS", "U.S.", 625, 100, true);
  commit();
  tessaly::record::Draft draft = job("12345", "");
  // No postal row exists, so the rates must come from the profile. The memory read next is a side
  // effect of this miss.
  ASSERT_TRUE(cachedOrderTax(Context::Background(), *tx_, user("TXUS"), draft));
  auto memory = orderTaxMemory(draft);
  ASSERT_TRUE(memory) << memory.error().message();
  EXPECT_EQ(memory->First, "25/4");
  EXPECT_EQ(memory->Second, "1");
  EXPECT_TRUE(memory->OverTax);
  EXPECT_EQ(memory->Rates.Kind, "profile");
  EXPECT_EQ(memory->Rates.ID, own);
  // Straight after seeding, the proof of the defaults and the proof of the rates in use are the
  // same.
  EXPECT_EQ(memory->Defaults, memory->Rates.Proof);

  // A user without a profile still gets a memory: zero rates of kind "none" with empty defaults.
  // That differs from the last check below, where no scope was ever read and the memory is an
  // error.
  tessaly::record::Draft stranger = job("12345", "");
  ASSERT_TRUE(cachedOrderTax(Context::Background(), *tx_, user("NOBODY"), stranger));
  memory = orderTaxMemory(stranger);
  ASSERT_TRUE(memory);
  EXPECT_EQ(memory->First, "0");
  EXPECT_EQ(memory->Rates.Kind, "none");
  EXPECT_EQ(memory->Flag.Kind, "false");
  EXPECT_EQ(memory->Defaults, "");

  EXPECT_EQ(failure(orderTaxMemory(job("1", ""))), "Order tax memory is not prepared");
}

// A district change is a new entry beside the old; a ZIP row saved with
// new rates is not seen by the cache, only by the fresh read at save.
TEST_F(TaxScopeTest, CacheKeepsItsDecisionUntilTheSave) {
  profile("TXUS", "U.S.", 625, 100);
  const std::int64_t north = zip("12345", "NORTH", 71250, 5000);
  commit();
  tessaly::record::Draft draft = job("12345", "NORTH");
  auto first = cachedOrderTax(Context::Background(), *tx_, user("TXUS"), draft);
  ASSERT_TRUE(first);
  (*draft.Values)["DISTRICT"] = text("SOUTH");
  // The district is part of the cache key, so this is a miss, and with no SOUTH row the profile's
  // rates apply.
  auto south = cachedOrderTax(Context::Background(), *tx_, user("TXUS"), draft);
  ASSERT_TRUE(south);
  EXPECT_EQ(south->Tax.Source, "Legacy preferences: TXUS");
  // The key holds a NUL between code and district, so the length is passed explicitly: 5 + 1 + 5 =
  // 11. Without it the string would end at the NUL and read "12345".
  EXPECT_EQ(cached(draft), (std::vector<std::string>{std::string("12345\0NORTH", 11),
                                                     std::string("12345\0SOUTH", 11)}));

  (*draft.Values)["DISTRICT"] = text("NORTH");
  // TAX1 goes from 7.125 to 9. The cached read must still say 57/8 and the fresh one 9, with a
  // different fingerprint, since that difference is what lets a save refuse.
  update("ZIP", north, {{"TAX1", value::NewDecimal(90000, 4).value()}});
  commit();
  auto kept = cachedOrderTax(Context::Background(), *tx_, user("TXUS"), draft);
  ASSERT_TRUE(kept);
  EXPECT_EQ(rate(kept->Tax.First), "57/8");
  EXPECT_EQ(kept->Fingerprint, first->Fingerprint);
  auto fresh = ReadOrderTax(Context::Background(), *tx_, user("TXUS"), draft);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(rate(fresh->Scope.Tax.First), "9");
  EXPECT_NE(fresh->Scope.Fingerprint, first->Fingerprint);

  tessaly::record::Draft other = orderDraft("CUSTOMER", tessaly::record::ValueMap{});
  EXPECT_EQ(failure(ReadOrderTax(Context::Background(), *tx_, user("TXUS"), other)),
            "Order tax requires Order draft");
}

// A soft-deleted newest row of a postal key gives way to the older live
// one: it must not make every read of that key fail.
TEST_F(TaxScopeTest, DeletedNewestPostalRowIsPassedOver) {
  profile("TXUS", "U.S.", 625, 100);
  zip("12345", "", 10000, 0);
  const std::int64_t newest = zip("12345", "", 20000, 0);
  commit();
  softDelete("ZIP", newest);
  commit();
  tessaly::record::Draft draft = job("12345", "");
  auto read = ReadOrderTax(Context::Background(), *tx_, user("TXUS"), draft);
  ASSERT_TRUE(read) << read.error().message();
  // The three possible sources have different first rates, so the value tells which was used: 1 is
  // the older live row, 2 would be the deleted one and 25/4 the profile.
  EXPECT_EQ(rate(read->Scope.Tax.First), "1");
}

// Three entries are cached, two of which reduce to K1A under CANADA, one typed in lower case. Both
// must go whatever their district, and K1B must stay. No postal row is stored, so entries decided
// by the profile alone are dropped too.
TEST_F(TaxScopeTest, InvalidationDropsOnePostalKeyInAnyCase) {
  profile("TXCA", "CANADA", 500, 800);
  commit();
  tessaly::record::Draft draft = job("k1a 0b1", "EAST");
  for (auto [code, district] :
       {std::pair{"k1a 0b1", "EAST"}, std::pair{"K1A 9Z9", "WEST"}, std::pair{"K1B 0B1", "EAST"}}) {
    (*draft.Values)["ZIP"] = text(code);
    (*draft.Values)["DISTRICT"] = text(district);
    ASSERT_TRUE(cachedOrderTax(Context::Background(), *tx_, user("TXCA"), draft));
  }
  ASSERT_TRUE(invalidateOrderTaxScopes(draft, "K1A", "CANADA"));
  // The surviving key is 7 + 1 + 4 = 12 bytes long, counting the NUL.
  EXPECT_EQ(cached(draft), (std::vector<std::string>{std::string("K1B 0B1\0EAST", 12)}));
  tessaly::record::Draft untouched = job("1", "");
  ASSERT_TRUE(invalidateOrderTaxScopes(untouched, "K1A", "CANADA"));
  // Invalidating a draft that has no cache succeeds and must not create working memory for it.
  EXPECT_FALSE(untouched.Working);
}

TEST_F(TaxScopeTest, TaxMemoryIsCheckedAgainstItsSources) {
  const std::int64_t own = profile("TXUS", "U.S.", 625, 100, true);
  const std::int64_t postal = zip("12345", "", 71250, 5000, false);
  commit();
  const tessaly::record::Record row = get("SYSTEM", own);
  tessaly::record::Draft draft = job("12345", "");
  // Seeds straight from the profile row, without going through the cached read.
  ASSERT_TRUE(SeedOrderTaxMemory(draft, row));
  const store::OrderTaxMemory seeded = orderTaxMemory(draft).value();
  // Built by hand with the stored row's current version and the same rates as four-decimal text,
  // so the memory made from it agrees with the store until the row is updated at the end.
  auto zipRecord = [&] {
    store::Record out{.ID = postal, .Version = get("ZIP", postal).Version};
    out.Values = {{"TAX1", "7.1250"}, {"TAX2", "0.5000"}, {"TAXOVERTAX", "false"}};
    return out;
  };
  const store::OrderTaxMemory fromPostal = seeded.PostalRates(zipRecord(), false, true).value();
  // Each altered copy differs from the seeded memory in a single field, so its error can be put
  // down to that field.
  store::OrderTaxMemory personal = seeded;
  personal.Rates.Kind = "personal_session";
  store::OrderTaxMemory foreign = seeded;
  foreign.Rates.Kind = "catalog";
  store::OrderTaxMemory elsewhere = seeded;
  elsewhere.Rates.ID = own + 1;
  store::OrderTaxMemory forged = seeded;
  forged.Rates.Proof = std::string(64, '0');

  struct Case {
    std::string name;
    store::OrderTaxMemory memory;
    std::string first, second;
    bool over;
    std::string error;
  } cases[] = {
      {"the profile", seeded, "25/4", "1", true, ""},
      {"the postal record", fromPostal, "57/8", "1/2", false, ""},
      {"no rates kept for this session", personal, "", "", false, std::string(kConflict)},
      {"an origin of no source", foreign, "", "", false,
       "tax origin \"catalog\" is not available in this Order host"},
      {"another profile", elsewhere, "", "", false, "invalid record"},
      {"a proof of other rates", forged, "", "", false, std::string(kConflict)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto rates = ReadOrderTaxMemory(Context::Background(), *tx_, row, c.memory);
    // A successful read is expected to give an empty failure text, so this line checks both
    // outcomes; the rates are compared just for the successes.
    EXPECT_EQ(failure(rates), c.error);
    if (!rates) continue;
    EXPECT_EQ(rates->First.Text(), c.first);
    EXPECT_EQ(rates->Second.Text(), c.second);
    EXPECT_EQ(rates->OverTax, c.over);
  }

  // The postal record saved again since the memory named it is stale.
  update("ZIP", postal, {{"TAX2", value::NewDecimal(6000, 4).value()}});
  commit();
  EXPECT_EQ(failure(ReadOrderTaxMemory(Context::Background(), *tx_, row, fromPostal)), kConflict);
}

}  // namespace
}  // namespace quillstone::tessalyqs
