// Format 1 of the dictionary: the JSON form of every record type.
//
// Writing follows the declaration order of each record; members marked
// omitted when empty are left out when false, 0, empty or absent, and every
// other list is written as null when it is empty. A value kind is written
// as its name; the invalid kind 0 (a field read without "type") is written
// as null, which reads back as kind 0.
//
// Reading matches member names without regard to case and ignores unknown
// members. A null or missing member leaves the zero value; a member of the
// wrong JSON type fails, naming its path (entities[0].fields[2].name).
#include <climits>
#include <nlohmann/json.hpp>

#include "tessaly/dict/dict.h"

namespace tessaly::dict {
namespace {

// ---- Writing ----

// Writes the members of one record, each under its key.
class memberWriter {
 public:
  // Keeps only a reference, so the writer must outlive this object. In writeObject both live for
  // the length of one record.
  explicit memberWriter(json::Writer& out) : out_(out) {}

  void Text(std::string_view key, std::string_view text) { out_.Key(key).String(text); }
  void TextOmit(std::string_view key, std::string_view text) {
    if (!text.empty()) Text(key, text);
  }
  void Number(std::string_view key, int number) { out_.Key(key).Int(number); }
  // Only 0 is left out; a negative number is written.
  void NumberOmit(std::string_view key, int number) {
    if (number != 0) Number(key, number);
  }
  // A flag is written only as true. Nothing is lost by leaving false out, because a missing flag
  // keeps its default when read.
  void FlagOmit(std::string_view key, bool flag) {
    if (flag) out_.Key(key).Bool(true);
  }
  void Kind(std::string_view key, value::Kind kind) {
    // The key goes out before the choice, so both branches owe exactly one value. A branch that
    // wrote nothing would leave a key without a value.
    out_.Key(key);
    if (kind.Valid()) {
      out_.String(kind.String());
    } else {
      out_.Null();
    }
  }

  template <class T>
  void List(std::string_view key, const std::vector<T>& items) {
    out_.Key(key);
    writeList(items);
  }
  template <class T>
  void ListOmit(std::string_view key, const std::vector<T>& items) {
    if (!items.empty()) List(key, items);
  }
  // Writes the object even when all its members are left out, so a default FieldPolicy shows as
  // "policy":{}.
  template <class T>
  void Record(std::string_view key, const T& record) {
    out_.Key(key);
    record.ToJSON(out_);
  }
  // Presence is what counts, not content: an absent record is left out, while a present one with
  // default members is written, for instance as "entry":{}. The reader keeps that difference, so
  // it survives a round trip.
  template <class T>
  void RecordOmit(std::string_view key, const std::optional<T>& record) {
    if (record) Record(key, *record);
  }
  // std::map iterates in sorted order, so entries come out sorted by name, whatever order the text
  // they were read from had. Adding B and then A still writes A first.
  void MapOmit(std::string_view key, const std::map<std::string, std::string>& map) {
    if (map.empty()) return;
    out_.Key(key).BeginObject();
    for (const auto& [name, text] : map) out_.Key(name).String(text);
    out_.EndObject();
  }

 private:
  // Three overloads pick the form of a list item: a string, a nested list, or else a record with
  // its own ToJSON. A new item type that is none of these needs an overload here and a matching
  // readItem on the reading side.
  void writeItem(const std::string& text) { out_.String(text); }
  template <class T>
  void writeItem(const std::vector<T>& items) {
    writeList(items);
  }
  template <class T>
  void writeItem(const T& record) {
    record.ToJSON(out_);
  }
  template <class T>
  void writeList(const std::vector<T>& items) {
    // Applies at every depth, since nested lists come back here through writeItem. The rows
    // {{"A"}, {}} are written as [["A"],null], and readItem turns that null into an empty row
    // again, so the number of rows is kept.
    if (items.empty()) {
      out_.Null();
      return;
    }
    out_.BeginArray();
    for (const T& item : items) writeItem(item);
    out_.EndArray();
  }

  json::Writer& out_;
};

// Writes one record as an object, its members by `members`.
template <class Fn>
void writeObject(json::Writer& out, Fn members) {
  // Members appear in the order in which the callback calls `w`, so moving a line in one of the
  // ToJSON methods below changes the output bytes, though not what is read back. The callback must
  // leave opening and closing the object to this function.
  out.BeginObject();
  memberWriter w(out);
  members(w);
  out.EndObject();
}

// ---- Reading ----

std::string pathOf(std::string_view path, std::string_view key) {
  // The root's path is empty, so its members get no leading dot: "" and "format" give "format",
  // while "entities[0]" and "name" give "entities[0].name".
  if (path.empty()) return std::string(key);
  return fmt::format("{}.{}", path, key);
}

// Returns the bare error, since its two callers pass it on differently: readRecord wraps it in
// std::unexpected, memberReader::Map hands it to fail.
Error wantObject(const std::string& path, const nlohmann::json& tree) {
  return Error::New(fmt::format("json: {}: want an object, have {}", path.empty() ? "." : path,
                                json::Describe(tree)));
}

// Declared early because readItem calls it, while its body further down calls the readMembers
// overloads. Records and lists read each other in turn through this pair.
template <class T>
Result<T> readRecord(const nlohmann::json& tree, const std::string& path);

// The last parameter is a tag: its value is never used, only its type, which lets overload
// resolution choose between string, list and record. A null item becomes an empty string, so
// ["A",null] reads as two items, the second empty.
Result<std::string> readItem(const nlohmann::json& tree, const std::string& path, std::string*) {
  if (tree.is_null()) return std::string();
  return json::ReadString(tree, path);
}

template <class T>
Result<std::vector<T>> readItem(const nlohmann::json& tree, const std::string& path,
                                std::vector<T>*);

// The fallback for each item type that is neither a string nor a list. It compiles only for types
// that have a readMembers overload.
template <class T>
Result<T> readItem(const nlohmann::json& tree, const std::string& path, T*) {
  return readRecord<T>(tree, path);
}

template <class T>
Result<std::vector<T>> readItem(const nlohmann::json& tree, const std::string& path,
                                std::vector<T>*) {
  std::vector<T> items;
  // Null and [] both read as an empty list, which matches the writer's use of null for empty
  // lists.
  if (tree.is_null()) return items;
  if (!tree.is_array()) {
    return std::unexpected(
        Error::New(fmt::format("json: {}: want a list, have {}", path, json::Describe(tree))));
  }
  items.reserve(tree.size());
  for (std::size_t i = 0; i < tree.size(); ++i) {
    // The typed null pointer selects the overload for T, so a list of lists recurses and its paths
    // gain one index per level, as in rows[0][2]. The first bad item returns its error at once and
    // the items read so far are dropped.
    TY_ASSIGN_OR_RETURN(
        T item, readItem(tree[i], fmt::format("{}[{}]", path, i), static_cast<T*>(nullptr)));
    items.push_back(std::move(item));
  }
  return items;
}

// Reads the members of one JSON object into a record. The first failure is
// kept and every later read is skipped.
class memberReader {
 public:
  // Both arguments are kept by reference and must outlive the reader. In readRecord they are its
  // own parameters, which do.
  memberReader(const nlohmann::json& object, const std::string& path)
      : object_(object), path_(path) {}

  void Text(std::string_view key, std::string& out) { read(key, out); }
  void Number(std::string_view key, int& out) {
    const nlohmann::json* member = find(key);
    if (member == nullptr) return;
    const std::string where = pathOf(path_, key);
    Result<std::int64_t> number = json::ReadInt64(*member, where);
    if (!number) return fail(number.error());
    // The number is read at 64 bits and checked before it is narrowed. Without this check
    // 4294967296 would pass and be stored as 0 in a 32-bit int.
    if (*number < INT_MIN || *number > INT_MAX) {
      return fail(
          Error::New(fmt::format("json: {}: whole number out of range, have {}", where, *number)));
    }
    out = static_cast<int>(*number);
  }
  void Flag(std::string_view key, bool& out) {
    const nlohmann::json* member = find(key);
    if (member == nullptr) return;
    Result<bool> flag = json::ReadBool(*member, pathOf(path_, key));
    if (!flag) return fail(flag.error());
    out = *flag;
  }
  void Kind(std::string_view key, value::Kind& out) {
    std::string name;
    // Reads the name as plain text first. Null, a missing member and a failure all leave `name`
    // empty, so the next line has to tell them apart from a member that really holds "".
    read(key, name);
    // For a missing or null member, find gives null and the kind keeps its default. The same holds
    // after a failure: for "type":5 the read above has recorded its error, find then returns null,
    // and that error is not replaced by one about an empty name. A literal "" is found and goes on
    // to UnmarshalText.
    if (name.empty() && find(key) == nullptr) return;
    if (Status known = out.UnmarshalText(name); !known) {
      // Wraps the cause rather than only copying its text, so callers can still test the result
      // with Is(value::ErrInvalid).
      fail(Errorf("json: {}: {}", pathOf(path_, key), known.error()));
    }
  }
  void Map(std::string_view key, std::map<std::string, std::string>& out) {
    const nlohmann::json* member = find(key);
    if (member == nullptr) return;
    const std::string where = pathOf(path_, key);
    if (!member->is_object()) return fail(wantObject(where, *member));
    // Names in the map are data, not member names, so they are stored exactly as spelled, and "A"
    // and "a" are separate entries. A null text is stored as an empty string. Entries are added to
    // what `out` already holds; in readRecord that is a fresh record.
    for (auto it = member->begin(); it != member->end(); ++it) {
      Result<std::string> text =
          readItem(it.value(), pathOf(where, it.key()), static_cast<std::string*>(nullptr));
      if (!text) return fail(text.error());
      out[it.key()] = *std::move(text);
    }
  }
  template <class T>
  void List(std::string_view key, std::vector<T>& out) {
    read(key, out);
  }
  template <class T>
  void Record(std::string_view key, T& out) {
    read(key, out);
  }
  template <class T>
  void Optional(std::string_view key, std::optional<T>& out) {
    const nlohmann::json* member = find(key);
    if (member == nullptr) return;
    // Reads into a temporary so that presence can be recorded: {} gives a present record with
    // default members, null or no member leaves `out` as it was. If the read fails, a default
    // record is still stored, but the error is kept and readRecord discards the whole record.
    T record;
    read(key, record);
    out = std::move(record);
  }

  // The methods above return nothing, so this is the only way a failure gets out. It has to be
  // asked after the last member is read.
  Status status() const {
    if (error_) return std::unexpected(*error_);
    return {};
  }

 private:
  // The member under `key`; null when it is missing or null, or after a
  // failure.
  const nlohmann::json* find(std::string_view key) const {
    // This line is what makes later reads do nothing once one has failed, as each of them starts
    // by looking up its member here.
    if (error_) return nullptr;
    const nlohmann::json* member = json::Member(object_, key);
    if (member == nullptr || member->is_null()) return nullptr;
    return member;
  }
  template <class T>
  void read(std::string_view key, T& out) {
    const nlohmann::json* member = find(key);
    if (member == nullptr) return;
    // `out` is assigned only after the whole item has been read, so a failed list or record leaves
    // the old value in place.
    Result<T> item = readItem(*member, pathOf(path_, key), static_cast<T*>(nullptr));
    if (!item) return fail(item.error());
    out = *std::move(item);
  }
  // Overwrites without looking at an earlier error. The first one is still kept, because callers
  // come here only after find has returned a member, which it stops doing after a failure. A new
  // method must go through find as well.
  void fail(Error err) { error_ = std::move(err); }

  const nlohmann::json& object_;
  const std::string& path_;
  std::optional<Error> error_;
};

// One overload per record type, paired with that type's ToJSON below. The key must be the same in
// both: as unknown members are ignored, a misspelt key here loses the value without an error. The
// order of calls does not affect the result, only which error is reported when several members are
// wrong.
void readMembers(memberReader& r, EntryBinding& b) {
  r.Text("when", b.when);
  r.Text("valid", b.valid);
}

void readMembers(memberReader& r, FieldPolicy& p) {
  r.List("read", p.read);
  r.List("write", p.write);
  r.Flag("audit", p.audit);
  r.Flag("masked", p.masked);
}

void readMembers(memberReader& r, ImportRep& i) {
  // Plain text here, unlike the type of a Field, so the name is not checked against the known
  // kinds.
  r.Text("type", i.type);
  r.Number("width", i.width);
  r.Number("scale", i.scale);
}

void readMembers(memberReader& r, Choice& c) {
  r.Text("value", c.value);
  r.Text("label", c.label);
}

void readMembers(memberReader& r, LookupColumn& c) {
  r.Text("field", c.field);
  r.Text("key", c.key);
  r.Text("title", c.title);
  r.Text("picture", c.picture);
}

void readMembers(memberReader& r, Lookup& l) {
  r.Text("entity", l.entity);
  r.Text("title", l.title);
  r.List("columns", l.columns);
  r.Map("where", l.where);
  r.Text("returns", l.returns);
  r.Flag("allow", l.allow);
  r.Flag("distinct", l.distinct);
}

void readMembers(memberReader& r, Field& f) {
  r.Flag("entry_only", f.entry_only);
  r.Text("name", f.name);
  r.Text("column", f.column);
  r.Text("label", f.label);
  r.Kind("type", f.type);
  r.Number("input_scale", f.input_scale);
  r.Number("scale", f.scale);
  r.Number("width", f.width);
  r.Text("physical", f.physical);
  // Import, entry and lookup are optional records, so the field remembers whether they were given.
  // Policy is a plain record and is there with default members even when the text has none.
  r.Optional("import", f.import);
  r.List("undo_keys", f.undo_keys);
  r.List("items", f.items);
  r.Text("picture", f.picture);
  r.Text("display", f.display);
  r.Text("blank", f.blank);
  r.Flag("required", f.required);
  r.Record("policy", f.policy);
  r.Optional("entry", f.entry);
  r.Text("computed", f.computed);
  r.Text("stamp", f.stamp);
  r.Optional("lookup", f.lookup);
}

void readMembers(memberReader& r, KeyPart& p) {
  r.Text("field", p.field);
  r.Text("normalize", p.normalize);
  r.Text("collation", p.collation);
  r.Flag("descending", p.descending);
}

void readMembers(memberReader& r, SearchKey& k) {
  r.Flag("omit_from_sort", k.omit_from_sort);
  r.Text("name", k.name);
  r.List("parts", k.parts);
  r.Text("nulls", k.nulls);
  r.List("tie_breaker", k.tie_breaker);
  r.Flag("unique", k.unique);
  r.Flag("indexed", k.indexed);
}

void readMembers(memberReader& r, VirtualKey& k) {
  r.Text("name", k.name);
  r.Text("title", k.title);
  r.Text("relation", k.relation);
  r.Text("key", k.key);
}

void readMembers(memberReader& r, SearchGET& g) {
  r.List("help_keys", g.help_keys);
  r.Text("key", g.key);
  r.Text("title", g.title);
  r.Text("picture", g.picture);
  r.Optional("entry", g.entry);
}

void readMembers(memberReader& r, Lines& l) {
  r.Text("relation", l.relation);
  r.List("columns", l.columns);
  r.Text("presentation", l.presentation);
  r.List("captions", l.captions);
}

void readMembers(memberReader& r, Region& g) {
  r.Text("title", g.title);
  r.Flag("wide", g.wide);
  // A list of lists of strings. A null row reads as an empty row and keeps its place, so the rows
  // after it do not move up.
  r.List("rows", g.rows);
  r.Optional("lines", g.lines);
}

void readMembers(memberReader& r, Screen& s) {
  r.Text("title", s.title);
  r.List("regions", s.regions);
}

void readMembers(memberReader& r, WindowColumn& c) {
  r.Text("source", c.source);
  r.List("fields", c.fields);
}

void readMembers(memberReader& r, ScrollWindow& w) {
  r.Text("name", w.name);
  r.Text("relation", w.relation);
  r.Text("offset", w.offset);
  r.List("columns", w.columns);
}

void readMembers(memberReader& r, Form& f) {
  r.List("scroll_windows", f.scroll_windows);
  r.Text("name", f.name);
  r.Text("title", f.title);
  r.List("screens", f.screens);
}

void readMembers(memberReader& r, System& s) {
  r.Text("version", s.version);
  r.Text("deleted_at", s.deleted_at);
  r.Text("created_at", s.created_at);
  r.Text("updated_at", s.updated_at);
  r.Text("updated_by", s.updated_by);
}

void readMembers(memberReader& r, Entity& e) {
  r.Text("record_order", e.record_order);
  r.Text("name", e.name);
  r.Text("table", e.table);
  r.Text("label", e.label);
  r.List("key", e.key);
  r.List("fields", e.fields);
  r.List("search_keys", e.search_keys);
  r.List("virtual_keys", e.virtual_keys);
  r.List("get_keys", e.get_keys);
  r.List("list", e.list);
  r.List("forms", e.forms);
  r.Text("exposure", e.exposure);
  r.Record("system", e.system);
  // `delete` is a C++ keyword, so the member has another name than its key. The same goes for
  // "virtual" and virtual_fields in Relation.
  r.Text("delete", e.delete_mode);
}

void readMembers(memberReader& r, VirtualField& v) {
  r.Text("name", v.name);
  r.Text("field", v.field);
  r.Flag("writable", v.writable);
}

void readMembers(memberReader& r, Relation& l) {
  r.Text("name", l.name);
  r.Text("from", l.from);
  r.List("from_keys", l.from_keys);
  r.Text("to", l.to);
  r.List("to_keys", l.to_keys);
  r.Flag("many", l.many);
  r.Text("missing", l.missing);
  r.List("virtual", l.virtual_fields);
}

void readMembers(memberReader& r, File& f) {
  r.Text("notes_text", f.notes_text);
  r.Text("notes_save", f.notes_save);
  r.Optional("notes", f.notes);
  r.Text("entity", f.entity);
  r.Text("title", f.title);
  r.Text("icon", f.icon);
}

void readMembers(memberReader& r, Group& g) {
  r.Text("title", g.title);
  r.List("fields", g.fields);
}

void readMembers(memberReader& r, Dialog& d) {
  r.Flag("group_rows", d.group_rows);
  r.Text("name", d.name);
  r.Text("title", d.title);
  r.List("fields", d.fields);
  r.List("groups", d.groups);
}

void readMembers(memberReader& r, Dictionary& d) {
  // The number is stored as read and decides nothing here: the same members are read whatever its
  // value.
  r.Number("format", d.format);
  r.Text("app", d.app);
  r.Text("title", d.title);
  r.List("files", d.files);
  r.List("entities", d.entities);
  r.List("relations", d.relations);
  r.List("dialogs", d.dialogs);
  r.List("reports", d.reports);
}

template <class T>
Result<T> readRecord(const nlohmann::json& tree, const std::string& path) {
  T record;
  // A null item in a list becomes a default record instead of vanishing, so "entities":[null]
  // gives one entity. The same rule lets a FromJSON given a null tree return a default record.
  if (tree.is_null()) return record;
  if (!tree.is_object()) return std::unexpected(wantObject(path, tree));
  memberReader r(tree, path);
  readMembers(r, record);
  // Must come before the return: otherwise a record filled only up to the first bad member would
  // be returned as a success.
  TY_TRY(r.status());
  return record;
}

}  // namespace

// ---- The record types ----

void EntryBinding::ToJSON(json::Writer& out) const {
  // The lambda captures `this` through [&], so the bare names inside it are the record's own
  // members. With both texts empty the result is {}.
  writeObject(out, [&](memberWriter& w) {
    w.TextOmit("when", when);
    w.TextOmit("valid", valid);
  });
}

void FieldPolicy::ToJSON(json::Writer& out) const {
  writeObject(out, [&](memberWriter& w) {
    w.ListOmit("read", read);
    w.ListOmit("write", write);
    w.FlagOmit("audit", audit);
    w.FlagOmit("masked", masked);
  });
}

void ImportRep::ToJSON(json::Writer& out) const {
  writeObject(out, [&](memberWriter& w) {
    w.Text("type", type);
    w.NumberOmit("width", width);
    w.NumberOmit("scale", scale);
  });
}

void Choice::ToJSON(json::Writer& out) const {
  writeObject(out, [&](memberWriter& w) {
    w.Text("value", value);
    w.Text("label", label);
  });
}

void LookupColumn::ToJSON(json::Writer& out) const {
  writeObject(out, [&](memberWriter& w) {
    w.Text("field", field);
    w.Text("key", key);
    w.TextOmit("title", title);
    w.TextOmit("picture", picture);
  });
}

void Lookup::ToJSON(json::Writer& out) const {
  writeObject(out, [&](memberWriter& w) {
    w.Text("entity", entity);
    w.TextOmit("title", title);
    w.List("columns", columns);
    w.MapOmit("where", where);
    w.Text("returns", returns);
    w.FlagOmit("allow", allow);
    w.FlagOmit("distinct", distinct);
  });
}

// Column, label and blank are written even when empty, so an entry-only field without a column
// still shows "column":"". Policy is likewise always there, while the optional import, entry and
// lookup appear only when set.
void Field::ToJSON(json::Writer& out) const {
  writeObject(out, [&](memberWriter& w) {
    w.FlagOmit("entry_only", entry_only);
    w.Text("name", name);
    w.Text("column", column);
    w.Text("label", label);
    w.Kind("type", type);
    w.NumberOmit("input_scale", input_scale);
    w.NumberOmit("scale", scale);
    w.NumberOmit("width", width);
    w.TextOmit("physical", physical);
    w.RecordOmit("import", import);
    w.ListOmit("undo_keys", undo_keys);
    w.ListOmit("items", items);
    w.TextOmit("picture", picture);
    w.TextOmit("display", display);
    w.Text("blank", blank);
    w.FlagOmit("required", required);
    w.Record("policy", policy);
    w.RecordOmit("entry", entry);
    w.TextOmit("computed", computed);
    w.TextOmit("stamp", stamp);
    w.RecordOmit("lookup", lookup);
  });
}

void KeyPart::ToJSON(json::Writer& out) const {
  writeObject(out, [&](memberWriter& w) {
    w.Text("field", field);
    w.TextOmit("normalize", normalize);
    w.TextOmit("collation", collation);
    w.FlagOmit("descending", descending);
  });
}

void SearchKey::ToJSON(json::Writer& out) const {
  writeObject(out, [&](memberWriter& w) {
    w.FlagOmit("omit_from_sort", omit_from_sort);
    w.Text("name", name);
    w.List("parts", parts);
    w.Text("nulls", nulls);
    // Written as null when empty, unlike most lists that accompany a name: a key without tie
    // breakers shows "tie_breaker":null.
    w.List("tie_breaker", tie_breaker);
    w.FlagOmit("unique", unique);
    w.FlagOmit("indexed", indexed);
  });
}

void VirtualKey::ToJSON(json::Writer& out) const {
  writeObject(out, [&](memberWriter& w) {
    w.Text("name", name);
    w.Text("title", title);
    w.Text("relation", relation);
    w.Text("key", key);
  });
}

void SearchGET::ToJSON(json::Writer& out) const {
  writeObject(out, [&](memberWriter& w) {
    w.ListOmit("help_keys", help_keys);
    w.Text("key", key);
    w.TextOmit("title", title);
    w.TextOmit("picture", picture);
    w.RecordOmit("entry", entry);
  });
}

void Lines::ToJSON(json::Writer& out) const {
  writeObject(out, [&](memberWriter& w) {
    w.Text("relation", relation);
    w.List("columns", columns);
    w.TextOmit("presentation", presentation);
    w.ListOmit("captions", captions);
  });
}

void Region::ToJSON(json::Writer& out) const {
  writeObject(out, [&](memberWriter& w) {
    w.Text("title", title);
    w.FlagOmit("wide", wide);
    // Only the outer list is left out when empty. A region with one empty row still writes
    // "rows":[null], so the row is not lost.
    w.ListOmit("rows", rows);
    w.RecordOmit("lines", lines);
  });
}

void Screen::ToJSON(json::Writer& out) const {
  writeObject(out, [&](memberWriter& w) {
    w.Text("title", title);
    w.List("regions", regions);
  });
}

void WindowColumn::ToJSON(json::Writer& out) const {
  writeObject(out, [&](memberWriter& w) {
    w.Text("source", source);
    w.List("fields", fields);
  });
}

void ScrollWindow::ToJSON(json::Writer& out) const {
  writeObject(out, [&](memberWriter& w) {
    w.Text("name", name);
    w.Text("relation", relation);
    w.Text("offset", offset);
    w.List("columns", columns);
  });
}

void Form::ToJSON(json::Writer& out) const {
  writeObject(out, [&](memberWriter& w) {
    w.ListOmit("scroll_windows", scroll_windows);
    w.Text("name", name);
    w.Text("title", title);
    w.List("screens", screens);
  });
}

void System::ToJSON(json::Writer& out) const {
  writeObject(out, [&](memberWriter& w) {
    w.TextOmit("version", version);
    w.TextOmit("deleted_at", deleted_at);
    w.TextOmit("created_at", created_at);
    w.TextOmit("updated_at", updated_at);
    w.TextOmit("updated_by", updated_by);
  });
}

void Entity::ToJSON(json::Writer& out) const {
  writeObject(out, [&](memberWriter& w) {
    w.TextOmit("record_order", record_order);
    w.Text("name", name);
    w.Text("table", table);
    w.Text("label", label);
    w.List("key", key);
    w.List("fields", fields);
    w.ListOmit("search_keys", search_keys);
    w.ListOmit("virtual_keys", virtual_keys);
    w.ListOmit("get_keys", get_keys);
    w.ListOmit("list", list);
    w.ListOmit("forms", forms);
    w.Text("exposure", exposure);
    // Always written, as {} when no column is named, whereas the lists above it from "search_keys"
    // to "forms" disappear when empty.
    w.Record("system", system);
    w.Text("delete", delete_mode);
  });
}

void VirtualField::ToJSON(json::Writer& out) const {
  writeObject(out, [&](memberWriter& w) {
    w.Text("name", name);
    w.Text("field", field);
    w.FlagOmit("writable", writable);
  });
}

void Relation::ToJSON(json::Writer& out) const {
  writeObject(out, [&](memberWriter& w) {
    w.Text("name", name);
    w.Text("from", from);
    // Both key lists are written even when empty, as null, so a relation that has only a name
    // still shows all its ends.
    w.List("from_keys", from_keys);
    w.Text("to", to);
    w.List("to_keys", to_keys);
    w.FlagOmit("many", many);
    w.Text("missing", missing);
    w.ListOmit("virtual", virtual_fields);
  });
}

void File::ToJSON(json::Writer& out) const {
  writeObject(out, [&](memberWriter& w) {
    w.TextOmit("notes_text", notes_text);
    w.TextOmit("notes_save", notes_save);
    w.RecordOmit("notes", notes);
    w.Text("entity", entity);
    w.Text("title", title);
    w.TextOmit("icon", icon);
  });
}

void Group::ToJSON(json::Writer& out) const {
  writeObject(out, [&](memberWriter& w) {
    w.Text("title", title);
    w.List("fields", fields);
  });
}

void Dialog::ToJSON(json::Writer& out) const {
  writeObject(out, [&](memberWriter& w) {
    w.FlagOmit("group_rows", group_rows);
    w.Text("name", name);
    w.Text("title", title);
    w.List("fields", fields);
    w.ListOmit("groups", groups);
  });
}

void Dictionary::ToJSON(json::Writer& out) const {
  writeObject(out, [&](memberWriter& w) {
    w.Number("format", format);
    w.Text("app", app);
    w.TextOmit("title", title);
    // Files and entities are written as null when empty; relations, dialogs and reports are left
    // out instead. Swapping List and ListOmit here still reads back the same but changes the
    // bytes.
    w.List("files", files);
    w.List("entities", entities);
    w.ListOmit("relations", relations);
    w.ListOmit("dialogs", dialogs);
    w.ListOmit("reports", reports);
  });
}

std::string Dictionary::ToJSON() const {
  json::Writer out;
  ToJSON(out);
  // Take is called on the moved writer, which gives up its text, so `out` must not be used after
  // this line.
  return std::move(out).Take();
}

// The empty path makes this record the root, so errors name members relative to it and carry no
// "dict:" prefix, which only Dictionary::FromJSON adds. The temporary string made from "" lives
// until the call returns, long enough for the reader that refers to it. The other FromJSON methods
// that take a tree work the same way.
Result<EntryBinding> EntryBinding::FromJSON(const nlohmann::json& tree) {
  return readRecord<EntryBinding>(tree, "");
}
Result<FieldPolicy> FieldPolicy::FromJSON(const nlohmann::json& tree) {
  return readRecord<FieldPolicy>(tree, "");
}
Result<ImportRep> ImportRep::FromJSON(const nlohmann::json& tree) {
  return readRecord<ImportRep>(tree, "");
}
Result<Choice> Choice::FromJSON(const nlohmann::json& tree) { return readRecord<Choice>(tree, ""); }
Result<LookupColumn> LookupColumn::FromJSON(const nlohmann::json& tree) {
  return readRecord<LookupColumn>(tree, "");
}
Result<Lookup> Lookup::FromJSON(const nlohmann::json& tree) { return readRecord<Lookup>(tree, ""); }
Result<Field> Field::FromJSON(const nlohmann::json& tree) { return readRecord<Field>(tree, ""); }
Result<KeyPart> KeyPart::FromJSON(const nlohmann::json& tree) {
  return readRecord<KeyPart>(tree, "");
}
Result<SearchKey> SearchKey::FromJSON(const nlohmann::json& tree) {
  return readRecord<SearchKey>(tree, "");
}
Result<VirtualKey> VirtualKey::FromJSON(const nlohmann::json& tree) {
  return readRecord<VirtualKey>(tree, "");
}
Result<SearchGET> SearchGET::FromJSON(const nlohmann::json& tree) {
  return readRecord<SearchGET>(tree, "");
}
Result<Lines> Lines::FromJSON(const nlohmann::json& tree) { return readRecord<Lines>(tree, ""); }
Result<Region> Region::FromJSON(const nlohmann::json& tree) { return readRecord<Region>(tree, ""); }
Result<Screen> Screen::FromJSON(const nlohmann::json& tree) { return readRecord<Screen>(tree, ""); }
Result<WindowColumn> WindowColumn::FromJSON(const nlohmann::json& tree) {
  return readRecord<WindowColumn>(tree, "");
}
Result<ScrollWindow> ScrollWindow::FromJSON(const nlohmann::json& tree) {
  return readRecord<ScrollWindow>(tree, "");
}
Result<Form> Form::FromJSON(const nlohmann::json& tree) { return readRecord<Form>(tree, ""); }
Result<System> System::FromJSON(const nlohmann::json& tree) { return readRecord<System>(tree, ""); }
Result<Entity> Entity::FromJSON(const nlohmann::json& tree) { return readRecord<Entity>(tree, ""); }
Result<VirtualField> VirtualField::FromJSON(const nlohmann::json& tree) {
  return readRecord<VirtualField>(tree, "");
}
Result<Relation> Relation::FromJSON(const nlohmann::json& tree) {
  return readRecord<Relation>(tree, "");
}
Result<File> File::FromJSON(const nlohmann::json& tree) { return readRecord<File>(tree, ""); }
Result<Group> Group::FromJSON(const nlohmann::json& tree) { return readRecord<Group>(tree, ""); }
Result<Dialog> Dialog::FromJSON(const nlohmann::json& tree) { return readRecord<Dialog>(tree, ""); }

// Works in two stages with one error prefix: text that does not parse and a tree that does not fit
// the records both come back as "dict: ..." around the original error. The tree is a local that
// lives through readRecord, whose readers hold references into it.
Result<Dictionary> Dictionary::FromJSON(std::string_view text) {
  Result<nlohmann::json> tree = json::Parse(text);
  if (!tree) return std::unexpected(Errorf("dict: {}", tree.error()));
  Result<Dictionary> dictionary = readRecord<Dictionary>(*tree, "");
  if (!dictionary) return std::unexpected(Errorf("dict: {}", dictionary.error()));
  return dictionary;
}

}  // namespace tessaly::dict
