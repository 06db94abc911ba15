/*
 * Checks how an order draft finds its customer, keeps a snapshot of it and shows fields from it.
 * Private engine methods are reached through Peer, while ApplyField is called directly. The tests
 * share a store with four customers, a counter of its reads and a list of rights, which single
 * tests rebuild, clear or reset to suit their case. Most drafts are made in memory by order(),
 * refreshed in a short read transaction, and compared as text to show that a failed call left them
 * unchanged.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tessaly/engine/enginetest/enginetest.h"
#include "tessaly/engine/enginetest/peer.h"
#include "tessaly/engine/help_testing.h"

namespace tessaly::engine {
namespace {

using enginetest::Any;
using enginetest::Dec;
using enginetest::DraftText;
using enginetest::Int;
using enginetest::Peer;
using enginetest::Shown;
using enginetest::Text;
using ::testing::ElementsAreArray;

// The one problem of an Invalid, as "RELATION[LINE] FIELD: MESSAGE".
std::string problem(const Status& status) {
  if (status) return "success";
  const Invalid* invalid = status.error().As<Invalid>();
  // Errors that are not an Invalid with exactly one problem come back as their plain message, so
  // one expected string can stand for either sort.
  if (invalid == nullptr || invalid->Problems.size() != 1) return status.error().message();
  const Problem& p = invalid->Problems[0];
  return p.Relation + "[" + std::to_string(p.Line) + "] " + p.Field + ": " + p.Message;
}

// The orders fixture with the customers C1 (Acme, BERN), C2 (Beta, ZUG), C3
// (Gamma, BERN) and the soft-deleted C4 (Gone, LOST), every right granted,
// and an entry session with a business date.
class RelationsTest : public enginetest::HelpBedTest {
 protected:
  void SetUp() override { Build(); }

  // SetUp builds the plain fixture. A test may call this again with a change to the dictionary,
  // which builds the bed and inserts the customers anew.
  void Build(const std::function<void(dict::Dictionary&)>& change = {}) {
    enginetest::Builder builder;
    if (change) change(builder.dictionary);
    ASSERT_NO_FATAL_FAILURE(BuildBed(std::move(builder)));
    for (auto [no, name, city] : std::vector<std::array<std::string, 3>>{{"C1", "Acme", "BERN"},
                                                                         {"C2", "Beta", "ZUG"},
                                                                         {"C3", "Gamma", "BERN"},
                                                                         {"C4", "Gone", "LOST"}}) {
      Result<record::Record> row = bed_.Insert("CUSTOMER", {{"CUSTNO", Text(no)},
                                                            {"NAME", Text(name)},
                                                            {"CITY", Text(city)},
                                                            {"STATUS", Text("A")}});
      ASSERT_TRUE(row) << row.error().message();
      if (no == "C4") {
        // C4 is deleted after a normal insert, so the row stays in the store and a read by
        // identity still finds it.
        ASSERT_TRUE(bed_.SoftDelete(*row));
      }
      // These are the rows as inserted; the one for C4 dates from before its deletion.
      stored_[no] = *row;
    }
    // Clears what the counter noted while the fixture was filled.
    bed_.counting->Forget();
  }

  // Opens a read snapshot on the counting store, so reads made through it show up in reads().
  std::unique_ptr<store::Tx> begin() {
    Result<std::unique_ptr<store::Tx>> tx = bed_.counting->Begin(
        ctx_, store::TxMode::ReadSnapshot, store::Stamp{.Actor = "ann", .Now = bed_.clock->Now()});
    EXPECT_TRUE(tx) << tx.error().message();
    return tx ? *std::move(tx) : nullptr;
  }

  Status refresh(record::Draft& draft, std::string_view strict_field = "",
                 bool strict_all = false) {
    // Each refresh gets its own transaction, so it sees store updates made since the last one.
    // Nothing is written, hence the rollback.
    std::unique_ptr<store::Tx> tx = begin();
    Status status =
        Peer::refreshRelated(engine(), ctx_, ann_, *tx, draft, strict_field, strict_all);
    (void)tx->Rollback();
    return status;
  }

  // The base makes this a stored order, so ApplyField asks for the edit right and treats ORDNO as
  // fixed. Related, Virtual and Lines stay unset until a refresh or the test fills them.
  static record::Draft order(std::string custno) {
    record::Draft d;
    d.Entity = "ORDER";
    d.Base = record::Record{.Entity = "ORDER", .ID = record::ID{Text("A1")}, .Version = 1};
    d.Values = record::ValueMap{{"ORDNO", Text("A1")}, {"CUSTNO", Text(custno)}};
    return d;
  }

  const auth::Principal ann_ = enginetest::User("ann");
  std::map<std::string, record::Record> stored_;
};

TEST_F(RelationsTest, ResolveOne) {
  // These relations are handed straight to resolveOne, so they need not be declared in the
  // dictionary.
  auto relation = [](std::string name, std::vector<std::string> from, std::vector<std::string> to) {
    return dict::Relation{.name = std::move(name),
                          .from = "ORDER",
                          .from_keys = std::move(from),
                          .to = "CUSTOMER",
                          .to_keys = std::move(to),
                          .many = false,
                          .missing = "error",
                          .virtual_fields = {}};
  };
  const dict::Relation by_no = relation("BY_NO", {"CUSTNO"}, {"CUSTNO"});
  // NOTE is a free text field, used here to carry a city and so force a search instead of a read
  // by identity.
  const dict::Relation by_city = relation("BY_CITY", {"NOTE"}, {"CITY"});
  // CUSTNO alone would be the identity. Adding STATUS makes the key set larger than the entity
  // key, so resolveOne has to look for a search key.
  const dict::Relation reordered = relation("REORDERED", {"CUSTNO", "NOTE"}, {"CUSTNO", "STATUS"});
  const dict::Relation nowhere = relation("NOWHERE", {"NOTE", "CUSTNO"}, {"CITY", "PHONE"});
  struct testCase {
    std::string name;
    const dict::Relation* relation;
    record::ValueMap values;
    std::string want;  // the target's CUSTNO, "none", or the error
    // The expected read counts tell the two paths apart: one get by identity, one select by
    // search, and neither when a key is blank or no search key fits.
    int gets = 0;
    int selects = 0;
  };
  // BERN matches C1 and C3 and is refused as ambiguous. LOST belongs to the deleted C4 alone, so
  // that search comes back empty.
  const std::vector<testCase> cases = {
      {"identity", &by_no, {{"CUSTNO", Text("C2")}}, "C2", 1, 0},
      {"soft-deleted by identity", &by_no, {{"CUSTNO", Text("C4")}}, "none", 1, 0},
      {"unknown identity", &by_no, {{"CUSTNO", Text("C9")}}, "none", 1, 0},
      {"absent key reads nothing", &by_no, {}, "none", 0, 0},
      {"null key reads nothing", &by_no, {{"CUSTNO", value::Null(value::Text)}}, "none", 0, 0},
      {"search", &by_city, {{"NOTE", Text("ZUG")}}, "C2", 0, 1},
      {"search finds two",
       &by_city,
       {{"NOTE", Text("BERN")}},
       "engine: single relation BY_CITY has multiple targets",
       0,
       1},
      {"search never finds a deleted record", &by_city, {{"NOTE", Text("LOST")}}, "none", 0, 1},
      {"search key naming the to keys in another order",
       &reordered,
       {{"CUSTNO", Text("C3")}, {"NOTE", Text("A")}},
       "C3",
       0,
       1},
      {"no search key begins with the to keys",
       &nowhere,
       {{"NOTE", Text("BERN")}, {"CUSTNO", Text("C1")}},
       "engine: relation NOWHERE needs a target search key beginning with [CITY PHONE]",
       0,
       0},
  };
  for (const testCase& tc : cases) {
    SCOPED_TRACE(tc.name);
    std::unique_ptr<store::Tx> tx = begin();
    // Forgetting after begin leaves just the reads of resolveOne in the counts.
    bed_.counting->Forget();
    Result<std::optional<record::Record>> got =
        Peer::resolveOne(engine(), ctx_, ann_, *tx, *tc.relation, tc.values);
    (void)tx->Rollback();
    // The three outcomes are folded into one string, to be compared with the case's want.
    std::string have;
    if (!got) {
      have = got.error().message();
    } else if (!*got) {
      have = "none";
    } else {
      have = (*got)->Values->at("CUSTNO").String();
    }
    EXPECT_EQ(have, tc.want);
    EXPECT_EQ(bed_.counting->reads().gets, tc.gets);
    EXPECT_EQ(bed_.counting->reads().selects, tc.selects);
  }
}

TEST_F(RelationsTest, ResolveOneRights) {
  const dict::Relation* relation = Peer::singles(engine(), "ORDER").front();
  // The empty field denies viewing CUSTOMER as a whole, and CUSTNO denies just its key field. They
  // match the two rights checks in resolveOne.
  for (std::string field : {"", "CUSTNO"}) {
    SCOPED_TRACE(field);
    rights_->Clear();
    rights_->Deny(Any, "view", "CUSTOMER", field);
    rights_->Allow(Any, Any, Any, Any);
    std::unique_ptr<store::Tx> tx = begin();
    Result<std::optional<record::Record>> filled =
        Peer::resolveOne(engine(), ctx_, ann_, *tx, *relation, {{"CUSTNO", Text("C1")}});
    ASSERT_FALSE(filled);
    EXPECT_TRUE(filled.error().Is(ErrDenied)) << filled.error().message();
    // The same denial does not matter when the key is blank, because resolveOne returns before it
    // asks for rights.
    Result<std::optional<record::Record>> blank =
        Peer::resolveOne(engine(), ctx_, ann_, *tx, *relation, {});
    ASSERT_TRUE(blank) << blank.error().message();
    EXPECT_FALSE(*blank);
    (void)tx->Rollback();
  }
}

TEST_F(RelationsTest, Strictness) {
  struct testCase {
    std::string custno;
    std::string strict_field;
    bool strict_all;
    std::string missing;  // the relation's Missing
    std::string want;
  };
  const std::string absent = "ORDER_CUSTOMER[-1] CUSTNO: does not name an active CUSTOMER record";
  // C9 does not exist and C4 is deleted, and both give the same problem. It appears only if the
  // relation's missing is "error" and the refresh is strict on CUSTNO or on everything. A blank
  // key passes even then.
  const std::vector<testCase> cases = {
      {"C9", "", false, "error", "success"},       {"C9", "NOTE", false, "error", "success"},
      {"C9", "CUSTNO", false, "error", absent},    {"C9", "", true, "error", absent},
      {"C4", "", true, "error", absent},           {"C9", "", true, "blank", "success"},
      {"C9", "CUSTNO", false, "blank", "success"}, {"", "", true, "error", "success"},
  };
  for (const testCase& tc : cases) {
    SCOPED_TRACE(tc.custno + " " + tc.strict_field + " " + tc.missing);
    // The missing setting is part of the dictionary, so each case needs a bed of its own.
    Build([&](dict::Dictionary& d) {
      for (dict::Relation& r : d.relations) {
        if (r.name == "ORDER_CUSTOMER") r.missing = tc.missing;
      }
    });
    record::Draft draft = order(tc.custno);
    // An empty custno stands for a key that is absent, not for one holding empty text.
    if (tc.custno.empty()) draft.Values->erase("CUSTNO");
    const std::string before = DraftText(draft);
    Status status = refresh(draft, tc.strict_field, tc.strict_all);
    EXPECT_EQ(problem(status), tc.want);
    // A refused refresh must leave the draft exactly as it was.
    if (!status) {
      EXPECT_EQ(DraftText(draft), before);
      continue;
    }
    // None of the successful cases has a target, so the snapshot is there but marked missing, and
    // the virtual fields are present as nulls. HEADING falls back to the order number alone.
    const record::Related& related = *draft.Related->at("ORDER_CUSTOMER");
    EXPECT_TRUE(related.Missing);
    EXPECT_FALSE(related.Base);
    EXPECT_THAT(Shown(draft.Virtual), ElementsAreArray({"CUSTCITY=", "CUSTNAME=", "HEADING=A1"}));
    EXPECT_TRUE(draft.Virtual->at("CUSTNAME").IsNull());
  }
}

TEST_F(RelationsTest, SnapshotKeptWhileTheTargetStays) {
  record::Draft draft = order("C1");
  // The first refresh takes the snapshot that the later steps keep, defend and finally replace.
  ASSERT_TRUE(refresh(draft));
  EXPECT_THAT(Shown(draft.Virtual),
              ElementsAreArray({"CUSTCITY=BERN", "CUSTNAME=Acme", "HEADING=A1 Acme"}));

  // Unsaved changes of the related record, and a stored change behind them.
  (*draft.Related)["ORDER_CUSTOMER"]->Values->insert_or_assign("NAME", Text("Acme AG"));
  // The store now says ZUG, but the refresh below still shows BERN: the target is the same record,
  // so its held base is kept.
  ASSERT_TRUE(bed_.Update(stored_["C1"], {{"CITY", Text("ZUG")}}));
  draft.Values->insert_or_assign("NOTE", Text("rush"));
  ASSERT_TRUE(refresh(draft));
  // This reference points into draft.Related, which a successful refresh replaces, so it must not
  // be used after the next one.
  const record::Related& kept = *draft.Related->at("ORDER_CUSTOMER");
  EXPECT_EQ(kept.Base->Version, stored_["C1"].Version);
  EXPECT_EQ(kept.Values->at("NAME").String(), "Acme AG");
  EXPECT_THAT(Shown(draft.Virtual),
              ElementsAreArray({"CUSTCITY=BERN", "CUSTNAME=Acme AG", "HEADING=A1 Acme AG"}));

  // Moving the key away from them is refused and changes nothing.
  draft.Values->insert_or_assign("CUSTNO", Text("C2"));
  const std::string before = DraftText(draft);
  // The refusal comes although the refresh is not strict, since it protects the unsaved name and
  // has nothing to do with a missing target.
  EXPECT_EQ(problem(refresh(draft)),
            "ORDER_CUSTOMER[-1] CUSTNO: related record has unsaved changes; resolve them "
            "before changing the association");
  EXPECT_EQ(DraftText(draft), before);

  // Without them, the new target replaces the snapshot.
  (*draft.Related)["ORDER_CUSTOMER"]->Values->insert_or_assign("NAME", Text("Acme"));
  // Putting the old name back is enough, because unsaved() compares values and does not record
  // that an edit took place.
  ASSERT_TRUE(refresh(draft));
  EXPECT_EQ(draft.Related->at("ORDER_CUSTOMER")->Values->at("NAME").String(), "Beta");
  EXPECT_THAT(draft.Related->size(), 1u);
}

TEST_F(RelationsTest, VirtualFieldRights) {
  struct testCase {
    std::string entity;
    std::string field;
    std::vector<std::string> want;
  };
  // Hiding ORDER.CUSTNAME also removes HEADING, which is calculated from it. Hiding CUSTOMER.CITY
  // removes CUSTCITY alone, though the order's own field is allowed.
  const std::vector<testCase> cases = {
      {"ORDER", "CUSTNAME", {"CUSTCITY=BERN"}},
      {"CUSTOMER", "CITY", {"CUSTNAME=Acme", "HEADING=A1 Acme"}},
  };
  for (const testCase& tc : cases) {
    SCOPED_TRACE(tc.entity + "." + tc.field);
    rights_->Clear();
    rights_->Deny(Any, "view", tc.entity, tc.field);
    rights_->Allow(Any, Any, Any, Any);
    record::Draft draft = order("C1");
    ASSERT_TRUE(refresh(draft));
    EXPECT_THAT(Shown(draft.Virtual), ElementsAreArray(tc.want));
  }
  // The snapshot holds only what the user may view.
  record::Draft draft = order("C1");
  // This relies on the denial of CUSTOMER.CITY left by the last case above; a case added after it
  // would change what is checked here.
  ASSERT_TRUE(refresh(draft));
  EXPECT_FALSE(draft.Related->at("ORDER_CUSTOMER")->Base->Values->contains("CITY"));
}

// resolveOne looks up the target entity before it tests for blank keys, so an order without a
// customer fails just like one that names C1.
TEST_F(RelationsTest, HiddenTargetFailsEveryRefresh) {
  Build([](dict::Dictionary& d) {
    for (dict::Entity& e : d.entities) {
      if (e.name == "CUSTOMER") e.exposure = "none";
    }
  });
  for (std::string custno : {"C1", ""}) {
    record::Draft draft = order(custno);
    if (custno.empty()) draft.Values->erase("CUSTNO");
    Status status = refresh(draft);
    ASSERT_FALSE(status);
    EXPECT_TRUE(status.error().Is(store::ErrUnknown)) << status.error().message();
  }
}

TEST_F(RelationsTest, ProjectedLines) {
  record::Draft draft = order("C1");
  // The line starts with a stale AMOUNT of 1.00. The refresh must replace it with 2 times 1.50,
  // which is 3.00, and leave the entered quantity and price alone.
  draft.Lines.emplace();
  (*draft.Lines)["ORDER_LINES"] = std::vector<record::Line>{
      {.Working = {},
       .Virtual = record::ValueMap{{"AMOUNT", Dec(100, 2)}},
       .Base = {},
       .Values = record::ValueMap{{"QTY", Int(2)}, {"PRICE", Dec(150, 2)}},
       .Remove = false}};
  ASSERT_TRUE(refresh(draft));
  const record::Line& line = draft.Lines->at("ORDER_LINES")->front();
  EXPECT_THAT(Shown(line.Virtual), ElementsAreArray({"AMOUNT=3.00"}));
  EXPECT_THAT(Shown(line.Values), ElementsAreArray({"PRICE=1.50", "QTY=2"}));
}

TEST_F(RelationsTest, ApplyField) {
  struct testCase {
    std::string name;
    bool stored = true;
    std::string field;
    std::string text;
    std::string want;  // the problem or error; "success"
  };
  // NOTE belongs to no failing relation, CUSTNO is checked strictly, and the automatic fields are
  // refused before their text is read. ORDNO appears twice, since its outcome depends on whether
  // the draft has a base.
  const std::vector<testCase> cases = {
      {"a plain field", true, "NOTE", "rush", "success"},
      {"a key of a relation", true, "CUSTNO", "C2", "success"},
      {"a key naming nothing", true, "CUSTNO", "C9",
       "ORDER_CUSTOMER[-1] CUSTNO: does not name an active CUSTOMER record"},
      {"an undeclared field", true, "NOPE", "x",
       "store: unknown entity, field, statement or sequence: field ORDER.NOPE"},
      {"the record order", true, "SEQ", "3", "engine: invalid input: field is set automatically"},
      {"a stamp", true, "CREATEDBY", "x", "engine: invalid input: field is set automatically"},
      {"a stored key", true, "ORDNO", "B2", "engine: invalid input: field is set automatically"},
      {"a new record's key", false, "ORDNO", "B2", "success"},
      {"a required field left blank", true, "DUE", "", "[-1] DUE: is required"},
  };
  // DUE is made required so that blank text, which reads as null, has a rule to break.
  Build([](dict::Dictionary& d) {
    for (dict::Entity& e : d.entities) {
      if (e.name != "ORDER") continue;
      for (dict::Field& f : e.fields) f.required = f.required || f.name == "DUE";
    }
  });
  for (const testCase& tc : cases) {
    SCOPED_TRACE(tc.name);
    record::Draft draft = order("C1");
    // Without a base the draft counts as a new record, whose key may still be set.
    if (!tc.stored) draft.Base.reset();
    // Refreshing first fills the projections, so the later comparison with before covers them as
    // well.
    ASSERT_TRUE(refresh(draft));
    const std::string before = DraftText(draft);
    Status status = engine().ApplyField(ctx_, ann_, &draft, tc.field, tc.text);
    if (status) {
      EXPECT_EQ("success", tc.want);
      // The draft starts at revision 0 and the refresh does not count, so one applied field gives
      // 1.
      EXPECT_EQ(draft.Revision, 1);
      EXPECT_EQ(draft.Values->at(tc.field).String(), tc.text);
      continue;
    }
    std::string have = problem(status);
    EXPECT_EQ(have, tc.want);
    EXPECT_EQ(DraftText(draft), before);
  }
  record::Draft draft = order("C1");
  ASSERT_TRUE(refresh(draft));
  ASSERT_TRUE(engine().ApplyField(ctx_, ann_, &draft, "CUSTNO", "C2"));
  // Applying the key also refreshes the projection, so the new customer's name shows at once.
  EXPECT_EQ(draft.Virtual->at("CUSTNAME").String(), "Beta");
  // February has no 31st day, so the text is refused as a problem on the field. The revision stays
  // at the 1 reached by the change of CUSTNO.
  Status bad = engine().ApplyField(ctx_, ann_, &draft, "ORDDATE", "31.02.");
  ASSERT_FALSE(bad);
  ASSERT_NE(bad.error().As<Invalid>(), nullptr) << bad.error().message();
  EXPECT_EQ(draft.Revision, 1);

  record::Draft deleted = order("C1");
  // The draft's own base carries the deletion mark, and ApplyField refuses on that without reading
  // the store.
  deleted.Base->DeletedAt = bed_.clock->Now();
  Status gone = engine().ApplyField(ctx_, ann_, &deleted, "NOTE", "x");
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().Is(ErrState)) << gone.error().message();

  // A temporary draft is turned away by the first check, before its entity is looked up.
  record::Draft temporary = record::NewTemporaryDraft("ORDER", "owner", {});
  Status refused = engine().ApplyField(ctx_, ann_, &temporary, "NOTE", "x");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Is(ErrInput));
}

TEST_F(RelationsTest, ValidateRelationsLabelsItsProblems) {
  const dict::Entity& order_entity = **Peer::entity(engine(), "ORDER");
  record::Draft draft = order("C1");
  ASSERT_TRUE(refresh(draft));
  std::unique_ptr<store::Tx> tx = begin();
  // The draft names C1, but the values passed in replace its stored fields, so C9 is what gets
  // checked. The problem takes the relation and line given here.
  EXPECT_EQ(problem(Peer::validateRelations(engine(), ctx_, ann_, *tx, order_entity,
                                            {{"CUSTNO", Text("C9")}}, "ITEMS", 2, &draft)),
            "ITEMS[2] CUSTNO: does not name an active CUSTOMER record");
  // Without a draft, the check starts from an empty one for the entity. An empty relation and line
  // -1 label a problem of the record itself.
  EXPECT_EQ(problem(Peer::validateRelations(engine(), ctx_, ann_, *tx, order_entity,
                                            {{"CUSTNO", Text("C9")}}, "", -1, nullptr)),
            "[-1] CUSTNO: does not name an active CUSTOMER record");
  // Moving from C1 to C2 is accepted because the draft's snapshot has no unsaved changes.
  EXPECT_EQ(problem(Peer::validateRelations(engine(), ctx_, ann_, *tx, order_entity,
                                            {{"ORDNO", Text("A1")}, {"CUSTNO", Text("C2")}}, "", -1,
                                            &draft)),
            "success");
  (void)tx->Rollback();
}

// Lines whose single relation names a customer: the refresh reads each
// customer once, asks every right it asks without the memo, and gives the
// same draft.
TEST_F(RelationsTest, RefreshReadsEachTargetOnce) {
  // The relation's missing is "blank", so the unknown item C9 does not fail the refresh even
  // though it is strict on everything.
  Build([](dict::Dictionary& d) {
    d.relations.push_back(
        dict::Relation{.name = "LINE_CUSTOMER",
                       .from = "LINE",
                       .from_keys = {"ITEM"},
                       .to = "CUSTOMER",
                       .to_keys = {"CUSTNO"},
                       .many = false,
                       .missing = "blank",
                       .virtual_fields = {{.name = "ITEMNAME", .field = "NAME"}}});
  });
  record::Draft draft = order("C1");
  draft.Lines.emplace();
  std::vector<record::Line>& lines = (*draft.Lines)["ORDER_LINES"].emplace();
  // The six lines name C1 three times, C2 twice and C9 once; the order itself names C1 as well.
  for (std::string item : {"C1", "C2", "C1", "C9", "C2", "C1"}) {
    lines.push_back({.Working = {},
                     .Virtual = {},
                     .Base = {},
                     .Values = record::ValueMap{{"ITEM", Text(item)}, {"QTY", Int(1)}},
                     .Remove = false});
  }
  struct run {
    std::string draft;
    std::vector<std::string> asked;
    int gets = 0;
  };
  auto refreshed = [&](bool memo) {
    // Each run works on its own copy, so both start from the same unrefreshed draft.
    record::Draft d = draft;
    std::unique_ptr<store::Tx> tx = begin();
    bed_.counting->Forget();
    // Rights are counted per run too, leaving out those asked by earlier steps.
    rights_->Forget();
    Status status = memo ? Peer::refreshRelated(engine(), ctx_, ann_, *tx, d, "", true)
                         : Peer::refreshUnmemoised(engine(), ctx_, ann_, *tx, d, "", true);
    EXPECT_TRUE(status) << status.error().message();
    run out{.draft = DraftText(d), .asked = rights_->Asked(), .gets = bed_.counting->reads().gets};
    (void)tx->Rollback();
    return out;
  };
  const run direct = refreshed(false);
  const run memo = refreshed(true);
  EXPECT_EQ(memo.draft, direct.draft);
  // The memo saves reads but no rights checks: the same rights must be asked, in the same order.
  EXPECT_EQ(memo.asked, direct.asked);
  // Without the memo there is one read for the order's customer and one for each of the six lines.
  // With it there is one each for C1, C2 and C9.
  EXPECT_EQ(direct.gets, 7);
  EXPECT_EQ(memo.gets, 3);
  EXPECT_EQ(draft.Lines->at("ORDER_LINES")->size(), 6u);
  // Equal drafts could both lack the projection, so this makes sure that a line really shows the
  // name of its customer.
  EXPECT_NE(memo.draft.find(R"("ITEMNAME":{"kind":"text","value":"Beta"})"), std::string::npos);
}

}  // namespace
}  // namespace tessaly::engine
