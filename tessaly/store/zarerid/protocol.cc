/*
 * Turns reply texts into structures and writes tag and column descriptions for requests.
 * decodeReply first reads the text in one pass, through the bool readers over a textReader; false
 * from one of them means only that this way gives up, and the text is then parsed into a tree
 * whose Result readers decide between a value and an error. viewParts takes the one-pass way too,
 * but returns nothing when it gives up and leaves decodeReply to its caller. A bool reader may
 * therefore accept only what the tree readers would read to the same value.
 */
#include "tessaly/store/zarerid/protocol.h"

#include <array>
#include <limits>
#include <nlohmann/json.hpp>

#include "tessaly/store/zarerid/text_reader.h"

namespace tessaly::store::zarerid {
namespace {

using Tree = nlohmann::json;

// Reads the member `name` into `out` with `read`; a missing or null member
// leaves `out` as it is.
template <class T, class Reader>
Status readMember(const Tree& object, std::string_view name, T& out, Reader read) {
  const Tree* found = json::Member(object, name);
  if (found == nullptr || found->is_null()) return {};
  TY_ASSIGN_OR_RETURN(out, read(*found, name));
  return {};
}

Result<int> readInt(const Tree& value, std::string_view where) {
  // The number is read in 64 bits and only then narrowed, so 2147483648 is refused here instead of
  // wrapping to -2147483648.
  TY_ASSIGN_OR_RETURN(std::int64_t wide, json::ReadInt64(value, where));
  if (wide < std::numeric_limits<int>::min() || wide > std::numeric_limits<int>::max()) {
    return std::unexpected(json::WrongType(where, "a 32-bit integer", value));
  }
  return static_cast<int>(wide);
}

// The list under `name`, or null when there is none.
Result<const Tree*> listOf(const Tree& object, std::string_view name) {
  const Tree* found = json::Member(object, name);
  // Null without an error stands for a list that is missing or null, and callers must test for it
  // before looping. Any other pointer leads into the tree and holds only as long as the tree does.
  if (found == nullptr || found->is_null()) return nullptr;
  if (!found->is_array()) return std::unexpected(json::WrongType(name, "a list", *found));
  return found;
}

Result<row> readRow(const Tree& tree) {
  if (!tree.is_object()) return std::unexpected(json::WrongType("rows", "an object", tree));
  row out;
  TY_TRY(readMember(tree, "id", out.ID, json::ReadInt64));
  TY_TRY(readMember(tree, "deleted", out.Deleted, json::ReadBool));
  TY_ASSIGN_OR_RETURN(const Tree* values, listOf(tree, "values"));
  if (values != nullptr) {
    for (const Tree& value : *values) {
      TY_ASSIGN_OR_RETURN(std::string text, json::ReadString(value, "values"));
      out.Values.push_back(std::move(text));
    }
  }
  return out;
}

Result<structureColumn> readColumn(const Tree& tree) {
  if (!tree.is_object()) return std::unexpected(json::WrongType("columns", "an object", tree));
  structureColumn out;
  TY_TRY(readMember(tree, "name", out.Name, json::ReadString));
  TY_TRY(readMember(tree, "type", out.Type, json::ReadString));
  TY_TRY(readMember(tree, "width", out.Width, readInt));
  TY_TRY(readMember(tree, "scale", out.Scale, readInt));
  return out;
}

// ---- Reading a reply straight from its text, which the request module
// writes compact and in the order of these names. Whatever the readers
// above would refuse, and any form they might read otherwise, is given up
// on and handed to them.

constexpr std::array<std::string_view, 12> kReplyNames = {
    "error", "count", "widths", "busy",  "columns", "rows",
    "texts", "deleted", "image", "parts", "files", "damaged"};
// A name's position here is its case number in readRow's switch, with the last name falling to
// default, so names and cases have to be changed together. kColumnNames and kReplyNames are bound
// to their switches in the same way.
constexpr std::array<std::string_view, 3> kRowNames = {"id", "deleted", "values"};
constexpr std::array<std::string_view, 4> kColumnNames = {"name", "type", "width", "scale"};

// Keeps the bounds of the tree's readInt; out of range it returns false with `out` untouched, and
// the tree reader then words the error.
bool readInt(textReader& in, int& out) {
  std::int64_t wide = 0;
  if (!in.integer(wide) || wide < std::numeric_limits<int>::min() ||
      wide > std::numeric_limits<int>::max()) {
    return false;
  }
  out = static_cast<int>(wide);
  return true;
}

// A list whose elements are neither null nor left as they were; a null
// list leaves `out` as it is.
template <class Element>
bool readList(textReader& in, Element element) {
  return in.null() || in.array(element);
}

// A record, which may not be null.
template <std::size_t N, class Member>
bool readObject(textReader& in, const std::array<std::string_view, N>& names, Member member) {
  return !in.null() && readRecord(in, names, member);
}

// Fills `out` as it goes, so after false it may hold part of a record; decodeReply drops the whole
// attempt then.
bool readRow(textReader& in, row& out) {
  return readObject(in, kRowNames, [&](std::size_t m) {
    switch (m) {
      case 0:
        return in.null() || in.integer(out.ID);
      case 1:
        return in.null() || in.boolean(out.Deleted);
      default:
        return readList(in, [&] { return in.string(out.Values.emplace_back()); });
    }
  });
}

bool readColumn(textReader& in, structureColumn& out) {
  return readObject(in, kColumnNames, [&](std::size_t m) {
    switch (m) {
      case 0:
        return in.null() || in.string(out.Name);
      case 1:
        return in.null() || in.string(out.Type);
      case 2:
        return in.null() || readInt(in, out.Width);
      default:
        return in.null() || readInt(in, out.Scale);
    }
  });
}

bool readParts(textReader& in, std::map<std::string, std::string>& out) {
  if (in.null()) return true;
  return in.object([&](std::string_view section) {
    // A section given twice is left to the tree reader.
    auto [at, added] = out.try_emplace(std::string(section));
    return added && in.string(at->second);
  });
}

// A file's [device, inode], each as the 64-bit integer of its bits.
bool readIdentity(textReader& in, xbase::FileIdentity& out) {
  std::array<std::int64_t, 2> numbers{};
  std::size_t read = 0;
  // The test of `read` comes before the index, so a third element ends the reading instead of
  // being written past the array. A list of one number passes this line and is refused by the
  // count below.
  const bool listed = in.array([&] { return read < 2 && in.integer(numbers[read++]); });
  if (!listed || read != 2) return false;
  out = {.device = static_cast<std::uint64_t>(numbers[0]),
         .inode = static_cast<std::uint64_t>(numbers[1])};
  return true;
}

bool readFiles(textReader& in, std::map<std::string, xbase::FileIdentity>& out) {
  if (in.null()) return true;
  return in.object([&](std::string_view path) {
    auto [at, added] = out.try_emplace(std::string(path));
    return added && readIdentity(in, at->second);
  });
}

bool readReply(std::string_view text, reply& out) {
  textReader in(text);
  const bool read = readObject(in, kReplyNames, [&](std::size_t m) {
    switch (m) {
      case 0:
        return in.null() || in.string(out.Error);
      case 1:
        return in.null() || in.integer(out.Count);
      case 2:
        return readList(in, [&] { return readInt(in, out.Widths.emplace_back()); });
      case 3:
        return in.null() || in.boolean(out.Busy);
      case 4:
        return readList(in, [&] { return readColumn(in, out.Columns.emplace_back()); });
      case 5:
        return readList(in, [&] {
          // The rows of a reply have as many values each: room for them
          // is made once.
          const std::size_t values = out.Rows.empty() ? 0 : out.Rows.back().Values.size();
          row& next = out.Rows.emplace_back();
          next.Values.reserve(values);
          return readRow(in, next);
        });
      case 6:
        return readList(in, [&] { return in.string(out.Texts.emplace_back()); });
      case 7:
        return readList(in, [&] { return in.integer(out.Deleted.emplace_back()); });
      case 8:
        return in.null() || in.string(out.Image);
      case 9:
        return readParts(in, out.Parts);
      case 10:
        return readFiles(in, out.Files);
      default:
        return in.null() || in.string(out.Damaged);
    }
  });
  // A complete object is not enough: more text after it, as in {"error":""} {}, makes the reading
  // fail.
  return read && in.finished();
}

}  // namespace

std::optional<partsView> viewParts(std::string_view text) {
  textReader in(text);
  partsView out;
  std::string buffer;
  // A value that had to be built in `buffer` would be overwritten by a later part and gone on
  // return. Only one lying wholly within `text` may be handed out, and it stays good as long as
  // the caller's text does.
  const auto inText = [&](std::string_view value) {
    return value.data() >= text.data() && value.data() + value.size() <= text.data() + text.size();
  };
  const bool read = readObject(in, kReplyNames, [&](std::size_t m) {
    switch (m) {
      case 0:
        return in.null() || in.string(out.Error);
      case 3:
        return in.null() || in.boolean(out.Busy);
      case 9:
        return in.null() || in.object([&](std::string_view section) {
          std::string_view value;
          // `value` means nothing until text() has succeeded, so that comes first. try_emplace
          // reports a section given twice, and the whole view is then given up rather than one of
          // the two payloads chosen.
          return in.text(value, buffer) && inText(value) &&
                 out.Parts.try_emplace(std::string(section), value).second;
        });
      // The view has no place for a count, rows and the like, so a reply with one of them is
      // declined rather than shown without it.
      default:
        return false;
    }
  });
  if (!read || !in.finished()) return std::nullopt;
  return out;
}

Result<reply> decodeReply(std::string_view text) {
  // `fast` lives only in this statement, so what a broken-off attempt had filled in cannot mix
  // with `out`, which starts empty below.
  if (reply fast; readReply(text, fast)) return fast;
  TY_ASSIGN_OR_RETURN(Tree tree, json::Parse(text));
  if (!tree.is_object()) return std::unexpected(json::WrongType("reply", "an object", tree));
  reply out;
  // From here the first member that does not read ends the decoding with its error; the order of
  // these reads, not that of the text, decides which one is reported.
  TY_TRY(readMember(tree, "error", out.Error, json::ReadString));
  TY_TRY(readMember(tree, "count", out.Count, json::ReadInt64));
  TY_TRY(readMember(tree, "busy", out.Busy, json::ReadBool));
  TY_TRY(readMember(tree, "damaged", out.Damaged, json::ReadString));
  TY_TRY(readMember(tree, "image", out.Image, json::ReadString));
  TY_ASSIGN_OR_RETURN(const Tree* widths, listOf(tree, "widths"));
  if (widths != nullptr) {
    for (const Tree& width : *widths) {
      TY_ASSIGN_OR_RETURN(int w, readInt(width, "widths"));
      out.Widths.push_back(w);
    }
  }
  TY_ASSIGN_OR_RETURN(const Tree* columns, listOf(tree, "columns"));
  if (columns != nullptr) {
    for (const Tree& col : *columns) {
      TY_ASSIGN_OR_RETURN(structureColumn c, readColumn(col));
      out.Columns.push_back(std::move(c));
    }
  }
  TY_ASSIGN_OR_RETURN(const Tree* texts, listOf(tree, "texts"));
  if (texts != nullptr) {
    for (const Tree& text : *texts) {
      TY_ASSIGN_OR_RETURN(std::string t, json::ReadString(text, "texts"));
      out.Texts.push_back(std::move(t));
    }
  }
  TY_ASSIGN_OR_RETURN(const Tree* deleted, listOf(tree, "deleted"));
  if (deleted != nullptr) {
    for (const Tree& n : *deleted) {
      TY_ASSIGN_OR_RETURN(std::int64_t recno, json::ReadInt64(n, "deleted"));
      out.Deleted.push_back(recno);
    }
  }
  TY_ASSIGN_OR_RETURN(const Tree* rows, listOf(tree, "rows"));
  if (rows != nullptr) {
    for (const Tree& r : *rows) {
      TY_ASSIGN_OR_RETURN(row decoded, readRow(r));
      out.Rows.push_back(std::move(decoded));
    }
  }
  if (const Tree* parts = json::Member(tree, "parts"); parts != nullptr && !parts->is_null()) {
    if (!parts->is_object()) return std::unexpected(json::WrongType("parts", "an object", *parts));
    for (const auto& [section, payload] : parts->items()) {
      // Section names are kept as they are spelled, case included; matching without regard to case
      // is for member names.
      TY_ASSIGN_OR_RETURN(out.Parts[section], json::ReadString(payload, "parts"));
    }
  }
  if (const Tree* files = json::Member(tree, "files"); files != nullptr && !files->is_null()) {
    if (!files->is_object()) return std::unexpected(json::WrongType("files", "an object", *files));
    for (const auto& [path, identity] : files->items()) {
      // Kind and size are checked before identity[0] and identity[1] are touched, since indexing a
      // const JSON array past its end is undefined.
      if (!identity.is_array() || identity.size() != 2) {
        return std::unexpected(json::WrongType("files", "a device and an inode", identity));
      }
      TY_ASSIGN_OR_RETURN(const std::int64_t device, json::ReadInt64(identity[0], "files"));
      TY_ASSIGN_OR_RETURN(const std::int64_t inode, json::ReadInt64(identity[1], "files"));
      out.Files[path] = {.device = static_cast<std::uint64_t>(device),
                         .inode = static_cast<std::uint64_t>(inode)};
    }
  }
  return out;
}

// Writes one whole object and nothing around it, so the writer must stand where a value is due,
// such as inside an array. Empty texts and a false Unique are written too, not left out.
void writeIndex(json::Writer& out, const Index& index) {
  out.BeginObject()
      .Key("Tag")
      .String(index.Tag)
      .Key("Expression")
      .String(index.Expression)
      .Key("Filter")
      .String(index.Filter)
      .Key("Unique")
      .Bool(index.Unique)
      .Key("Normalizer")
      .String(index.Normalizer)
      .Key("Prefix")
      .String(index.Prefix)
      .EndObject();
}

// Like writeIndex it writes every key, so a Scale of 0 goes out as "Scale":0.
void writeColumn(json::Writer& out, const column& col) {
  out.BeginObject()
      .Key("Expression")
      .String(col.Expression)
      .Key("Name")
      .String(col.Name)
      .Key("Type")
      .String(col.Type)
      .Key("Width")
      .Int(col.Width)
      .Key("Scale")
      .Int(col.Scale)
      .EndObject();
}

}  // namespace tessaly::store::zarerid
