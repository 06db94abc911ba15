/*
 * Checks one edited field of a service line and carries the change through to the fields priced
 * from it. ValidateServiceDetail reads the line's pricing memory, has checkedText bring the typed
 * text into canonical form, passes the line's texts to orders::RecalculateServiceField and turns
 * the differences into a typed patch. Bad input is answered as a refusal with a message, broken
 * state as an error. The memory is written in the last step, so each earlier way out leaves it as
 * it was.
 */
#include "quillstone/tessalyqs/orderform/service_values.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "quillstone/orders/money.h"
#include "quillstone/orders/service.h"
#include "quillstone/store/values.h"
#include "quillstone/tessalyqs/orders/service_details.h"
#include "quillstone/tessalyqs/reference/typed_values.h"
#include "tessaly/base/unicode.h"
#include "tessaly/value/value.h"

namespace quillstone::tessalyqs {
namespace {

namespace entry = tessaly::entry;
namespace record = tessaly::record;
namespace value = tessaly::value;
using tessaly::Errorf;
using tessaly::Result;

constexpr std::string_view kDetailFields[] = {
    "AREA", "ROOM_LEN", "ROOM_WID", "I_UNIT", "QUANTITY", "I_TIME", "I_TAX", "PRICE", "FREQUENCY"};

// The pointer reaches into line.Values and holds only while that entry stays in place.
const value::Value* lineValue(const record::Draft& line, std::string_view field) {
  if (!line.Values) return nullptr;
  auto found = line.Values->find(std::string(field));
  return found == line.Values->end() ? nullptr : &found->second;
}

std::string textOf(const value::Value* v) {
  if (v == nullptr) return {};
  return catalogString(*v).value_or(std::string());
}

entry::Result refusal(std::string message) { return {.Message = std::move(message)}; }

// Empty text counts as blank too, since all_of holds over no characters.
bool blank(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return c == ' '; });
}

// The edited field's text after the checks of its own kind; a refusal as
// the error.
Result<std::string> checkedText(const schema::Field& field, const record::Draft& line,
                                const entry::Eval& eval) {
  std::string text = textOf(lineValue(line, field.Name));
  // Upper-cases only text that differs from the value on entry: "liv rm" typed over "LR" becomes
  // "LIV RM", but a stored "liv rm" left alone keeps its case.
  if ((field.Name == "AREA" || field.Name == "I_UNIT") &&
      text != catalogString(eval.EntryValue).value_or(std::string())) {
    text = tessaly::unicode::ToUpper(text);
  }
  if (field.Name == "I_TIME") {
    // The trip through seconds gives each accepted form one spelling: "1:30" becomes "01:30:00"
    // and blank becomes "00:00:00".
    TY_ASSIGN_OR_RETURN(const std::int64_t seconds, orders::Seconds(text));
    TY_ASSIGN_OR_RETURN(text, orders::Duration(orders::Exact(seconds)));
  }
  // A cleared number has to become "0" before the canonical step, so that a blank QUANTITY ends as
  // "0.00" and not as null.
  if (field.Type == "N" && blank(text)) text = "0";
  TY_ASSIGN_OR_RETURN(const std::optional<std::string> canonical,
                      store::CanonicalFieldValue(field, text));
  text = canonical.value_or(std::string());
  if (field.Name == "I_TAX" && !text.empty() && text != "0" && text != "1" && text != "2" &&
      text != "3") {
    return std::unexpected(tessaly::Error::New("Choose no tax, tax 1, tax 2, or both."));
  }
  return text;
}

}  // namespace

Result<entry::Result> ValidateServiceDetail(record::Draft& line, const schema::Table& lines,
                                            const entry::Eval& eval) {
  const schema::Field* edited = lines.Field(eval.Field);
  if (edited == nullptr) return std::unexpected(Errorf("unknown service detail {}", eval.Field));
  // Answered before the memory is read, so a line without one still passes; an absent or null
  // value becomes 0.0.
  if (eval.Field == "FREQUENCY") {
    const value::Value* current = lineValue(line, "FREQUENCY");
    value::Value frequency =
        current != nullptr && !current->IsNull() ? *current : value::NewDecimal(0, 1).value();
    return entry::Result{.Accept = true, .Patch = {{"FREQUENCY", std::move(frequency)}}};
  }
  if (std::ranges::find(kDetailFields, std::string_view(eval.Field)) == std::end(kDetailFields)) {
    return std::unexpected(Errorf("not a service detail GET: {}", eval.Field));
  }
  Result<serviceDetailsMemory> memory = readServiceDetails(line.Working);
  if (!memory) {
    if (memory.error().Is(value::ErrKind)) {
      return std::unexpected(Errorf("service basis is not prepared: {}", memory.error()));
    }
    return std::unexpected(memory.error());
  }
  // Going backwards puts the entry value back unchecked: "9" typed over "2" yields "2" and no
  // refusal.
  if (eval.Field == "I_TAX" && eval.Direction == entry::Direction::Reverse) {
    return entry::Result{.Accept = true, .Patch = {{"I_TAX", eval.EntryValue}}};
  }

  Result<std::string> text = checkedText(*edited, line, eval);
  if (!text) return refusal(text.error().message());

  orders::FieldTexts input;
  if (line.Values) {
    for (const auto& [name, v] : *line.Values) input[name] = textOf(&v);
  }
  // Must follow the loop above, which filled this entry with the text as typed.
  input[edited->Name] = *text;
  for (const auto& [name, last] : memory->Last) input[orders::LastKey(name)] = last;
  Result<orders::RecalculatedLine> recalculated =
      orders::RecalculateServiceField(edited->Name, input, memory->Basis);
  if (!recalculated) return refusal(recalculated.error().message());
  const orders::FieldTexts& output = recalculated->Values;

  entry::Result out{.Accept = true};
  for (const schema::Field& field : lines.Fields) {
    auto produced = output.find(field.Name);
    // Another field is patched only when its text changed, while the edited one is always patched,
    // so its canonical form reaches the line.
    if (field.Name != edited->Name) {
      if (produced == output.end()) continue;
      auto before = input.find(field.Name);
      if (before != input.end() && before->second == produced->second) continue;
    }
    const std::string& result = produced == output.end() ? *text : produced->second;
    Result<std::optional<std::string>> canonical = store::CanonicalFieldValue(field, result);
    if (!canonical) return refusal(canonical.error().message());
    TY_ASSIGN_OR_RETURN(value::Value typed, catalogTyped(field, *canonical));
    out.Patch.insert_or_assign(field.Name, std::move(typed));
  }

  serviceDetailsMemory updated{.Basis = recalculated->Basis, .Last = memory->Last};
  // The set of remembered names stays fixed; a name the recalculation did not return is kept with
  // empty text.
  for (auto& [name, last] : updated.Last) {
    auto found = output.find(orders::LastKey(name));
    last = found == output.end() ? std::string() : found->second;
  }
  TY_TRY(putServiceDetails(line, updated));
  return out;
}

}  // namespace quillstone::tessalyqs
