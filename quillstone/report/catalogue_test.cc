/*
 * Tests the embedded catalogue and the rules that Decode, Compile, SelectVariant and HTML enforce.
 * The Definitions tests pin the shipped reports, so adding, moving or renaming one means changing
 * the lists here. The Decode tests build small JSON documents from leaf and group instead, each
 * aimed at one rule, and do not depend on the shipped content. The later tests take single reports
 * through catalogueReport, runReport or a decoded leaf.
 */
#include "quillstone/report/catalogue.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "quillstone/report/testing.h"
#include "tessaly/base/json_codec.h"
#include "tessaly/report/definition/page.h"

namespace quillstone::report {
namespace {

using definition::Definition;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// Looks at the given list alone and does not descend into children, so nested reports need a walk
// of their own.
std::vector<std::string> idsOf(const std::vector<Definition>& reports) {
  std::vector<std::string> ids;
  for (const Definition& report : reports) ids.push_back(report.ID);
  return ids;
}

TEST(Definitions, ListsTheCatalogueInDocumentOrder) {
  auto reports = Definitions();
  ASSERT_TRUE(reports) << reports.error().message();
  // Order matters to ElementsAreArray: moving a report within the document fails this test even if
  // nothing else changes.
  EXPECT_THAT(idsOf(*reports), ElementsAreArray({"CATALOG_CATEGORY",
                                                 "CATALOG_NUMBER",
                                                 "CATALOG_NAME",
                                                 "CATALOG_REORDER",
                                                 "PERSON_LIST",
                                                 "PERSON_LABELS",
                                                 "SOURCES_LIST",
                                                 "SOURCES_LABELS",
                                                 "ORDERS_BOOKING",
                                                 "ORDERS_DISPATCH",
                                                 "ORDERS_OUTSTANDING",
                                                 "ORDERS_EXCEPTIONS",
                                                 "ORDERS_UNCONFIRMED",
                                                 "ORDERS_UNASSIGNED",
                                                 "ORDERS_HISTORY",
                                                 "ORDERS_AGENT_COMMISSION",
                                                 "ORDERS_SOURCE_COMMISSION",
                                                 "ORDERS_TECH_COMPENSATION",
                                                 "ORDERS_END_OF_DAY",
                                                 "ORDERS_SALES_ANALYSIS",
                                                 "ORDERS_PERFORMANCE",
                                                 "ORDERS_LABELS",
                                                 "ORDERS_RECEIVABLES",
                                                 "REGISTER_LIST",
                                                 "REGISTER_SUMMARY",
                                                 "REGISTER_VOIDS",
                                                 "ORDERS_REGISTER",
                                                 "REGISTER_RECEIPT",
                                                 "REGISTER_HEADER",
                                                 "CUSTOMER_LIST",
                                                 "CUSTOMER_MERGE",
                                                 "CUSTOMER_LABELS",
                                                 "CUSTOMER_CURRENT_CALLS",
                                                 "CUSTOMER_OUTSTANDING_CALLS",
                                                 "ORDERS_COSTING",
                                                 "ORDERS_DOCUMENT",
                                                 "CONTRACT_DOCUMENT_CURRENT"}));
  std::set<std::string> ids;
  // A std::function, because the lambda has to call itself by name; it captures that name by
  // reference and so must not outlive this scope.
  std::function<void(const std::vector<Definition>&)> collect =
      [&](const std::vector<Definition>& list) {
        for (const Definition& report : list) {
          ids.insert(report.ID);
          collect(report.Children);
        }
      };
  collect(*reports);
  // 37 reports stand at the top and 18 below: six under ORDERS_PERFORMANCE, two more under its
  // SOURCE child, four under ORDERS_COSTING and six under ORDERS_DOCUMENT. A set would hide a
  // repeated ID, but Decode has already refused those.
  EXPECT_EQ(ids.size(), 55);
}

// checkGroup does not look at SelectionDefault, so the default child is pinned here. It need not
// come first: for ORDERS_COSTING it is the third of four.
TEST(Definitions, HoldsTheSelectionGroups) {
  struct Case {
    std::string id;
    std::string title;
    std::string prompt;
    std::string default_child;
    std::vector<std::string> children;
  };
  const Case cases[] = {
      {"ORDERS_PERFORMANCE",
       "Performance Reports",
       "Please select the desired Report",
       "ORDERS_PERFORMANCE_AGENT",
       {"ORDERS_PERFORMANCE_AGENT", "ORDERS_PERFORMANCE_SOURCE", "ORDERS_PERFORMANCE_TECH",
        "ORDERS_PERFORMANCE_OFFICE", "ORDERS_PERFORMANCE_ZIP", "ORDERS_PERFORMANCE_TAX"}},
      {"ORDERS_PERFORMANCE_SOURCE",
       "2. Source Performance",
       "Please Select Required Analysis...",
       "ORDERS_PERFORMANCE_SOURCE_STANDARD",
       {"ORDERS_PERFORMANCE_SOURCE_LIFE", "ORDERS_PERFORMANCE_SOURCE_STANDARD"}},
      {"ORDERS_COSTING",
       "Estimated Costing Sheet",
       "Please Select Record[s] to Include...",
       "ORDERS_COSTING_WORK_DATE",
       {"ORDERS_COSTING_CURRENT", "ORDERS_COSTING_ORDER_DATE", "ORDERS_COSTING_WORK_DATE",
        "ORDERS_COSTING_INVOICE_DATE"}},
      {"ORDERS_DOCUMENT",
       "Order/Estimate/Invoice",
       "Please Select Record[s] to Include...",
       "ORDERS_DOCUMENT_WORK_DATE",
       {"ORDERS_DOCUMENT_CURRENT", "ORDERS_DOCUMENT_ORDER_DATE", "ORDERS_DOCUMENT_WORK_DATE",
        "ORDERS_DOCUMENT_INVOICE_DATE", "ORDERS_DOCUMENT_BLANK", "ORDERS_DOCUMENT_CONTRACT"}},
  };
  for (const Case& c : cases) {
    // ORDERS_PERFORMANCE_SOURCE is itself a child of ORDERS_PERFORMANCE, so the lookup has to
    // reach below the top level.
    const Definition& group = catalogueReport(c.id);
    EXPECT_EQ(group.Title, c.title) << c.id;
    EXPECT_EQ(group.SelectionPrompt, c.prompt) << c.id;
    EXPECT_EQ(group.SelectionDefault, c.default_child) << c.id;
    EXPECT_THAT(idsOf(group.Children), ElementsAreArray(c.children)) << c.id;
  }
}

// Two separate decodings are compared as JSON text, which covers nested children as well and shows
// that the first call leaves nothing behind that changes the second.
TEST(Definitions, DecodesAfreshAndAlike) {
  auto encoded = []() {
    std::vector<std::string> texts;
    // Held in a variable so that the list outlives the loop over it, whatever value() returns.
    const std::vector<Definition> reports = Definitions().value();
    for (const Definition& report : reports) {
      texts.push_back(tessaly::json::ToText(report).value());
    }
    return texts;
  };
  EXPECT_EQ(encoded(), encoded());
}

// A leaf that compiles, of table T unless told, with `extra` JSON members
// (each followed by ", ").
std::string leaf(std::string_view id, std::string_view table = "T", std::string_view extra = "") {
  // Doubled braces come out as single ones. The extra members land between title and layout, which
  // is why they need the trailing comma and why an empty text still gives valid JSON.
  return fmt::format(
      R"({{"id": "{}", "table": "{}", "title": "{}", {}"layout": {{"kind": "table",
      "orientation": "portrait"}}, "columns": [{{"id": "X", "title": "X", "expression": "1"}}]}})",
      id, table, id, extra);
}

// The children are finished JSON texts, so calls can be nested to any depth. The defaults satisfy
// checkGroup with leaves of table T; a test spoils one argument at a time.
std::string group(std::string_view id, const std::vector<std::string>& children,
                  std::string_view prompt = "Which one?", std::string_view table = "T") {
  return fmt::format(
      R"({{"id": "{}", "table": "{}", "title": "{}", "selection_prompt": "{}", "children": [{}]}})",
      id, table, id, prompt, fmt::join(children, ", "));
}

// The IDs L0, L1 and so on differ, so that a long list can break the limit on children but not the
// rule against repeated IDs.
std::vector<std::string> leaves(int count) {
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) out.push_back(leaf(fmt::format("L{}", i)));
  return out;
}

TEST(Decode, RefusesWhatTheCatalogueMustNotHold) {
  struct Case {
    std::string name;
    std::string document;
    // Empty when the document loads.
    std::string message;
    // Null where the error has no kind of the catalogue's own to test, as with faults reported by
    // the language's compiler.
    const tessaly::ErrorKind* kind = nullptr;
  };
  // The leaf around it has a table layout and compiles as written, so the failure can only come
  // from laying this variant over it.
  const std::string bad_variant = R"("variants": [{"parameter": "P", "value": "1",
      "layout": {"kind": "chart", "orientation": "portrait"}}], )";
  // Depth counts from 0: with G0, G1 and G2 above it L is at 3 and loads, with G3 added it is at 4
  // and fails. In the case of 17 children the group is refused before any child is looked at. The
  // last case has two faults, the variant's layout and the Help list; the Help message wins
  // because Compile checks the parameters before it calls the language's compiler, and the variant
  // is named because checkLeaf tries variants before the plain leaf.
  const Case cases[] = {
      {"groups three levels down", group("G0", {group("G1", {group("G2", {leaf("L")})})}), ""},
      {"a report four levels down",
       group("G0", {group("G1", {group("G2", {group("G3", {leaf("L")})})})}),
       "duplicate or nested report L", &ErrDuplicateReport},
      {"a child's ID elsewhere", leaf("A") + ", " + group("G", {leaf("B"), leaf("A")}),
       "duplicate or nested report A", &ErrDuplicateReport},
      {"a group's ID again", group("G", {leaf("A")}) + ", " + group("G", {leaf("B")}),
       "duplicate or nested report G", &ErrDuplicateReport},
      {"16 children", group("G", leaves(16)), ""},
      {"17 children", group("G", leaves(17)), "invalid report selection", &ErrInvalidSelection},
      {"an empty selection prompt", group("G", {leaf("A")}, ""), "invalid report selection",
       &ErrInvalidSelection},
      {"a group ID in lower case", group("orders", {leaf("A")}), "invalid report selection",
       &ErrInvalidSelection},
      {"a child of another table", group("G", {leaf("A", "U")}), "selection file mismatch",
       &ErrSelectionMismatch},
      {"a variant that breaks", leaf("A", "T", bad_variant),
       "A variant: unsupported report layout"},
      {"a leaf that breaks", leaf("A", "T", R"("scope": "everywhere", )"),
       "A: unsupported report scope"},
      {"a variant of a leaf with a refused Help list",
       leaf("A", "T", bad_variant + R"("parameters": [{"name": "N", "title": "N", "kind": "text",
            "help": "customers"}], )"),
       "A variant: invalid report parameter Help", &ErrParameterHelp},
  };
  for (const Case& c : cases) {
    // A case holds one or more definitions joined by commas; the brackets make them the array
    // Decode expects.
    auto reports = Decode("[" + c.document + "]");
    if (c.message.empty()) {
      // The streamed text is evaluated only when the expectation fails, so error() is not called
      // on a good result.
      EXPECT_TRUE(reports) << c.name << ": " << reports.error().message();
      continue;
    }
    ASSERT_FALSE(reports) << c.name;
    EXPECT_EQ(reports.error().message(), c.message) << c.name;
    if (c.kind != nullptr) {
      // Is must recognise the kind even where Errorf has put the report's ID after it.
      EXPECT_TRUE(reports.error().Is(*c.kind)) << c.name;
    }
  }
}

// The wanted message comes from repeating Decode's first two steps, Parse and Read, on the same
// text. This pins that Decode passes the error on with nothing added, without fixing its wording
// here. The unclosed bracket fails in Parse; the numeric ID and the object in place of an array
// fail in Read.
TEST(Decode, ReturnsTheDecodingErrorAlone) {
  for (const std::string document : {R"([{"id": 7}])", "[", R"({"id": "A"})"}) {
    auto reports = Decode(document);
    ASSERT_FALSE(reports) << document;
    std::vector<Definition> decoded;
    auto tree = tessaly::json::Parse(document);
    const std::string want =
        tree ? tessaly::json::Read(*tree, "catalogue", decoded).error().message()
             : tree.error().message();
    EXPECT_EQ(reports.error().message(), want) << document;
  }
}

TEST(Compile, OffersOnlyTheBillingPartiesAsHelp) {
  struct Case {
    std::string help;
    bool compiles;
  };
  const Case cases[] = {{"", true}, {"report_bill", true}, {"customers", false}};
  for (const Case& c : cases) {
    Definition report = Decode("[" + leaf("A") + "]").value().front();
    // Added after decoding, since Decode would itself refuse a leaf with the Help list
    // "customers".
    report.Parameters.push_back({.Help = c.help, .Name = "N", .Title = "N", .Kind = "text"});
    // The language accepts all three lists, which shows that the refusal below is the product's
    // own rule.
    ASSERT_TRUE(definition::Compile(report)) << c.help;
    // The local variable named report does not get in the way: before "::" the language looks up
    // namespaces and types only.
    auto compiled = report::Compile(report);
    EXPECT_EQ(compiled.has_value(), c.compiles) << c.help;
    if (!c.compiles) {
      EXPECT_TRUE(compiled.error().Is(ErrParameterHelp)) << c.help;
    }
  }
}

TEST(SelectVariant, MarksTheTitleWithTheCompany) {
  struct Case {
    // Absent and empty are different cases: without a COMPANY value the title stays as it is,
    // while an empty one still adds " #".
    std::optional<std::string> company;
    std::string title;
  };
  const std::string period = "Accounts Receivables Report (2024-02-01 to: 2024-02-29)";
  const Case cases[] = {
      {std::nullopt, period},
      {"00", period},
      {"07", period + " #07"},
      {"", period + " #"},
  };
  for (const Case& c : cases) {
    // FROM and TO are the dates the expected title shows, so a change here must be made in the
    // period text too.
    std::map<std::string, std::string> values = {{"FROM", "2024-02-01"}, {"TO", "2024-02-29"}};
    if (c.company) values["COMPANY"] = *c.company;
    EXPECT_EQ(report::SelectVariant(values, catalogueReport("ORDERS_RECEIVABLES")).Title, c.title)
        << c.company.value_or("absent");
  }
}

// The page must hold the full stylesheet text and no reference to the stylesheet's path. The
// single row's item number is given as text, and its leading zeros have to survive into the page.
TEST(HTML, WritesTheStylesheetIntoThePage) {
  auto document = runReport("CATALOG_NUMBER", {}, {{{"ITEM_ID", text("00042")}}});
  ASSERT_TRUE(document) << document.error().message();
  auto page = report::HTML(*document);
  ASSERT_TRUE(page) << page.error().message();
  EXPECT_THAT(*page, HasSubstr(definition::Styles()));
  EXPECT_THAT(*page, ::testing::Not(HasSubstr("/report-print.css")));
  EXPECT_THAT(*page, HasSubstr("00042"));
}

}  // namespace
}  // namespace quillstone::report
