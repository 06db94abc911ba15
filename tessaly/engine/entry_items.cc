// COMBOBOX item lists that a Prepare callback supplies at run time.
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "tessaly/dict/picture.h"
#include "tessaly/engine/errors.h"
#include "tessaly/engine/input.h"
#include "tessaly/engine/internal.h"

namespace tessaly::engine {
namespace {

// The message in validateEntryItems spells this number out, so the two must be changed together. A
// list of exactly 4096 items passes.
constexpr std::size_t kMaxItems = 4096;
// The most bytes of codes and captions together that one list may carry to
// the reader.
constexpr std::size_t kMaxItemBytes = 1 << 20;

// Words a faulty list as an input error, since it is the application's doing; reject() below is
// for what the user typed.
Status cargo(const dict::Field& field, std::string_view reason) {
  return std::unexpected(Errorf("{}: {} Cargo {}", ErrInput, field.name, reason));
}

// True for an empty caption too. Only spaces count as blank.
bool blank(std::string_view caption) {
  return caption.find_first_not_of(' ') == std::string_view::npos;
}

bool declared(const dict::Field& field, const std::string& code) {
  return std::ranges::any_of(field.items,
                             [&](const dict::Choice& item) { return item.value == code; });
}

std::unexpected<Error> reject(std::string message) {
  return std::unexpected(MakeError(entry::Rejection{.Message = std::move(message)}));
}

}  // namespace

// Where the field declares items, the list may drop, reorder or relabel them but not add a code.
// An entry_only field without items may receive any code that Input accepts.
Status validateEntryItems(const dict::Field& field, const std::vector<dict::Choice>& items) {
  if (!dict::ComboBox(field.picture) || (field.items.empty() && !field.entry_only)) {
    return cargo(field, "requires a declared COMBOBOX");
  }
  if (items.size() > kMaxItems) return cargo(field, "exceeds 4096 items");
  std::set<std::string> seen;
  std::size_t bytes = 0;
  for (const dict::Choice& item : items) {
    if ((!field.items.empty() && !declared(field, item.value)) || seen.contains(item.value)) {
      return cargo(field, "contains an unknown or duplicate code");
    }
    // A code must survive a round trip, because typed values are later compared with it as text.
    // If Input reads "07" as the number 7, String() gives "7" and the code is refused.
    Result<value::Value> parsed = Input(field, item.value);
    if (!parsed || parsed->IsNull() || parsed->String() != item.value) {
      return cargo(field, "contains a noncanonical or invalid code");
    }
    seen.insert(item.value);
    if (blank(item.label)) return cargo(field, "has an empty caption");
    if (!value::NewText(item.label)) return cargo(field, "has an invalid caption");
    bytes += item.value.size() + item.label.size();
    if (bytes > kMaxItemBytes) return cargo(field, "exceeds the reader metadata budget");
  }
  return {};
}

Result<value::Value> parsePreparedEntryInput(const dict::Field& field, std::string_view text,
                                             const entry::ParseContext& context) {
  if (field.entry_only && dict::ComboBox(field.picture) && field.items.empty() &&
      !context.ItemsSet) {
    return reject("choices are not prepared");
  }
  if (!context.ItemsSet) return parseEntryInput(field, text, context);
  TY_TRY(validateEntryItems(field, context.Items));
  // Works on a copy, so the run-time choices replace the declared ones for this parse only.
  dict::Field prepared = field;
  prepared.items = context.Items;
  TY_ASSIGN_OR_RETURN(value::Value parsed, parseEntryInput(prepared, text, context));
  // With a prepared but empty list, every value is refused here unless it is null or one of the
  // two exceptions applies.
  if (!parsed.IsNull() && !keepsEntryValue(field, context) && !noChoiceForValid(field, text) &&
      !declared(prepared, parsed.String())) {
    return reject("choose a listed value");
  }
  return parsed;
}

}  // namespace tessaly::engine
