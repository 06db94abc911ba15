// Every name a catalogue report reads must exist where it is read from, so
// that a misspelt name fails here and not at a user's run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "quillstone/report/catalogue.h"
#include "quillstone/schema/catalog.h"
#include "tessaly/report/definition/variant.h"

namespace quillstone::report {
namespace {

using definition::Definition;

// The values the product supplies with each row, by prefix.
const std::map<std::string, std::set<std::string>, std::less<>> kSupplied = {
    {"O",
     {"FOUND", "ID", "SEQUENCE", "WORK_ORDER", "TYPE", "POSTED", "VOIDED", "ORDER_DATE",
      "WORK_DATE", "WORK_TOTAL", "BASE_PRICE", "TAX_TOTAL", "OTHER_TAX", "BALANCE", "BILL_TO",
      "COMPANY", "CANCEL_RES", "PO_NO"}},
    {"S1", {"I_NAME", "I_UNIT", "QUANTITY", "AREA"}},
    {"S2", {"I_NAME"}},
    {"T1", {"TECH"}},
    {"T2", {"TECH"}},
    {"S", {"FOUND", "PUB_DATE", "COPIES", "COST", "OVERHEAD"}},
    {"C",
     {"I_MATERIAL", "I_LABOR", "I_OTHER", "SALUTATION", "F_NAME", "L_NAME", "COMPANY", "STREET",
      "CITY", "STATE", "ZIP", "BALANCE", "DUE", "INVOICES"}},
    {"H", {"LOGO", "ADDRESS", "LIST", "COMPANY", "TITLE", "ADDRESSES", "CURRENCY"}},
    {"L", {"POSITION"}},
    {"R", {"SLOT",    "USED",      "COMPANY",     "IN_SCOPE", "REGISTER_ORDER", "DATE_GROUP",
           "INVOICE", "ZIP_GROUP", "CONTACT",     "NAME_KEY", "ZIP_KEY",        "POSTCODE",
           "TODAY",   "RECIPIENT", "COMPANY_KEY", "QUERY",    "ACCOUNT",        "ELIGIBLE",
           "INDEXED", "IN_WINDOW", "INTEREST",    "CONTRACT"}},
};

// What is wrong with the names `report` reads, one text per name.
std::vector<std::string> unknownNames(const definition::Compiled& report,
                                      const schema::Table& table) {
  // Parameter names are declared without a prefix but read with one, so P.FROM is looked up in
  // this set as FROM.
  std::set<std::string> parameters;
  for (const definition::Parameter& parameter : report.Definition().Parameters) {
    parameters.insert(parameter.Name);
  }
  std::vector<std::string> problems;
  for (const std::string& name : report.Fields()) {
    // Only the first dot splits a name: O.PO_NO gives the prefix O and the rest PO_NO. A name
    // without a dot is read from the table itself.
    const std::size_t dot = name.find('.');
    if (dot == std::string::npos) {
      if (table.Field(name) == nullptr) problems.push_back(name + " is no field of " + table.Name);
      continue;
    }
    const std::string prefix = name.substr(0, dot);
    const std::string rest = name.substr(dot + 1);
    if (prefix == "P") {
      if (!parameters.contains(rest)) problems.push_back(name + " is no parameter");
      continue;
    }
    // The check against end() has to come first, because the second half dereferences the
    // iterator. An unknown prefix and an unknown name under a known prefix give the same text.
    auto supplied = kSupplied.find(prefix);
    if (supplied == kSupplied.end() || !supplied->second.contains(rest)) {
      problems.push_back(name + " is not supplied");
    }
  }
  return problems;
}

// Problems are gathered over the whole catalogue and asserted once at the end, so that one run
// lists all misspelt names and not just the first.
TEST(Fields, EveryReportReadsOnlyWhatItsRowsHold) {
  const schema::Catalog catalog = schema::Load().value();
  std::vector<std::string> problems;
  int compiled_forms = 0;
  // The lambda calls itself, so it needs a named std::function that it captures by reference. It
  // returns void, which the ASSERT macros inside it require.
  std::function<void(const std::vector<Definition>&)> check =
      [&](const std::vector<Definition>& reports) {
        for (const Definition& report : reports) {
          // A report with children only groups them: the children are checked, and the group
          // itself is neither compiled nor counted.
          check(report.Children);
          if (!report.Children.empty()) continue;
          // A dataset, where one is named, takes the place of the table.
          const schema::Table* table =
              catalog.Table(report.Dataset.empty() ? report.Table : report.Dataset);
          ASSERT_NE(table, nullptr) << report.ID;
          // A variant may read other names than the plain report, so each form is compiled by
          // itself. A report with two variants adds 3 to the count.
          std::vector<Definition> forms = {report};
          for (const definition::Variant& variant : report.Variants) {
            forms.push_back(definition::ApplyVariant(report, variant));
          }
          for (const Definition& form : forms) {
            auto compiled = report::Compile(form);
            ASSERT_TRUE(compiled) << report.ID << ": " << compiled.error().message();
            ++compiled_forms;
            for (const std::string& problem : unknownNames(*compiled, *table)) {
              problems.push_back(report.ID + ": " + problem);
            }
          }
        }
      };
  check(Definitions().value());
  // The exact count keeps the test from passing on an empty or half-read catalogue. Adding or
  // removing a report or a variant means changing it.
  EXPECT_EQ(compiled_forms, 51 + 42);
  EXPECT_THAT(problems, ::testing::IsEmpty());
}

}  // namespace
}  // namespace quillstone::report
