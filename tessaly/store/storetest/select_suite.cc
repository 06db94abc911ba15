// Selecting pages: orders, paging flags and anchors, the fields of returned
// records, deletion scopes, every condition rule and the examination budget.
#include <gmock/gmock.h>

#include "tessaly/store/storetest/storetest.h"
#include "tessaly/value/testing.h"

namespace tessaly::store::storetest {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Walks five names, Ada to Eve, forwards in pages of two and then backwards from the end. The
// flags tell whether rows exist on either side of the page, whichever direction it was fetched in.
TEST_P(StoreTest, SelectPagingFlagsAndAnchors) {
  InsertFive();
  store::Select select{.Entity = "items", .Key = "name", .From = Position::First, .Limit = 2};

  Page first = MustFetch(select);
  EXPECT_THAT(Names(first.Rows), ElementsAre("Ada", "Bea"));
  EXPECT_FALSE(first.HasPrevious);
  EXPECT_TRUE(first.HasNext);
  ASSERT_EQ(first.Cursors.size(), 2u);
  // A cursor holds the key's value followed by the row's identity, which keeps rows with equal
  // names apart.
  EXPECT_THAT(first.Cursors[1], ElementsAre(Text("Bea"), ids_["Bea"].front()));

  // The anchor row is excluded: after Bea the page starts with Cy.
  select.From = Position::After;
  select.At = first.Cursors[1];
  Page second = MustFetch(select);
  EXPECT_THAT(Names(second.Rows), ElementsAre("Cy", "Dot"));
  EXPECT_TRUE(second.HasPrevious);
  EXPECT_TRUE(second.HasNext);

  select.At = second.Cursors.back();
  Page third = MustFetch(select);
  EXPECT_THAT(Names(third.Rows), ElementsAre("Eve"));
  EXPECT_TRUE(third.HasPrevious);
  EXPECT_FALSE(third.HasNext);

  select.From = Position::Last;
  // Last counts from the end of the order and needs no anchor. Its rows still come back in key
  // order, Dot before Eve.
  select.At.clear();
  Page last = MustFetch(select);
  EXPECT_THAT(Names(last.Rows), ElementsAre("Dot", "Eve"));
  EXPECT_TRUE(last.HasPrevious);
  EXPECT_FALSE(last.HasNext);

  // Before takes the rows nearest the anchor, so the page before Dot is Bea and Cy, not Ada and
  // Bea, again in key order.
  select.From = Position::Before;
  select.At = last.Cursors.front();
  Page before = MustFetch(select);
  EXPECT_THAT(Names(before.Rows), ElementsAre("Bea", "Cy"));
  EXPECT_TRUE(before.HasPrevious);
  EXPECT_TRUE(before.HasNext);

  // Only Ada lies before Bea, so the page is shorter than its limit. HasNext is still true, since
  // the rows from Bea onwards follow it.
  select.At = before.Cursors.front();
  Page front = MustFetch(select);
  EXPECT_THAT(Names(front.Rows), ElementsAre("Ada"));
  EXPECT_FALSE(front.HasPrevious);
  EXPECT_TRUE(front.HasNext);
}

// Rows do exist on the other side of each anchor, but a page without rows has no cursor to page on
// from, and both flags must stay false.
TEST_P(StoreTest, SelectAnEmptyPageReportsNoNeighbour) {
  InsertFive();
  for (auto [from, name] : {std::pair{Position::After, "Eve"}, {Position::Before, "Ada"}}) {
    SCOPED_TRACE(name);
    Page page = MustFetch(
        {.Entity = "items", .Key = "name", .From = from, .At = CursorOf(name), .Limit = 3});
    EXPECT_THAT(page.Rows, IsEmpty());
    EXPECT_THAT(page.Cursors, IsEmpty());
    EXPECT_FALSE(page.HasNext);
    EXPECT_FALSE(page.HasPrevious);
  }
}

TEST_P(StoreTest, SelectPagingThroughAWholeResult) {
  InsertFive();
  // The limit is the page size, not the size of the result: five names need pages of 2, 2 and 1,
  // and the helper joins them.
  EXPECT_THAT(MustFetchNames({.Entity = "items", .Key = "name", .Limit = 2}),
              ElementsAre("Ada", "Bea", "Cy", "Dot", "Eve"));
  // The record order walks the rows as they were appended; its cursor is
  // the identity.
  EXPECT_THAT(MustFetchNames({.Entity = "items", .Key = "", .Limit = 2}),
              ElementsAre("Dot", "Ada", "Eve", "Bea", "Cy"));
  // An empty key selects the record order. No key value precedes the identity here, so the cursor
  // has one part instead of the two of the name key.
  Page page = MustFetch({.Entity = "items", .Key = "", .From = Position::First, .Limit = 1});
  ASSERT_EQ(page.Cursors.size(), 1u);
  EXPECT_THAT(page.Cursors[0], ElementsAre(ids_["Dot"].front()));
}

// An anchor marks a place in the order, so a soft-deleted row can still serve as one. The flags,
// however, count only rows within the select's deletion scope.
TEST_P(StoreTest, SelectAnAnchorWhoseRowWasDeletedStillCounts) {
  InsertFive();
  ASSERT_TRUE(Write([&](Tx& tx) { return tx.SoftDelete(ctx_, "items", ids_["Bea"], 1); }));

  store::Select select{
      .Entity = "items", .Key = "name", .From = Position::After, .At = CursorOf("Bea"), .Limit = 2};
  Page page = MustFetch(select);
  EXPECT_THAT(Names(page.Rows), ElementsAre("Cy", "Dot"));
  EXPECT_TRUE(page.HasPrevious);  // Ada is still active

  // With Ada deleted too, no active row is left before Cy. The rows stay the same and only
  // HasPrevious changes.
  ASSERT_TRUE(Write([&](Tx& tx) { return tx.SoftDelete(ctx_, "items", ids_["Ada"], 1); }));
  page = MustFetch(select);
  EXPECT_THAT(Names(page.Rows), ElementsAre("Cy", "Dot"));
  EXPECT_FALSE(page.HasPrevious);

  // With deleted rows counting, the anchor itself lies before the page.
  select.Deleted = DeletedScope::DeletedOnly;
  page = MustFetch(select);
  EXPECT_THAT(page.Rows, IsEmpty());
  // Cy and Dot are nearer to Eve but active, so they are passed over and the two deleted rows fill
  // the page. Eve is active, hence outside the scope, and is accepted as an anchor all the same.
  select.From = Position::Before;
  select.At = CursorOf("Eve");
  page = MustFetch(select);
  EXPECT_THAT(Names(page.Rows), ElementsAre("Ada", "Bea"));
}

// Unlike a deletion, a changed key value makes a cursor stale: it still says Bea while its row now
// sorts under Zed. Paging on from the old place would hide that, so the select must fail with
// ErrNotFound.
TEST_P(StoreTest, SelectAnAnchorThatMovedOrIsMalformedIsRefused) {
  InsertFive();
  ASSERT_TRUE(Write([&](Tx& tx) {
    return tx.Update(ctx_, "items", ids_["Bea"], 1, {{"NAME", Text("Zed")}});
  }));

  Result<Page> moved = Fetch({.Entity = "items",
                              .Key = "name",
                              .From = Position::After,
                              .At = CursorOf("Bea"),
                              .Limit = 2});
  ASSERT_FALSE(moved);
  EXPECT_TRUE(moved.error().Is(ErrNotFound)) << moved.error().message();

  // The name key needs a text and an identity. With only the text given the cursor has the wrong
  // shape, which is reported as ErrUnknown rather than as a missing row.
  Result<Page> short_cursor = Fetch(
      {.Entity = "items", .Key = "name", .From = Position::Before, .At = {Text("Cy")}, .Limit = 2});
  ASSERT_FALSE(short_cursor);
  EXPECT_TRUE(short_cursor.error().Is(ErrUnknown)) << short_cursor.error().message();
}

TEST_P(StoreTest, SelectRefusesMalformedSelects) {
  InsertFive();
  struct Case {
    std::string name;
    store::Select select;
    // The error kind is fixed only for names that don't exist. For numbers out of range the
    // refusal itself is what counts, and a driver may choose its error.
    const ErrorKind* want;  // null: any refusal
  };
  // Each case is meant to be wrong in one respect, so a refusal can be traced to it. The first
  // leaves Limit at zero, and the last leaves the key empty so that only the entity is unknown.
  std::vector<Case> cases = {
      {"limit 0", {.Entity = "items", .Key = "name", .From = Position::First}, nullptr},
      {"position 0", {.Entity = "items", .Key = "name", .From = Position{0}, .Limit = 1}, nullptr},
      {"position 5", {.Entity = "items", .Key = "name", .From = Position{5}, .Limit = 1}, nullptr},
      {"deleted 3",
       {.Entity = "items",
        .Key = "name",
        .From = Position::First,
        .Limit = 1,
        .Deleted = DeletedScope{3}},
       nullptr},
      {"unknown key",
       {.Entity = "items", .Key = "nope", .From = Position::First, .Limit = 1},
       &ErrUnknown},
      {"unknown field",
       {.Entity = "items",
        .Fields = {"NAME", "NOPE"},
        .Key = "name",
        .From = Position::First,
        .Limit = 1},
       &ErrUnknown},
      {"unknown entity", {.Entity = "nope", .From = Position::First, .Limit = 1}, &ErrUnknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<Page> page = Fetch(c.select);
    // This must be an assertion that ends the test, because a page that was fetched has no error
    // to look at below.
    ASSERT_FALSE(page);
    if (c.want) {
      EXPECT_TRUE(page.error().Is(*c.want)) << page.error().message();
    }
  }
}

// The key orders by NAME, which the select doesn't ask for. The driver must still read it to build
// the cursor, or the next page could not be anchored, while leaving it out of the returned values.
TEST_P(StoreTest, SelectFieldsCutValuesButNeverCursors) {
  InsertFive();
  Page page = MustFetch(
      {.Entity = "items", .Fields = {"QTY"}, .Key = "name", .From = Position::First, .Limit = 1});
  ASSERT_EQ(page.Rows.size(), 1u);
  ASSERT_TRUE(page.Rows[0].Values);
  EXPECT_FALSE(page.Rows[0].Values->contains("NAME"));
  EXPECT_TRUE(page.Rows[0].Values->contains("QTY"));
  EXPECT_THAT(page.Cursors[0], ElementsAre(Text("Ada"), ids_["Ada"].front()));
}

// Mixed case tells the two name keys apart. By bytes the capitals come first, so Bob and Carl
// precede alice; without regard to case alice leads. The quantities 9, 7, 5, 1, 0 give the
// descending order.
TEST_P(StoreTest, SelectKeysOrderByTheirParts) {
  for (auto [name, qty] : {std::pair{"alice", 5}, {"Bob", 0}, {"Carl", 9}, {"dave", 1}}) {
    InsertItem({{"NAME", Text(name)}, {"QTY", value::NewInteger(qty)}});
  }
  // The nameless row is listed as an empty string and sorts first under both name keys. In
  // qty_desc its 7 puts it between Carl and alice.
  InsertItem({{"QTY", value::NewInteger(7)}});  // no name

  EXPECT_THAT(MustFetchNames({.Entity = "items", .Key = "name", .Limit = 2}),
              ElementsAre("", "Bob", "Carl", "alice", "dave"));
  EXPECT_THAT(MustFetchNames({.Entity = "items", .Key = "name_nocase", .Limit = 2}),
              ElementsAre("", "alice", "Bob", "Carl", "dave"));
  EXPECT_THAT(MustFetchNames({.Entity = "items", .Key = "qty_desc", .Limit = 2}),
              ElementsAre("Carl", "", "alice", "dave", "Bob"));

  // A case-blind key's cursor carries the raw value.
  Page page =
      MustFetch({.Entity = "items", .Key = "name_nocase", .From = Position::Last, .Limit = 1});
  ASSERT_EQ(page.Cursors.size(), 1u);
  EXPECT_EQ(page.Cursors[0].front(), Text("dave"));
}

// A null quantity must not be taken for zero: descending, 9 and 0 come first and the null follows
// them. Drivers that can't hold nulls skip this.
TEST_P(StoreTest, SelectKeysPutNullsWhereTheyDeclare) {
  TY_HOLDS_OR_SKIP(nulls);
  InsertItem({{"NAME", Text("none")}, {"QTY", value::Null(value::Integer)}});
  InsertItem({{"NAME", Text("zero")}, {"QTY", value::NewInteger(0)}});
  InsertItem({{"NAME", Text("nine")}, {"QTY", value::NewInteger(9)}});
  EXPECT_THAT(MustFetchNames({.Entity = "items", .Key = "qty_desc", .Limit = 2}),
              ElementsAre("nine", "zero", "none"));
}

TEST_P(StoreTest, SelectDeletionScopes) {
  InsertFive();
  ASSERT_TRUE(Write([&](Tx& tx) { return tx.SoftDelete(ctx_, "items", ids_["Cy"], 1); }));
  // Deleted is left at its default here, which covers active rows only.
  store::Select select{.Entity = "items", .Key = "name", .Limit = 10};
  EXPECT_THAT(MustFetchNames(select), ElementsAre("Ada", "Bea", "Dot", "Eve"));
  select.Deleted = DeletedScope::DeletedOnly;
  EXPECT_THAT(MustFetchNames(select), ElementsAre("Cy"));
  select.Deleted = DeletedScope::ActiveAndDeleted;
  EXPECT_THAT(MustFetchNames(select), ElementsAre("Ada", "Bea", "Cy", "Dot", "Eve"));
}

// The operand may be left out for operators such as not_null, which compare with nothing.
Condition Is(std::string field, std::string_view op, value::Value operand = {}) {
  return Condition{.Field = std::move(field), .Op = std::string(op), .Value = std::move(operand)};
}

// Conditions and nested groups are joined by the same rule: a row must pass every one of them.
Filter AllOf(std::vector<Condition> conditions, std::vector<Filter> groups = {}) {
  return Filter{.All = true, .Conditions = std::move(conditions), .Groups = std::move(groups)};
}

// One passing condition or group is enough. With nothing in it, the filter selects all rows
// instead of none, as the tests below require.
Filter AnyOf(std::vector<Condition> conditions, std::vector<Filter> groups = {}) {
  return Filter{.All = false, .Conditions = std::move(conditions), .Groups = std::move(groups)};
}

TEST_P(StoreTest, SelectConditionRules) {
  // The prices here are 1.25, 1.5 and 2, written at scales 2, 1 and 0. Comparing the unscaled
  // numbers 125, 15 and 2 would turn their order round, so the decimal cases catch a driver that
  // ignores the scale.
  InsertItem({{"NAME", Text("Apple")},
              {"CODE", Text("a1")},
              {"QTY", value::NewInteger(3)},
              {"PRICE", Decimal(125, 2)},
              {"DAY", Date("2024-01-02")},
              {"OK", value::NewBool(true)}});
  // The lower-case name sorts after Cherry under the binary key, which is why banana comes last in
  // the expected lists.
  InsertItem({{"NAME", Text("banana")},
              {"CODE", Text("b2")},
              {"QTY", value::NewInteger(10)},
              {"PRICE", Decimal(15, 1)},
              {"DAY", Date("2023-12-31")},
              {"OK", value::NewBool(false)},
              {"NOTE", Text("ripe")}});
  // Cherry has no day.
  InsertItem({{"NAME", Text("Cherry")},
              {"CODE", Text("c3")},
              {"QTY", value::NewInteger(7)},
              {"PRICE", Decimal(2, 0)},
              {"OK", value::NewBool(true)},
              {"NOTE", Text("red ripe")}});

  value::Value no_text = value::Null(value::Text);
  // Each case gives a label, the key to read through, the filter and the names expected in that
  // key's order. The key matters beyond ordering: the prefix B finds nothing through name but
  // finds banana through name_nocase. In the nested case all three rows have a quantity above 2,
  // and the inner group then keeps Apple by its name and banana by its note. In the last case the
  // empty group passes, yet the other one fails, and that alone rules out every row.
  ExpectSelected({
      {"empty filter", "name", AllOf({}), {"Apple", "Cherry", "banana"}},
      {"empty any-filter", "name", AnyOf({}), {"Apple", "Cherry", "banana"}},
      {"decimals across scales", "name", AllOf({Is("PRICE", "<", Decimal(15, 1))}), {"Apple"}},
      {"decimal equal at another scale",
       "name",
       AllOf({Is("PRICE", "=", Decimal(1500, 3))}),
       {"banana"}},
      {"texts byte-wise", "name", AllOf({Is("NAME", "<", Text("a"))}), {"Apple", "Cherry"}},
      {"dates in time order", "name", AllOf({Is("DAY", "<", Date("2024-01-01"))}), {"banana"}},
      {"false before true", "name", AllOf({Is("OK", "<", value::NewBool(true))}), {"banana"}},
      {"null", "name", AllOf({Is("DAY", "null", Text("ignored"))}), {"Cherry"}},
      {"not_null", "name", AllOf({Is("DAY", "not_null")}), {"Apple", "banana"}},
      {"equal to null matches nothing", "name", AllOf({Is("NAME", "=", no_text)}), {}},
      {"not equal to null matches nothing", "name", AllOf({Is("NAME", "!=", no_text)}), {}},
      {"contains", "name", AllOf({Is("NOTE", "contains", Text("ripe"))}), {"Cherry", "banana"}},
      {"prefix", "name", AllOf({Is("NOTE", "prefix", Text("ripe"))}), {"banana"}},
      {"prefix on a binary key is case-sensitive",
       "name",
       AllOf({Is("NAME", "prefix", Text("B"))}),
       {}},
      {"prefix through a case-blind key",
       "name_nocase",
       AllOf({Is("NAME", "prefix", Text("B"))}),
       {"banana"}},
      {"equality through a case-blind key",
       "name_nocase",
       AllOf({Is("NAME", "=", Text("APPLE"))}),
       {"Apple"}},
      {"greater or equal", "name", AllOf({Is("QTY", ">=", value::NewInteger(10))}), {"banana"}},
      {"less or equal", "name", AllOf({Is("QTY", "<=", value::NewInteger(3))}), {"Apple"}},
      {"any of",
       "name",
       AnyOf({Is("CODE", "=", Text("b2")), Is("NOTE", "=", Text("red ripe"))}),
       {"Cherry", "banana"}},
      {"nested groups",
       "name",
       AllOf({Is("QTY", ">", value::NewInteger(2))},
             {AnyOf({Is("NAME", "=", Text("Apple")), Is("NOTE", "=", Text("ripe"))})}),
       {"Apple", "banana"}},
      {"a nested group that fails",
       "name",
       AllOf({}, {AnyOf({Is("NAME", "=", Text("nobody"))}), AllOf({})}),
       {}},
  });
}

TEST_P(StoreTest, SelectConditionRulesOnFloatsTimestampsAndBytes) {
  TY_HOLDS_OR_SKIP(rich_kinds);
  // The rate is one million next to 999999, so a comparison by digits or by text would get the
  // order wrong. Only a comparison by value puts Apple above banana.
  InsertItem({{"NAME", Text("Apple")},
              {"RATE", Float(1e6)},
              {"AT", *value::NewTimestamp(At(100))},
              {"DATA", Bytes({0x00, 0x00})}});
  InsertItem({{"NAME", Text("banana")},
              {"RATE", Float(999999)},
              {"AT", *value::NewTimestamp(At(50))},
              {"DATA", Bytes({0xff})}});
  // Negative zero must be found by a search for zero. The bytes extend banana's single 0xff by one
  // more, so they sort after it, and a search below 0xff finds only Apple's zero bytes.
  InsertItem({{"NAME", Text("Cherry")},
              {"RATE", Float(-0.0)},
              {"AT", *value::NewTimestamp(At(10))},
              {"DATA", Bytes({0xff, 0x00})}});

  ExpectSelected({
      {"floats by value", "name", AllOf({Is("RATE", ">", Float(999999))}), {"Apple"}},
      {"zero equals negative zero", "name", AllOf({Is("RATE", "=", Float(0))}), {"Cherry"}},
      {"bytes byte by byte", "name", AllOf({Is("DATA", "<", Bytes({0xff}))}), {"Apple"}},
      {"timestamps in time order",
       "name",
       AllOf({Is("AT", ">", *value::NewTimestamp(At(60)))}),
       {"Apple"}},
  });
}

// A comparison with a null field is never true, not even for "!=". Cherry has no quantity, so "not
// 3" selects banana alone, and "at most 10" leaves Cherry out as well.
TEST_P(StoreTest, SelectConditionRulesOnNullTextsAndNumbers) {
  TY_HOLDS_OR_SKIP(nulls);
  // Each field left out below has to read as null: Apple lacks a note, banana a price, and Cherry
  // both numbers.
  InsertItem({{"NAME", Text("Apple")}, {"QTY", value::NewInteger(3)}, {"PRICE", Decimal(125, 2)}});
  InsertItem({{"NAME", Text("banana")}, {"QTY", value::NewInteger(10)}, {"NOTE", Text("ripe")}});
  InsertItem({{"NAME", Text("Cherry")}, {"NOTE", Text("red ripe")}});

  ExpectSelected({
      {"null", "name", AllOf({Is("NOTE", "null", Text("ignored"))}), {"Apple"}},
      {"not_null", "name", AllOf({Is("NOTE", "not_null")}), {"Cherry", "banana"}},
      {"a null field matches no comparison",
       "name",
       AllOf({Is("QTY", "!=", value::NewInteger(3))}),
       {"banana"}},
      {"nor any order",
       "name",
       AllOf({Is("QTY", "<=", value::NewInteger(10))}),
       {"Apple", "banana"}},
      {"a null decimal neither", "name", AllOf({Is("PRICE", "<", Decimal(2, 0))}), {"Apple"}},
  });
}

// A bad condition must fail the whole select rather than just match no row. The check has to reach
// into nested groups and has to cover operators that ignore their operand, such as null on an
// unknown field.
TEST_P(StoreTest, SelectRefusesConditionsBeforeReadingRows) {
  InsertFive();
  struct Case {
    std::string name;
    Filter filter;
    const ErrorKind* want;  // null: the driver's own refusal
  };
  // A decimal operand is not converted for an integer field; it is refused as the wrong kind. The
  // last two cases use operands of the field's own kind, so that the refusal can only come from
  // the operator.
  std::vector<Case> cases = {
      {"unknown field", AllOf({Is("NOPE", "=", Text("x"))}), &ErrUnknown},
      {"unknown field in a group", AnyOf({}, {AllOf({Is("NOPE", "null")})}), &ErrUnknown},
      {"decimal operand on an integer", AllOf({Is("QTY", "<", Decimal(15, 1))}), &value::ErrKind},
      {"unknown operator", AllOf({Is("NAME", "like", Text("x"))}), nullptr},
      {"prefix on an integer", AllOf({Is("QTY", "prefix", value::NewInteger(1))}), nullptr},
      {"contains on a date", AllOf({Is("DAY", "contains", Date("2024-01-01"))}), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<Page> page = Fetch(
        {.Entity = "items", .Where = c.filter, .Key = "name", .From = Position::First, .Limit = 5});
    ASSERT_FALSE(page);
    if (c.want) {
      EXPECT_TRUE(page.error().Is(*c.want)) << page.error().message();
    } else {
      // An operator that doesn't fit is neither an unknown name nor a wrong kind, so the driver's
      // refusal must not carry either of those errors.
      EXPECT_FALSE(page.error().Is(ErrUnknown)) << page.error().message();
      EXPECT_FALSE(page.error().Is(value::ErrKind)) << page.error().message();
    }
  }
}

TEST_P(StoreTest, SelectTheBudget) {
  // Zero-padding keeps the names in numeric order when compared as bytes; unpadded, n10 would come
  // before n2.
  for (int i = 1; i <= 12; ++i) {
    InsertItem({{"NAME", Text(fmt::format("n{:02}", i))}, {"QTY", value::NewInteger(i)}});
  }
  Filter none_match = AllOf({Is("QTY", ">", value::NewInteger(100))});
  // No row matches, so filling the page would take an examination of all 12 rows, but the budget
  // stops at 5. The select must then fail, since an empty page would wrongly say that nothing
  // matches.
  store::Select select{.Entity = "items",
                       .Where = none_match,
                       .Key = "name",
                       .From = Position::First,
                       .Limit = 5,
                       .MaxExamined = 5};

  Result<Page> spent = Fetch(select);
  ASSERT_FALSE(spent);
  EXPECT_TRUE(spent.error().Is(ErrTooBroad)) << spent.error().message();

  // Zero doesn't mean that no row may be examined. The default has to be large enough for these 12
  // rows, and now the empty page is a true answer.
  select.MaxExamined = 0;  // the default budget
  Result<Page> within = Fetch(select);
  ASSERT_TRUE(within) << within.error().message();
  EXPECT_THAT(within->Rows, IsEmpty());

  select.MaxExamined = 100;
  // Two matches don't fill a page of five, so the search runs on to the end of the rows, which a
  // budget of 100 allows.
  select.Where = AllOf({Is("QTY", "<=", value::NewInteger(2))});
  EXPECT_THAT(Names(MustFetch(select).Rows), ElementsAre("n01", "n02"));

  // Without conditions nothing is examined against a filter.
  select.MaxExamined = 1;
  select.Limit = 12;
  // A missing filter and an empty one must behave alike: all 12 rows come back in one page
  // although the budget is 1.
  for (std::optional<Filter> where : {std::optional<Filter>(), std::optional(AnyOf({}))}) {
    select.Where = where;
    Result<Page> page = Fetch(select);
    ASSERT_TRUE(page) << page.error().message();
    EXPECT_EQ(page->Rows.size(), 12u);
  }
}

}  // namespace

}  // namespace tessaly::store::storetest
