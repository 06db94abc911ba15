// The JSON form of definitions: one member per line, in declaration order.
// WriteMember marks what is always written, WriteMemberOmitEmpty what is
// written only when set; a flag-or-absent member (std::optional<bool>) is
// written whenever present, false included.
#include "tessaly/base/json_codec.h"
#include "tessaly/report/definition/definition.h"

namespace tessaly::report::definition {

using json::ReadMember;
using json::WriteMember;
using json::WriteMemberOmitEmpty;

// All three members are written whatever they hold, so a line or ordinal of 0 still appears in the
// text. TY_TRY leaves at the first member that fails, before EndObject, so after an error the
// writer is left inside an open object and its text is not complete JSON.
Status Source::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(WriteMember(out, "file", File));
  TY_TRY(WriteMember(out, "line", Line));
  TY_TRY(WriteMember(out, "ordinal", Ordinal));
  out.EndObject();
  return {};
}

// Starts from a default Source and overwrites it member by member, looking each one up by key. The
// order of the reads has no effect on the result, unlike the order of the writes above. When a
// read fails only the error is returned, so no caller sees a half-filled value. The other readers
// below follow the same steps.
Result<Source> Source::ReadJSON(const nlohmann::json& tree, std::string_view where) {
  Source out;
  TY_ASSIGN_OR_RETURN(const bool present, json::ReadObject(tree, where));
  // No object present is not an error: the caller gets a Source with its defaults, just as from an
  // object that has none of these keys.
  if (!present) return out;
  TY_TRY(ReadMember(tree, "file", out.File));
  TY_TRY(ReadMember(tree, "line", out.Line));
  TY_TRY(ReadMember(tree, "ordinal", out.Ordinal));
  return out;
}

// The id, title and expression are written even when empty; everything from the aggregate on is
// left out when empty. ReadJSON begins with a fresh Column, so what is left out here has to equal
// what a fresh Column holds, or the value would change on its way through the text.
Status Column::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(WriteMember(out, "id", ID));
  TY_TRY(WriteMember(out, "title", Title));
  TY_TRY(WriteMember(out, "expression", Expression));
  TY_TRY(WriteMemberOmitEmpty(out, "aggregate", Aggregate));
  TY_TRY(WriteMemberOmitEmpty(out, "average_expression", AverageExpression));
  TY_TRY(WriteMemberOmitEmpty(out, "format", Format));
  TY_TRY(WriteMemberOmitEmpty(out, "scale", Scale));
  TY_TRY(WriteMemberOmitEmpty(out, "width", Width));
  TY_TRY(WriteMemberOmitEmpty(out, "band", Band));
  TY_TRY(WriteMemberOmitEmpty(out, "hidden", Hidden));
  TY_TRY(WriteMemberOmitEmpty(out, "zero_blank", ZeroBlank));
  TY_TRY(WriteMemberOmitEmpty(out, "total_label", TotalLabel));
  TY_TRY(WriteMemberOmitEmpty(out, "summary_title", SummaryTitle));
  TY_TRY(WriteMemberOmitEmpty(out, "numeric_summary", NumericSummary));
  out.EndObject();
  return {};
}

// A value of the wrong JSON type is refused, not converted: a column with "scale":"2" fails, and
// the failure ends the read of the definition around it. The method itself does not look at
// whether the id is a valid name or the expression can be parsed.
Result<Column> Column::ReadJSON(const nlohmann::json& tree, std::string_view where) {
  Column out;
  TY_ASSIGN_OR_RETURN(const bool present, json::ReadObject(tree, where));
  if (!present) return out;
  TY_TRY(ReadMember(tree, "id", out.ID));
  TY_TRY(ReadMember(tree, "title", out.Title));
  TY_TRY(ReadMember(tree, "expression", out.Expression));
  TY_TRY(ReadMember(tree, "aggregate", out.Aggregate));
  TY_TRY(ReadMember(tree, "average_expression", out.AverageExpression));
  TY_TRY(ReadMember(tree, "format", out.Format));
  TY_TRY(ReadMember(tree, "scale", out.Scale));
  TY_TRY(ReadMember(tree, "width", out.Width));
  TY_TRY(ReadMember(tree, "band", out.Band));
  TY_TRY(ReadMember(tree, "hidden", out.Hidden));
  TY_TRY(ReadMember(tree, "zero_blank", out.ZeroBlank));
  TY_TRY(ReadMember(tree, "total_label", out.TotalLabel));
  TY_TRY(ReadMember(tree, "summary_title", out.SummaryTitle));
  TY_TRY(ReadMember(tree, "numeric_summary", out.NumericSummary));
  return out;
}

// The direction is written only when set, so an order in the default direction is an object with
// the expression alone.
Status Order::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(WriteMember(out, "expression", Expression));
  TY_TRY(WriteMemberOmitEmpty(out, "descending", Descending));
  out.EndObject();
  return {};
}

Result<Order> Order::ReadJSON(const nlohmann::json& tree, std::string_view where) {
  Order out;
  TY_ASSIGN_OR_RETURN(const bool present, json::ReadObject(tree, where));
  if (!present) return out;
  TY_TRY(ReadMember(tree, "expression", out.Expression));
  // A missing key leaves the default in place. That default must stay the value WriteJSON leaves
  // out; if one changes without the other, stored orders change direction when read.
  TY_TRY(ReadMember(tree, "descending", out.Descending));
  return out;
}

// Both members are written even when empty, so each header line in the text has the same two keys.
Status HeaderLine::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(WriteMember(out, "role", Role));
  TY_TRY(WriteMember(out, "expression", Expression));
  out.EndObject();
  return {};
}

// A line with only one of the two keys is accepted; the other member keeps its default.
Result<HeaderLine> HeaderLine::ReadJSON(const nlohmann::json& tree, std::string_view where) {
  HeaderLine out;
  TY_ASSIGN_OR_RETURN(const bool present, json::ReadObject(tree, where));
  if (!present) return out;
  TY_TRY(ReadMember(tree, "role", out.Role));
  TY_TRY(ReadMember(tree, "expression", out.Expression));
  return out;
}

// The expression and title are always there. An empty header or footer is dropped, so for a group
// "given empty" and "not given" produce the same text; a Variant, in contrast, keeps that
// difference for its lists.
Status Group::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(WriteMember(out, "expression", Expression));
  TY_TRY(WriteMember(out, "title", Title));
  TY_TRY(WriteMemberOmitEmpty(out, "hide_title", HideTitle));
  TY_TRY(WriteMemberOmitEmpty(out, "new_page", NewPage));
  TY_TRY(WriteMemberOmitEmpty(out, "header", Header));
  TY_TRY(WriteMemberOmitEmpty(out, "footer", Footer));
  TY_TRY(WriteMemberOmitEmpty(out, "summary_footer", SummaryFooter));
  out.EndObject();
  return {};
}

// Flags and header parts missing from the text stay as a fresh Group has them, which matches what
// WriteJSON leaves out.
Result<Group> Group::ReadJSON(const nlohmann::json& tree, std::string_view where) {
  Group out;
  TY_ASSIGN_OR_RETURN(const bool present, json::ReadObject(tree, where));
  if (!present) return out;
  TY_TRY(ReadMember(tree, "expression", out.Expression));
  TY_TRY(ReadMember(tree, "title", out.Title));
  TY_TRY(ReadMember(tree, "hide_title", out.HideTitle));
  TY_TRY(ReadMember(tree, "new_page", out.NewPage));
  TY_TRY(ReadMember(tree, "header", out.Header));
  TY_TRY(ReadMember(tree, "footer", out.Footer));
  TY_TRY(ReadMember(tree, "summary_footer", out.SummaryFooter));
  return out;
}

// An empty orientation is written as it is; the page renderer, not this method, turns it into
// "portrait". Label columns of 0 are left out, and renderHTML later takes 0 as 1, so a layout that
// never set them needs no key.
Status Layout::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(WriteMember(out, "kind", Kind));
  TY_TRY(WriteMember(out, "orientation", Orientation));
  TY_TRY(WriteMemberOmitEmpty(out, "label_columns", LabelColumns));
  TY_TRY(WriteMemberOmitEmpty(out, "page_per_record", PagePerRecord));
  TY_TRY(WriteMemberOmitEmpty(out, "blank_records", BlankRecords));
  TY_TRY(WriteMemberOmitEmpty(out, "grand_summary_box", GrandSummaryBox));
  TY_TRY(WriteMemberOmitEmpty(out, "compact_totals", CompactTotals));
  out.EndObject();
  return {};
}

// Only JSON types are judged here, not ranges. With "blank_records":2 the count is 2, while 1.5 is
// an error and is not rounded. A "label_columns" of 2 is read without complaint and is refused
// only by renderHTML, which takes 0, 1 and 3.
Result<Layout> Layout::ReadJSON(const nlohmann::json& tree, std::string_view where) {
  Layout out;
  TY_ASSIGN_OR_RETURN(const bool present, json::ReadObject(tree, where));
  if (!present) return out;
  TY_TRY(ReadMember(tree, "kind", out.Kind));
  TY_TRY(ReadMember(tree, "orientation", out.Orientation));
  TY_TRY(ReadMember(tree, "label_columns", out.LabelColumns));
  TY_TRY(ReadMember(tree, "page_per_record", out.PagePerRecord));
  TY_TRY(ReadMember(tree, "blank_records", out.BlankRecords));
  TY_TRY(ReadMember(tree, "grand_summary_box", out.GrandSummaryBox));
  TY_TRY(ReadMember(tree, "compact_totals", out.CompactTotals));
  return out;
}

// The value is written even when empty, so a choice that stands for an empty value keeps its key
// in the text.
Status Choice::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(WriteMember(out, "value", Value));
  TY_TRY(WriteMember(out, "title", Title));
  out.EndObject();
  return {};
}

// Nothing here ties the value to the kind of the parameter that offers the choice.
Result<Choice> Choice::ReadJSON(const nlohmann::json& tree, std::string_view where) {
  Choice out;
  TY_ASSIGN_OR_RETURN(const bool present, json::ReadObject(tree, where));
  if (!present) return out;
  TY_TRY(ReadMember(tree, "value", out.Value));
  TY_TRY(ReadMember(tree, "title", out.Title));
  return out;
}

// The name is the one member that is always written, yet it comes third, because the keys follow
// declaration order. The order is part of the format: json_test compares the written text byte for
// byte with a stored file.
Status ParameterWhen::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(WriteMemberOmitEmpty(out, "one_of", OneOf));
  TY_TRY(WriteMemberOmitEmpty(out, "default", Default));
  TY_TRY(WriteMember(out, "name", Name));
  TY_TRY(WriteMemberOmitEmpty(out, "not_equal", NotEqual));
  TY_TRY(WriteMemberOmitEmpty(out, "equal", Equal));
  // An empty "equal" is left out above and so cannot be told from one that was never set. This
  // separate key is written on its own account, whether or not "equal" is there.
  TY_TRY(WriteMemberOmitEmpty(out, "equal_empty", EqualEmpty));
  out.EndObject();
  return {};
}

// Each condition is read independently of the others; an object that gives several of them is
// accepted with all of them filled in.
Result<ParameterWhen> ParameterWhen::ReadJSON(const nlohmann::json& tree, std::string_view where) {
  ParameterWhen out;
  TY_ASSIGN_OR_RETURN(const bool present, json::ReadObject(tree, where));
  if (!present) return out;
  TY_TRY(ReadMember(tree, "one_of", out.OneOf));
  TY_TRY(ReadMember(tree, "default", out.Default));
  TY_TRY(ReadMember(tree, "name", out.Name));
  TY_TRY(ReadMember(tree, "not_equal", out.NotEqual));
  TY_TRY(ReadMember(tree, "equal", out.Equal));
  TY_TRY(ReadMember(tree, "equal_empty", out.EqualEmpty));
  return out;
}

// The values are written even when there are none, so an entry with an empty list stays visible in
// the text instead of shrinking to a bare name.
Status ParameterDefault::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(WriteMember(out, "name", Name));
  TY_TRY(WriteMember(out, "values", Values));
  out.EndObject();
  return {};
}

// A missing "values" key and an empty list both leave the values as empty as a fresh
// ParameterDefault has them, but writing the result back always adds the key.
Result<ParameterDefault> ParameterDefault::ReadJSON(const nlohmann::json& tree,
                                                    std::string_view where) {
  ParameterDefault out;
  TY_ASSIGN_OR_RETURN(const bool present, json::ReadObject(tree, where));
  if (!present) return out;
  TY_TRY(ReadMember(tree, "name", out.Name));
  TY_TRY(ReadMember(tree, "values", out.Values));
  return out;
}

// Only the name, title, kind and default are always written, and they stand in the middle, after
// fourteen optional members. A new member belongs at its place in the declaration; put elsewhere,
// it would break the key order that the other methods keep.
Status Parameter::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(WriteMemberOmitEmpty(out, "input_picture", InputPicture));
  TY_TRY(WriteMemberOmitEmpty(out, "date_clock", DateClock));
  TY_TRY(WriteMemberOmitEmpty(out, "panel", Panel));
  TY_TRY(WriteMemberOmitEmpty(out, "group", Group));
  TY_TRY(WriteMemberOmitEmpty(out, "hidden", Hidden));
  // Presence is tested by hand because an empty string is a real value here. Unset gives no key at
  // all, while a set but empty value gives "ignore_value":"". WriteMember receives the string
  // inside the optional, so its rule of always writing applies and the two states stay apart.
  if (IgnoreValue) TY_TRY(WriteMember(out, "ignore_value", *IgnoreValue));
  TY_TRY(WriteMemberOmitEmpty(out, "keep_to", KeepTo));
  TY_TRY(WriteMemberOmitEmpty(out, "scale", Scale));
  TY_TRY(WriteMemberOmitEmpty(out, "allow_empty", AllowEmpty));
  TY_TRY(WriteMemberOmitEmpty(out, "default_by", DefaultBy));
  TY_TRY(WriteMemberOmitEmpty(out, "range_to", RangeTo));
  TY_TRY(WriteMemberOmitEmpty(out, "help", Help));
  TY_TRY(WriteMemberOmitEmpty(out, "when", When));
  TY_TRY(WriteMemberOmitEmpty(out, "digits", Digits));
  TY_TRY(WriteMember(out, "name", Name));
  TY_TRY(WriteMember(out, "title", Title));
  TY_TRY(WriteMember(out, "kind", Kind));
  TY_TRY(WriteMember(out, "default", Default));
  TY_TRY(WriteMemberOmitEmpty(out, "min", Min));
  TY_TRY(WriteMemberOmitEmpty(out, "max", Max));
  TY_TRY(WriteMemberOmitEmpty(out, "width", Width));
  TY_TRY(WriteMemberOmitEmpty(out, "uppercase", Uppercase));
  TY_TRY(WriteMemberOmitEmpty(out, "hint", Hint));
  TY_TRY(WriteMemberOmitEmpty(out, "choices", Choices));
  TY_TRY(WriteMemberOmitEmpty(out, "prompt", Prompt));
  TY_TRY(WriteMemberOmitEmpty(out, "ignore", Ignore));
  TY_TRY(WriteMemberOmitEmpty(out, "escape_default", EscapeDefault));
  out.EndObject();
  return {};
}

// Most keys may be missing in practice, since the writer drops empty members; each missing one
// leaves the default of a fresh Parameter.
Result<Parameter> Parameter::ReadJSON(const nlohmann::json& tree, std::string_view where) {
  Parameter out;
  TY_ASSIGN_OR_RETURN(const bool present, json::ReadObject(tree, where));
  if (!present) return out;
  TY_TRY(ReadMember(tree, "input_picture", out.InputPicture));
  TY_TRY(ReadMember(tree, "date_clock", out.DateClock));
  TY_TRY(ReadMember(tree, "panel", out.Panel));
  TY_TRY(ReadMember(tree, "group", out.Group));
  TY_TRY(ReadMember(tree, "hidden", out.Hidden));
  // The optional is filled as soon as the key is there, even for "", and stays unset without it.
  // The member's own type must therefore remain optional; a plain string would merge both cases.
  TY_TRY(ReadMember(tree, "ignore_value", out.IgnoreValue));
  TY_TRY(ReadMember(tree, "keep_to", out.KeepTo));
  TY_TRY(ReadMember(tree, "scale", out.Scale));
  TY_TRY(ReadMember(tree, "allow_empty", out.AllowEmpty));
  TY_TRY(ReadMember(tree, "default_by", out.DefaultBy));
  TY_TRY(ReadMember(tree, "range_to", out.RangeTo));
  TY_TRY(ReadMember(tree, "help", out.Help));
  TY_TRY(ReadMember(tree, "when", out.When));
  TY_TRY(ReadMember(tree, "digits", out.Digits));
  TY_TRY(ReadMember(tree, "name", out.Name));
  TY_TRY(ReadMember(tree, "title", out.Title));
  TY_TRY(ReadMember(tree, "kind", out.Kind));
  TY_TRY(ReadMember(tree, "default", out.Default));
  TY_TRY(ReadMember(tree, "min", out.Min));
  TY_TRY(ReadMember(tree, "max", out.Max));
  TY_TRY(ReadMember(tree, "width", out.Width));
  TY_TRY(ReadMember(tree, "uppercase", out.Uppercase));
  TY_TRY(ReadMember(tree, "hint", out.Hint));
  TY_TRY(ReadMember(tree, "choices", out.Choices));
  TY_TRY(ReadMember(tree, "prompt", out.Prompt));
  TY_TRY(ReadMember(tree, "ignore", out.Ignore));
  TY_TRY(ReadMember(tree, "escape_default", out.EscapeDefault));
  return out;
}

// The first six members are always written, the rest only when set.
Status Variant::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(WriteMember(out, "parameter", Parameter));
  TY_TRY(WriteMember(out, "value", Value));
  // The column list can be unset or given as an empty list, and the two are different, as they are
  // for the order below. Leaving out empty values here would turn a given empty list into an unset
  // one on the next read, so WriteMember is needed.
  TY_TRY(WriteMember(out, "columns", Columns));
  TY_TRY(WriteMember(out, "layout", Layout));
  TY_TRY(WriteMember(out, "order", Order));
  TY_TRY(WriteMember(out, "groups", Groups));
  TY_TRY(WriteMemberOmitEmpty(out, "output", Output));
  TY_TRY(WriteMemberOmitEmpty(out, "distinct_by", DistinctBy));
  TY_TRY(WriteMemberOmitEmpty(out, "before_distinct", BeforeDistinct));
  TY_TRY(WriteMemberOmitEmpty(out, "condition", Condition));
  TY_TRY(WriteMemberOmitEmpty(out, "title_template", TitleTemplate));
  // This flag has three states. False is written as false, and only the unset state leaves the key
  // out, so a reader can tell "no box" from "nothing said".
  TY_TRY(WriteMemberOmitEmpty(out, "summary_box", SummaryBox));
  TY_TRY(WriteMemberOmitEmpty(out, "summary_only", SummaryOnly));
  TY_TRY(WriteMemberOmitEmpty(out, "hide_header", HideHeader));
  TY_TRY(WriteMemberOmitEmpty(out, "gross_total", GrossTotal));
  TY_TRY(WriteMemberOmitEmpty(out, "group_totals", GroupTotals));
  out.EndObject();
  return {};
}

// A variant that says nothing about its columns or order comes back with those members unset, not
// empty. Code that reads them has to test for presence before looking at the contents.
Result<Variant> Variant::ReadJSON(const nlohmann::json& tree, std::string_view where) {
  Variant out;
  TY_ASSIGN_OR_RETURN(const bool present, json::ReadObject(tree, where));
  if (!present) return out;
  TY_TRY(ReadMember(tree, "parameter", out.Parameter));
  TY_TRY(ReadMember(tree, "value", out.Value));
  TY_TRY(ReadMember(tree, "columns", out.Columns));
  TY_TRY(ReadMember(tree, "layout", out.Layout));
  TY_TRY(ReadMember(tree, "order", out.Order));
  TY_TRY(ReadMember(tree, "groups", out.Groups));
  TY_TRY(ReadMember(tree, "output", out.Output));
  TY_TRY(ReadMember(tree, "distinct_by", out.DistinctBy));
  TY_TRY(ReadMember(tree, "before_distinct", out.BeforeDistinct));
  TY_TRY(ReadMember(tree, "condition", out.Condition));
  TY_TRY(ReadMember(tree, "title_template", out.TitleTemplate));
  // With "summary_box":false the optional holds false; without the key it holds nothing. Testing
  // the optional itself only answers whether the key was given.
  TY_TRY(ReadMember(tree, "summary_box", out.SummaryBox));
  TY_TRY(ReadMember(tree, "summary_only", out.SummaryOnly));
  TY_TRY(ReadMember(tree, "hide_header", out.HideHeader));
  TY_TRY(ReadMember(tree, "gross_total", out.GrossTotal));
  TY_TRY(ReadMember(tree, "group_totals", out.GroupTotals));
  return out;
}

// The outermost writer: members of the types above contribute their own objects, so an error in a
// nested column or variant ends this method too. The id, table, title, source, columns, order and
// layout are always written, even when empty; the remaining members appear only when set.
Status Definition::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(WriteMember(out, "id", ID));
  TY_TRY(WriteMember(out, "table", Table));
  TY_TRY(WriteMember(out, "title", Title));
  TY_TRY(WriteMember(out, "source", Source));
  TY_TRY(WriteMember(out, "columns", Columns));
  TY_TRY(WriteMember(out, "order", Order));
  TY_TRY(WriteMemberOmitEmpty(out, "input_order", InputOrder));
  TY_TRY(WriteMemberOmitEmpty(out, "original_groups", OriginalGroups));
  TY_TRY(WriteMemberOmitEmpty(out, "groups", Groups));
  TY_TRY(WriteMemberOmitEmpty(out, "condition", Condition));
  TY_TRY(WriteMemberOmitEmpty(out, "distinct_by", DistinctBy));
  TY_TRY(WriteMemberOmitEmpty(out, "before_distinct", BeforeDistinct));
  TY_TRY(WriteMember(out, "layout", Layout));
  TY_TRY(WriteMemberOmitEmpty(out, "parameters", Parameters));
  TY_TRY(WriteMemberOmitEmpty(out, "variants", Variants));
  TY_TRY(WriteMemberOmitEmpty(out, "children", Children));
  TY_TRY(WriteMemberOmitEmpty(out, "selection_prompt", SelectionPrompt));
  TY_TRY(WriteMemberOmitEmpty(out, "selection_default", SelectionDefault));
  TY_TRY(WriteMemberOmitEmpty(out, "scope", Scope));
  TY_TRY(WriteMemberOmitEmpty(out, "output", Output));
  TY_TRY(WriteMemberOmitEmpty(out, "dataset", Dataset));
  TY_TRY(WriteMemberOmitEmpty(out, "title_template", TitleTemplate));
  TY_TRY(WriteMemberOmitEmpty(out, "summary_title", SummaryTitle));
  TY_TRY(WriteMemberOmitEmpty(out, "summary_box", SummaryBox));
  TY_TRY(WriteMemberOmitEmpty(out, "summary_only", SummaryOnly));
  // An explicit false is kept in the text, since here it differs from a key that was left out.
  TY_TRY(WriteMemberOmitEmpty(out, "group_totals", GroupTotals));
  TY_TRY(WriteMemberOmitEmpty(out, "gross_total", GrossTotal));
  TY_TRY(WriteMemberOmitEmpty(out, "total_anyhow", TotalAnyhow));
  TY_TRY(WriteMemberOmitEmpty(out, "hide_header", HideHeader));
  TY_TRY(WriteMemberOmitEmpty(out, "forbidden", Forbidden));
  out.EndObject();
  return {};
}

// The entry point for json::FromText<Definition>. Keys match in any letter case, so "COLUMNS"
// fills the columns, and unknown keys are skipped. A misspelt key is thus not reported: its member
// simply keeps the default. A wrong type anywhere in a nested object, on the other hand, fails the
// whole definition.
Result<Definition> Definition::ReadJSON(const nlohmann::json& tree, std::string_view where) {
  Definition out;
  TY_ASSIGN_OR_RETURN(const bool present, json::ReadObject(tree, where));
  if (!present) return out;
  TY_TRY(ReadMember(tree, "id", out.ID));
  TY_TRY(ReadMember(tree, "table", out.Table));
  TY_TRY(ReadMember(tree, "title", out.Title));
  // Nested objects go through the readers above, so a part that is missing here comes out with
  // that type's defaults.
  TY_TRY(ReadMember(tree, "source", out.Source));
  TY_TRY(ReadMember(tree, "columns", out.Columns));
  TY_TRY(ReadMember(tree, "order", out.Order));
  TY_TRY(ReadMember(tree, "input_order", out.InputOrder));
  TY_TRY(ReadMember(tree, "original_groups", out.OriginalGroups));
  TY_TRY(ReadMember(tree, "groups", out.Groups));
  TY_TRY(ReadMember(tree, "condition", out.Condition));
  TY_TRY(ReadMember(tree, "distinct_by", out.DistinctBy));
  TY_TRY(ReadMember(tree, "before_distinct", out.BeforeDistinct));
  TY_TRY(ReadMember(tree, "layout", out.Layout));
  TY_TRY(ReadMember(tree, "parameters", out.Parameters));
  TY_TRY(ReadMember(tree, "variants", out.Variants));
  TY_TRY(ReadMember(tree, "children", out.Children));
  TY_TRY(ReadMember(tree, "selection_prompt", out.SelectionPrompt));
  TY_TRY(ReadMember(tree, "selection_default", out.SelectionDefault));
  TY_TRY(ReadMember(tree, "scope", out.Scope));
  TY_TRY(ReadMember(tree, "output", out.Output));
  TY_TRY(ReadMember(tree, "dataset", out.Dataset));
  TY_TRY(ReadMember(tree, "title_template", out.TitleTemplate));
  TY_TRY(ReadMember(tree, "summary_title", out.SummaryTitle));
  TY_TRY(ReadMember(tree, "summary_box", out.SummaryBox));
  TY_TRY(ReadMember(tree, "summary_only", out.SummaryOnly));
  TY_TRY(ReadMember(tree, "group_totals", out.GroupTotals));
  TY_TRY(ReadMember(tree, "gross_total", out.GrossTotal));
  TY_TRY(ReadMember(tree, "total_anyhow", out.TotalAnyhow));
  TY_TRY(ReadMember(tree, "hide_header", out.HideHeader));
  TY_TRY(ReadMember(tree, "forbidden", out.Forbidden));
  return out;
}

}  // namespace tessaly::report::definition
