/*
 * Tests the totals, averages, row flags and summary footers that a run leaves on each section. The
 * run helper compiles a definition, declares its fields as text and streams the rows, while values
 * builds one row per value, all sharing one G. A summary's first column becomes a short string
 * through cells, so most expectations can be read in a table of cases. Separate tests cover totals
 * read across columns and the order of footer lines.
 */
#include <gtest/gtest.h>

#include "tessaly/report/definition/compile.h"
#include "tessaly/report/definition/testing.h"

namespace tessaly::report::definition {
namespace {

using expression::Value;
using Values = std::map<std::string, Value>;

// Runs over rows whose V field holds each value, G (when given) groups.
Result<Document> run(const Definition& definition, const std::vector<Values>& rows,
                     bool summary_only = false) {
  TY_ASSIGN_OR_RETURN(const Compiled compiled, Compile(definition));
  Options options{.AsOf = "2024-03-01", .SummaryOnly = summary_only};
  // Declaring V as text does not stop its numbers from being summed: the tests below get totals
  // from the kind of value each row holds.
  for (const std::string& field : compiled.Fields()) options.Types.emplace(field, "text");
  std::size_t next = 0;
  RowSource source = [&]() -> Result<std::optional<Row>> {
    if (next == rows.size()) return std::nullopt;
    ++next;
    // `next` has already moved on, so it is the ID counted from 1, while next - 1 is the row's
    // index.
    return Row{.ID = static_cast<std::int64_t>(next), .Values = rows[next - 1]};
  };
  return compiled.Run(Context::Background(), source, options);
}

std::vector<Values> values(std::vector<Value> list) {
  std::vector<Values> rows;
  for (Value& v : list) rows.push_back({{"V", std::move(v)}, {"G", expression::Text("A")}});
  return rows;
}

// The first column's summary cells of a section: total, then average, each
// with a "#" when numeric, and the row flags.
std::string cells(const Summary& summary) {
  // A total of 60.00 and an average of 20.00, both numeric and shown, read "60.00# | 20.00# T A".
  // An empty average leaves nothing after the bar, which is why a lone total has two spaces before
  // its T.
  auto cell = [](const Cell& c) { return c.Text + (c.Numeric ? "#" : ""); };
  return cell(summary.Total.at(0)) + " | " + cell(summary.Average.at(0)) +
         (summary.HasTotal ? " T" : "") + (summary.HasAverage ? " A" : "");
}

TEST(Summary, CellsOfOneColumn) {
  struct Case {
    std::string name;
    Column column;
    std::vector<Value> values;
    std::string cells;
  };
  // Sums are exact until they are formatted: three values of 1/3 give 1.00, where adding rounded
  // 0.33s would give 0.99. The average of 10 and a text is 10 / 2 = 5, as both records count. The
  // expression over totals finds column V under the name "v" and gives 6 * 2 / 2 = 6. Durations 1
  // and 2 average 1.5 seconds, which cannot be formatted and fails the run.
  const Case cases[] = {
      {"both at scale 2",
       {.ID = "V", .Expression = "V", .Aggregate = "both", .Scale = 2},
       {num("10"), num("20"), num("30")},
       "60.00# | 20.00# T A"},
      {"average over every record",
       {.ID = "V", .Expression = "V", .Aggregate = "average"},
       {num("10"), expression::Text("Open")},
       " | 5# A"},
      {"plain sum of thirds",
       {.ID = "V", .Expression = "V", .Scale = 2},
       {num("1/3"), num("1/3"), num("1/3")},
       "1.00# |  T"},
      {"texts only",
       {.ID = "V", .Expression = "V", .Aggregate = "both"},
       {expression::Text("a")},
       " | "},
      {"none", {.ID = "V", .Expression = "V", .Aggregate = "none"}, {num("1")}, " | "},
      {"numeric summary from zero",
       {.ID = "V", .Expression = "V", .Aggregate = "sum", .Scale = 2, .NumericSummary = true},
       {expression::Text("a")},
       "0.00# |  T"},
      {"numeric summary, zero blank",
       {.ID = "V",
        .Expression = "V",
        .Aggregate = "sum",
        .Scale = 2,
        .ZeroBlank = true,
        .NumericSummary = true},
       {expression::Text("a")},
       "# |  T"},
      {"hidden column", {.ID = "V", .Expression = "V", .Hidden = true}, {num("4")}, "4# | "},
      {"total label",
       {.ID = "V", .Expression = "V", .Aggregate = "both", .TotalLabel = "Sum"},
       {num("4")},
       "Sum |  T"},
      {"hidden total label",
       {.ID = "V", .Expression = "V", .Hidden = true, .TotalLabel = "Sum"},
       {},
       "Sum |  T"},
      {"average expression giving text",
       {.ID = "V", .Expression = "V", .Aggregate = "sum", .AverageExpression = "\"N/A\""},
       {num("4")},
       "4# | N/A T A"},
      {"average expression over totals",
       {.ID = "V", .Expression = "V", .AverageExpression = "TOTAL(\"v\") * 2 / COUNT()"},
       {num("4"), num("2")},
       "6# | 6# T A"},
      {"average of nothing",
       {.ID = "V", .Expression = "V", .Aggregate = "average", .NumericSummary = true},
       {},
       " | 0# A"},
      {"duration average not whole",
       {.ID = "V", .Expression = "V", .Aggregate = "average", .Format = "duration"},
       {num("1"), num("2")},
       "duration must be whole seconds"},
      {"average expression reading a field",
       {.ID = "V", .Expression = "V", .AverageExpression = "NAME"},
       {num("1")},
       "unknown report field NAME"},
  };
  for (const Case& c : cases) {
    Result<Document> document = run(tableReport({c.column}), values(c.values));
    if (!document) {
      // For a failing case, the expected `cells` text holds the error message instead. An
      // unexpected failure therefore shows its message in the mismatch.
      EXPECT_EQ(document.error().message(), c.cells) << c.name;
      continue;
    }
    EXPECT_EQ(cells(document->Root.Summary), c.cells) << c.name;
  }
}

TEST(Summary, TotalOfAnotherColumn) {
  const Column other_sum{.ID = "B", .Expression = "V", .Aggregate = "sum"};
  // The reader stands before the column it reads, so B's total must be ready before A's average is
  // worked out. B meets only text, but its "sum" setting gives it a total of 0.
  Column reader{.ID = "A", .Expression = "1", .AverageExpression = "TOTAL(\"B\")"};
  Result<Document> document =
      run(tableReport({reader, other_sum}), values({expression::Text("x")}));
  ASSERT_TRUE(document) << document.error().message();
  EXPECT_EQ(document->Root.Summary.Average.at(0).Text, "0");

  Column other_plain = other_sum;
  // Without an aggregate, and with no number read, B has no total at all, so looking it up is an
  // error and not 0.
  other_plain.Aggregate = "";
  EXPECT_EQ(
      run(tableReport({reader, other_plain}), values({expression::Text("x")})).error().message(),
      "unknown report total \"B\"");
}

TEST(Summary, WhichSectionsShowTheirRows) {
  struct Case {
    std::string name;
    std::function<void(Definition&)> change;
    std::vector<std::string> groups;  // the G of each record
    bool summary_only;
    // "T" or "-" per section: the root, then each group.
    std::string shown;
  };
  // With groups of 1 and 2 records the result is "T-T": the root shows its total, the single
  // record has no subtotal, and the pair has one. With both records in one group it is "T-",
  // because the grand total already says the same; turning the grand total off swaps this to "-T".
  const Case cases[] = {
      {"one group holding every record", [](Definition&) {}, {"A", "A"}, false, "T-"},
      {"... without the grand total",
       [](Definition& d) { d.GrossTotal = false; },
       {"A", "A"},
       false,
       "-T"},
      {"... with total_anyhow",
       [](Definition& d) { d.TotalAnyhow = true; },
       {"A", "A"},
       false,
       "TT"},
      {"groups of one and two records", [](Definition&) {}, {"A", "B", "B"}, false, "T-T"},
      {"... summary-only", [](Definition&) {}, {"A", "B", "B"}, true, "TTT"},
      {"... with total_anyhow",
       [](Definition& d) { d.TotalAnyhow = true; },
       {"A", "B", "B"},
       false,
       "TTT"},
      {"group_totals false against total_anyhow",
       [](Definition& d) {
         // Both settings are given to show which one wins: group_totals false hides the subtotals
         // in spite of total_anyhow.
         d.GroupTotals = false;
         d.TotalAnyhow = true;
       },
       {"A", "B", "B"},
       false,
       "T--"},
      {"group_totals true",
       [](Definition& d) { d.GroupTotals = true; },
       {"A", "B", "B"},
       false,
       "T-T"},
      {"a final group holding every record only counts when last",
       [](Definition&) {},
       {"A", "A", "B"},
       false,
       "TT-"},
  };
  for (const Case& c : cases) {
    Definition definition = tableReport({Column{.ID = "V", .Expression = "V"}});
    definition.Groups = {Group{.Expression = "G"}};
    // Sorting by G keeps equal values next to each other, so each letter makes one section, and
    // `shown` lists them in that order after the root.
    definition.Order = {Order{.Expression = "G"}};
    c.change(definition);
    std::vector<Values> rows;
    for (const std::string& g : c.groups) {
      rows.push_back({{"V", num("1")}, {"G", expression::Text(g)}});
    }
    Result<Document> document = run(definition, rows, c.summary_only);
    ASSERT_TRUE(document) << c.name << ": " << document.error().message();
    std::string shown = document->Root.Summary.HasTotal ? "T" : "-";
    for (const Section& group : document->Root.Children) {
      shown += group.Summary.HasTotal ? "T" : "-";
      // A suppressed section keeps its computed cells.
      EXPECT_TRUE(group.Summary.Total.at(0).Numeric) << c.name;
    }
    EXPECT_EQ(shown, c.shown) << c.name;
  }
}

TEST(Summary, FooterLines) {
  Definition definition = tableReport({Column{.ID = "V", .Expression = "V", .Aggregate = "sum"}});
  // The ordinary footer line comes first, followed by the summary lines in their own order: the
  // empty text is dropped, (1 + 2) / 4 gives 0.75, the count is 2, and a 0 is printed, not treated
  // as empty. This group holds every record, so its total row is hidden, yet its summary footers
  // still appear.
  definition.Groups = {Group{.Expression = "G",
                             .Footer = {"G"},
                             .SummaryFooter = {"\"\"", "TOTAL(\"V\") / 4", "COUNT()", "0", "G"}}};
  Result<Document> document = run(definition, values({num("1"), num("2")}));
  ASSERT_TRUE(document) << document.error().message();
  EXPECT_EQ(document->Root.Children.at(0).Footer,
            (std::vector<std::string>{"A", "0.75", "2", "0", "A"}));
  EXPECT_TRUE(document->Root.Footer.empty());
}

}  // namespace
}  // namespace tessaly::report::definition
