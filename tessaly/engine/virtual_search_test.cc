/*
 * Checks virtual search, navigation and load through the engine, and the parent lookup beneath
 * them directly through Peer. VirtualTest builds a fresh bed for each test; the tests write
 * records straight into its store and then compare hits, navigation flags, error messages and the
 * rights that were asked. One authorizer records those questions across the whole test, so Forget
 * marks where the questions of interest begin. The table test of the parent lookup stands apart:
 * it builds a counting store for each case and inspects the select that the lookup issued.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tessaly/engine/enginetest/draft_hooks.h"
#include "tessaly/engine/enginetest/enginetest.h"
#include "tessaly/engine/enginetest/peer.h"
#include "tessaly/engine/help_testing.h"
#include "tessaly/store/tables.h"

namespace tessaly::engine {
namespace {

using enginetest::EntityOf;
using enginetest::Flags;
using enginetest::Int;
using enginetest::Peer;
using enginetest::Text;
using ::testing::ElementsAre;

using store::DeletedScope;

// The ORDNO of each hit's parent and the ITEM of its line.
std::vector<std::string> hits(const VirtualPage& page) {
  // Keeps the page's order, so ElementsAre on the result also checks the sorting. Both fields must
  // be present; at() has no fallback.
  std::vector<std::string> out;
  for (const VirtualHit& hit : page.Hits) {
    out.push_back(hit.Draft.Base->Values->at("ORDNO").String() + "/" +
                  hit.Source.Values->at("ITEM").String());
  }
  return out;
}

// A write's outcome without the identity it gave.
Status inserted(const Result<record::ID>& id) {
  if (!id) return std::unexpected(id.error());
  return {};
}

// PEOPLE with FORM as lines through PEOPLE.NAME = FORM.PERSON, which does
// not carry PEOPLE's key but its unique key BYNAME, and the virtual key
// BYFORM over FORM's BYPERSON.
void peopleForms(dict::Dictionary& d) {
  // Uniqueness is what lets lookupKey choose this key; otherwise the parent would be sought in
  // record order.
  EntityOf(d, "PEOPLE").search_keys[0].unique = true;
  d.relations.push_back(dict::Relation{.name = "PEOPLE_FORMS",
                                       .from = "PEOPLE",
                                       .from_keys = {"NAME"},
                                       .to = "FORM",
                                       .to_keys = {"PERSON"},
                                       .many = true,
                                       .missing = "blank"});
  // The child key that the virtual key below sorts by. It is on the link field itself, so a form
  // with a null PERSON is placed last.
  EntityOf(d, "FORM").search_keys.push_back(
      {.name = "BYPERSON", .parts = {{.field = "PERSON"}}, .nulls = "last", .tie_breaker = {"ID"}});
  EntityOf(d, "PEOPLE")
      .virtual_keys.push_back(
          {.name = "BYFORM", .title = "Form", .relation = "PEOPLE_FORMS", .key = "BYPERSON"});
}

// The orders fixture (with the people and forms of the Help dictionary)
// over the memory store, every right granted to ann.
class VirtualTest : public ::testing::Test {
 protected:
  void SetUp() override { build(); }

  // A test may call this again with a change to the dictionary; the new bed replaces the old one
  // with everything stored in it, so it must come before any write. A failed ASSERT here returns
  // from build alone and not from the test that called it.
  void build(const std::function<void(dict::Dictionary&)>& change = {}) {
    enginetest::Builder b = enginetest::HelpBuilder();
    b.authorizer = rights_;
    if (change) change(b.dictionary);
    Result<enginetest::Bed> bed = b.Build();
    ASSERT_TRUE(bed) << bed.error().message();
    bed_ = *std::move(bed);
  }

  Status write(const std::function<Status(const Context&, store::Writer&)>& fn) {
    // Writes to the store tables directly and not through the engine, so setup depends on none of
    // the code under test. The stamp reads the clock whenever it is asked, which lets softDelete
    // move time on.
    std::unique_ptr<store::Tables> tables = store::NewTables(
        bed_.db.get(), [this] { return store::Stamp{.Actor = "setup", .Now = bed_.clock->Now()}; });
    return tables->Transaction(ctx_, fn);
  }

  // A1 with the lines 1 apple and 2 apricot, B1 with the line 1 banana.
  void orders() {
    // BYITEM sorts the lines across both orders as apple, apricot, banana: apple and apricot part
    // at the third letter, p before r.
    ASSERT_TRUE(write([](const Context& ctx, store::Writer& w) -> Status {
      for (const std::string number : {"A1", "B1"}) {
        TY_TRY(w.Insert(ctx, "ORDER", {{"ORDNO", Text(number)}, {"NOTE", Text("n")}}));
      }
      TY_TRY(insertLine(ctx, w, "A1", 1, "apple"));
      TY_TRY(insertLine(ctx, w, "A1", 2, "apricot"));
      return insertLine(ctx, w, "B1", 1, "banana");
    }));
  }

  // Does not require that the order exists; LoadOpensTheParentOfALine uses that to store an orphan
  // line.
  static Status insertLine(const Context& ctx, store::Writer& w, std::string order, int n,
                           std::string item) {
    return inserted(w.Insert(ctx, "LINE",
                             {{"ORDNO", Text(order)},
                              {"LINENO", Int(n)},
                              {"ITEM", Text(item)},
                              {"PRICE", enginetest::Dec(150, 2)}}));
  }

  Status softDelete(std::string_view entity, const record::ID& id) {
    // Time moves on first, so the deletion is stamped later than the insert.
    bed_.clock->Advance(std::chrono::seconds(1));
    return write(
        [&](const Context& ctx, store::Writer& w) { return w.SoftDelete(ctx, entity, id, 1); });
  }

  // Fills in ORDER, BYITEM and First where a test leaves them out, so each call states only what
  // it is about.
  Result<VirtualPage> search(VirtualSelect request) {
    if (request.Entity.empty()) request.Entity = "ORDER";
    if (request.Key.empty()) request.Key = "BYITEM";
    if (request.From == store::Position{}) request.From = store::Position::First;
    return bed_.engine->VirtualSearch(ctx_, ann_, request);
  }

  // The stored order's draft as a load holds it.
  Result<record::Draft> draft(std::string number) {
    // Loading gives the draft a Base, without which VirtualNavigation returns at once.
    return bed_.engine->Load(ctx_, ann_, "ORDER", {Text(number)});
  }

  // Whether some question was asked about an entity of that name.
  bool askedAbout(std::string_view entity) {
    for (const enginetest::Question& q : rights_->Questions()) {
      if (q.target.entity == entity) return true;
    }
    return false;
  }

  // Must stay ahead of ctx_, which is built from it: members are initialised in the order they are
  // declared.
  const auth::Principal ann_ = enginetest::User("ann");
  const Context ctx_ = enginetest::DatedContext(ann_);
  // Shared by every bed that build makes, so denials and recorded questions outlive a rebuild.
  std::shared_ptr<enginetest::Authorizer> rights_ = enginetest::AllowAll();
  enginetest::Bed bed_;
};

TEST_F(VirtualTest, SearchGivesOneHitPerLineWithItsParent) {
  orders();
  Result<VirtualPage> page = search({.Limit = 10});
  ASSERT_TRUE(page) << page.error().message();
  EXPECT_THAT(hits(*page), ElementsAre("A1/apple", "A1/apricot", "B1/banana"));
  EXPECT_EQ(page->Relation, "ORDER_LINES");
  EXPECT_EQ(page->Cursors.size(), 3u);
  EXPECT_FALSE(page->HasNext);
  // Each hit has a parent of its own, loaded with its lines.
  EXPECT_EQ(page->Hits[0].Draft.Lines->at("ORDER_LINES")->size(), 2u);
  EXPECT_EQ(page->Hits[1].Draft.Lines->at("ORDER_LINES")->size(), 2u);

  // Paging goes on from a hit's cursor.
  page = search({.From = store::Position::After, .At = page->Cursors[0], .Limit = 1});
  ASSERT_TRUE(page) << page.error().message();
  EXPECT_THAT(hits(*page), ElementsAre("A1/apricot"));
  EXPECT_TRUE(page->HasPrevious);
  EXPECT_TRUE(page->HasNext);

  // The key folds case, so APR is sought as apr: past apple, which sorts below it, to apricot and
  // then banana to fill the limit of two.
  page = search({.Locator = Text("APR"), .Limit = 2});
  ASSERT_TRUE(page) << page.error().message();
  EXPECT_THAT(hits(*page), ElementsAre("A1/apricot", "B1/banana"));
  EXPECT_EQ(page->Selected, 0);
  EXPECT_FALSE(page->Positioned);

  // A locator the child key cannot take is refused as the record search
  // refuses it.
  page = search({.Locator = Int(1), .Limit = 2});
  ASSERT_FALSE(page);
  EXPECT_TRUE(page.error().Is(ErrInput)) << page.error().message();
}

TEST_F(VirtualTest, SearchLimitsAreCheckedBeforeTheLinesRights) {
  orders();
  for (std::int64_t limit : {0, 101}) {
    SCOPED_TRACE(limit);
    // Clears the questions of the previous round, so askedAbout judges this search alone.
    rights_->Forget();
    Result<VirtualPage> page = search({.Limit = limit});
    ASSERT_FALSE(page);
    EXPECT_EQ(page.error().message(), "engine: invalid input: virtual page limit must be 1..100");
    EXPECT_FALSE(askedAbout("LINE"));
  }
  Result<VirtualPage> page = search({.Limit = 100});
  ASSERT_TRUE(page) << page.error().message();
  EXPECT_EQ(page->Hits.size(), 3u);
}

TEST_F(VirtualTest, SearchRefusesAnUnknownKeyOrRelation) {
  // ORDER_CUSTOMER is not one of ORDER's line relations, so the key is found but lineRelation
  // gives null.
  EntityOf(Peer::dictionary(*bed_.engine), "ORDER")
      .virtual_keys.push_back({.name = "BYCUSTOMER", .relation = "ORDER_CUSTOMER", .key = "BYNO"});
  struct test {
    std::string key;
    std::string want;
  };
  for (const test& t : std::vector<test>{
           {"NOSUCH",
            "store: unknown entity, field, statement or sequence: virtual key "
            "ORDER.NOSUCH"},
           {"BYCUSTOMER", "engine: the record is not in that state: virtual relation"}}) {
    SCOPED_TRACE(t.key);
    Result<VirtualPage> page = search({.Key = t.key, .Limit = 1});
    ASSERT_FALSE(page);
    EXPECT_EQ(page.error().message(), t.want);
  }
}

TEST_F(VirtualTest, TheParentScopeActsThroughTheRelatedSelect) {
  orders();
  // Only the order is deleted. Its line banana stays active, so what hides the hit in the first
  // search is the parent's scope.
  ASSERT_TRUE(softDelete("ORDER", {Text("B1")}));
  Result<VirtualPage> active = search({.Limit = 10});
  ASSERT_TRUE(active) << active.error().message();
  EXPECT_THAT(hits(*active), ElementsAre("A1/apple", "A1/apricot"));

  // The relation carries the parent's whole key: the deleted parent is
  // read by its identity.
  Result<VirtualPage> all = search({.Limit = 10, .ParentDeleted = DeletedScope::ActiveAndDeleted});
  ASSERT_TRUE(all) << all.error().message();
  EXPECT_THAT(hits(*all), ElementsAre("A1/apple", "A1/apricot", "B1/banana"));
  EXPECT_TRUE(all->Hits[2].Draft.Base->DeletedAt);
}

TEST_F(VirtualTest, SearchRemovesWhatTheUserMayNotView) {
  orders();
  // Neither field is part of BYITEM or of the link, so the search is allowed and the fields are
  // just left out. Denying LINE.ORDNO would already fail in relationRights.
  rights_->Deny("ann", "view", "LINE", "PRICE");
  rights_->Deny("ann", "view", "ORDER", "NOTE");
  Result<VirtualPage> page = search({.Limit = 1});
  ASSERT_TRUE(page) << page.error().message();
  ASSERT_EQ(page->Hits.size(), 1u);
  EXPECT_TRUE(page->Hits[0].Source.Values->contains("ITEM"));
  EXPECT_FALSE(page->Hits[0].Source.Values->contains("PRICE"));
  EXPECT_TRUE(page->Hits[0].Draft.Values->contains("ORDNO"));
  EXPECT_FALSE(page->Hits[0].Draft.Values->contains("NOTE"));
}

TEST_F(VirtualTest, SearchAndNavigationNeedAStoreWithRelatedSelects) {
  enginetest::Builder b = enginetest::HelpBuilder();
  b.authorizer = rights_;
  // The transactions of this bed do not offer store::RelatedReader, so the cast in the engine
  // gives null.
  Result<enginetest::HelpBed> counted = enginetest::BuildHelp(b);
  ASSERT_TRUE(counted) << counted.error().message();
  Result<VirtualPage> page = counted->engine->VirtualSearch(
      ctx_, ann_, {.Entity = "ORDER", .Key = "BYITEM", .From = store::Position::First, .Limit = 5});
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error().message(), "engine: storage driver does not implement virtual keys");
  // The key field is asked first, then both ends of the link; all of it precedes the look at the
  // store.
  EXPECT_TRUE(enginetest::AskedInOrder(rights_->Asked(),
                                       {"view LINE.ITEM", "view ORDER.ORDNO", "view LINE.ORDNO"}));
  // The capability can be seen only on an open transaction, so one is begun; it must be closed
  // again on the error path.
  EXPECT_EQ(counted->counting->begun(), 1);
  EXPECT_EQ(counted->counting->open(), 0);

  Result<record::Record> a1 = counted->Insert("ORDER", {{"ORDNO", Text("A1")}});
  ASSERT_TRUE(a1) << a1.error().message();
  // A draft made by hand is enough, since the engine needs only its entity and Base before it
  // reaches the cast.
  record::Draft draft;
  draft.Entity = "ORDER";
  draft.Base = *a1;
  // No line was stored. The error is still about the driver, because the cast comes before the
  // line is read.
  Result<Navigation> nav = counted->engine->VirtualNavigation(
      ctx_, ann_, &draft, "BYITEM", {Text("A1"), Int(1)}, DeletedScope::ActiveOnly);
  ASSERT_FALSE(nav);
  EXPECT_EQ(nav.error().message(), "engine: storage driver does not implement virtual keys");
  EXPECT_EQ(counted->counting->open(), 0);
}

TEST_F(VirtualTest, ParentByItsKeyWhateverItsState) {
  orders();
  ASSERT_TRUE(softDelete("ORDER", {Text("A1")}));
  const dict::Entity& order = **Peer::entity(*bed_.engine, "ORDER");
  // ORDNO is ORDER's whole key, so virtualParent reads by identity and issues no select.
  const dict::Relation inverse{.name = "ORDER_LINES",
                               .from = "LINE",
                               .from_keys = {"ORDNO"},
                               .to = "ORDER",
                               .to_keys = {"ORDNO"}};
  Result<std::unique_ptr<store::Tx>> tx = bed_.db->Begin(ctx_, store::TxMode::ReadSnapshot, {});
  ASSERT_TRUE(tx) << tx.error().message();
  record::Record line{.Entity = "LINE", .Values = record::ValueMap{{"ORDNO", Text("A1")}}};
  Result<record::Record> found =
      Peer::virtualParent(*bed_.engine, ctx_, **tx, order, inverse, line, DeletedScope::ActiveOnly);
  ASSERT_TRUE(found) << found.error().message();
  // Found under ActiveOnly although deleted: the read by identity does not apply the scope.
  EXPECT_TRUE(found->DeletedAt);

  // An order that was never stored gives ErrNotFound here, not the not-unique error of the select
  // path.
  line.Values->insert_or_assign("ORDNO", Text("Z9"));
  found =
      Peer::virtualParent(*bed_.engine, ctx_, **tx, order, inverse, line, DeletedScope::ActiveOnly);
  ASSERT_FALSE(found);
  EXPECT_TRUE(found.error().Is(store::ErrNotFound)) << found.error().message();
  (void)(*tx)->Rollback();
}

TEST(VirtualParentTest, LooksUpAParentByTheFirstUniqueRawKey) {
  // In a case, unique names the PEOPLE keys to make unique and people the names to store, a
  // leading minus marking one to soft-delete; key is the search key the select should carry and
  // want the error message, blank for success.
  struct test {
    std::string name;
    std::vector<std::string> unique;
    std::vector<std::string> people;
    DeletedScope scope;
    std::string key;
    std::string want;
  };
  const std::string not_unique =
      "engine: the record is not in that state: virtual index parent is not unique";
  // All cases look for Ann. No match and two matches give the same error, and a deleted Ann counts
  // only when the scope takes her in. A case-free key or one with two parts leaves the select
  // without a key; in the last case BYNOCASE is passed over and BYDESC, raw and on NAME alone, is
  // chosen.
  const std::vector<test> tests = {
      {"record order", {}, {"Ann"}, DeletedScope::ActiveOnly, "", ""},
      {"none", {}, {"Bob"}, DeletedScope::ActiveOnly, "", not_unique},
      {"two", {}, {"Ann", "Ann"}, DeletedScope::ActiveOnly, "", not_unique},
      {"deleted", {}, {"-Ann"}, DeletedScope::ActiveOnly, "", not_unique},
      {"deleted in scope", {}, {"-Ann"}, DeletedScope::ActiveAndDeleted, "", ""},
      {"case-free", {"BYNOCASE"}, {"Ann"}, DeletedScope::ActiveOnly, "", ""},
      {"two parts", {"KINDNAME"}, {"Ann"}, DeletedScope::ActiveOnly, "", ""},
      {"raw", {"BYNOCASE", "BYDESC"}, {"Ann"}, DeletedScope::ActiveOnly, "BYDESC", ""},
  };
  for (const test& t : tests) {
    SCOPED_TRACE(t.name);
    enginetest::Builder b = enginetest::HelpBuilder();
    dict::Entity& people = EntityOf(b.dictionary, "PEOPLE");
    people.record_order = "SEQ";
    people.fields.push_back(
        {.name = "SEQ", .column = "SEQ", .type = value::Integer, .blank = "null"});
    // Overrides what the dictionary declares, so the case alone decides which of these keys are
    // unique. It runs before BYSEQ is added, which would otherwise lose its uniqueness.
    for (dict::SearchKey& key : people.search_keys) {
      key.unique = std::ranges::find(t.unique, key.name) != t.unique.end();
    }
    // The record order needs a unique key; this one is not on the link.
    people.search_keys.push_back({.name = "BYSEQ",
                                  .parts = {{.field = "SEQ"}},
                                  .nulls = "last",
                                  .tie_breaker = {"ID"},
                                  .unique = true});
    enginetest::HelpBed bed = enginetest::PeopleBed(b, {});
    for (const std::string& name : t.people) {
      const bool deleted = name.starts_with('-');
      Result<record::Record> stored =
          bed.Insert("PEOPLE", {{"NAME", Text(deleted ? name.substr(1) : name)}});
      ASSERT_TRUE(stored) << stored.error().message();
      if (deleted) {
        ASSERT_TRUE(bed.SoftDelete(*stored));
      }
    }
    // NAME is not PEOPLE's key, so carriesKey fails and the lookup goes through a select.
    const dict::Relation inverse{.name = "PEOPLE_FORMS",
                                 .from = "FORM",
                                 .from_keys = {"PERSON"},
                                 .to = "PEOPLE",
                                 .to_keys = {"NAME"}};
    const record::Record line{.Entity = "FORM",
                              .Values = record::ValueMap{{"PERSON", Text("Ann")}}};
    Result<std::unique_ptr<store::Tx>> tx =
        bed.counting->Begin(Context::Background(), store::TxMode::ReadSnapshot, {});
    ASSERT_TRUE(tx) << tx.error().message();
    // Drops the reads recorded so far, leaving the lookup's own select as the only one counted
    // below.
    bed.counting->Forget();
    Result<record::Record> found =
        Peer::virtualParent(*bed.engine, Context::Background(), **tx,
                            **Peer::entity(*bed.engine, "PEOPLE"), inverse, line, t.scope);
    (void)(*tx)->Rollback();
    if (t.want.empty()) {
      ASSERT_TRUE(found) << found.error().message();
      EXPECT_EQ(found->Values->at("NAME").String(), "Ann");
    } else {
      ASSERT_FALSE(found);
      EXPECT_EQ(found.error().message(), t.want);
    }
    // Holds for the failing cases too: one select settles the matter, and its limit of 2 is what
    // lets a second Ann show.
    ASSERT_EQ(bed.counting->reads().selected.size(), 1u);
    const store::Select& select = bed.counting->reads().selected[0];
    EXPECT_EQ(select.Key, t.key);
    EXPECT_EQ(select.Limit, 2);
    EXPECT_EQ(select.Deleted, t.scope);
  }
}

TEST_F(VirtualTest, NavigationMovesAmongTheLineRecords) {
  orders();
  // Both drafts are loaded before B1 is deleted further down, so b1 is then an outdated copy.
  Result<record::Draft> a1 = draft("A1");
  Result<record::Draft> b1 = draft("B1");
  ASSERT_TRUE(a1 && b1);
  struct test {
    std::string name;
    const record::Draft* draft;
    record::ID line;
    std::string want;
  };
  // In want, the first two digits are First and Previous, the next two Next and Last, the last
  // Included. apple has nothing before it and two lines after: 0011. banana has two before and
  // none after: 1100.
  const std::vector<test> tests = {
      {"first", &*a1, {Text("A1"), Int(1)}, "0011 1"},
      {"middle", &*a1, {Text("A1"), Int(2)}, "1111 1"},
      {"last", &*b1, {Text("B1"), Int(1)}, "1100 1"},
      // The line belongs to another parent than the draft's.
      {"other parent", &*b1, {Text("A1"), Int(2)}, "1111 0"},
  };
  for (const test& t : tests) {
    SCOPED_TRACE(t.name);
    Result<Navigation> nav = bed_.engine->VirtualNavigation(ctx_, ann_, t.draft, "BYITEM", t.line,
                                                            DeletedScope::ActiveOnly);
    ASSERT_TRUE(nav) << nav.error().message();
    EXPECT_EQ(Flags(*nav), t.want);
  }
  Result<Navigation> nav = bed_.engine->VirtualNavigation(
      ctx_, ann_, &*a1, "BYITEM", {Text("A1"), Int(2)}, DeletedScope::ActiveOnly);
  ASSERT_TRUE(nav);
  // BYITEM folds ITEM and breaks ties by ORDNO and LINENO.
  EXPECT_THAT(nav->Cursor, ElementsAre(Text("apricot"), Text("A1"), Int(2)));

  // The parent was soft-deleted.
  ASSERT_TRUE(softDelete("ORDER", {Text("B1")}));
  // The two lines of A1 still precede banana in either scope, so the moves stay 1100. Only
  // Included changes, since the engine reads the stored order again and finds it deleted.
  for (auto [scope, want] : std::vector<std::pair<DeletedScope, std::string>>{
           {DeletedScope::ActiveOnly, "1100 0"}, {DeletedScope::ActiveAndDeleted, "1100 1"}}) {
    SCOPED_TRACE(static_cast<int>(scope));
    nav = bed_.engine->VirtualNavigation(ctx_, ann_, &*b1, "BYITEM", {Text("B1"), Int(1)}, scope);
    ASSERT_TRUE(nav) << nav.error().message();
    EXPECT_EQ(Flags(*nav), want);
  }
}

TEST_F(VirtualTest, NavigationOfANewDraftOrALoneLine) {
  // The early return is shown by what does not happen: the unknown key NOSUCH raises no error and
  // no right is asked.
  rights_->Forget();
  record::Draft fresh;
  fresh.Entity = "ORDER";
  for (const record::Draft* d : std::vector<const record::Draft*>{nullptr, &fresh}) {
    Result<Navigation> nav =
        bed_.engine->VirtualNavigation(ctx_, ann_, d, "NOSUCH", {}, DeletedScope::ActiveOnly);
    ASSERT_TRUE(nav) << nav.error().message();
    EXPECT_EQ(Flags(*nav), "0000 0");
    EXPECT_TRUE(nav->Cursor.empty());
  }
  EXPECT_TRUE(rights_->Asked().empty());

  ASSERT_TRUE(write([](const Context& ctx, store::Writer& w) -> Status {
    TY_TRY(w.Insert(ctx, "ORDER", {{"ORDNO", Text("A1")}}));
    return insertLine(ctx, w, "A1", 1, "apple");
  }));
  Result<record::Draft> a1 = draft("A1");
  ASSERT_TRUE(a1) << a1.error().message();
  Result<Navigation> nav = bed_.engine->VirtualNavigation(
      ctx_, ann_, &*a1, "BYITEM", {Text("A1"), Int(1)}, DeletedScope::ActiveOnly);
  ASSERT_TRUE(nav) << nav.error().message();
  EXPECT_EQ(Flags(*nav), "0000 1");
}

TEST_F(VirtualTest, ANullLinkIsNotIncludedAndDoesNotLoad) {
  build(peopleForms);
  ASSERT_TRUE(write([](const Context& ctx, store::Writer& w) -> Status {
    TY_TRY(w.Insert(ctx, "PEOPLE", {{"NAME", Text("Ann")}}));
    return inserted(w.Insert(ctx, "FORM", {{"PERSON", value::Null(value::Text)}}));
  }));
  Result<record::Draft> ann = bed_.engine->Load(ctx_, ann_, "PEOPLE", {Int(1)});
  ASSERT_TRUE(ann) << ann.error().message();
  // The widest scope is used, so a deleted state cannot be the cause: linked gives false because
  // PERSON is null.
  Result<Navigation> nav = bed_.engine->VirtualNavigation(ctx_, ann_, &*ann, "BYFORM", {Int(1)},
                                                          DeletedScope::ActiveAndDeleted);
  ASSERT_TRUE(nav) << nav.error().message();
  EXPECT_FALSE(nav->Included);

  // The null link is caught before the parent lookup, which is why the outcome is not found rather
  // than a failed match.
  Result<VirtualRecord> loaded = bed_.engine->VirtualLoad(ctx_, ann_, "PEOPLE", "BYFORM", {Int(1)},
                                                          DeletedScope::ActiveAndDeleted);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().message(), "store: record not found");
}

TEST_F(VirtualTest, LoadOpensTheParentOfALine) {
  orders();
  // The line is named by its whole identity, ORDNO and LINENO, and the order comes back with both
  // its lines, not just this one.
  Result<VirtualRecord> loaded = bed_.engine->VirtualLoad(
      ctx_, ann_, "ORDER", "BYITEM", {Text("A1"), Int(2)}, DeletedScope::ActiveOnly);
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(loaded->Relation, "ORDER_LINES");
  EXPECT_EQ(loaded->Hit.Source.Values->at("ITEM").String(), "apricot");
  EXPECT_EQ(loaded->Hit.Draft.Base->Values->at("ORDNO").String(), "A1");
  EXPECT_EQ(loaded->Hit.Draft.Lines->at("ORDER_LINES")->size(), 2u);

  // A line whose link names no stored parent.
  ASSERT_TRUE(write(
      [](const Context& ctx, store::Writer& w) { return insertLine(ctx, w, "Z9", 1, "plum"); }));
  // The link Z9 is not null, so it passes the null check and fails only when ORDER is read by that
  // key.
  Result<VirtualRecord> orphan = bed_.engine->VirtualLoad(
      ctx_, ann_, "ORDER", "BYITEM", {Text("Z9"), Int(1)}, DeletedScope::ActiveOnly);
  ASSERT_FALSE(orphan);
  EXPECT_TRUE(orphan.error().Is(store::ErrNotFound)) << orphan.error().message();

  rights_->Forget();
  // The value 3 lies beyond ActiveAndDeleted. The check comes before the line's rights, so nothing
  // is asked about LINE.
  Result<VirtualRecord> bad_scope = bed_.engine->VirtualLoad(
      ctx_, ann_, "ORDER", "BYITEM", {Text("A1"), Int(2)}, static_cast<DeletedScope>(3));
  ASSERT_FALSE(bad_scope);
  EXPECT_EQ(bad_scope.error().message(), "engine: invalid input");
  EXPECT_FALSE(askedAbout("LINE"));
}

TEST_F(VirtualTest, LoadOfADeletedLineNeedsItsParentDeletedToo) {
  orders();
  const record::ID line = {Text("A1"), Int(2)};
  ASSERT_TRUE(softDelete("LINE", line));
  auto load = [&](DeletedScope scope) {
    return bed_.engine->VirtualLoad(ctx_, ann_, "ORDER", "BYITEM", line, scope);
  };
  // The two scopes fail for different reasons: under ActiveOnly the deleted line is out of scope,
  // under DeletedOnly the line passes but its order is still active.
  for (DeletedScope scope : {DeletedScope::ActiveOnly, DeletedScope::DeletedOnly}) {
    SCOPED_TRACE(static_cast<int>(scope));
    Result<VirtualRecord> loaded = load(scope);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().message(), "store: record not found");
  }
  ASSERT_TRUE(softDelete("ORDER", {Text("A1")}));
  Result<VirtualRecord> loaded = load(DeletedScope::DeletedOnly);
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_TRUE(loaded->Hit.Draft.Base->DeletedAt);
  EXPECT_TRUE(loaded->Hit.Source.DeletedAt);
}

}  // namespace
}  // namespace tessaly::engine
