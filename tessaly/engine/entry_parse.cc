// Parsing the text of a GET, the run-time PICTURE of a field, and the checks
// of PICTUREs before they are used.

// picture.h names tessaly::Result unqualified, which entry::Result (of
// entry/model.h, brought in by internal.h) would hide: it comes first.
// clang-format off
#include "tessaly/entry/picture/picture.h"
// clang-format on

#include <string>
#include <vector>

#include "tessaly/dict/picture.h"
#include "tessaly/engine/engine.h"
#include "tessaly/engine/input.h"
#include "tessaly/engine/internal.h"

namespace tessaly::engine {
namespace {

constexpr int kMaxPictureWidth = 65535;

std::unexpected<Error> reject(std::string message) {
  return std::unexpected(MakeError(entry::Rejection{.Message = std::move(message)}));
}

// The value the draft holds, kept without applying the PICTURE: it must
// still be acceptable input for the field, and present when required. It
// need not be one of the field's choices: a record that another program
// wrote keeps the code it holds until the user picks one.
Result<value::Value> keepOriginal(const dict::Field& field, const value::Value& original) {
  if (!original.IsNull()) {
    dict::Field unlisted = field;
    unlisted.items.clear();
    if (Result<value::Value> again = Input(unlisted, original.String()); !again) {
      return reject(again.error().message());
    }
  }
  if (field.required && original.IsNull()) return reject("is required");
  return original;
}

// Input at the entry scale: a field that accepts more fraction digits at
// entry than it stores parses with that scale and as many more digits.
Result<value::Value> parseAtEntryScale(const dict::Field& field, std::string_view text) {
  dict::Field entry = field;
  if (entry.scale < entry.input_scale) {
    if (entry.width > 0) entry.width = entry.input_scale + entry.width - entry.scale;
    entry.scale = entry.input_scale;
  }
  Result<value::Value> parsed = Input(entry, text);
  if (!parsed) return reject(parsed.error().message());
  if (field.required && parsed->IsNull()) return reject("is required");
  return parsed;
}

Error pictureRefused(const dict::Field& field, const Error& refusal) {
  return Errorf("{}: {} input picture: {}", ErrInput, field.name, refusal.message());
}

// A PICTURE of functions alone: "@" and no template after them.
bool functionOnly(std::string_view picture) {
  if (!picture.starts_with('@')) return false;
  const std::size_t blank = picture.find(' ');
  return blank == std::string_view::npos || blank + 1 == picture.size();
}

// The problems of the Help columns of a field's lookup that carry their own
// PICTURE, checked against the fields of the listed entity.
void checkHelpPictures(const dict::Dictionary& dictionary, std::string_view owner,
                       const dict::Field& field, std::vector<Error>& problems) {
  if (!field.lookup) return;
  for (const dict::LookupColumn& column : field.lookup->columns) {
    if (column.picture.empty()) continue;
    if (dict::ComboBox(column.picture)) {
      problems.push_back(Errorf("{}: {} Help search PICTURE cannot be COMBOBOX", ErrInput, owner));
      continue;
    }
    for (const dict::Entity& listed : dictionary.entities) {
      if (listed.name != field.lookup->entity) continue;
      for (const dict::Field& target : listed.fields) {
        if (target.name != column.field) continue;
        dict::Field pictured = target;
        pictured.picture = column.picture;
        if (Status checked = checkEntryPicture(pictured); !checked) {
          problems.push_back(Errorf("{} Help {}: {}", owner, column.field, checked.error()));
        }
      }
    }
  }
}

}  // namespace

bool keepsEntryValue(const dict::Field& field, const entry::ParseContext& context) {
  return !context.Assigned && field.type == context.Original.Kind();
}

bool noChoiceForValid(const dict::Field& field, std::string_view raw) {
  return raw.empty() && dict::ComboBox(field.picture) && field.entry &&
         !field.entry->valid.empty();
}

bool noChoiceValueForValid(const dict::Field& field, const value::Value& v) {
  if (!noChoiceForValid(field, "")) return false;
  dict::Field unlisted = field;
  unlisted.items.clear();
  const Result<value::Value> none = Input(unlisted, "");
  return none && none->Equal(v);
}

Result<value::Value> parseEntryInput(const dict::Field& field, std::string_view raw,
                                     const entry::ParseContext& context) {
  const bool unchanged = keepsEntryValue(field, context);
  const bool combo = dict::ComboBox(field.picture);
  if (combo && unchanged) return keepOriginal(field, context.Original);
  if (noChoiceForValid(field, raw)) {
    dict::Field unlisted = field;
    unlisted.items.clear();
    return parseAtEntryScale(unlisted, raw);
  }
  if (field.picture.empty() || combo) return parseAtEntryScale(field, raw);

  Result<entry::picture::InputSpec> spec =
      entry::picture::CompileScaledInput(field.picture, field.type, field.width, field.scale);
  if (!spec) return std::unexpected(pictureRefused(field, spec.error()));
  if (unchanged) return keepOriginal(field, context.Original);
  if (context.Programmatic) return parseAtEntryScale(field, raw);
  Result<std::string> assigned = spec->Assign(raw);
  if (!assigned) return reject(assigned.error().message());
  return parseAtEntryScale(field, *assigned);
}

Result<dict::Picture> Engine::entryPicture(const Context& ctx, const app::Session& session,
                                           const app::FieldEntry& behavior, bool custom,
                                           std::string_view field) const {
  if (!custom) return behavior.Picture(ctx, session, nullptr, field);
  const app::Session bound = ApplicationSession(session);
  return behavior.Picture(ctx, bound, bound.Tables.get(), field);
}

Status checkEntryPicture(const dict::Field& field) {
  if (dict::ComboBox(field.picture)) {
    const bool has_items = !field.items.empty() || field.entry_only;
    if (has_items && (field.type == value::Text || field.type == value::Integer)) return {};
    return std::unexpected(
        Errorf("{}: {} COMBOBOX needs declared text/integer items", ErrInput, field.name));
  }
  if (field.picture.empty()) return {};
  if (field.type == value::Text && (field.width < 1 || field.width > kMaxPictureWidth) &&
      functionOnly(field.picture)) {
    return std::unexpected(
        Errorf("{}: {} function-only picture needs a width from 1 to 65535", ErrInput, field.name));
  }
  Result<entry::picture::InputSpec> spec =
      entry::picture::CompileScaledInput(field.picture, field.type, field.width, field.scale);
  if (!spec) return std::unexpected(pictureRefused(field, spec.error()));
  return {};
}

Status ValidatePictures(const dict::Dictionary& dictionary) {
  std::vector<Error> problems;
  for (const dict::Entity& entity : dictionary.entities) {
    for (const dict::Field& field : entity.fields) {
      checkHelpPictures(dictionary, entity.name + "." + field.name, field, problems);
      if (Status checked = checkEntryPicture(field); !checked) {
        problems.push_back(Errorf("{}: {}", entity.name, checked.error()));
      }
    }
  }
  for (const dict::Entity& entity : dictionary.entities) {
    for (const dict::SearchGET& get : entity.DeclaredGetKeys()) {
      std::optional<dict::Field> field = dictionary.SearchSourceField(entity.name, get.key);
      if (!field) continue;
      if (!get.picture.empty()) field->picture = get.picture;
      if (Status checked = checkEntryPicture(*field); !checked) {
        problems.push_back(Errorf("{} Get_Keys {}: {}", entity.name, get.key, checked.error()));
      }
    }
  }
  for (const dict::Dialog& dialog : dictionary.dialogs) {
    for (dict::Field field : dialog.fields) {
      field.entry_only = true;
      checkHelpPictures(dictionary, "GetBox " + dialog.name + "." + field.name, field, problems);
      if (Status checked = checkEntryPicture(field); !checked) {
        problems.push_back(Errorf("GetBox {}: {}", dialog.name, checked.error()));
      }
    }
  }
  return Join(std::move(problems));
}

}  // namespace tessaly::engine
