// The JSON form of layouts, and Parse and Map over it.
//
// Each record lists its members once, in key order (members below); the
// encoder and the decoder both walk that list, so the two directions and
// the set of keys a record accepts cannot drift apart.
#include "tessaly/layout/layout.h"

#include <cmath>
#include <concepts>
#include <nlohmann/json.hpp>
#include <type_traits>

#include "tessaly/base/json.h"
#include "tessaly/base/quote.h"
#include "tessaly/base/unicode.h"

namespace tessaly::layout {
namespace {

// Generic objects may arrive nested arbitrarily deep, and both the encoder
// and the decoder recurse once per level; real layouts nest a few dozen
// levels (Validate's budget is 12 levels of controls), so this bound only
// keeps the stack safe.

constexpr bool omitEmpty = true;

template <class T, class Record>
concept Of = std::same_as<std::remove_const_t<T>, Record>;

template <class V, Of<Tab> T>
void members(V& v, T& tab);
template <class V, Of<Control> T>
void members(V& v, T& control);
template <class V, Of<MobileSection> T>
void members(V& v, T& section);
template <class V, Of<Canvas> T>
void members(V& v, T& canvas);
template <class V, Of<Form> T>
void members(V& v, T& form);

// ---- Encoding ----

class encoder {
 public:
  explicit encoder(json::Writer& out) : out_(out) {}

  template <class T>
  void Record(const T& record) {
    out_.BeginObject();
    members(*this, record);
    out_.EndObject();
  }

  void Flag(std::string_view key, bool flag) {
    if (flag) out_.Key(key).Bool(true);
  }
  void Text(std::string_view key, const std::string& text, bool omit = false) {
    if (omit && text.empty()) return;
    out_.Key(key).String(text);
  }
  void Integer(std::string_view key, std::int64_t number) { out_.Key(key).Int(number); }
  void Number(std::string_view key, double number, bool omit = false) {
    if (omit && number == 0) return;
    out_.Key(key);
    write(number);
  }
  void Bounds(std::string_view key, const Rect& r) {
    out_.Key(key).BeginArray();
    for (double number : {r.x, r.y, r.width, r.height}) write(number);
    out_.EndArray();
  }
  template <class T>
  void List(std::string_view key, const std::vector<T>& items, bool omit = false) {
    if (omit && items.empty()) return;
    out_.Key(key);
    if (items.empty()) {
      out_.Null();
      return;
    }
    out_.BeginArray();
    for (const T& item : items) write(item);
    out_.EndArray();
  }
  void Cards(std::string_view key, const std::map<std::string, Canvas>& cards) {
    if (cards.empty()) return;
    out_.Key(key).BeginObject();
    for (const auto& [relation, canvas] : cards) {
      out_.Key(relation);
      Record(canvas);
    }
    out_.EndObject();
  }

  // The first number that JSON cannot hold, if any.
  Status status() const { return status_; }

 private:
  void write(const std::string& text) { out_.String(text); }
  template <class T>
  void write(const T& record) {
    Record(record);
  }
  void write(double number) {
    if (std::isfinite(number)) {
      out_.Double(number);
      return;
    }
    if (status_) {
      status_ = std::unexpected(
          Error::New(fmt::format("json: unsupported value: {}", FormatFloat(number))));
    }
    out_.Null();
  }

  json::Writer& out_;
  Status status_;
};

// A generic tree by the writer's rules; members of an object come in the
// ascending byte order of their names. Stops early, successfully, once the
// text is over `budget` bytes, since the caller refuses it then anyway.
// ---- Decoding ----

// Reads the members of one JSON object into a record: every key of the
// object must name a member. The first failure is kept and every later
// read is skipped.
class decoder {
 public:
  decoder(const nlohmann::json& object, std::string path)
      : object_(object), path_(std::move(path)) {}

  template <class T>
  static Result<T> Record(const nlohmann::json& tree, std::string path) {
    if (!tree.is_object()) {
      return std::unexpected(json::WrongType(path.empty() ? "." : path, "an object", tree));
    }
    T record;
    decoder d(tree, std::move(path));
    members(d, record);
    TY_TRY(d.finish());
    return record;
  }

  void Flag(std::string_view key, bool& out) {
    if (const nlohmann::json* member = find(key)) {
      keep(json::ReadBool(*member, where(key)), out);
    }
  }
  void Text(std::string_view key, std::string& out, bool = false) {
    if (const nlohmann::json* member = find(key)) {
      keep(readItem<std::string>(*member, where(key)), out);
    }
  }
  void Integer(std::string_view key, std::int64_t& out) {
    if (const nlohmann::json* member = find(key)) {
      keep(json::ReadInt64(*member, where(key)), out);
    }
  }
  void Number(std::string_view key, double& out, bool = false) {
    if (const nlohmann::json* member = find(key)) {
      keep(readItem<double>(*member, where(key)), out);
    }
  }
  void Bounds(std::string_view key, Rect& out) {
    const nlohmann::json* member = find(key);
    if (member == nullptr) return;
    std::string at = where(key);
    if (!member->is_array() || member->size() != 4) {
      return fail(json::WrongType(at, "four numbers", *member));
    }
    double* parts[] = {&out.x, &out.y, &out.width, &out.height};
    for (std::size_t i = 0; i < 4 && !error_; ++i) {
      keep(readItem<double>((*member)[i], fmt::format("{}[{}]", at, i)), *parts[i]);
    }
  }
  template <class T>
  void List(std::string_view key, std::vector<T>& out, bool = false) {
    const nlohmann::json* member = find(key);
    if (member == nullptr) return;
    std::string at = where(key);
    if (!member->is_array()) return fail(json::WrongType(at, "a list", *member));
    out.clear();
    out.reserve(member->size());
    for (std::size_t i = 0; i < member->size() && !error_; ++i) {
      Result<T> item = readItem<T>((*member)[i], fmt::format("{}[{}]", at, i));
      if (!item) return fail(item.error());
      out.push_back(*std::move(item));
    }
  }
  void Cards(std::string_view key, std::map<std::string, Canvas>& out) {
    const nlohmann::json* member = find(key);
    if (member == nullptr) return;
    std::string at = where(key);
    if (!member->is_object()) return fail(json::WrongType(at, "an object", *member));
    for (const auto& [relation, item] : member->items()) {
      Result<Canvas> canvas = readItem<Canvas>(item, fmt::format("{}.{}", at, relation));
      if (!canvas) return fail(canvas.error());
      out[relation] = *std::move(canvas);
    }
  }

 private:
  std::string where(std::string_view key) const {
    return path_.empty() ? std::string(key) : fmt::format("{}.{}", path_, key);
  }

  // The member under `key`, noting the key as one the record has; null when
  // it is missing or null, or after a failure.
  const nlohmann::json* find(std::string_view key) {
    keys_.push_back(key);
    if (error_) return nullptr;
    const nlohmann::json* member = json::Member(object_, key);
    if (member == nullptr || member->is_null()) return nullptr;
    return member;
  }

  template <class T>
  Result<T> readItem(const nlohmann::json& tree, std::string path) {
    if constexpr (std::is_same_v<T, std::string>) {
      if (tree.is_null()) return std::string();
      return json::ReadString(tree, path);
    } else if constexpr (std::is_same_v<T, double>) {
      if (tree.is_null()) return 0.0;
      if (!tree.is_number()) return std::unexpected(json::WrongType(path, "a number", tree));
      return tree.get<double>();
    } else {
      if (tree.is_null()) return T{};
      return Record<T>(tree, std::move(path));
    }
  }

  template <class T>
  void keep(Result<T> value, T& out) {
    if (!value) return fail(value.error());
    out = *std::move(value);
  }
  void fail(Error err) {
    if (!error_) error_ = std::move(err);
  }

  // Refuses the first key of the object that names no member.
  Status finish() const {
    if (error_) return std::unexpected(*error_);
    for (const auto& [name, item] : object_.items()) {
      bool known = false;
      for (std::string_view key : keys_) known = known || unicode::EqualFold(name, key);
      if (!known) {
        return std::unexpected(Error::New(
            fmt::format("json: {}: unknown key {}", path_.empty() ? "." : path_, Quote(name))));
      }
    }
    return {};
  }

  const nlohmann::json& object_;
  std::string path_;
  std::vector<std::string_view> keys_;
  std::optional<Error> error_;
};

// ---- Members ----

template <class V, Of<Tab> T>
void members(V& v, T& tab) {
  v.Text("id", tab.id);
  v.Text("title", tab.title);
  v.List("controls", tab.controls);
}

template <class V, Of<Control> T>
void members(V& v, T& c) {
  v.Flag("desktop_only", c.desktop_only);
  v.Text("window", c.window, omitEmpty);
  v.Text("id", c.id);
  v.Text("kind", c.kind);
  v.Bounds("bounds", c.bounds);
  v.Text("field", c.field, omitEmpty);
  v.Text("action", c.action, omitEmpty);
  v.Text("target", c.target, omitEmpty);
  v.Text("relation", c.relation, omitEmpty);
  v.Text("text", c.text, omitEmpty);
  v.Text("title", c.title, omitEmpty);
  v.Text("for", c.for_field, omitEmpty);
  v.Text("align", c.align, omitEmpty);
  v.Number("header", c.header, omitEmpty);
  v.List("controls", c.controls, omitEmpty);
  v.List("pages", c.pages, omitEmpty);
}

template <class V, Of<MobileSection> T>
void members(V& v, T& s) {
  v.Flag("default_open", s.default_open);
  v.Flag("show_empty", s.show_empty);
  v.Text("tab_group", s.tab_group, omitEmpty);
  v.List("compact", s.compact, omitEmpty);
  v.Text("insert", s.insert, omitEmpty);
  v.List("columns", s.columns, omitEmpty);
  v.Text("title", s.title);
  v.List("fields", s.fields, omitEmpty);
  v.List("summary", s.summary, omitEmpty);
  v.Text("window", s.window, omitEmpty);
  v.Text("item", s.item, omitEmpty);
  v.Text("shortcut", s.shortcut, omitEmpty);
}

template <class V, Of<Canvas> T>
void members(V& v, T& canvas) {
  v.List("mobile", canvas.mobile, omitEmpty);
  v.Flag("float", canvas.floating);
  v.Flag("fill_width", canvas.fill_width);
  v.Number("width", canvas.width);
  v.Number("height", canvas.height);
  v.Number("font_size", canvas.font_size);
  v.List("controls", canvas.controls);
}

template <class V, Of<Form> T>
void members(V& v, T& form) {
  v.List("hidden_fields", form.hidden_fields, omitEmpty);
  v.Integer("format", form.format);
  v.List("screens", form.screens);
  v.Cards("cards", form.cards);
}

}  // namespace

Result<std::optional<Form>> Parse(const nlohmann::json& raw) {
  if (raw.is_null()) return std::nullopt;
  json::Writer out;
  if (Status encoded = json::WriteTree(out, raw, MaxBytes); !encoded) {
    return std::unexpected(Errorf("layout: encode: {}", encoded.error()));
  }
  if (out.text().size() > MaxBytes) {
    return std::unexpected(Error::New("layout: exceeds size budget"));
  }
  Result<nlohmann::json> tree = json::Parse(out.text());
  if (!tree) return std::unexpected(Errorf("layout: {}", tree.error()));
  Result<Form> form = decoder::Record<Form>(*tree, "");
  if (!form) return std::unexpected(Errorf("layout: {}", form.error()));
  return *std::move(form);
}

Status WriteJSON(json::Writer& out, const Form& form) {
  encoder e(out);
  e.Record(form);
  return e.status();
}

Result<nlohmann::json> Map(const Form& form) {
  json::Writer out;
  TY_TRY(WriteJSON(out, form));
  return json::Parse(out.text());
}

}  // namespace tessaly::layout
