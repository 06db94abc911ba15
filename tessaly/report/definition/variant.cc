/*
 * Turns a definition and the answers to its parameters into one concrete form. SelectVariant
 * passes the definition through ApplyVariant once per matching variant, so a later match overrides
 * what an earlier one set. The title is filled after that loop because a variant may bring its own
 * template.
 */
#include "tessaly/report/definition/variant.h"

#include <algorithm>

namespace tessaly::report::definition {

namespace {

void replaceFlag(bool& target, const std::optional<bool>& given) {
  if (given) target = *given;
}

void replaceText(std::string& target, const std::string& given) {
  if (!given.empty()) target = given;
}

void replaceAll(std::string& text, const std::string& placeholder, const std::string& with) {
  // The search resumes past the inserted text, so an answer that contains its own placeholder is
  // not expanded again and the loop ends.
  for (std::size_t at = text.find(placeholder); at != std::string::npos;
       at = text.find(placeholder, at + with.size())) {
    text.replace(at, placeholder.size(), with);
  }
}

}  // namespace

Definition ApplyVariant(Definition definition, const Variant& variant) {
  if (variant.GroupTotals) definition.GroupTotals = variant.GroupTotals;
  if (variant.GrossTotal) definition.GrossTotal = variant.GrossTotal;
  replaceFlag(definition.SummaryBox, variant.SummaryBox);
  replaceFlag(definition.SummaryOnly, variant.SummaryOnly);
  replaceFlag(definition.HideHeader, variant.HideHeader);
  replaceText(definition.Output, variant.Output);
  replaceText(definition.Condition, variant.Condition);
  replaceText(definition.TitleTemplate, variant.TitleTemplate);
  // The two move together: a variant with a distinct key but no BeforeDistinct clears the base
  // one.
  if (!variant.DistinctBy.empty()) {
    definition.DistinctBy = variant.DistinctBy;
    definition.BeforeDistinct = variant.BeforeDistinct;
  }
  if (variant.Order) definition.Order = *variant.Order;
  if (variant.Groups) definition.Groups = *variant.Groups;
  // An empty column list keeps the base columns, while an empty order or group list clears them.
  if (variant.Columns && !variant.Columns->empty()) definition.Columns = *variant.Columns;
  definition.Layout = variant.Layout;
  return definition;
}

Definition SelectVariant(const std::map<std::string, std::string>& values, Definition definition) {
  auto answer = [&](const std::string& name) {
    auto it = values.find(name);
    return it == values.end() ? std::string() : it->second;
  };
  // The loop replaces `definition` as it goes, so it walks a copy of the variants.
  const std::vector<Variant> variants = definition.Variants;
  for (const Variant& variant : variants) {
    if (answer(variant.Parameter) == variant.Value) {
      definition = ApplyVariant(std::move(definition), variant);
    }
  }
  if (definition.TitleTemplate.empty()) return definition;
  std::string title = definition.TitleTemplate;
  for (const Parameter& parameter : definition.Parameters) {
    std::string text = answer(parameter.Name);
    // The first choice wins when two share a value; an answer matching none is shown as given.
    auto choice = std::ranges::find(parameter.Choices, text, &Choice::Value);
    if (choice != parameter.Choices.end()) text = choice->Title;
    replaceAll(title, "{" + parameter.Name + "}", text.empty() ? "ALL" : text);
  }
  definition.Title = std::move(title);
  return definition;
}

}  // namespace tessaly::report::definition
