// The data dictionary: the declarative description of an application that
// the framework runs. It names the entities (record types kept in tables)
// with their fields, keys and forms, the relations between entities, the
// files menu, the declared dialogs and the report names.
//
// The application supplies one Dictionary when the framework opens; it is
// checked by Validate before anything else uses it, and from then on it is
// only read. Every type here is a plain value (lists, texts, numbers, flags
// and a few optional records) without identity or hidden state, so a copy is
// a deep copy and a const dictionary may be read by any number of threads.
//
// String enumerations are held as plain text, exactly as the application
// wrote them; nothing normalises or defaults them, and Validate reports any
// value outside the allowed ones. Names of entities, fields, relations,
// keys, forms and dialogs are compared byte for byte everywhere.
//
// The dictionary travels as JSON, format 1 (ToJSON, FromJSON): members in
// declaration order under the keys named beside each member below, members
// marked "omitted when empty" left out when false, 0, empty or absent, and
// every other member always written (an empty list as null). Reading
// matches member names without regard to case and ignores unknown members.
//
// Every member has an initializer, so that a record may be written with
// designated initializers that name only the members it needs.
#ifndef TESSALY_DICT_DICT_H_
#define TESSALY_DICT_DICT_H_

#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessaly/base/error.h"
#include "tessaly/base/json.h"
#include "tessaly/value/kind.h"

namespace tessaly::dict {

// The only dictionary format this system reads.
inline constexpr int FormatVersion = 1;

// "none" keeps the entity away from users, "read" lets them see records,
// "crud" lets them create, edit and delete records (the entity then needs a
// version column). Empty is not allowed.
using Exposure = std::string;
// "none" forbids deleting, "soft" marks records deleted and lets them be
// restored (the entity needs a deleted_at column), "hard" is accepted.
using DeleteMode = std::string;
// What an empty input stores: "null" the null value, "empty" the kind's
// empty value (text, integer, decimal and bool only).
using BlankPolicy = std::string;
// "created_at" (timestamp fields) or "created_by" (text fields): the engine
// fills the field when it writes the record. Empty means no stamp.
using Stamp = std::string;
// Where null values of a key's fields sort: "first" or "last".
using NullOrder = std::string;
// "binary" orders texts by their bytes, "nocase" without regard to letter
// case; empty means "binary".
using Collation = std::string;
// The name of a key normalizer; empty means none.
using Normalize = std::string;
// What a one-to-one relation does when the target record is missing:
// "blank" shows the target's values as empty, "error" refuses the source.
using MissingBehavior = std::string;
// An xBase PICTURE: an optional function group after "@", a blank and a
// template; empty means no picture. See picture.h.
using Picture = std::string;

// Handler names for the application's field-entry hooks.
struct EntryBinding {
  std::string when{};   // "when", omitted when empty
  std::string valid{};  // "valid", omitted when empty

  void ToJSON(json::Writer& out) const;
  static Result<EntryBinding> FromJSON(const nlohmann::json& tree);
};

// A field's role policy.
struct FieldPolicy {
  std::vector<std::string> read{};   // "read", omitted when empty: role names
  std::vector<std::string> write{};  // "write", omitted when empty: role names
  bool audit = false;                // "audit", omitted when empty
  bool masked = false;               // "masked", omitted when empty

  void ToJSON(json::Writer& out) const;
  static Result<FieldPolicy> FromJSON(const nlohmann::json& tree);
};

// How a stored column is represented in the legacy table.
struct ImportRep {
  std::string type;  // "type": the one-letter legacy type (C, N, D, L, ...)
  int width = 0;     // "width", omitted when empty
  int scale = 0;     // "scale", omitted when empty

  void ToJSON(json::Writer& out) const;
  static Result<ImportRep> FromJSON(const nlohmann::json& tree);
};

// One COMBOBOX item.
struct Choice {
  std::string value{};  // "value": canonical text of the field's kind
  std::string label{};  // "label": what the user sees

  void ToJSON(json::Writer& out) const;
  static Result<Choice> FromJSON(const nlohmann::json& tree);
};

struct LookupColumn {
  std::string field{};  // "field": a field of the list's entity
  // "key": the search key that orders the list when this column is chosen;
  // it starts with the where fields, then this column, ascending.
  std::string key{};
  std::string title{};  // "title", omitted when empty
  Picture picture{};    // "picture", omitted when empty

  void ToJSON(json::Writer& out) const;
  static Result<LookupColumn> FromJSON(const nlohmann::json& tree);
};

// A field's Help list over another entity.
struct Lookup {
  std::string entity{};               // "entity": whose records the list shows
  std::string title{};                // "title", omitted when empty
  std::vector<LookupColumn> columns;  // "columns": one or two (one when distinct)
  // "where", omitted when empty: each named field of the list's entity must
  // equal the value, given in the canonical text of that field's kind.
  std::map<std::string, std::string> where{};
  std::string returns{};  // "returns": the field copied into the owning field
  bool allow = false;     // "allow", omitted when empty
  bool distinct = false;  // "distinct", omitted when empty

  void ToJSON(json::Writer& out) const;
  static Result<Lookup> FromJSON(const nlohmann::json& tree);
};

struct Field {
  // "entry_only", omitted when empty: the field exists only during entry and
  // has no column.
  bool entry_only = false;
  std::string name{};                    // "name": unique within its entity
  std::string column{};                  // "column": required for stored fields, else forbidden
  std::string label{};                   // "label"
  value::Kind type{};                    // "type": the kind's name; missing reads as kind 0
  int input_scale = 0;                   // "input_scale", omitted when empty: decimal only
  int scale = 0;                         // "scale", omitted when empty: decimal only, 0..9
  int width = 0;                         // "width", omitted when empty: 0 means no width
  std::string physical{};                // "physical", omitted when empty
  std::optional<ImportRep> import{};     // "import", omitted when absent
  std::vector<std::string> undo_keys{};  // "undo_keys", omitted when empty
  std::vector<Choice> items{};           // "items", omitted when empty
  Picture picture{};                     // "picture", omitted when empty
  std::string display{};                 // "display", omitted when empty
  BlankPolicy blank{};                   // "blank"
  bool required = false;                 // "required", omitted when empty
  FieldPolicy policy{};                  // "policy", always written as an object
  std::optional<EntryBinding> entry{};   // "entry", omitted when absent
  // "computed", omitted when empty: an expression over other fields of the
  // record that makes this a calculated field.
  std::string computed{};
  Stamp stamp{};                   // "stamp", omitted when empty
  std::optional<Lookup> lookup{};  // "lookup", omitted when absent

  // True when the field has a column: neither entry-only nor calculated.
  bool Stored() const { return !entry_only && computed.empty(); }

  void ToJSON(json::Writer& out) const;
  static Result<Field> FromJSON(const nlohmann::json& tree);
};

struct KeyPart {
  std::string field{};      // "field": a field of the entity
  Normalize normalize{};    // "normalize", omitted when empty
  Collation collation{};    // "collation", omitted when empty
  bool descending = false;  // "descending", omitted when empty

  // True when the stored value is its own key value: no normalizer and the
  // binary collation.
  bool Raw() const { return normalize.empty() && (collation.empty() || collation == "binary"); }

  void ToJSON(json::Writer& out) const;
  static Result<KeyPart> FromJSON(const nlohmann::json& tree);
};

// An ordered key of an entity.
struct SearchKey {
  bool omit_from_sort = false;   // "omit_from_sort", omitted when empty
  std::string name{};            // "name": unique among search and virtual keys
  std::vector<KeyPart> parts{};  // "parts": at least one
  NullOrder nulls{};             // "nulls"
  // "tie_breaker": fields appended to make the order total; must hold every
  // primary-key field.
  std::vector<std::string> tie_breaker{};
  bool unique = false;   // "unique", omitted when empty
  bool indexed = false;  // "indexed", omitted when empty

  // The fields whose values a page cursor over this key carries: every
  // part's field in order (twice if two parts name it), then each
  // tie-breaker field once unless it stands in a raw part. A tie-breaker
  // field of a normalised or "nocase" part is appended, since the cursor
  // needs its raw value.
  std::vector<std::string> CursorFields() const;

  void ToJSON(json::Writer& out) const;
  static Result<SearchKey> FromJSON(const nlohmann::json& tree);
};

// A key of an entity reached through its lines: searching by it finds the
// parent records through the matching child rows.
struct VirtualKey {
  std::string name{};      // "name": unique among search and virtual keys
  std::string title{};     // "title": not blank
  std::string relation{};  // "relation": a many relation from this entity
  std::string key{};       // "key": a search key of the relation's child

  void ToJSON(json::Writer& out) const;
  static Result<VirtualKey> FromJSON(const nlohmann::json& tree);
};

// A search field offered for an entity.
struct SearchGET {
  // "help_keys", omitted when empty: the one or two search keys offered as
  // Help columns, this GET's own key among them.
  std::vector<std::string> help_keys{};
  std::string key{};                    // "key": the ordinary or virtual key searched
  std::string title{};                  // "title", omitted when empty
  Picture picture{};                    // "picture", omitted when empty
  std::optional<EntryBinding> entry{};  // "entry", omitted when absent

  void ToJSON(json::Writer& out) const;
  static Result<SearchGET> FromJSON(const nlohmann::json& tree);
};

// The rows of a many relation shown in a form region or as a files-menu
// entry's Notes.
struct Lines {
  std::string relation{};              // "relation": a many relation from the entity
  std::vector<std::string> columns{};  // "columns": fields or virtual fields of the child
  std::string presentation{};          // "presentation", omitted when empty: "table" or "tabs"
  // "captions", omitted when empty: caption groups of child field names,
  // for the tabs presentation only.
  std::vector<std::vector<std::string>> captions{};

  void ToJSON(json::Writer& out) const;
  static Result<Lines> FromJSON(const nlohmann::json& tree);
};

// A region of a screen: rows of field names or the lines of a relation,
// never both.
struct Region {
  std::string title{};  // "title"
  bool wide = false;    // "wide", omitted when empty: across the full width
  std::vector<std::vector<std::string>> rows{};  // "rows", omitted when empty
  std::optional<Lines> lines{};                  // "lines", omitted when absent

  void ToJSON(json::Writer& out) const;
  static Result<Region> FromJSON(const nlohmann::json& tree);
};

struct Screen {
  std::string title{};            // "title"
  std::vector<Region> regions{};  // "regions": at least one

  void ToJSON(json::Writer& out) const;
  static Result<Screen> FromJSON(const nlohmann::json& tree);
};

struct WindowColumn {
  std::string source{};  // "source": a stored field of the child entity
  // "fields": one entry-only field of the entity per visible slot.
  std::vector<std::string> fields{};

  void ToJSON(json::Writer& out) const;
  static Result<WindowColumn> FromJSON(const nlohmann::json& tree);
};

// A window of a fixed number of visible child rows, projected onto
// entry-only GETs of the form.
struct ScrollWindow {
  std::string name{};      // "name": unique within the form
  std::string relation{};  // "relation": a many relation from the entity
  // "offset": an entry-only integer field holding the first visible row.
  std::string offset{};
  std::vector<WindowColumn> columns{};  // "columns": at least one

  void ToJSON(json::Writer& out) const;
  static Result<ScrollWindow> FromJSON(const nlohmann::json& tree);
};

// A declared entry form of an entity.
struct Form {
  std::vector<ScrollWindow> scroll_windows{};  // "scroll_windows", omitted when empty
  std::string name{};                          // "name": unique within the entity
  std::string title{};                         // "title"
  std::vector<Screen> screens{};               // "screens": at least one

  void ToJSON(json::Writer& out) const;
  static Result<Form> FromJSON(const nlohmann::json& tree);
};

// Names of a table's system columns; an empty name means no such column.
struct System {
  std::string version{};     // "version", omitted when empty
  std::string deleted_at{};  // "deleted_at", omitted when empty
  std::string created_at{};  // "created_at", omitted when empty
  std::string updated_at{};  // "updated_at", omitted when empty
  std::string updated_by{};  // "updated_by", omitted when empty

  void ToJSON(json::Writer& out) const;
  static Result<System> FromJSON(const nlohmann::json& tree);
};

// One record type.
struct Entity {
  // "record_order", omitted when empty: the stored integer field holding
  // each record's append ordinal, which gives the entry order.
  std::string record_order{};
  std::string name{};                      // "name": unique in the dictionary
  std::string table{};                     // "table": no two entities share one
  std::string label{};                     // "label"
  std::vector<std::string> key{};          // "key": the primary-key fields, in order
  std::vector<Field> fields{};             // "fields"
  std::vector<SearchKey> search_keys{};    // "search_keys", omitted when empty
  std::vector<VirtualKey> virtual_keys{};  // "virtual_keys", omitted when empty
  std::vector<SearchGET> get_keys{};       // "get_keys", omitted when empty
  std::vector<std::string> list{};         // "list", omitted when empty: browse columns
  std::vector<Form> forms{};               // "forms", omitted when empty
  Exposure exposure{};                     // "exposure"
  System system{};                         // "system", always written as an object
  DeleteMode delete_mode{};                // "delete"

  // The key of the entry order: one ascending raw part on the record-order
  // field, nulls last, that field alone as tie breaker, unique and indexed.
  // None when the entity has no record order.
  std::optional<SearchKey> EntryOrder() const;

  // A copy of the search GETs that shares nothing with the entity.
  std::vector<SearchGET> DeclaredGetKeys() const;

  void ToJSON(json::Writer& out) const;
  static Result<Entity> FromJSON(const nlohmann::json& tree);
};

// A target field shown on the source of a relation.
struct VirtualField {
  // "name": the name on the source. Through a one-to-one relation it may be
  // placed on the source's forms and may not be a source field's name.
  std::string name{};
  std::string field{};    // "field": the target field
  bool writable = false;  // "writable", omitted when empty

  void ToJSON(json::Writer& out) const;
  static Result<VirtualField> FromJSON(const nlohmann::json& tree);
};

struct Relation {
  std::string name{};                    // "name": unique in the dictionary
  std::string from{};                    // "from": the source entity
  std::vector<std::string> from_keys{};  // "from_keys": paired in order with to_keys
  std::string to{};                      // "to": the target entity
  std::vector<std::string> to_keys{};    // "to_keys": each of its partner's kind
  // "many", omitted when empty: the target rows are lines of the source;
  // otherwise the target is looked up from the source (one-to-one).
  bool many = false;
  MissingBehavior missing{};                   // "missing"
  std::vector<VirtualField> virtual_fields{};  // "virtual", omitted when empty

  void ToJSON(json::Writer& out) const;
  static Result<Relation> FromJSON(const nlohmann::json& tree);
};

// One files-menu entry.
struct File {
  // "notes_text", omitted when empty: the Notes column that shows a note's
  // text, a text field of the Notes child.
  std::string notes_text{};
  // "notes_save", omitted when empty: the application command that saves
  // the notes.
  std::string notes_save{};
  std::optional<Lines> notes{};  // "notes", omitted when absent
  std::string entity{};          // "entity": at most once in the menu
  std::string title{};           // "title": the menu text
  std::string icon{};            // "icon", omitted when empty

  void ToJSON(json::Writer& out) const;
  static Result<File> FromJSON(const nlohmann::json& tree);
};

struct Group {
  std::string title{};                // "title"
  std::vector<std::string> fields{};  // "fields": names of the dialog's fields

  void ToJSON(json::Writer& out) const;
  static Result<Group> FromJSON(const nlohmann::json& tree);
};

// A declared GET dialog; its fields are never stored.
struct Dialog {
  bool group_rows = false;      // "group_rows", omitted when empty
  std::string name{};           // "name": unique
  std::string title{};          // "title"
  std::vector<Field> fields{};  // "fields": handled as entry-only
  std::vector<Group> groups{};  // "groups", omitted when empty

  void ToJSON(json::Writer& out) const;
  static Result<Dialog> FromJSON(const nlohmann::json& tree);
};

struct Dictionary {
  int format = 0;                      // "format": must be FormatVersion
  std::string app{};                   // "app": must not be empty
  std::string title{};                 // "title", omitted when empty
  std::vector<File> files{};           // "files": the files menu, in menu order
  std::vector<Entity> entities{};      // "entities"
  std::vector<Relation> relations{};   // "relations", omitted when empty
  std::vector<Dialog> dialogs{};       // "dialogs", omitted when empty
  std::vector<std::string> reports{};  // "reports", omitted when empty

  // The field on which the named ordinary or virtual key of the entity
  // starts: for a search key with parts, the entity's first field named by
  // its first part; failing that, for a virtual key through a many relation
  // from the entity, the child's field on which the virtual key's child key
  // starts. None when the entity or key is unknown or leads to no field.
  std::optional<Field> SearchSourceField(std::string_view entity, std::string_view key) const;

  // Every problem of the dictionary, in a fixed order; empty when it is
  // sound. Each problem is a sentence beginning "dict: " that names its
  // place; callers that refuse the dictionary join them (tessaly::Join).
  std::vector<Error> Validate() const;

  // Format 1 text.
  std::string ToJSON() const;
  void ToJSON(json::Writer& out) const;
  // Reads format 1 text. A value kind of unknown name fails with
  // value::ErrInvalid; malformed text or a member of the wrong JSON type
  // fails naming the member's path.
  static Result<Dictionary> FromJSON(std::string_view text);
};

// Checks one dialog outside a dictionary, its lookups against `entities`:
// the problems in the same form as Dictionary::Validate.
std::vector<Error> ValidateDialog(const std::vector<Entity>& entities, const Dialog& dialog);

}  // namespace tessaly::dict

#endif  // TESSALY_DICT_DICT_H_
