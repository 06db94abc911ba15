#include "quillstone/store/report_catalogue.h"

#include <algorithm>
#include <cctype>

namespace quillstone::store {

std::string ReportTaxLabel(std::string_view country) {
  while (!country.empty() && std::isspace(static_cast<unsigned char>(country.front()))) {
    country.remove_prefix(1);
  }
  while (!country.empty() && std::isspace(static_cast<unsigned char>(country.back()))) {
    country.remove_suffix(1);
  }
  std::string upper(country);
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
  for (std::size_t at = condition.find(kAnswer); at != std::string::npos;
       at = condition.find(kAnswer, at + 3)) {
    condition.replace(at, kAnswer.size(), "\"B\"");
  }
}

}  // namespace quillstone::store
