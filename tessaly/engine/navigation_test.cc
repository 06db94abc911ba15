/*
 * Checks where a stored record stands among others, through Navigation's flags and cursor and
 * through FileStatus's number and count. The navigation fixture runs over a counting store, which
 * lets tests assert that refusals come before any transaction begins and that none stays open.
 * Expected flags are written as text such as "0011 1": first, previous, next and last, then after
 * the space whether the record is included in the scope. The FileStatus fixture uses a different
 * bed because the counting store does not offer that capability.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tessaly/engine/enginetest/draft_hooks.h"
#include "tessaly/engine/enginetest/enginetest.h"
#include "tessaly/engine/help_testing.h"
#include "tessaly/store/tables.h"

namespace tessaly::engine {
namespace {

using enginetest::Flags;
using enginetest::HelpBed;
using enginetest::Int;
using enginetest::Text;
using ::testing::ElementsAre;

// The orders fixture over a counting store, every right granted.
class NavigationTest : public ::testing::Test {
 protected:
  // The authorizer goes into the builder and stays shared with the fixture, so a test can deny a
  // right or inspect the questions after the engine is built.
  void SetUp() override {
    enginetest::Builder b;
    b.authorizer = rights_;
    Result<HelpBed> bed = enginetest::BuildHelp(b);
    ASSERT_TRUE(bed) << bed.error().message();
    bed_ = *std::move(bed);
  }

  // Stores the orders, in this order, and forgets the reads.
  void orders(const std::vector<std::string>& numbers) {
    // The insertion order matters: it becomes the record order, and stored_ keeps the same
    // indexes, so stored_[0] is the first number given and not the lowest.
    for (const std::string& number : numbers) {
      Result<record::Record> stored = bed_.Insert("ORDER", {{"ORDNO", Text(number)}});
      ASSERT_TRUE(stored) << stored.error().message();
      stored_.push_back(*stored);
    }
    bed_.counting->Forget();
  }

  // The draft of a stored record as a load would hold it.
  static record::Draft draftOf(const record::Record& stored) {
    // Base and Values both start from the stored record, so a test can edit either one without
    // touching stored_.
    record::Draft draft;
    draft.Entity = stored.Entity;
    draft.Base = stored;
    draft.Values = stored.Values;
    return draft;
  }

  Result<Navigation> navigate(const record::Draft& draft, std::string key,
                              store::DeletedScope scope = store::DeletedScope::ActiveOnly) {
    return bed_.engine->Navigation(ctx_, ann_, draft, key, scope);
  }

  const Context ctx_ = Context::Background();
  const auth::Principal ann_ = enginetest::User("ann");
  std::shared_ptr<enginetest::Authorizer> rights_ = enginetest::AllowAll();
  HelpBed bed_;
  std::vector<record::Record> stored_;
};

// Without a Base the answer is all false and an empty cursor, even for a key that does not exist,
// because the return comes before the key lookup.
TEST_F(NavigationTest, ANewDraftIsNowhere) {
  record::Draft fresh;
  fresh.Entity = "ORDER";
  for (const std::string key : {"BYNO", "NOSUCH"}) {
    Result<Navigation> nav = navigate(fresh, key);
    ASSERT_TRUE(nav) << nav.error().message();
    EXPECT_EQ(Flags(*nav), "0000 0");
    EXPECT_TRUE(nav->Cursor.empty());
  }
  // No transaction begun and no right asked: the early return precedes both.
  EXPECT_EQ(bed_.counting->begun(), 0);
  EXPECT_TRUE(rights_->Asked().empty());
}

// Compares the same three records under two orders, which differ because they are stored as B, A,
// C.
TEST_F(NavigationTest, TellsTheNeighboursInTheKeysOrder) {
  orders({"B", "A", "C"});
  struct test {
    int record;
    std::string key;
    std::string want;
  };
  // The first number is the index in stored_, so 1 is order A. By BYNO, A comes first and has
  // neighbours just after it, "0011 1"; in the record order it stands between B and C, "1111 1".
  const std::vector<test> tests = {
      {1, "BYNO", "0011 1"},
      {0, "BYNO", "1111 1"},
      {2, "BYNO", "1100 1"},
      // The record order: B, A, C as they were stored.
      {1, "", "1111 1"},
      {0, "", "0011 1"},
      {2, "BYSEQ", "1100 1"},
  };
  for (const test& t : tests) {
    SCOPED_TRACE(stored_[t.record].Values->at("ORDNO").String() + " by " + t.key);
    Result<Navigation> nav = navigate(draftOf(stored_[t.record]), t.key);
    ASSERT_TRUE(nav) << nav.error().message();
    EXPECT_EQ(Flags(*nav), t.want);
  }
  // Every snapshot opened by the calls above has been closed again.
  EXPECT_EQ(bed_.counting->open(), 0);

  // A single customer has no neighbours on either side but is still included, which shows that the
  // last flag does not depend on the other four.
  Result<record::Record> lone = bed_.Insert("CUSTOMER", {{"CUSTNO", Text("C1")}});
  ASSERT_TRUE(lone) << lone.error().message();
  Result<Navigation> nav = navigate(draftOf(*lone), "BYNO");
  ASSERT_TRUE(nav) << nav.error().message();
  EXPECT_EQ(Flags(*nav), "0000 1");
}

// The scope filters the neighbours and, separately, decides whether the record itself is included;
// a deleted record can still be the starting point.
TEST_F(NavigationTest, TheDeletedScopeDecidesTheNeighboursAndTheInclusion) {
  orders({"A", "B", "C"});
  ASSERT_TRUE(bed_.SoftDelete(stored_[1]));
  struct test {
    store::DeletedScope scope;
    std::string want;
  };
  // With B deleted between A and C, ActiveOnly sees both neighbours but not B, DeletedOnly sees B
  // and no neighbours, and ActiveAndDeleted sees all three.
  const std::vector<test> tests = {
      {store::DeletedScope::ActiveOnly, "1111 0"},
      {store::DeletedScope::DeletedOnly, "0000 1"},
      {store::DeletedScope::ActiveAndDeleted, "1111 1"},
  };
  for (const test& t : tests) {
    SCOPED_TRACE(static_cast<int>(t.scope));
    Result<Navigation> nav = navigate(draftOf(stored_[1]), "BYNO", t.scope);
    ASSERT_TRUE(nav) << nav.error().message();
    EXPECT_EQ(Flags(*nav), t.want);
  }
}

// Navigation takes just the ID from the draft's base and reads the record again, so edits in the
// draft cannot move the position.
TEST_F(NavigationTest, StartsFromTheStoredRecordNotTheEditedDraft) {
  orders({"A", "B", "C"});
  record::Draft edited = draftOf(stored_[0]);
  edited.Values->insert_or_assign("ORDNO", Text("Z"));
  // The base copy is edited too, because reading either copy would put the record at Z, after C.
  // The expected "0011 1" and cursor A come from the stored row.
  edited.Base->Values->insert_or_assign("ORDNO", Text("Z"));
  Result<Navigation> nav = navigate(edited, "BYNO");
  ASSERT_TRUE(nav) << nav.error().message();
  EXPECT_EQ(Flags(*nav), "0011 1");
  EXPECT_THAT(nav->Cursor, ElementsAre(Text("A")));

  record::Draft gone = draftOf(stored_[0]);
  // An ID that matches no record fails with the store's not-found error, and the snapshot opened
  // for the lookup must be closed on that path too.
  gone.Base->ID = record::ID{Text("nobody")};
  Result<Navigation> missing = navigate(gone, "BYNO");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(store::ErrNotFound)) << missing.error().message();
  EXPECT_EQ(bed_.counting->open(), 0);
}

// The cursor must hold one value per cursor field, in the key's order and with repeats kept, since
// the store compares positions by it.
TEST_F(NavigationTest, TheCursorFollowsTheKeysCursorFields) {
  Result<record::Record> c =
      bed_.Insert("CUSTOMER", {{"CUSTNO", Text("C2")}, {"NAME", Text("Bea")}});
  ASSERT_TRUE(c) << c.error().message();
  // BYNAME orders by NAME without case and breaks ties by NAME and CUSTNO.
  Result<Navigation> nav = navigate(draftOf(*c), "BYNAME");
  ASSERT_TRUE(nav) << nav.error().message();
  // NAME appears twice, once for the ordering without case and once for the tie-break, followed by
  // CUSTNO.
  EXPECT_THAT(nav->Cursor, ElementsAre(Text("Bea"), Text("Bea"), Text("C2")));
}

// Each case fails before a snapshot is opened: the first two at the key lookup, the last at the
// rights check.
TEST_F(NavigationTest, RefusesAnUnknownKeyAndAMissingRight) {
  orders({"A"});
  Result<record::Record> c = bed_.Insert("CUSTOMER", {{"CUSTNO", Text("C1")}});
  ASSERT_TRUE(c);
  struct test {
    std::string name;
    record::Record stored;
    std::string key;
    std::string want;
  };
  // The empty name selects the record order, which orders have and customers do not, so it is an
  // unknown key for the customer.
  const std::vector<test> tests = {
      {"no record order", *c, "",
       "store: unknown entity, field, statement or sequence: search key"},
      {"undeclared", stored_[0], "NOSUCH",
       "store: unknown entity, field, statement or sequence: search key"},
      {"hidden field", stored_[0], "BYCUST", "engine: not allowed: view ORDER.ORDDATE"},
  };
  // BYCUST is refused although ORDDATE is not in its name: the fields a key orders by need the
  // view right as well.
  rights_->Deny("ann", "view", "ORDER", "ORDDATE");
  for (const test& t : tests) {
    SCOPED_TRACE(t.name);
    Result<Navigation> nav = navigate(draftOf(t.stored), t.key);
    ASSERT_FALSE(nav);
    EXPECT_EQ(nav.error().message(), t.want);
  }
  EXPECT_EQ(bed_.counting->begun(), 0);
}

// Covers writing and reading separately, since the written form loses the cursor.
TEST(NavigationJSONTest, WritesTheFlagsWithoutTheCursor) {
  const Navigation nav{.First = true,
                       .Previous = true,
                       .Next = false,
                       .Last = false,
                       .Included = true,
                       .Cursor = {Int(1)}};
  Result<std::string> text = nav.ToJSON();
  ASSERT_TRUE(text) << text.error().message();
  EXPECT_EQ(*text, R"({"first":true,"previous":true,"next":false,"last":false,"included":true})");
  // Member names are matched without regard to case, as "First" shows, and members left out stay
  // false, which gives "1010 0".
  Result<Navigation> back = Navigation::FromJSON(R"({"First":true,"next":true})");
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(Flags(*back), "1010 0");
}

// FileStatus over the memory store.
class FileStatusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    enginetest::Builder b;
    b.authorizer = rights_;
    Result<enginetest::Bed> bed = b.Build();
    ASSERT_TRUE(bed) << bed.error().message();
    bed_ = *std::move(bed);
  }

  const Context ctx_ = Context::Background();
  const auth::Principal ann_ = enginetest::User("ann");
  std::shared_ptr<enginetest::Authorizer> rights_ = enginetest::AllowAll();
  enginetest::Bed bed_;
};

// Checks the numbers themselves and which field rights are asked to get them.
TEST_F(FileStatusTest, GivesTheStoresNumberAndCount) {
  for (const std::string number : {"A", "B", "C"}) {
    ASSERT_TRUE(bed_.Insert("ORDER", {{"ORDNO", Text(number)}}));
  }
  ASSERT_TRUE(bed_.Insert("CUSTOMER", {{"CUSTNO", Text("C1")}}));
  struct test {
    std::string entity;
    record::ID id;
    std::int64_t number;
    std::int64_t count;
    std::vector<std::string> asked;
  };
  // B is the second of three orders by SEQ, so it gets number 2 of 3. An empty ID still yields the
  // count, with number 0.
  const std::vector<test> tests = {
      {"ORDER", {Text("B")}, 2, 3, {"view ORDER.ORDNO", "view ORDER.SEQ"}},
      {"ORDER", {}, 0, 3, {"view ORDER.ORDNO", "view ORDER.SEQ"}},
      // Without a record order the store is asked for no number.
      {"CUSTOMER", {Text("C1")}, 0, 1, {"view CUSTOMER.CUSTNO"}},
  };
  for (const test& t : tests) {
    SCOPED_TRACE(t.entity);
    // Clears the earlier questions so that each case sees its own.
    rights_->Forget();
    Result<store::FileStatus> status = bed_.engine->FileStatus(ctx_, ann_, t.entity, t.id);
    ASSERT_TRUE(status) << status.error().message();
    EXPECT_EQ(status->Number, t.number);
    EXPECT_EQ(status->Count, t.count);
    std::vector<std::string> fields;
    for (const enginetest::Question& q : rights_->Questions()) {
      // Questions about the entity as a whole carry no field and are left out of the comparison.
      if (!q.target.field.empty()) fields.push_back(q.String());
    }
    EXPECT_EQ(fields, t.asked);
  }

  // Denying the record-order field refuses the whole status, even with an empty ID that would get
  // no number.
  rights_->Deny("ann", "view", "ORDER", "SEQ");
  Result<store::FileStatus> hidden = bed_.engine->FileStatus(ctx_, ann_, "ORDER", {});
  ASSERT_FALSE(hidden);
  EXPECT_EQ(hidden.error().message(), "engine: not allowed: view ORDER.SEQ");
}

// The counting store's transaction does not offer FileStatusReader, so the call fails with the
// plain unknown error.
TEST_F(FileStatusTest, AStoreWithoutTheCapabilityFails) {
  enginetest::Builder b;
  b.authorizer = rights_;
  Result<HelpBed> counted = enginetest::BuildHelp(b);
  ASSERT_TRUE(counted) << counted.error().message();
  Result<store::FileStatus> status = counted->engine->FileStatus(ctx_, ann_, "ORDER", {});
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), "store: unknown entity, field, statement or sequence");
  // The capability is tested after the snapshot is opened, so this failure path has one to close.
  EXPECT_EQ(counted->counting->open(), 0);
}

}  // namespace
}  // namespace tessaly::engine
