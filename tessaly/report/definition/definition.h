// The report definition language: one JSON object describes a report (the
// table it reads, the columns computed per record, sort keys, grouping
// levels, a row condition, de-duplication, the page layout, the questions
// asked before a run and the alternative forms those answers pick).
//
// These are plain values. Reading a definition from JSON ignores unknown
// members and matches member names without regard to case; writing gives
// the same bytes for the same definition, members in declaration order. An
// optional member is left out when empty; a member that is always written
// appears also when empty (a list as null). Every expression member holds
// text of the report expression language (tessaly/expression).
#ifndef TESSALY_REPORT_DEFINITION_DEFINITION_H_
#define TESSALY_REPORT_DEFINITION_DEFINITION_H_

#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessaly/base/error.h"
#include "tessaly/base/json.h"

namespace tessaly::report::definition {

// The framework's own, not the list report's tessaly::report::Result,
// whichever of the two headers a file includes first.
using tessaly::Result;

// Where a definition was taken from; carried unchanged, never interpreted.
struct Source {
  std::string File{};
  std::int64_t Line = 0;
  std::int64_t Ordinal = 0;

  Status WriteJSON(json::Writer& out) const;
  static Result<Source> ReadJSON(const nlohmann::json& tree, std::string_view where = "source");
};

// One value computed for every record, in display order.
struct Column {
  std::string ID{};
  std::string Title{};
  std::string Expression{};
  // "", "sum", "average", "both" or "none".
  std::string Aggregate{};
  // Evaluated in a summary's context, replaces the computed average.
  std::string AverageExpression{};
  // "duration": whole seconds shown as hours, minutes and seconds.
  std::string Format{};
  int Scale = 0;
  int Width = 0;
  int Band = 0;
  bool Hidden = false;
  bool ZeroBlank = false;
  std::string TotalLabel{};
  std::string SummaryTitle{};
  bool NumericSummary = false;

  Status WriteJSON(json::Writer& out) const;
  static Result<Column> ReadJSON(const nlohmann::json& tree, std::string_view where = "columns");
};

// One sort key.
struct Order {
  std::string Expression{};
  bool Descending = false;

  Status WriteJSON(json::Writer& out) const;
  static Result<Order> ReadJSON(const nlohmann::json& tree, std::string_view where = "order");
};

// A line at the head of each section of a group level.
struct HeaderLine {
  // "company", "address", "title", "summary" or "addresses".
  std::string Role{};
  std::string Expression{};

  Status WriteJSON(json::Writer& out) const;
  static Result<HeaderLine> ReadJSON(const nlohmann::json& tree, std::string_view where = "header");
};

// One grouping level, outermost first.
struct Group {
  std::string Expression{};
  std::string Title{};
  bool HideTitle = false;
  bool NewPage = false;
  std::vector<HeaderLine> Header{};
  std::vector<std::string> Footer{};
  std::vector<std::string> SummaryFooter{};

  Status WriteJSON(json::Writer& out) const;
  static Result<Group> ReadJSON(const nlohmann::json& tree, std::string_view where = "groups");
};

struct Layout {
  // "table", "labels", "form" or "matrix".
  std::string Kind{};
  // "portrait" or "landscape".
  std::string Orientation{};
  int LabelColumns = 0;
  bool PagePerRecord = false;
  // Blank entries drawn after the records of each section, 0 to 9.
  int BlankRecords = 0;
  bool GrandSummaryBox = false;
  bool CompactTotals = false;

  Status WriteJSON(json::Writer& out) const;
  static Result<Layout> ReadJSON(const nlohmann::json& tree, std::string_view where = "layout");
};

// One answer of a choice parameter.
struct Choice {
  std::string Value{};
  std::string Title{};

  Status WriteJSON(json::Writer& out) const;
  static Result<Choice> ReadJSON(const nlohmann::json& tree, std::string_view where = "choices");
};

// The condition on an earlier parameter under which a parameter applies,
// with a default that holds when `equal` matches.
struct ParameterWhen {
  std::vector<std::string> OneOf{};
  std::string Default{};
  std::string Name{};
  std::string NotEqual{};
  // "today" stands for the business day.
  std::string Equal{};
  // An empty `equal` counts: the condition reads "the other one is empty".
  bool EqualEmpty = false;

  Status WriteJSON(json::Writer& out) const;
  static Result<ParameterWhen> ReadJSON(const nlohmann::json& tree,
                                        std::string_view where = "when");
};

// A default chosen by the display text of an earlier parameter.
struct ParameterDefault {
  std::string Name{};
  std::map<std::string, std::string> Values{};

  Status WriteJSON(json::Writer& out) const;
  static Result<ParameterDefault> ReadJSON(const nlohmann::json& tree,
                                           std::string_view where = "default_by");
};

// One typed question of a report; its resolved value is named "P." and the
// name. parameters.h holds its rules.
struct Parameter {
  std::string InputPicture{};
  // Empty or "actual" (date parameters only): date words count from the
  // actual calendar day instead of the business day.
  std::string DateClock{};
  std::string Panel{};
  std::string Group{};
  bool Hidden = false;
  // Present and empty differs from absent.
  std::optional<std::string> IgnoreValue{};
  bool KeepTo = false;
  int Scale = 0;
  bool AllowEmpty = false;
  std::optional<ParameterDefault> DefaultBy{};
  std::string RangeTo{};
  std::string Help{};
  std::optional<ParameterWhen> When{};
  int Digits = 0;
  std::string Name{};
  std::string Title{};
  // "text", "date", "number", "choice" or "boolean".
  std::string Kind{};
  std::string Default{};
  std::string Min{};
  std::string Max{};
  // Characters (code points) of a text answer; 0 is no limit.
  int Width = 0;
  bool Uppercase = false;
  std::string Hint{};
  std::vector<Choice> Choices{};
  std::string Prompt{};
  bool Ignore = false;
  bool EscapeDefault = false;

  Status WriteJSON(json::Writer& out) const;
  static Result<Parameter> ReadJSON(const nlohmann::json& tree,
                                    std::string_view where = "parameters");
};

// An alternative form of a report, laid over it when parameter `Parameter`
// has the value `Value`. A list that is absent keeps the report's own, one
// that is present (even empty) replaces it; a flag that is absent keeps the
// report's.
struct Variant {
  std::string Parameter{};
  std::string Value{};
  std::optional<std::vector<definition::Column>> Columns{};
  definition::Layout Layout{};
  std::optional<std::vector<definition::Order>> Order{};
  std::optional<std::vector<definition::Group>> Groups{};
  std::string Output{};
  std::string DistinctBy{};
  std::string BeforeDistinct{};
  std::string Condition{};
  std::string TitleTemplate{};
  std::optional<bool> SummaryBox{};
  std::optional<bool> SummaryOnly{};
  std::optional<bool> HideHeader{};
  std::optional<bool> GrossTotal{};
  std::optional<bool> GroupTotals{};

  Status WriteJSON(json::Writer& out) const;
  static Result<Variant> ReadJSON(const nlohmann::json& tree, std::string_view where = "variants");
};

struct Definition {
  std::string ID{};
  std::string Table{};
  // 1 to 160 bytes; a line feed separates title lines.
  std::string Title{};
  definition::Source Source{};
  std::vector<Column> Columns{};
  std::vector<definition::Order> Order{};
  // The walking order that ranks the groups under OriginalGroups.
  std::vector<definition::Order> InputOrder{};
  bool OriginalGroups = false;
  std::vector<Group> Groups{};
  std::string Condition{};
  std::string DistinctBy{};
  std::string BeforeDistinct{};
  definition::Layout Layout{};
  std::vector<Parameter> Parameters{};
  std::vector<Variant> Variants{};
  // The alternatives of a composite report, each a whole definition.
  std::vector<Definition> Children{};
  std::string SelectionPrompt{};
  std::string SelectionDefault{};
  // "", "current" or "header".
  std::string Scope{};
  // "", "csv" or "documents".
  std::string Output{};
  std::string Dataset{};
  std::string TitleTemplate{};
  std::string SummaryTitle{};
  bool SummaryBox = false;
  bool SummaryOnly = false;
  // Absent means yes.
  std::optional<bool> GroupTotals{};
  // Absent means yes.
  std::optional<bool> GrossTotal{};
  bool TotalAnyhow = false;
  bool HideHeader = false;
  bool Forbidden = false;

  Status WriteJSON(json::Writer& out) const;
  static Result<Definition> ReadJSON(const nlohmann::json& tree,
                                     std::string_view where = "definition");
};

}  // namespace tessaly::report::definition

#endif  // TESSALY_REPORT_DEFINITION_DEFINITION_H_
