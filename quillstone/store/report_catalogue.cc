/*
 * Small text rules for reports: a country's tax label, a postal code's group, and the removal of
 * the SALES question, which edits the given definition in place.
 */
#include "quillstone/store/report_catalogue.h"

#include <algorithm>
#include <cctype>

namespace quillstone::store {

namespace {

std::string_view trimmed(std::string_view text) {
  // The cast matters because isspace is undefined for negative char values.
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
    text.remove_prefix(1);
  }
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
    text.remove_suffix(1);
  }
  return text;
}

}  // namespace

std::string ReportTaxLabel(std::string_view country) {
  std::string upper(trimmed(country));
  std::ranges::transform(upper, upper.begin(),
                         [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  if (upper == "U.K.") return "VAT";
  if (upper == "CANADA" || upper == "AUSTRALIA" || upper == "NEW ZEALAND") return "GST";
  return "TAX";
}

void WithoutSalesSign(tessaly::report::definition::Definition& report) {
  std::erase_if(report.Parameters, [](const auto& p) { return p.Name == "SALES"; });
  constexpr std::string_view kAnswer = "P.SALES";
  std::string& condition = report.Condition;
  // The search resumes 3 bytes on, just past the inserted "B" with its quotes, so replaced text is
  // not scanned again.
  for (std::size_t at = condition.find(kAnswer); at != std::string::npos;
       at = condition.find(kAnswer, at + 3)) {
    condition.replace(at, kAnswer.size(), "\"B\"");
  }
}

std::string PerformanceZIP(std::string_view zip, std::string_view country) {
  country = trimmed(country);
  // substr stops at the end of the text, so a code shorter than the limit comes back whole.
  const std::size_t keep = country == "U.S." ? 5 : country == "CANADA" ? 3 : zip.size();
  return std::string(zip.substr(0, keep));
}

}  // namespace quillstone::store
