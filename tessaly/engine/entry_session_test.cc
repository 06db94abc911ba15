/*
 * Checks which session a context yields, how edit locks behave with and without the store's
 * ability, which view rights a draft asks for, and what application code may change in a draft it
 * hands back. The two tables of cases start from a draft that passes, apply one change or denial
 * each and compare the whole message. The rights fixture records its questions, and their order is
 * part of what is checked. Line identity is reached through Peer, the other engine calls directly.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tessaly/engine/engine.h"
#include "tessaly/engine/enginetest/enginetest.h"
#include "tessaly/engine/enginetest/peer.h"
#include "tessaly/engine/internal.h"

namespace tessaly::engine {
namespace {

using enginetest::Any;
using enginetest::Peer;
using ::testing::ElementsAre;

// For literals that NewText accepts, as the result is dereferenced without a test.
value::Value text(std::string_view t) { return *value::NewText(t); }

app::Session session(std::string user, std::string form, std::string company) {
  // Braced initializers are evaluated in order, so `user` is read for the ID before it is moved
  // into the principal. Setting the principal first would build the ID from a moved-from string.
  return {.Tables = nullptr,
          .Form = std::move(form),
          .ID = "s-" + user,
          .Principal = {.user_id = std::move(user), .roles = {"clerk"}},
          .BusinessDate = value::Null(value::Date),
          .TimeZone = {},
          .Company = std::move(company)};
}

TEST(EntrySessionTest, IsTheCarriedSessionOfTheSameUserWithTheFallbacksForm) {
  const Context background = Context::Background();
  app::Session carried = session("ann", "carried-form", "Carried");
  const Context ctx = WithEntrySession(background, carried);
  // Changed only after the context was made. That "clerk" and "Carried" are still found below
  // shows that the context holds its own copy.
  carried.Principal.roles.push_back("admin");
  carried.Company = "Changed";

  const app::Session none = currentEntrySession(background, session("ann", "main", "Fallback"));
  EXPECT_EQ(none.Company, "Fallback");

  // bob is not the carried user, so he gets his fallback with nothing of ann's session in it.
  const app::Session other = currentEntrySession(ctx, session("bob", "main", "Fallback"));
  EXPECT_EQ(other.Principal.user_id, "bob");
  EXPECT_EQ(other.Company, "Fallback");
  EXPECT_EQ(other.Form, "main");

  // Company tells the two sessions apart, as the ID is "s-ann" in both. The form is "main" from
  // the fallback, not "carried-form".
  const app::Session same = currentEntrySession(ctx, session("ann", "main", "Fallback"));
  EXPECT_EQ(same.Company, "Carried");
  EXPECT_EQ(same.ID, "s-ann");
  EXPECT_EQ(same.Form, "main");
  EXPECT_THAT(same.Principal.roles, ElementsAre("clerk"));

  // A session put into a context that already carries one hides the earlier one.
  const Context later = WithEntrySession(ctx, session("ann", "x", "Later"));
  EXPECT_EQ(currentEntrySession(later, session("ann", "main", "Fallback")).Company, "Later");
}

class EditLockTest : public enginetest::EngineTest {
 protected:
  // gtest runs the constructor before SetUp, so the flag is in place when the fixture's SetUp
  // runs.
  EditLockTest() { builder_.store.shared = true; }
};

TEST_F(EditLockTest, LocksThroughTheStore) {
  Result<record::Record> order = bed_.Insert("ORDER", {{"ORDNO", text("A1")}});
  ASSERT_TRUE(order) << order.error().message();

  ASSERT_TRUE(engine().LockEdit(ctx_, "d1", nullptr)) << "a new draft has nothing to lock";
  ASSERT_TRUE(engine().LockEdit(ctx_, "d1", &*order));
  // The holder d1 is refused like the stranger d2: an owner cannot lock the same record a second
  // time, and must release it first.
  for (std::string_view owner : {"d2", "d1"}) {
    Status busy = engine().LockEdit(ctx_, owner, &*order);
    ASSERT_FALSE(busy) << owner;
    EXPECT_TRUE(busy.error().Is(store::ErrRecordBusy));
  }
  engine().ReleaseEdit("d1");
  EXPECT_TRUE(engine().LockEdit(ctx_, "d2", &*order));
}

TEST_F(EditLockTest, LocksNothingWithoutTheCapability) {
  Result<record::Record> order = bed_.Insert("ORDER", {{"ORDNO", text("A1")}});
  ASSERT_TRUE(order) << order.error().message();
  // Wraps the same store without being an EditLocker, so the engine finds no locker and lets both
  // owners through.
  enginetest::PlainDB plain(*bed_.db);
  Result<std::unique_ptr<Engine>> unlocked =
      New(&plain, builder_.dictionary, builder_.authorizer, builder_.clock.get());
  ASSERT_TRUE(unlocked) << unlocked.error().message();

  EXPECT_TRUE((*unlocked)->LockEdit(ctx_, "d1", &*order));
  EXPECT_TRUE((*unlocked)->LockEdit(ctx_, "d2", &*order));
  (*unlocked)->ReleaseEdit("d1");
  // This engine does lock. Had one of the calls above reached the store's locks, d2 would still
  // hold the order and d3 would find it busy.
  EXPECT_TRUE(engine().LockEdit(ctx_, "d3", &*order)) << "the store holds no lock";
}

// A row without a base is a new one and a row with a base a stored one, which is the distinction
// entryLineIdentity works by.
record::Line line(record::ValueMap values, std::optional<record::Record> base = {}) {
  return {.Working = {}, .Virtual = {}, .Base = std::move(base), .Values = std::move(values)};
}

// The identity repeats the two key values ORDNO and LINENO, so rows with different `no` are
// different records, while `version` changes the record but not its identity.
record::Record storedLine(std::int64_t no, std::int64_t version = 1) {
  record::ValueMap values = {{"ORDNO", text("A1")}, {"LINENO", value::NewInteger(no)}};
  return {.Entity = "LINE",
          .ID = record::ID{text("A1"), value::NewInteger(no)},
          .Version = version,
          .Values = values,
          .DeletedAt = {},
          .UpdatedBy = "setup",
          .UpdatedAt = {}};
}

class DraftViewTest : public enginetest::EngineTest {
 protected:
  // Starts from a view right on everything, so that a test can take away just the one it is about.
  void SetUp() override {
    EngineTest::SetUp();
    rights().Allow("ann", "view", Any, Any);
  }

  // Holds one of each thing that is checked: a value, a row with a value and a projection. The row
  // needs no base, as the view check does not look at it.
  static record::Draft draft() {
    record::Draft d;
    d.Entity = "ORDER";
    d.Values = record::ValueMap{{"ORDNO", text("A1")}};
    d.Lines = record::LineMap{{"ORDER_LINES", std::vector{line({{"ITEM", text("bolt")}})}}};
    d.Virtual = record::ValueMap{{"CUSTNAME", text("Ann")}};
    return d;
  }

  Status check(const record::Draft* d) {
    // Drops the recorded questions but keeps the grants, so that Asked() lists only those of this
    // check.
    rights().Forget();
    return engine().CheckDraftView(ctx_, ann_, d);
  }
};

TEST_F(DraftViewTest, AsksTheEntityValuesLinesAndProjections) {
  const record::Draft d = draft();
  ASSERT_TRUE(check(&d));
  // A question about a field is followed by one about its entity. The check asks for three
  // entities and five fields, which makes 3 + 5 * 2 = 13 entries.
  EXPECT_THAT(rights().Asked(),
              ElementsAre("view ORDER", "view ORDER.ORDNO", "view ORDER",  // values
                          "view LINE", "view LINE.ITEM", "view LINE",      // lines
                          "view ORDER.CUSTNAME", "view ORDER",             // the projection,
                          "view CUSTOMER", "view CUSTOMER.NAME", "view CUSTOMER",  // its source
                          "view CUSTOMER.CUSTNO", "view CUSTOMER"));               // and the key
}

TEST_F(DraftViewTest, RefusesWhatTheUserMayNotView) {
  struct refusal {
    std::string name;
    std::function<void(record::Draft&)> change;
    // An empty list denies nothing, and the refusal must then come from the change. An empty
    // second part denies the entity itself.
    std::vector<std::string> deny;  // entity, field
    std::string want;
  };
  // The first five cases leave the draft alone and rely on the denial. AGE and AMOUNT need both,
  // since the right is asked only once the projection is there. NOTE is a field of ORDER but a
  // stored one, so as a projection it is as unknown as NOPE.
  const std::vector<refusal> cases = {
      {"value", [](record::Draft&) {}, {"ORDER", "ORDNO"}, "engine: not allowed: view ORDER.ORDNO"},
      {"line entity", [](record::Draft&) {}, {"LINE", ""}, "engine: not allowed: view LINE"},
      {"line value",
       [](record::Draft&) {},
       {"LINE", "ITEM"},
       "engine: not allowed: view LINE.ITEM"},
      {"virtual source",
       [](record::Draft&) {},
       {"CUSTOMER", "NAME"},
       "engine: not allowed: view CUSTOMER.NAME"},
      {"related key",
       [](record::Draft&) {},
       {"CUSTOMER", "CUSTNO"},
       "engine: not allowed: view CUSTOMER.CUSTNO"},
      {"calculated",
       [](record::Draft& d) { (*d.Virtual)["AGE"] = value::NewInteger(3); },
       {"ORDER", "AGE"},
       "engine: not allowed: view ORDER.AGE"},
      {"line projection",
       [](record::Draft& d) {
         (*(*d.Lines)["ORDER_LINES"])[0].Virtual =
             record::ValueMap{{"AMOUNT", value::NewInteger(1)}};
       },
       {"LINE", "AMOUNT"},
       "engine: not allowed: view LINE.AMOUNT"},
      {"stored field as projection",
       [](record::Draft& d) { (*d.Virtual)["NOTE"] = text("x"); },
       {},
       "engine: invalid input: unknown projection ORDER.NOTE"},
      {"unknown projection",
       [](record::Draft& d) { (*d.Virtual)["NOPE"] = text("x"); },
       {},
       "engine: invalid input: unknown projection ORDER.NOPE"},
  };
  for (const refusal& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the grants and the denials of the case before, which is why the wide view right has
    // to be given again.
    rights().Clear();
    rights().Allow("ann", "view", Any, Any);
    if (!c.deny.empty()) rights().Deny("ann", "view", c.deny[0], c.deny[1]);
    record::Draft d = draft();
    c.change(d);
    Status refused = check(&d);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), c.want);
  }
}

TEST_F(DraftViewTest, RefusesAbsentTemporaryAndHiddenDrafts) {
  const record::Draft temporary = record::NewTemporaryDraft("period", "s1", {});
  // The cast gives both elements the same pointer type; a bare nullptr beside &temporary would
  // leave the list's type undeducible.
  for (const record::Draft* d : {static_cast<const record::Draft*>(nullptr), &temporary}) {
    Status refused = check(d);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "engine: invalid input: stored record draft required");
    EXPECT_TRUE(refused.error().Is(ErrInput));
  }
  record::Draft unknown = draft();
  // Passes the first test and fails at the entity lookup, so the kind is ErrUnknown and not
  // ErrInput.
  unknown.Entity = "NOBODY";
  Status refused = check(&unknown);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Is(store::ErrUnknown));
}

TEST_F(DraftViewTest, LeavesOutWorkingValuesAndUndeclaredCollections) {
  // This NOTE is the entity behind ORDER_NOTES, not the field of ORDER. The denial has no effect
  // until the draft has a row in that collection.
  rights().Deny("ann", "view", "NOTE", Any);
  record::Draft d = draft();
  record::SetWorking(d, "secret", text("x"));
  (*d.Lines)["NOT_A_RELATION"] = std::vector{line({{"X", text("y")}})};
  EXPECT_TRUE(check(&d));
  (*d.Lines)["ORDER_NOTES"] = std::vector{line({})};
  // A row without any value is enough, because the right on the child entity is asked before the
  // row's values are looked at.
  Status refused = check(&d);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "engine: not allowed: view NOTE");
}

class LineIdentityTest : public enginetest::EngineTest {
 protected:
  // ORDER_LINES has two stored rows and a new one, ORDER_NOTES only a new one, so the cases can
  // touch rows that must be kept as well as rows that may go. CUSTNAME is a read-only projection,
  // while AGE is calculated and may change.
  static record::Draft before() {
    record::Draft d;
    d.Entity = "ORDER";
    d.Values = record::ValueMap{{"ORDNO", text("A1")}};
    d.Virtual = record::ValueMap{{"CUSTNAME", text("Ann")}, {"AGE", value::NewInteger(3)}};
    d.Related = record::RelatedMap{
        {"ORDER_CUSTOMER", record::Related{.Relation = "ORDER_CUSTOMER",
                                           .Base = {},
                                           .Values = record::ValueMap{{"NAME", text("Ann")}},
                                           .Missing = false}}};
    d.Lines = record::LineMap{
        {"ORDER_LINES", std::vector{line({{"QTY", value::NewInteger(1)}}, storedLine(1)),
                                    line({{"QTY", value::NewInteger(2)}}, storedLine(2)),
                                    line({{"QTY", value::NewInteger(3)}})}},
        {"ORDER_NOTES", std::vector{line({{"TEXT", text("new")}})}},
    };
    return d;
  }

  // For relations that before() has filled, as the list is dereferenced without a test.
  static std::vector<record::Line>& lines(record::Draft& d, const std::string& relation) {
    return *(*d.Lines)[relation];
  }
};

TEST_F(LineIdentityTest, RefusesChangesApplicationCodeMayNotMake) {
  struct identityCase {
    std::string name;
    std::function<void(record::Draft&)> change;
    std::string want;  // empty: accepted
  };
  // The first six cases are accepted, the other eight refused. With the first row listed twice the
  // rows are 1, 2, 1: both stored rows are still there, so a count would not notice, and it is the
  // repeated identity that is caught. ORDER_CUSTOMER is the name of a relation but not of a line
  // relation, so it is refused even with an empty list.
  const std::vector<identityCase> cases = {
      {"unchanged", [](record::Draft&) {}, ""},
      {"calculated projection changed",
       [](record::Draft& d) { (*d.Virtual)["AGE"] = value::NewInteger(4); }, ""},
      {"values of stored and new lines changed, a new line added and one dropped",
       [](record::Draft& d) {
         lines(d, "ORDER_LINES")[0].Values = record::ValueMap{{"QTY", value::NewInteger(9)}};
         // Takes away the third row, which has no base; removing one of the first two in this way
         // would be refused.
         lines(d, "ORDER_LINES").pop_back();
         lines(d, "ORDER_LINES").push_back(line({{"QTY", value::NewInteger(5)}}));
       },
       ""},
      {"stored rows reordered",
       [](record::Draft& d) { std::swap(lines(d, "ORDER_LINES")[0], lines(d, "ORDER_LINES")[1]); },
       ""},
      {"stored row marked for removal",
       [](record::Draft& d) { lines(d, "ORDER_LINES")[1].Remove = true; }, ""},
      {"collection of new lines dropped", [](record::Draft& d) { d.Lines->erase("ORDER_NOTES"); },
       ""},
      {"virtual projection changed",
       [](record::Draft& d) { (*d.Virtual)["CUSTNAME"] = text("Bob"); },
       "engine: invalid input: callback changed a read-only virtual projection"},
      {"virtual projection added",
       [](record::Draft& d) { (*d.Virtual)["CUSTCITY"] = text("Graz"); },
       "engine: invalid input: callback changed a read-only virtual projection"},
      {"related snapshot changed",
       [](record::Draft& d) { (*d.Related)["ORDER_CUSTOMER"]->Missing = true; },
       "engine: invalid input: field callback changed a read-only related snapshot"},
      {"persisted collection dropped", [](record::Draft& d) { d.Lines->erase("ORDER_LINES"); },
       "engine: invalid input: callback discarded a persisted collection"},
      {"stored rows dropped", [](record::Draft& d) { lines(d, "ORDER_LINES").clear(); },
       "engine: invalid input: callback discarded persisted row originals; mark removal instead"},
      {"stored row's base changed",
       [](record::Draft& d) { lines(d, "ORDER_LINES")[0].Base->Version = 2; },
       "engine: invalid input: field callback changed a line's original identity"},
      {"stored row listed twice",
       [](record::Draft& d) { lines(d, "ORDER_LINES")[2] = lines(d, "ORDER_LINES")[0]; },
       "engine: invalid input: field callback changed a line's original identity"},
      {"unknown line relation",
       [](record::Draft& d) { (*d.Lines)["ORDER_CUSTOMER"] = std::vector<record::Line>{}; },
       "engine: invalid input: unknown line relation ORDER_CUSTOMER"},
  };
  for (const identityCase& c : cases) {
    SCOPED_TRACE(c.name);
    const record::Draft prior = before();
    // The change is made on a clone, so that `prior` keeps the originals to compare with.
    record::Draft candidate = record::CloneDraft(prior);
    c.change(candidate);
    Status checked = Peer::entryLineIdentity(engine(), prior, candidate);
    enginetest::ExpectStatus(checked, c.want);
    // Whatever rule is broken, the kind is ErrInput; only the text differs.
    EXPECT_TRUE(checked || checked.error().Is(ErrInput));
  }
}

}  // namespace
}  // namespace tessaly::engine
