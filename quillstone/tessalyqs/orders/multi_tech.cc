/*
 * Declares the technician dialogs by assembling field definitions from two sources: the TE_LINES
 * table and the add-on dialog. The multiple-technicians dialog repeats one set of row columns nine
 * times, with the row number as a suffix to the name. The table is loaded first, so a failure
 * leaves the application untouched.
 */
#include "quillstone/tessalyqs/orders/multi_tech.h"

#include <map>
#include <memory>
#include <string>
#include <utility>

#include "quillstone/conversion/conversion.h"
#include "quillstone/tessalyqs/application/forwarding_entry.h"
#include "quillstone/tessalyqs/reference/reference_files.h"

namespace quillstone::tessalyqs {
namespace {

namespace dict = tessaly::dict;
namespace value = tessaly::value;
using tessaly::Result;
using tessaly::Status;

// Shapes a decimal with two places; the three add-on fields differ in name, label, width and
// picture.
dict::Field amount(std::string name, std::string label, int width, std::string picture) {
  return dict::Field{.name = std::move(name),
                     .label = std::move(label),
                     .type = value::Decimal,
                     .scale = 2,
                     .width = width,
                     .picture = std::move(picture),
                     .blank = "empty"};
}

// The row columns in their order, with the label each row's field shows.
constexpr std::pair<std::string_view, std::string_view> kRowColumns[] = {
    {"TECH", "Technician"}, {"TIME", "Time"},     {"LABOR", "Wages"}, {"TECH_PRC", "Comm. %"},
    {"TECH_COM", "Commission"}, {"RATE", "Extra percentage"}, {"BONUS", "Bonus"},
};

}  // namespace

dict::Dialog technicianAddonDialog() {
  return dict::Dialog{
      .name = std::string(kTechnicianAddonDialog),
      .title = "Add-on sales compensation",
      .fields = {amount("SALES", "Add-on sales", 8, "@K 99,999.99"),
                 amount("RATE", "Extra percentage", 5, "@K 99.99"),
                 amount("BONUS", "Bonus commission", 8, "@K 99,999.99")},
      .groups = {{.title = "Compensation", .fields = {"SALES", "RATE", "BONUS"}}}};
}

Status declareMultiTech(tessaly::app::Custom& application) {
  TY_ASSIGN_OR_RETURN(const schema::Table table, runtimeTable("TE_LINES", "missing TE_LINES"));
  const dict::Entity rows = conversion::compositionStorageEntity(table, "TE_LINES");
  const dict::Dialog addon = technicianAddonDialog();
  // SALES and RATE are the add-on dialog's; the other columns are the
  // technician rows' own.
  std::map<std::string_view, const dict::Field*> sources;
  // The map holds pointers and name views into rows and addon, so both must outlive it and stay
  // unmodified.
  for (const dict::Field& field : rows.fields) sources[field.name] = &field;
  for (const dict::Field& field : addon.fields) {
    // The add-on's fields replace table columns of the same name, except BONUS, which has to stay
    // the table's.
    if (field.name != "BONUS") sources[field.name] = &field;
  }

  dict::Dialog dialog{.group_rows = true,
                      .name = std::string(kMultiTechDialog),
                      .title = "Multiple technicians"};
  // The lookup cannot miss, since the add-on dialog supplies SALES whatever the table holds.
  dict::Field sales = *sources.at("SALES");
  dialog.fields.push_back(sales);
  dialog.groups.push_back({.fields = {sales.name}});
  for (int n = 1; n <= 9; ++n) {
    dict::Group group{.title = "Technician " + std::to_string(n)};
    for (const auto& [column, label] : kRowColumns) {
      auto source = sources.find(column);
      // A column found in neither source is left out of all nine groups.
      if (source == sources.end()) continue;
      dict::Field field = *source->second;
      // Column RATE in row 4 becomes "RATE4"; the label carries no number because the group title
      // does.
      field.name = std::string(column) + std::to_string(n);
      field.label = std::string(label);
      field.column.clear();
      field.import.reset();
      field.entry.reset();
      field.entry_only = false;
      // The name is copied into the group before the field is moved into the dialog.
      group.fields.push_back(field.name);
      dialog.fields.push_back(std::move(field));
    }
    dialog.groups.push_back(std::move(group));
  }
  application.Definition.dialogs.push_back(std::move(dialog));
  application.Dialogs[std::string(kMultiTechDialog)] = std::make_shared<forwardingFieldEntry>();
  return {};
}

}  // namespace quillstone::tessalyqs
