/*
 * Gives a report its choice of company. The listing body gains a COMPANY parameter, row conditions
 * that respect it, and a heading that names the company unless "00", meaning all, is chosen. The
 * heading step also serves reports that already have the parameter.
 */
#include <utility>

#include "quillstone/tessalyqs/reports/reports.h"

namespace quillstone::tessalyqs {

namespace {

using tessaly::report::definition::Definition;

constexpr std::string_view kCompanyClause = R"( && (P.COMPANY == "00" || R.COMPANY == P.COMPANY))";

// A row passes when all companies are chosen or it is of the chosen one;
// a report without a condition of its own gets the company clause alone.
std::string companyCondition(const std::string& condition) {
  // Dropping the first 4 characters removes the leading " && ". Otherwise the parentheses keep a
  // condition such as `a || b` together, since && binds tighter.
  if (condition.empty()) return std::string(kCompanyClause.substr(4));
  return "(" + condition + ")" + std::string(kCompanyClause);
}

}  // namespace

void companyHeading(Definition& report) {
  if (report.TitleTemplate.empty()) report.TitleTemplate = report.Title;
  // Copied before the suffix is added below, so the variant for "00" keeps the title without a
  // company number.
  tessaly::report::definition::Variant all{.Parameter = "COMPANY",
                                           .Value = "00",
                                           .Layout = report.Layout,
                                           .TitleTemplate = report.TitleTemplate};
  report.Variants.insert(report.Variants.begin(), std::move(all));
  report.TitleTemplate += " #{COMPANY}";
}

tessaly::Result<std::vector<std::uint8_t>> listingCompanyBody(Definition report) {
  tessaly::report::definition::Parameter company{.Digits = 2,
                                                 .Name = "COMPANY",
                                                 .Title = "Company # [1-99] or [0] for All",
                                                 .Kind = "text",
                                                 .Default = "00",
                                                 .Width = 2,
                                                 .Prompt = "Please Select...",
                                                 .Ignore = true};
  if (report.ID == "CUSTOMER_LABELS") {
    company.When = tessaly::report::definition::ParameterWhen{.Name = "MATCH", .NotEqual = "Y"};
  }
  report.Parameters.push_back(std::move(company));
  report.Condition = companyCondition(report.Condition);
  for (auto& variant : report.Variants) {
    // A variant without a condition stays so. Wrapping it would give it one consisting of the
    // company clause alone.
    if (!variant.Condition.empty()) variant.Condition = companyCondition(variant.Condition);
  }
  companyHeading(report);
  return reportBody(report);
}

}  // namespace quillstone::tessalyqs
