/*
 * Compiles small reports, runs them over in-memory rows and compares the text that CSV makes of
 * the resulting documents. grouped supplies the definition and runReport turns it and a list of
 * rows into a Document, which then goes through the string form or a sink. One sink gathers the
 * pieces for comparison, the other fails on its first write to show how an error travels back.
 */
#include "tessaly/report/definition/csv.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tessaly/report/definition/compile.h"
#include "tessaly/report/definition/testing.h"

namespace tessaly::report::definition {
namespace {

using expression::Text;

struct Pieces : CSVSink {
  Status Write(std::string_view text) override {
    // The view becomes a string of its own, so the pieces can still be joined after the writer has
    // moved on.
    pieces.emplace_back(text);
    return {};
  }
  std::vector<std::string> pieces;
};

struct Broken : CSVSink {
  Status Write(std::string_view) override { return std::unexpected(Error::New("pipe closed")); }
};

Document runReport(const Definition& definition,
                   std::vector<std::pair<std::string, std::string>> rows,
                   bool summary_only = false) {
  Result<Compiled> compiled = Compile(definition);
  EXPECT_TRUE(compiled) << compiled.error().message();
  std::size_t next = 0;
  // Hands out one row per call and nullopt at the end. The lambda holds next and rows by
  // reference, so it must not outlive this function; Run finishes before the return.
  RowSource source = [&]() -> Result<std::optional<Row>> {
    if (next == rows.size()) return std::nullopt;
    const auto& [group, name] = rows[next++];
    // next has already moved on, so the first row gets ID and Sequence 1, not 0.
    return Row{.ID = static_cast<std::int64_t>(next),
               .Sequence = static_cast<std::int64_t>(next),
               .Values = {{"G", Text(group)}, {"NAME", Text(name)}, {"AMOUNT", num("2")}}};
  };
  Options options{.Types = {{"G", "text"}, {"NAME", "text"}, {"AMOUNT", "number"}}};
  options.SummaryOnly = summary_only;
  return compiled->Run(Context::Background(), source, options).value();
}

Definition grouped() {
  Definition definition = tableReport({
      Column{.ID = "NAME", .Title = "Customer\nName", .Expression = "NAME"},
      Column{.ID = "AMOUNT", .Title = "Amount", .Expression = "AMOUNT", .Hidden = true},
  });
  definition.Output = "csv";
  // Neither the group title nor this footer may reach the CSV; the two-row test below expects only
  // titles and records.
  definition.Groups = {Group{.Expression = "G", .Title = "Group", .Footer = {"\"foot\""}}};
  definition.Order = {Order{.Expression = "G"}};
  return definition;
}

// The groups alternate, so sorting on G has to move records. The names cover the quoting rules:
// "two\nlines" needs a CR LF inside quotes, while "=1+2" stays bare.
const std::vector<std::pair<std::string, std::string>> kRows{
    {"B", "two\nlines"}, {"A", "Smith, J"}, {"B", "lone\rcr"}, {"A", "say \"hi\""}, {"B", "\\."},
    {"A", " lead"},      {"B", ""},         {"B", "=1+2"},     {"B", "\u00a0nbsp"},
};

TEST(CSV, GroupedReportMatchesItsGoldenBytesThroughEitherForm) {
  std::ifstream file(std::string(TY_TESTDATA) + "/grouped.csv", std::ios::binary);
  std::stringstream golden;
  golden << file.rdbuf();
  // A golden file that could not be opened also reads as empty, so the test stops here with a
  // clear cause.
  ASSERT_FALSE(golden.str().empty());

  const Document document = runReport(grouped(), kRows);
  Result<std::string> text = CSV(document);
  ASSERT_TRUE(text) << text.error().message();
  EXPECT_EQ(*text, golden.str());

  Pieces sink;
  ASSERT_TRUE(CSV(document, sink));
  std::string joined;
  for (const std::string& piece : sink.pieces) joined += piece;
  EXPECT_EQ(joined, golden.str());
  // More than one piece shows that the sink form streams and does not hand over the whole text at
  // once.
  EXPECT_GT(sink.pieces.size(), 1u);

  Broken broken;
  EXPECT_EQ(CSV(document, broken).error().message(), "pipe closed");
}

TEST(CSV, FieldsSeparatedAndOnlyForCSVReports) {
  Definition two = grouped();
  two.Columns[1].Hidden = false;
  EXPECT_EQ(CSV(runReport(two, {{"A", "x"}, {"A", ""}})).value(),
            "\"Customer\r\nName\",Amount\r\nx,2\r\n,2\r\n");
  // With summary_only set no detail records are written, which leaves the title line alone.
  EXPECT_EQ(CSV(runReport(grouped(), kRows, true)).value(), "\"Customer\r\nName\"\r\n");

  Definition documents = grouped();
  documents.Output = "documents";
  EXPECT_EQ(CSV(runReport(documents, kRows)).error().message(),
            "report does not declare CSV output");
}

}  // namespace
}  // namespace tessaly::report::definition
