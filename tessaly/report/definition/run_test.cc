/*
 * Exercises compiling a report definition and running it over in-memory rows, checking record
 * order and grouping, formatted cells, headers and footers, and exact error messages. Most tests
 * hand a Definition and an Input to run, which declares the field types, compiles, and runs twice:
 * once streaming the rows and once also rereading them by position. The section tree is then
 * flattened by outline, or a failure by errorOf, so expectations are plain strings. Tests on
 * undeclared fields, cancellation and a failing source call Run on the compiled report directly,
 * because the helper would declare the fields and supply its own source.
 */
#include <gtest/gtest.h>

#include <limits>

#include "tessaly/report/definition/compile.h"
#include "tessaly/report/definition/page.h"
#include "tessaly/report/definition/testing.h"

namespace tessaly::report::definition {
namespace {

using expression::Value;
using Values = std::map<std::string, Value>;

Value text(std::string t) { return expression::Text(std::move(t)); }

// Rows numbered from 1 in input order; every field of the rows and of the
// report is declared, as text unless a row holds a number, date or bool
// there, and a row without a field holds null there.
struct Input {
  std::vector<Values> rows;
  Options options{};
};

// Rows with options set by `change`.
Input with(std::vector<Values> rows, void (*change)(Options&)) {
  // `change` is a plain function pointer, so a lambda passed for it cannot capture anything.
  Input input{std::move(rows)};
  change(input.options);
  return input;
}

// Takes the input by value because it adds types and missing fields before the rows are read. A
// compile error returns at once; otherwise the first run's result is returned and the second run
// is only compared with it.
Result<Document> run(const Definition& definition, Input input) {
  for (const Values& row : input.rows) {
    for (const auto& [name, value] : row) {
      std::string kind = "text";
      if (value.Kind() == expression::Kind::kNumber) kind = "number";
      if (value.Kind() == expression::Kind::kDate) kind = "date";
      if (value.Kind() == expression::Kind::kBool) kind = "bool";
      // The first sight of a field declares it. A later number, date or bool replaces that kind,
      // but text never does: with AMOUNT at 1 in six rows and text in the seventh, the field stays
      // declared as a number.
      auto [at, added] = input.options.Types.try_emplace(name, kind);
      if (kind != "text") at->second = kind;
    }
  }
  TY_ASSIGN_OR_RETURN(const Compiled compiled, Compile(definition));
  // Fields that the definition reads but no row holds, as when there are no rows at all, still
  // need a type, or the run ends with an unknown field error.
  for (const std::string& field : compiled.Fields()) input.options.Types.try_emplace(field, "text");
  for (Values& row : input.rows) {
    // Adds a null for each declared field the row lacks; a value already present is kept.
    for (const auto& [name, kind] : input.options.Types) row.try_emplace(name);
  }
  std::size_t next = 0;
  // Position 0 becomes record 1, and the expected outlines and messages below use these numbers.
  const RowAt at = [&](std::size_t position) -> Result<Row> {
    return Row{.ID = static_cast<std::int64_t>(position + 1),
               .Sequence = static_cast<std::int64_t>(position + 1),
               .Values = input.rows.at(position)};
  };
  // Hands out the rows in turn and then an empty optional, which ends the input. Its place is kept
  // in `next`, which must go back to 0 before the rows can be streamed again.
  RowSource source = [&]() -> Result<std::optional<Row>> {
    if (next == input.rows.size()) return std::nullopt;
    return at(next++);
  };
  Result<Document> once = compiled.Run(Context::Background(), source, input.options);
  // A run that reads each row again as its record is placed makes the same
  // document.
  next = 0;
  const Result<Document> again = compiled.Run(Context::Background(), source, at, input.options);
  // A failed first run is not compared with the second; its error goes back to the caller.
  if (once) {
    EXPECT_TRUE(again) << again.error().message();
    if (again) {
      EXPECT_EQ(again->SourceIDs, once->SourceIDs);
      EXPECT_EQ(again->Count, once->Count);
      // Rendering can fail too. The fallback text makes one failed rendering differ from a good
      // one, while two failed renderings compare equal.
      EXPECT_EQ(HTML(*again).value_or("not a page"), HTML(*once).value_or("not a page"));
    }
  }
  return once;
}

// The tree as text: a section is its title and, in parentheses, its record
// IDs and child sections; the root's title is empty.
std::string outline(const Section& section) {
  // Records come before child sections and both loops share one separator, so a root with record 1
  // and a child A holding record 2 would read (1 A(2)).
  std::string out = section.Title + "(";
  std::string sep;
  for (const Record& record : section.Records) {
    out += sep + std::to_string(record.ID);
    sep = " ";
  }
  for (const Section& child : section.Children) {
    out += sep + outline(child);
    sep = " ";
  }
  return out + ")";
}

// Success gives an empty string, so a run that was meant to fail shows up as a mismatch with the
// expected message.
std::string errorOf(const Result<Document>& document) {
  return document ? "" : document.error().message();
}

const Column kName{.ID = "NAME", .Expression = "NAME"};

TEST(Run, SortsGroupsAndDeduplicates) {
  struct Case {
    std::string name;
    Definition definition;
    std::vector<Values> rows;
    std::string outline;
  };
  // The definitions sorted_groups, untitled, hidden_title and original are copies of this one, so
  // a change here reaches their cases too.
  Definition by_group = tableReport({kName});
  by_group.Groups = {Group{.Expression = "G", .Title = "Group"}};
  Definition sorted_groups = by_group;
  // Without an order, a group ends wherever G changes, so A, B, A makes three groups. Sorting by G
  // brings records 1 and 3 together and leaves two.
  sorted_groups.Order = {Order{.Expression = "G"}};
  Definition untitled = by_group;
  untitled.Groups[0].Title = "";
  Definition hidden_title = by_group;
  hidden_title.Groups[0].HideTitle = true;
  Definition descending = tableReport({kName});
  // Record 3 has the lowest A and comes first. The others tie on A, so the larger B goes ahead:
  // records 2 and 4, tied on both keys and kept in input order, then record 1.
  descending.Order = {Order{.Expression = "A"}, Order{.Expression = "B", .Descending = true}};
  Definition distinct = tableReport({kName});
  distinct.Order = {Order{.Expression = "NAME"}};
  // Duplicates are judged in sorted order, not input order: record 2 (a) precedes record 1 (b), so
  // it keeps key x. Record 3 has a blank key and is dropped, which leaves 2 and 4.
  distinct.DistinctBy = "K";
  Definition distinct_condition = distinct;
  // Tested after the duplicates are gone: record 1 claims key x and then fails the condition,
  // while record 2 was already dropped as a duplicate, so nothing remains.
  distinct_condition.Condition = "OK";
  Definition before_distinct = distinct_condition;
  // Condition is still set from the copied definition. The earlier test removes record 1 before it
  // can claim key x, so record 2 is kept.
  before_distinct.BeforeDistinct = "OK";
  Definition condition = tableReport({kName});
  condition.Condition = "OK";
  Definition original = by_group;
  original.OriginalGroups = true;
  // Along SEEN the records run 5, 3, 1, 2, 4, which ranks the groups as empty, B, A. NAME then
  // sorts inside each group: B gives 3 before 1, and the tie in A keeps 2 before 4.
  original.InputOrder = {Order{.Expression = "SEEN"}};
  original.Order = {Order{.Expression = "NAME"}};
  Definition nulls = tableReport({kName});
  nulls.Order = {Order{.Expression = "K"}};
  Definition two_levels = tableReport({kName});
  // H is X in all three rows, yet record 3 gets a new X section because its G changed.
  two_levels.Groups = {Group{.Expression = "G"}, Group{.Expression = "H"}};

  const Case cases[] = {
      {"no rows", tableReport({kName}), {}, "()"},
      {"A then B", by_group, {{{"G", text("A")}}, {{"G", text("B")}}}, "(Group: A(1) Group: B(2))"},
      {"A, B, A unsorted",
       by_group,
       {{{"G", text("A")}}, {{"G", text("B")}}, {{"G", text("A")}}},
       "(Group: A(1) Group: B(2) Group: A(3))"},
      {"A, B, A sorted",
       sorted_groups,
       {{{"G", text("A")}}, {{"G", text("B")}}, {{"G", text("A")}}},
       "(Group: A(1 3) Group: B(2))"},
      {"empty group value", by_group, {{{"G", text("")}}}, "(Group: Not specified(1))"},
      {"empty value, untitled group", untitled, {{{"G", Value()}}}, "(Not specified(1))"},
      {"hidden title", hidden_title, {{{"G", text("A")}}}, "((1))"},
      {"outer change reopens the inner level",
       two_levels,
       {{{"G", text("A")}, {"H", text("X")}},
        {{"G", text("A")}, {"H", text("X")}},
        {{"G", text("B")}, {"H", text("X")}}},
       "(A(X(1 2)) B(X(3)))"},
      {"equal keys keep the input order, descending flips one key",
       descending,
       {{{"A", num("1")}, {"B", num("1")}},
        {{"A", num("1")}, {"B", num("2")}},
        {{"A", num("0")}, {"B", num("1")}},
        {{"A", num("1")}, {"B", num("2")}}},
       "(3 2 4 1)"},
      {"null sorts as zero and as empty text",
       nulls,
       {{{"K", num("1")}}, {{"K", Value()}}, {{"K", num("-1")}}},
       "(3 2 1)"},
      {"distinct keeps the first in sort order and drops blank keys",
       distinct,
       {{{"NAME", text("b")}, {"K", text("x")}},
        {{"NAME", text("a")}, {"K", text("x")}},
        {{"NAME", text("c")}, {"K", text(" ")}},
        {{"NAME", text("d")}, {"K", text("y")}}},
       "(2 4)"},
      {"the condition after distinct drops the first and so the key",
       distinct_condition,
       {{{"NAME", text("a")}, {"K", text("x")}, {"OK", expression::Boolean(false)}},
        {{"NAME", text("b")}, {"K", text("x")}, {"OK", expression::Boolean(true)}}},
       "()"},
      {"before_distinct drops the first before the key is seen",
       before_distinct,
       {{{"NAME", text("a")}, {"K", text("x")}, {"OK", expression::Boolean(false)}},
        {{"NAME", text("b")}, {"K", text("x")}, {"OK", expression::Boolean(true)}}},
       "(2)"},
      {"condition while reading skips a failing column",
       condition,
       {{{"NAME", text("a")}, {"OK", expression::Boolean(false)}},
        {{"NAME", text("b")}, {"OK", Value()}},
        {{"NAME", text("c")}, {"OK", expression::Boolean(true)}}},
       "(3)"},
      {"original groups rank by first appearance along the input order",
       original,
       {{{"G", text("B")}, {"SEEN", num("2")}, {"NAME", text("z")}},
        {{"G", text("A")}, {"SEEN", num("3")}, {"NAME", text("a")}},
        {{"G", text("B")}, {"SEEN", num("1")}, {"NAME", text("y")}},
        {{"G", text("A")}, {"SEEN", num("4")}, {"NAME", text("a")}},
        {{"G", Value()}, {"SEEN", num("0")}, {"NAME", text("q")}}},
       "(Group: Not specified(5) Group: B(3 1) Group: A(2 4))"},
  };
  for (const Case& c : cases) {
    Result<Document> document = run(c.definition, {c.rows});
    ASSERT_TRUE(document) << c.name << ": " << document.error().message();
    EXPECT_EQ(outline(document->Root), c.outline) << c.name;
    // The count and the list of source IDs must agree in each case, including those where a
    // condition or distinct key dropped rows.
    EXPECT_EQ(document->Count, static_cast<std::int64_t>(document->SourceIDs.size())) << c.name;
  }
}

// Messages are compared whole. Of these cases, only the failing column expression names the record
// and column in front of its error.
TEST(Run, Failures) {
  struct Case {
    std::string name;
    Definition definition;
    Input input;
    std::string error;
  };
  Definition failing = tableReport({Column{.ID = "A", .Expression = "AMOUNT * 2"}});
  Definition mixed = tableReport({kName});
  // K holds the number 1 in one row and text in the other. The sort has no order between the two
  // kinds, so the run fails.
  mixed.Order = {Order{.Expression = "K"}};
  Definition original = tableReport({kName});
  original.Groups = {Group{.Expression = "G"}};
  original.OriginalGroups = true;
  Definition labels = tableReport({kName});
  // The option is checked against both its value and the layout: 2 is refused even for labels, and
  // 3 is refused on a table. Neither case has rows, so the error does not depend on reading one.
  labels.Layout.Kind = "labels";
  // A date value can hold February 30; it is the run that reports it.
  Definition bad_date = tableReport({Column{.ID = "D", .Expression = "D"}});
  Definition not_logical = tableReport({kName});
  not_logical.Condition = "NAME";
  const Case cases[] = {
      {"column failing on record 7",
       failing,
       {{{{"AMOUNT", num("1")}},
         {{"AMOUNT", num("1")}},
         {{"AMOUNT", num("1")}},
         {{"AMOUNT", num("1")}},
         {{"AMOUNT", num("1")}},
         {{"AMOUNT", num("1")}},
         {{"AMOUNT", text("x")}}}},
       "record 7, A: expected a number, got text"},
      {"number against text in a sort key",
       mixed,
       {{{{"NAME", text("a")}, {"K", num("1")}}, {{"NAME", text("b")}, {"K", text("x")}}}},
       "expected a number, got text"},
      {"number as original group",
       original,
       {{{{"NAME", text("a")}, {"G", num("1")}}}},
       "original group ordering requires a text group"},
      {"label columns 2", labels, with({}, [](Options& o) { o.LabelColumns = 2; }),
       "invalid label columns"},
      {"label columns 3 on a table", tableReport({kName}),
       with({}, [](Options& o) { o.LabelColumns = 3; }), "invalid label columns"},
      {"bad date value",
       bad_date,
       {{{{"D", expression::Date("2024-02-30")}}}},
       "invalid calendar date \"2024-02-30\""},
      {"condition that is not logical",
       not_logical,
       {{{{"NAME", text("a")}}}},
       "expected a logical condition, got text"},
      {"bad filter", tableReport({kName}),
       with({{{"NAME", text("a")}}}, [](Options& o) { o.Filter.Match = "ALL"; }),
       "invalid filter match mode"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(errorOf(run(c.definition, c.input)), c.error) << c.name;
  }
}

// The column reads NAME but the options declare no types, so the run must refuse it before it
// calls the source even once.
TEST(Run, ChecksFieldsBeforeReadingARow) {
  Result<Compiled> compiled = Compile(tableReport({kName}));
  ASSERT_TRUE(compiled);
  bool asked = false;
  RowSource source = [&]() -> Result<std::optional<Row>> {
    asked = true;
    return std::nullopt;
  };
  EXPECT_EQ(errorOf(compiled->Run(Context::Background(), source, {})),
            "unknown definition field NAME");
  EXPECT_FALSE(asked);
}

TEST(Run, StopsWhenCancelled) {
  Result<Compiled> compiled = Compile(tableReport({kName}));
  ASSERT_TRUE(compiled);
  const Options options{.Types = {{"NAME", "text"}}};

  auto [before, cancel_before] = WithCancel(Context::Background());
  cancel_before();
  int asked = 0;
  RowSource counting = [&]() -> Result<std::optional<Row>> {
    ++asked;
    return std::nullopt;
  };
  Result<Document> document = compiled->Run(before, counting, options);
  ASSERT_FALSE(document);
  EXPECT_TRUE(document.error().Is(ErrCanceled));
  EXPECT_EQ(asked, 0);

  // Cancelled once the last row was read: no record is placed.
  auto [during, cancel_during] = WithCancel(Context::Background());
  int rows = 0;
  RowSource cancelling = [&]() -> Result<std::optional<Row>> {
    // The third call cancels and then reports a normal end of input. The source itself gives no
    // error, so the run has to look at its context again after reading.
    if (rows == 2) {
      cancel_during();
      return std::nullopt;
    }
    ++rows;
    return Row{.ID = rows, .Values = {{"NAME", text("a")}}};
  };
  document = compiled->Run(during, cancelling, options);
  ASSERT_FALSE(document);
  EXPECT_TRUE(document.error().Is(ErrCanceled));

  RowSource failing = []() -> Result<std::optional<Row>> {
    return std::unexpected(Error::New("disk on fire"));
  };
  // The source's error comes back unchanged, with no record or column put in front.
  EXPECT_EQ(errorOf(compiled->Run(Context::Background(), failing, options)), "disk on fire");
}

TEST(Run, FormatsCells) {
  struct Case {
    std::string name;
    Column column;
    Value value;
    std::string text;
    bool numeric;
  };
  // Whole seconds are shown as hours, minutes and seconds: 3725 is 1 hour, 2 minutes and 5
  // seconds, so 1:02:05. The smallest 64-bit value is covered because its positive counterpart
  // does not fit in the same type.
  const Column duration{.ID = "V", .Expression = "V", .Format = "duration"};
  Column blank_duration = duration;
  blank_duration.ZeroBlank = true;
  const Column money{.ID = "V", .Expression = "V", .Scale = 2};
  Column blank_money = money;
  // Blanking looks at the value before rounding: 0.001 still prints 0.00, and only an exact 0
  // becomes empty. The blank cell stays numeric.
  blank_money.ZeroBlank = true;
  const Column plain{.ID = "V", .Expression = "V"};
  const Case cases[] = {
      {"duration", duration, num("3725"), "1:02:05", true},
      {"negative duration", duration, num("-59"), "-0:00:59", true},
      {"smallest duration", duration, expression::Integer(std::numeric_limits<std::int64_t>::min()),
       "-2562047788015215:30:08", true},
      {"zero duration blank", blank_duration, num("0"), "", true},
      {"money", money, num("2.345"), "2.35", true},
      {"zero money blank", blank_money, num("0.001"), "0.00", true},
      {"zero money", blank_money, num("0"), "", true},
      {"bool", plain, expression::Boolean(true), "Yes", false},
      {"null", plain, Value(), "", false},
      {"date", plain, expression::Date("2024-02-29"), "2024-02-29", false},
      {"text", money, text(" a"), " a", false},
  };
  for (const Case& c : cases) {
    Result<Document> document = run(tableReport({c.column}), {{{{"V", c.value}}}});
    ASSERT_TRUE(document) << c.name << ": " << document.error().message();
    // The report has no groups, so its one record sits directly on the root.
    const Cell& cell = document->Root.Records.at(0).Cells.at(0);
    EXPECT_EQ(cell.Text, c.text) << c.name;
    EXPECT_EQ(cell.Numeric, c.numeric) << c.name;
  }
  EXPECT_EQ(errorOf(run(tableReport({duration}), {{{{"V", num("1.5")}}}})),
            "duration must be whole seconds");
  // This is one more than the largest signed 64-bit value. It is whole, yet it gets the same error
  // as 1.5.
  EXPECT_EQ(errorOf(run(tableReport({duration}), {{{{"V", num("9223372036854775808")}}}})),
            "duration must be whole seconds");
}

TEST(Run, DocumentMembers) {
  Definition definition = tableReport({kName, Column{.ID = "AMOUNT", .Expression = "AMOUNT"}});
  definition.Layout.Kind = "labels";
  // The footer's first expression is an empty text literal. An ordinary footer keeps it as an
  // empty line, whereas summary footers drop empty lines.
  definition.Groups = {
      Group{.Expression = "NAME", .Header = {{"title", "NAME"}}, .Footer = {"\"\"", "NAME"}}};
  Parameter choice{.Name = "SORT", .Title = "Sort", .Kind = "choice"};
  choice.Choices = {{"W", "Weekly"}};
  Parameter open{.Name = "FROM", .Title = "From", .Kind = "text"};
  Parameter hidden{.Hidden = true, .Name = "SECRET", .Title = "Secret", .Kind = "text"};
  definition.Parameters = {choice, open, hidden};
  // SORT has a value among its choices, FROM has none and SECRET is hidden. The document therefore
  // lists two parameters: Sort with the choice's title Weekly, and From with All.
  Input input{
      {{{"NAME", text("a")}, {"AMOUNT", num("1")}}, {{"NAME", text("a")}, {"AMOUNT", num("2")}}},
      {.AsOf = "2024-03-01",
       .SummaryOnly = true,
       .LabelColumns = 3,
       .ParameterValues = {{"SORT", "W"}, {"SECRET", "x"}}}};
  Result<Document> document = run(definition, input);
  ASSERT_TRUE(document) << document.error().message();
  EXPECT_EQ(document->AsOf, "2024-03-01");
  EXPECT_TRUE(document->SummaryOnly);
  EXPECT_EQ(document->Definition.Layout.LabelColumns, 3);
  EXPECT_EQ(document->Count, 2);
  EXPECT_EQ(document->SourceIDs, (std::vector<std::int64_t>{1, 2}));
  // A summary-only run places no records, but the group, the count of 2 and the source IDs remain,
  // and AMOUNT still totals 1 + 2 = 3.
  EXPECT_EQ(outline(document->Root), "(a())");
  ASSERT_EQ(document->Parameters.size(), 2u);
  EXPECT_EQ(document->Parameters[0].Title, "Sort");
  EXPECT_EQ(document->Parameters[0].Value, "Weekly");
  EXPECT_EQ(document->Parameters[1].Value, "All");
  const Section& group = document->Root.Children.at(0);
  ASSERT_EQ(group.Header.size(), 1u);
  EXPECT_EQ(group.Header[0].Role, "title");
  EXPECT_EQ(group.Header[0].Text, "a");
  EXPECT_EQ(group.Footer, (std::vector<std::string>{"", "a"}));
  EXPECT_EQ(group.Level, 1);
  EXPECT_EQ(document->Root.Summary.Total.at(1).Text, "3");
}

TEST(Run, HeadersAndFootersOfEachLevel) {
  Definition definition = tableReport({kName});
  definition.Groups = {
      Group{.Expression = "G", .Header = {{"company", "G"}, {"title", "NAME"}}, .Footer = {"G"}},
      Group{.Expression = "H", .Footer = {"H", "NAME"}},
  };
  Result<Document> document =
      run(definition, {{{{"G", text("A")}, {"H", text("X")}, {"NAME", text("n1")}},
                        {{"G", text("A")}, {"H", text("Y")}, {"NAME", text("n2")}}}});
  ASSERT_TRUE(document) << document.error().message();
  const Section& outer = document->Root.Children.at(0);
  ASSERT_EQ(outer.Header.size(), 2u);
  EXPECT_EQ(outer.Header[0].Role + "=" + outer.Header[0].Text, "company=A");
  // The two records differ in NAME, and the group's header takes it from the first one.
  EXPECT_EQ(outer.Header[1].Role + "=" + outer.Header[1].Text, "title=n1");
  EXPECT_EQ(outer.Footer, std::vector<std::string>{"A"});
  ASSERT_EQ(outer.Children.size(), 2u);
  // The inner group defines no header and does not inherit the outer one.
  EXPECT_TRUE(outer.Children[1].Header.empty());
  EXPECT_EQ(outer.Children[1].Footer, (std::vector<std::string>{"Y", "n2"}));
  EXPECT_EQ(outer.Children[1].Level, 2);
}

}  // namespace
}  // namespace tessaly::report::definition
