/*
 * Keeps the bookkeeping of the store (row stamps, sequences, operations, audit, outbox) as named
 * sections of one table and turns it to and from JSON. On the way out, members() makes one compact
 * text per member, splitTable hashes their sorted join, then packs and encodes them, and
 * writeTable has them written to a fresh table that is moved into place. On the way in, readTable
 * rebuilds that join, compares its hash with the stored one and returns the text, which
 * decodeMetadata can parse. Decoding tries a direct text reader first and falls back to a tree
 * reader. The workspace keeps the table open and its checksum in `generation`.
 */
#include "tessaly/store/zarerid/metadata.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <span>
#include <utility>

#include "tessaly/base/hash.h"
#include "tessaly/base/huge_pages.h"
#include "tessaly/base/json_codec.h"
#include "tessaly/base/quote.h"
#include "tessaly/base/unicode.h"
#include "tessaly/base/utf8.h"
#include "tessaly/base/zstd.h"
#include "tessaly/store/store.h"
#include "tessaly/store/zarerid/area.h"
#include "tessaly/store/zarerid/journal.h"
#include "tessaly/store/zarerid/text_reader.h"
#include "tessaly/store/zarerid/workspace.h"

namespace tessaly::store::zarerid {
namespace {

using json::ReadMember;
using json::WriteMember;
using Tree = nlohmann::json;

constexpr std::string_view kTable = "STATE.DBF";
constexpr std::string_view kState = "state.json";
// Stands in the table beside the members but is no member itself: readTable takes it out before
// the join, since it holds the hash of the others.
constexpr std::string_view kChecksum = "Checksum";

constexpr std::int64_t kDaySeconds = 86400;
constexpr std::int32_t kDayMinutes = 24 * 60;

// Rounds down where C++ division rounds toward zero, so times before 1970 keep a remainder that is
// not negative. For -1 and 1000000 the quotient is 0 with remainder -1, the signs differ, and the
// result is -1. `b` must not be zero.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Borrows the bytes without copying them, so the text behind `bytes` must outlive the span.
std::span<const std::uint8_t> byteSpan(std::string_view bytes) {
  return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}

// ---- Bytes and tables keyed by record number.

void writeBytes(json::Writer& out, std::string_view bytes) {
  out.String(Base64Encode(byteSpan(bytes)));
}

// A null leaves `out` as it is.
Status readBytes(const Tree& tree, std::string_view where, std::string& out) {
  if (tree.is_null()) return {};
  TY_ASSIGN_OR_RETURN(const std::string text, json::ReadString(tree, where));
  Result<std::vector<std::uint8_t>> bytes = Base64Decode(text);
  if (!bytes) return std::unexpected(Errorf("json: {}: {}", where, bytes.error()));
  out.assign(bytes->begin(), bytes->end());
  return {};
}

// The record number an entry of a table by record number stands under; a
// table of row stamps tells it without making the stamp.
template <class Iterator>
std::int64_t numberAt(const Iterator& it) {
  return it->first;
}
std::int64_t numberAt(const rowStamps::const_iterator& it) { return it.key(); }

// Keys are the decimal texts of the record numbers, in ascending byte
// order of those texts.
template <class Table>
Status writeInner(json::Writer& out, const Table& items) {
  std::vector<std::pair<std::string, typename Table::const_iterator>> keyed;
  keyed.reserve(items.size());
  for (auto it = items.begin(); it != items.end(); ++it) {
    keyed.emplace_back(std::to_string(numberAt(it)), it);
  }
  // Records 2, 9 and 10 come out as "10", "2", "9". The checksum is taken over this text, so the
  // order must follow from the keys alone and not from how the table iterates.
  std::sort(keyed.begin(), keyed.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  out.BeginObject();
  for (const auto& [key, item] : keyed) {
    out.Key(key);
    TY_TRY(json::Write(out, item->second));
  }
  out.EndObject();
  return {};
}

// An empty inner table is written as {}, like a present one.
Status writeInner(json::Writer& out, const std::map<std::string, std::string>& items) {
  return json::WriteElements(out, items);
}

// The number a key of such a table stands for: a decimal text, a sign
// allowed.
std::optional<std::int64_t> parseRecordNumber(std::string_view key) {
  // std::from_chars takes a leading minus but refuses a plus, so the plus is dropped first.
  if (key.starts_with('+')) key.remove_prefix(1);
  std::int64_t number = 0;
  auto [end, failure] = std::from_chars(key.data(), key.data() + key.size(), number);
  // The whole key must be used up: "12x" stops at the x and is refused, as is a number that does
  // not fit 64 bits.
  if (key.empty() || failure != std::errc() || end != key.data() + key.size()) return std::nullopt;
  return number;
}

// The form for the tree reader, which needs a message. The direct readers call parseRecordNumber
// themselves and just give up on a bad key.
Result<std::int64_t> recordNumber(const std::string& key, std::string_view where) {
  const std::optional<std::int64_t> number = parseRecordNumber(key);
  if (!number) {
    return std::unexpected(Errorf("json: {}: key {} is not a record number", where, Quote(key)));
  }
  return *number;
}

// A null inner table reads as an empty one.
template <class Table>
Status readInner(const Tree& tree, std::string_view where, Table& out) {
  out.clear();
  if (tree.is_null()) return {};
  if (!tree.is_object()) return std::unexpected(json::WrongType(where, "an object", tree));
  for (auto it = tree.begin(); it != tree.end(); ++it) {
    TY_ASSIGN_OR_RETURN(const std::int64_t number, recordNumber(it.key(), where));
    typename Table::mapped_type item{};
    TY_TRY(json::Read(it.value(), where, item));
    // Two texts of one number fall together here. The tree iterates its keys in byte order, so
    // "09" comes before "9" and the value under "9" stays, whichever stood first in the text.
    out.insert_or_assign(number, std::move(item));
  }
  return {};
}

// Lets readTables take inner tables keyed by text as well as those keyed by record number.
Status readInner(const Tree& tree, std::string_view where,
                 std::map<std::string, std::string>& out) {
  return json::Read(tree, where, out);
}

// A table of inner tables by name; absent is null.
template <class Inner>
Status writeTables(json::Writer& out, const std::optional<std::map<std::string, Inner>>& tables) {
  // Null and {} must stay different: the first reads back as an absent table, which check refuses
  // for some members, the second as a present table without entries.
  if (!tables) {
    out.Null();
    return {};
  }
  out.BeginObject();
  for (const auto& [name, inner] : *tables) {
    out.Key(name);
    TY_TRY(writeInner(out, inner));
  }
  out.EndObject();
  return {};
}

// Collects into a local map and moves it to `out` at the end, so a bad entry leaves `out` as it
// was.
template <class Inner>
Status readTables(const Tree& tree, std::string_view where,
                  std::optional<std::map<std::string, Inner>>& out) {
  if (tree.is_null()) {
    out.reset();
    return {};
  }
  if (!tree.is_object()) return std::unexpected(json::WrongType(where, "an object", tree));
  std::map<std::string, Inner> tables;
  for (auto it = tree.begin(); it != tree.end(); ++it) {
    // The entry is made before its value is read, so a null inner table keyed by record number
    // still leaves its name behind, with an empty table.
    TY_TRY(readInner(it.value(), where, tables[it.key()]));
  }
  out = std::move(tables);
  return {};
}

// ---- The top-level members.

// Each member's JSON value, in the order of the record.
using memberTexts = std::vector<std::pair<std::string_view, std::string>>;

// Gives the member a writer of its own, so that its text stands alone and can be hashed, packed
// and stored as one section. If `encode` fails, nothing is added.
template <class Encode>
Status addMember(memberTexts& out, std::string_view name, Encode encode) {
  json::Writer writer;
  TY_TRY(encode(writer));
  out.emplace_back(name, std::move(writer).Take());
  return {};
}

// This order is the one metadata::WriteJSON writes, while splitTable sorts by name, so a change of
// order here alters the exported text but not the checksum. A new member also needs its place in
// metadata::ReadJSON, in kMetadataNames and in the switch of the direct metadata reader.
Result<memberTexts> members(const metadata& md) {
  memberTexts out;
  TY_TRY(addMember(out, "Annotations",
                   [&](json::Writer& w) { return writeTables(w, md.Annotations); }));
  TY_TRY(addMember(out, "Format", [&](json::Writer& w) { return json::Write(w, md.Format); }));
  TY_TRY(addMember(out, "Removed", [&](json::Writer& w) { return writeTables(w, md.Removed); }));
  TY_TRY(addMember(out, "Shared", [&](json::Writer& w) { return writeTables(w, md.Shared); }));
  TY_TRY(addMember(out, "Rows", [&](json::Writer& w) { return writeTables(w, md.Rows); }));
  TY_TRY(
      addMember(out, "Sequences", [&](json::Writer& w) { return json::Write(w, md.Sequences); }));
  TY_TRY(
      addMember(out, "Operations", [&](json::Writer& w) { return json::Write(w, md.Operations); }));
  TY_TRY(addMember(out, "Audit", [&](json::Writer& w) { return json::Write(w, md.Audit); }));
  TY_TRY(addMember(out, "Outbox", [&](json::Writer& w) { return json::Write(w, md.Outbox); }));
  return out;
}

// The checksum input of values already compact and escaped, a map of
// member name to value.
template <class Values>
std::string joinSorted(const Values& values) {
  json::Writer out;
  std::size_t size = 2;
  // Two braces, and for a member two quotes, a colon and a comma. For {"a":1,"b":2} this gives 2 +
  // 6 + 6 = 14, one more than the 13 characters needed, as the last member has no comma.
  for (const auto& [name, value] : values) size += name.size() + value.size() + 4;
  out.Reserve(size);
  out.BeginObject();
  // Values go in unchecked, so they must be valid compact JSON by now, and `values` must iterate
  // in ascending order of names for the hash to come out the same.
  for (const auto& [name, value] : values) out.Key(name).Raw(value);
  out.EndObject();
  return std::move(out).Take();
}

// The sections of a metadata table decoded from base 64 straight into the
// plain join of their values, a packed one expanded, as joinSorted makes it, and where each value
// stands in it (offset and length).
struct decodedJoin {
  std::string text{};
  // Offsets and not views, because `text` may move while it grows. With a null Annotations as the
  // first section the text begins {"Annotations":null and the entry is offset 15, length 4.
  std::map<std::string, std::pair<std::size_t, std::size_t>> values{};
};

// A section of "STATE.DBF" this large is kept packed, one zstd frame: the
// stamps of every record of a large table come to megabytes of text that
// packs to a few percent of them.
constexpr std::size_t kPackedSection = std::size_t{64} << 10;
// The most a packed section may expand to, checked before anything is
// allocated for it.
constexpr std::size_t kMostSection = std::size_t{1} << 30;
// What a zstd frame begins with, and no JSON text does.
constexpr std::string_view kFrameMagic = "\x28\xb5\x2f\xfd";

// The text of a section as "STATE.DBF" keeps it, before base 64.
Result<std::string> packedSection(std::string value) {
  // A section of 65535 bytes stays plain and one of 65536 is packed. No flag is stored for this:
  // joinDecoded tells the two apart by the first bytes.
  if (value.size() < kPackedSection) return value;
  // splitTable has hashed the plain text before this step, so another level or threshold changes
  // the bytes of the table but not its checksum.
  return ZstdFrame(value, {.level = 3, .checksum = true}, "pack metadata section");
}

// The plain text of the section `name` whose bytes are `packed`, one zstd
// frame.
Result<std::string> expandedSection(std::string_view name, std::string_view packed) {
  // This reads the size the frame header declares and expands nothing, so the limit can be applied
  // before memory is taken.
  const unsigned long long size = ZSTD_getFrameContentSize(packed.data(), packed.size());
  // A frame that does not declare its size is refused, since the room for it could not be checked.
  // The last test catches bytes after the frame, where the frame is shorter than the section, and
  // a cut frame, where the call returns an error code that does not equal the length.
  if (size == ZSTD_CONTENTSIZE_UNKNOWN || size == ZSTD_CONTENTSIZE_ERROR || size > kMostSection ||
      ZSTD_findFrameCompressedSize(packed.data(), packed.size()) != packed.size()) {
    return std::unexpected(
        Errorf("{}: metadata section {} is not one whole frame", ErrSchema, Quote(name)));
  }
  return ZstdExpand(packed, static_cast<std::size_t>(size), "expand metadata section");
}

// Builds the same text as joinSorted without a separate string for each plain section: a value is
// decoded at the end of `text`, right behind its name. `sections` must not hold the checksum, as
// whatever it holds becomes part of the hashed text.
Result<decodedJoin> joinDecoded(const std::map<std::string, std::string_view>& sections) {
  decodedJoin out;
  std::size_t room = 2;
  for (const auto& [name, base64] : sections) room += name.size() * 6 + 4 + base64.size() / 4 * 3;
  ReserveLarge(out.text, room);
  out.text += '{';
  for (const auto& [name, encoded] : sections) {
    // A plain copy for the lambda: clang before 16 cannot capture a
    // structured binding.
    const std::string_view base64 = encoded;
    // More than the opening brace means that a member stands before this one.
    if (out.text.size() > 1) out.text += ',';
    json::AppendQuoted(out.text, name);
    out.text += ':';
    const std::size_t at = out.text.size();
    Result<std::size_t> written = 0;
    // Makes room without filling it with zeros first. The length the lambda returns becomes the
    // length of the string, which cuts off what padding left unused: QQ== gets room for 3 bytes
    // and keeps 1. After a failure the text ends at `at` again.
    out.text.resize_and_overwrite(at + base64.size() / 4 * 3, [&](char* data, std::size_t) {
      written = Base64DecodeInto(base64, data + at);
      return at + (written ? *written : 0);
    });
    if (!written) return std::unexpected(written.error());
    // The packed bytes lie in `text` itself, so the frame is expanded into a string of its own
    // before `text` is cut back to where the value starts.
    if (std::string_view(out.text).substr(at).starts_with(kFrameMagic)) {
      TY_ASSIGN_OR_RETURN(const std::string plain,
                          expandedSection(name, std::string_view(out.text).substr(at)));
      out.text.resize(at);
      out.text += plain;
      // The recorded length must be that of the plain text, as readTable cuts the values out of
      // the join by it.
      written = plain.size();
    }
    out.values.emplace(name, std::pair(at, *written));
  }
  out.text += '}';
  return out;
}

// Valid JSON text without the blanks between its tokens, and with < > &
// and U+2028, U+2029 escaped inside its strings; everything else stays as
// it was written (number forms, other escapes, member order).
std::string compact(std::string_view text) {
  // Follows just enough of the syntax to know whether it stands inside a string, and so relies on
  // text that has already passed a JSON reader. The result can be longer than the input, since one
  // escaped character becomes six.
  std::string out;
  out.reserve(text.size());
  bool in_string = false;
  bool escaped = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (!in_string) {
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
      in_string = c == '"';
      out += c;
      continue;
    }
    // The character after a backslash is copied without a look at it, so the escaped quote in
    // "a\"b" does not end the string and a second backslash does not start another escape.
    if (escaped) {
      escaped = false;
    } else if (c == '\\') {
      escaped = true;
    } else if (c == '"') {
      in_string = false;
    } else if (c == '<' || c == '>' || c == '&') {
      out += fmt::format("\\u{:04x}", c);
      continue;
    } else if (c == '\xE2' && i + 2 < text.size() && text[i + 1] == '\x80' &&
               (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
      out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      // The character takes three bytes in UTF-8, E2 80 A8 or E2 80 A9: two are passed here and
      // the third by the loop.
      i += 2;
      continue;
    }
    out += c;
  }
  return out;
}

// ---- Reading the text straight into the records

constexpr std::array<std::string_view, 4> kRowStampNames = {"Version", "UpdatedAt", "UpdatedBy",
                                                            "DeletedAt"};
// The place of a name in these lists is the number its reader gets for the member, so names and
// case numbers must be changed together. Here 0 is Owner and anything else Position.
constexpr std::array<std::string_view, 2> kRemovedLinkNames = {"Owner", "Position"};
constexpr std::array<std::string_view, 7> kOperationNames = {
    "Fingerprint", "Result",       "Complete",  "Completed",
    "ResultFile",  "ResultCoding", "ResultSize"};
constexpr std::array<std::string_view, 4> kKeyNames = {"Principal", "Command", "ID", "Name"};
constexpr std::array<std::string_view, 2> kStampNames = {"Actor", "Now"};
constexpr std::array<std::string_view, 5> kEventNames = {"Key", "Stamp", "Kind", "MessageKey",
                                                         "Payload"};
// Rows is case 4 in the metadata reader, and Outbox, the last, falls to its default branch. A name
// added at the end would land there too unless it gets a case of its own.
constexpr std::array<std::string_view, 9> kMetadataNames = {"Annotations", "Format", "Removed",
                                                            "Shared",      "Rows",   "Sequences",
                                                            "Operations",  "Audit",  "Outbox"};

// Each read goes into a fresh value and treats null as the tree readers
// do: a text, number, bool, time or record stays as it is, a list or table
// becomes empty, an optional absent.
bool read(textReader& in, std::string& out) { return in.null() || in.string(out); }
// A false return from these readers carries no reason. It travels up to decodeMetadata, which
// drops the half-filled record and lets the tree reader judge the whole text.
bool read(textReader& in, std::int64_t& out) { return in.null() || in.integer(out); }
bool read(textReader& in, bool& out) { return in.null() || in.boolean(out); }

bool read(textReader& in, stampTime& out) {
  if (in.null()) return true;
  std::string buffer;
  std::string_view text;
  if (!in.text(text, buffer)) return false;
  Result<stampTime> time = stampTime::Parse(text);
  // Giving up here costs no message: the tree reader meets the same text, and stampTime::ReadJSON
  // reports it with the name of the member.
  if (!time) return false;
  out = *time;
  return true;
}

bool readBytes(textReader& in, std::string& out) {
  if (in.null()) return true;
  std::string buffer;
  std::string_view text;
  if (!in.text(text, buffer)) return false;
  Result<std::vector<std::uint8_t>> bytes = Base64Decode(text);
  if (!bytes) return false;
  out.assign(bytes->begin(), bytes->end());
  return true;
}

// Declared ahead because the templates below call each other for nested types. A template body
// sees by ordinary lookup what is declared before it, and lookup by argument type does not reach
// into an unnamed namespace.
bool read(textReader& in, rowStamp& out);
bool read(textReader& in, removedLink& out);
bool read(textReader& in, operation& out);
bool read(textReader& in, event& out);
template <class T>
bool read(textReader& in, std::optional<T>& out);
template <class T>
bool read(textReader& in, std::vector<T>& out);
template <class T>
bool read(textReader& in, std::map<std::string, T>& out);
template <class T>
bool read(textReader& in, std::map<std::int64_t, T>& out);
bool read(textReader& in, rowStamps& out);

// Null makes the value absent, while {} or [] gives a present one. The item is read aside first,
// so a failed read does not leave a half-filled value in `out`.
template <class T>
bool read(textReader& in, std::optional<T>& out) {
  if (in.null()) {
    out.reset();
    return true;
  }
  T item{};
  if (!read(in, item)) return false;
  out = std::move(item);
  return true;
}

template <class T>
bool read(textReader& in, std::vector<T>& out) {
  out.clear();
  if (in.null()) return true;
  return in.array([&] {
    T item{};
    if (!read(in, item)) return false;
    out.push_back(std::move(item));
    return true;
  });
}

// A name given twice counts the last time, as in the tree.
template <class T>
bool read(textReader& in, std::map<std::string, T>& out) {
  out.clear();
  if (in.null()) return true;
  return in.object([&](std::string_view key) {
    T item{};
    if (!read(in, item)) return false;
    // The end is the right hint when names come in ascending order, as our own writer leaves them,
    // and spares a search per name. In another order the result is the same, just slower.
    out.insert_or_assign(out.end(), std::string(key), std::move(item));
    return true;
  });
}

// Keys are record numbers. One number given twice ("9" and "09") is left
// to the tree reader.
template <class T>
bool read(textReader& in, std::map<std::int64_t, T>& out) {
  out.clear();
  if (in.null()) return true;
  auto last = out.end();
  return in.object([&](std::string_view key) {
    const std::optional<std::int64_t> number = parseRecordNumber(key);
    if (!number) return false;
    T item{};
    if (!read(in, item)) return false;
    const std::size_t before = out.size();
    // Keys come in the byte order of their texts, which is mostly the
    // order of the numbers: next to the last one is the place to try.
    last = out.emplace_hint(last, *number, std::move(item));
    // emplace_hint leaves an existing entry alone, so an unchanged size means that the number was
    // there already. The tree reader then settles which of the two values counts.
    return out.size() != before;
  });
}

bool read(textReader& in, rowStamps& out) {
  out.clear();
  if (in.null()) return true;
  return in.object([&](std::string_view key) {
    const std::optional<std::int64_t> number = parseRecordNumber(key);
    if (!number) return false;
    rowStamp item{};
    // A number given twice is left to the tree reader.
    return read(in, item) && out.insert_or_assign(*number, item);
  });
}

// The callback gets the index of the member in kRowStampNames and has to read the value of that
// member from `in`. The other record readers work the same way.
bool read(textReader& in, rowStamp& out) {
  return readRecord(in, kRowStampNames, [&](std::size_t member) {
    switch (member) {
      case 0:
        return read(in, out.Version);
      case 1:
        return read(in, out.UpdatedAt);
      case 2:
        return read(in, out.UpdatedBy);
      default:
        return read(in, out.DeletedAt);
    }
  });
}

bool read(textReader& in, removedLink& out) {
  return readRecord(in, kRemovedLinkNames, [&](std::size_t member) {
    return read(in, member == 0 ? out.Owner : out.Position);
  });
}

bool read(textReader& in, operation& out) {
  return readRecord(in, kOperationNames, [&](std::size_t member) {
    switch (member) {
      case 0:
        return read(in, out.Fingerprint);
      case 1:
        // The null test must come before emplace, which would turn an absent result into a
        // present, empty one. The optional members below follow the same order.
        return in.null() || readBytes(in, out.Result.emplace());
      case 2:
        return read(in, out.Complete);
      case 3:
        return read(in, out.Completed);
      case 4:
        // The digest names a file: nothing else may stand there.
        return in.null() || (read(in, out.ResultFile.emplace()) && sha256Digest(*out.ResultFile));
      case 5:
        return in.null() || read(in, out.ResultCoding.emplace());
      default:
        // A negative size is turned down here so that operation::ReadJSON can refuse it with a
        // message.
        return in.null() || (read(in, out.ResultSize.emplace()) && *out.ResultSize >= 0);
    }
  });
}

bool read(textReader& in, event& out) {
  return readRecord(in, kEventNames, [&](std::size_t member) {
    switch (member) {
      case 0:
        return readRecord(in, kKeyNames, [&](std::size_t part) {
          OperationKey& key = out.Key;
          // Picks the field by its index in kKeyNames, 0 to 3. The conditional yields the field
          // itself and not a copy, which works because all four have the same type.
          return read(in, part == 0   ? key.Principal
                          : part == 1 ? key.Command
                          : part == 2 ? key.ID
                                      : key.Name);
        });
      case 1:
        return readRecord(in, kStampNames, [&](std::size_t part) {
          return part == 0 ? read(in, out.Stamp.Actor) : read(in, out.Stamp.Now);
        });
      case 2:
        return read(in, out.Kind);
      case 3:
        return read(in, out.MessageKey);
      default:
        return readBytes(in, out.Payload);
    }
  });
}

bool read(textReader& in, metadata& out) {
  return readRecord(in, kMetadataNames, [&](std::size_t member) {
    switch (member) {
      case 0:
        return read(in, out.Annotations);
      case 1:
        return read(in, out.Format);
      case 2:
        return read(in, out.Removed);
      case 3:
        return read(in, out.Shared);
      case 4:
        return read(in, out.Rows);
      case 5:
        return read(in, out.Sequences);
      case 6:
        return read(in, out.Operations);
      case 7:
        return read(in, out.Audit);
      default:
        return read(in, out.Outbox);
    }
  });
}

// Whether `path` names anything, a link not followed.
Result<bool> exists(const std::string& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) == 0) return true;
  // Any other errno is an error and not a "no": writeTable would otherwise take a state.json it
  // could not look at for an absent one and might return early with the file still there.
  if (errno == ENOENT) return false;
  return std::unexpected(pathError("lstat", path, errno));
}

// A work area of its own for one request on the metadata table: no
// entity, no fields, no variables.
Result<area> metaArea() {
  // Built once, on the first call, and shared by all areas made here, each with an alias of its
  // own. A failure is kept as well, so later calls return the same error without another try.
  static const Result<std::shared_ptr<const binding>> unbound =
      []() -> Result<std::shared_ptr<const binding>> {
    TY_ASSIGN_OR_RETURN(keycodec::Model codec, keycodec::Bind(dict::Dictionary{}, {}));
    return std::make_shared<const binding>(std::move(codec));
  }();
  if (!unbound) return std::unexpected(unbound.error());
  return area{.binding = *unbound, .alias = nextArea()};
}

// Removes a temporary directory with its content when dropped.
class removedDirectory {
 public:
  explicit removedDirectory(std::string path) : path_(std::move(path)) {}
  ~removedDirectory() {
    // The overload with an error code reports failures of the file system there instead of
    // throwing, which a destructor must not do. What cannot be removed stays behind.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  // A copy would remove the directory while the other object still stands for it.
  removedDirectory(const removedDirectory&) = delete;
  removedDirectory& operator=(const removedDirectory&) = delete;

 private:
  std::string path_;
};

}  // namespace

// ---- stampTime

stampTime stampTime::FromInstant(Instant instant) {
  const std::int64_t micros = instant.time_since_epoch().count();
  // Rounding down keeps nanos in 0..999999999 before 1970 too. One microsecond before the epoch
  // gives seconds = -1 and nanos = (-1 + 1000000) * 1000 = 999999000.
  const std::int64_t seconds = floorDiv(micros, 1'000'000);
  return {.seconds = seconds,
          .nanos = static_cast<std::int32_t>((micros - seconds * 1'000'000) * 1000),
          .offset = 0};
}

// `seconds` counts in UTC, so the offset plays no part and is lost. Nanoseconds below a
// microsecond are cut: nanos = 1999 gives 1 microsecond.
Instant stampTime::ToInstant() const {
  return Instant{std::chrono::microseconds{seconds * 1'000'000 + nanos / 1000}};
}

Result<std::string> stampTime::Format() const {
  using namespace std::chrono;
  // The largest offset Parse yields is 23:59, which is 1439 minutes. A stamp beyond that could not
  // be read back.
  if (offset <= -kDayMinutes || offset >= kDayMinutes) {
    return std::unexpected(Error::New("zarerid: time offset outside a day"));
  }
  const std::int64_t local = seconds + std::int64_t{offset} * 60;
  // The second before the epoch gives day -1 and second 86399, and so 1969-12-31T23:59:59.
  // Division toward zero would give day 0 and a negative second.
  const std::int64_t day = floorDiv(local, kDaySeconds);
  const std::int64_t second = local - day * kDaySeconds;
  const year_month_day date{sys_days{days{day}}};
  const int year_number = static_cast<int>(date.year());
  // The test is on the local year, after the offset: 9999-12-31 23:30 UTC at +01:00 falls into the
  // year 10000 and is refused. Four digits are all that Parse reads.
  if (year_number < 0 || year_number > 9999) {
    return std::unexpected(Error::New("zarerid: time outside the years 0000..9999"));
  }
  std::string text = fmt::format(
      "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", year_number, static_cast<unsigned>(date.month()),
      static_cast<unsigned>(date.day()), second / 3600, second / 60 % 60, second % 60);
  if (nanos != 0) {
    // Nine digits keep the leading zeros, then trailing ones go: 5000 becomes 000005000 and is
    // written as .000005. As nanos is not 0, a digit is left to stop at.
    std::string fraction = fmt::format("{:09}", nanos);
    fraction.erase(fraction.find_last_not_of('0') + 1);
    text += "." + fraction;
  }
  if (offset == 0) {
    text += 'Z';
  } else {
    // The sign is written apart from the digits, so division works on a positive number: -330
    // becomes 330, then 5 and 30, and is written as -05:30.
    const int minutes = std::abs(offset);
    text += fmt::format("{}{:02}:{:02}", offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
  }
  return text;
}

Result<stampTime> stampTime::Parse(std::string_view text) {
  using namespace std::chrono;
  const auto refuse = [&]() -> Result<stampTime> {
    return std::unexpected(
        Error::New(fmt::format("cannot parse {} as an RFC 3339 time", Quote(text))));
  };
  // The number of `count` digits at `at`, or -1.
  const auto digits = [&](std::size_t at, std::size_t count) {
    // Text that ends too early gives -1 like a wrong character, so the fields below can be read
    // without a check of the length first.
    if (at + count > text.size()) return -1;
    int number = 0;
    for (std::size_t i = at; i < at + count; ++i) {
      if (text[i] < '0' || text[i] > '9') return -1;
      number = number * 10 + (text[i] - '0');
    }
    return number;
  };
  const auto at_is = [&](std::size_t at, char c) { return at < text.size() && text[at] == c; };

  // The fields stand at fixed places, as in 2024-05-06T07:08:09, so the first 19 characters need
  // no scanning. The separators are tested afterwards, together with the ranges.
  const int year_number = digits(0, 4);
  const int month_number = digits(5, 2);
  const int day_number = digits(8, 2);
  const int hour = digits(11, 2);
  const int minute = digits(14, 2);
  const int second = digits(17, 2);
  // T must be a capital letter, and second 60 of a leap second is refused.
  if (year_number < 0 || month_number < 0 || day_number < 0 || hour < 0 || minute < 0 ||
      second < 0 || !at_is(4, '-') || !at_is(7, '-') || !at_is(10, 'T') || !at_is(13, ':') ||
      !at_is(16, ':') || hour > 23 || minute > 59 || second > 59) {
    return refuse();
  }
  const year_month_day date{year{year_number}, month{static_cast<unsigned>(month_number)},
                            day{static_cast<unsigned>(day_number)}};
  // Refuses days the month does not have, such as 30 February, and months outside 1 to 12. Leap
  // years are taken into account.
  if (!date.ok()) return refuse();

  std::size_t at = 19;
  std::int32_t nanos = 0;
  if (at_is(at, '.')) {
    const std::size_t start = ++at;
    int used = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
      // Digits past the ninth are passed over but not counted, so the fraction is cut and not
      // rounded, and `nanos` cannot overflow.
      if (used < 9) {
        nanos = nanos * 10 + (text[at] - '0');
        ++used;
      }
    }
    if (at == start) return refuse();
    // Scales a short fraction up to nanoseconds: .5 gives 5, and eight more steps make it
    // 500000000.
    for (; used < 9; ++used) nanos *= 10;
  }

  std::int32_t offset = 0;
  // Both branches compare with the full length, so anything after the zone is refused, as is text
  // without a zone.
  if (at_is(at, 'Z') && at + 1 == text.size()) {
    offset = 0;
  } else if ((at_is(at, '+') || at_is(at, '-')) && at + 6 == text.size() && at_is(at + 3, ':')) {
    const int hours = digits(at + 1, 2);
    const int minutes = digits(at + 4, 2);
    if (hours < 0 || minutes < 0 || hours > 23 || minutes > 59) return refuse();
    // -00:00 gives 0 as well, and Format then writes it as Z.
    offset = (hours * 60 + minutes) * (text[at] == '-' ? -1 : 1);
  } else {
    return refuse();
  }
  // Wall time counted from 1970. Taking the offset away gives UTC: 01:00:00+01:00 on the first day
  // is 3600 - 3600 = 0 seconds, with the offset of 60 kept so that Format can show the same wall
  // time again.
  const std::int64_t local = std::int64_t{sys_days{date}.time_since_epoch().count()} * kDaySeconds +
                             hour * 3600 + minute * 60 + second;
  return stampTime{.seconds = local - std::int64_t{offset} * 60, .nanos = nanos, .offset = offset};
}

Status stampTime::WriteJSON(json::Writer& out) const {
  TY_ASSIGN_OR_RETURN(const std::string text, Format());
  out.String(text);
  return {};
}

Result<stampTime> stampTime::ReadJSON(const Tree& tree, std::string_view where) {
  if (tree.is_null()) return stampTime{};
  TY_ASSIGN_OR_RETURN(const std::string text, json::ReadString(tree, where));
  Result<stampTime> time = Parse(text);
  if (!time) return std::unexpected(Errorf("json: {}: {}", where, time.error()));
  return time;
}

// ---- The records of the metadata

Status rowStamp::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(WriteMember(out, "Version", Version));
  TY_TRY(WriteMember(out, "UpdatedAt", UpdatedAt));
  TY_TRY(WriteMember(out, "UpdatedBy", UpdatedBy));
  TY_TRY(WriteMember(out, "DeletedAt", DeletedAt));
  out.EndObject();
  return {};
}

Result<rowStamp> rowStamp::ReadJSON(const Tree& tree, std::string_view where) {
  rowStamp out;
  TY_ASSIGN_OR_RETURN(const bool present, json::ReadObject(tree, where));
  // Null where a record is expected gives a fresh one, just as the direct reader leaves its fresh
  // record untouched. The other ReadJSON methods do the same.
  if (!present) return out;
  TY_TRY(ReadMember(tree, "Version", out.Version));
  TY_TRY(ReadMember(tree, "UpdatedAt", out.UpdatedAt));
  TY_TRY(ReadMember(tree, "UpdatedBy", out.UpdatedBy));
  TY_TRY(ReadMember(tree, "DeletedAt", out.DeletedAt));
  return out;
}

Status removedLink::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(WriteMember(out, "Owner", Owner));
  TY_TRY(WriteMember(out, "Position", Position));
  out.EndObject();
  return {};
}

Result<removedLink> removedLink::ReadJSON(const Tree& tree, std::string_view where) {
  removedLink out;
  TY_ASSIGN_OR_RETURN(const bool present, json::ReadObject(tree, where));
  if (!present) return out;
  TY_TRY(ReadMember(tree, "Owner", out.Owner));
  TY_TRY(ReadMember(tree, "Position", out.Position));
  return out;
}

Status operation::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(WriteMember(out, "Fingerprint", Fingerprint));
  out.Key("Result");
  // An absent Result is written as null, while an absent Completed, ResultFile, ResultCoding or
  // ResultSize is left out. Both forms read back as absent, but they are different text and so
  // give different checksums.
  if (Result) {
    writeBytes(out, *Result);
  } else {
    out.Null();
  }
  TY_TRY(WriteMember(out, "Complete", Complete));
  if (Completed) {
    out.Key("Completed");
    TY_TRY(Completed->WriteJSON(out));
  }
  if (ResultFile) TY_TRY(WriteMember(out, "ResultFile", *ResultFile));
  if (ResultCoding) TY_TRY(WriteMember(out, "ResultCoding", *ResultCoding));
  if (ResultSize) TY_TRY(WriteMember(out, "ResultSize", *ResultSize));
  out.EndObject();
  return {};
}

tessaly::Result<operation> operation::ReadJSON(const Tree& tree, std::string_view where) {
  operation out;
  TY_ASSIGN_OR_RETURN(const bool present, json::ReadObject(tree, where));
  if (!present) return out;
  TY_TRY(ReadMember(tree, "Fingerprint", out.Fingerprint));
  // emplace runs only for a value that is there and not null, so that an absent result does not
  // turn into a present, empty one.
  if (const Tree* result = json::Member(tree, "Result"); result != nullptr && !result->is_null()) {
    TY_TRY(readBytes(*result, "Result", out.Result.emplace()));
  }
  TY_TRY(ReadMember(tree, "Complete", out.Complete));
  if (const Tree* completed = json::Member(tree, "Completed");
      completed != nullptr && !completed->is_null()) {
    TY_ASSIGN_OR_RETURN(out.Completed, stampTime::ReadJSON(*completed, "Completed"));
  }
  if (const Tree* file = json::Member(tree, "ResultFile"); file != nullptr && !file->is_null()) {
    TY_TRY(ReadMember(tree, "ResultFile", out.ResultFile.emplace()));
    // The direct reader has the same rule but no message for it: a bad digest makes it give up,
    // and the text ends here.
    if (!sha256Digest(*out.ResultFile)) {
      return std::unexpected(Errorf("json: {}: ResultFile is not a SHA-256 digest", where));
    }
  }
  if (const Tree* coding = json::Member(tree, "ResultCoding");
      coding != nullptr && !coding->is_null()) {
    TY_TRY(ReadMember(tree, "ResultCoding", out.ResultCoding.emplace()));
  }
  if (const Tree* size = json::Member(tree, "ResultSize"); size != nullptr && !size->is_null()) {
    TY_TRY(ReadMember(tree, "ResultSize", out.ResultSize.emplace()));
    if (*out.ResultSize < 0) {
      return std::unexpected(Errorf("json: {}: ResultSize is negative", where));
    }
  }
  return out;
}

// Takes 64 lower-case hexadecimal digits, the form splitTable stores its checksum in. Capital
// letters are refused, so one digest has one spelling.
bool sha256Digest(std::string_view text) {
  return text.size() == 64 && std::ranges::all_of(text, [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// Writes all four parts even when they are empty, in the order of kKeyNames, so equal keys give
// equal text.
void writeKey(json::Writer& out, const OperationKey& key) {
  out.BeginObject();
  out.Key("Principal").String(key.Principal);
  out.Key("Command").String(key.Command);
  out.Key("ID").String(key.ID);
  out.Key("Name").String(key.Name);
  out.EndObject();
}

Status event::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  out.Key("Key");
  writeKey(out, Key);
  out.Key("Stamp").BeginObject();
  TY_TRY(WriteMember(out, "Actor", Stamp.Actor));
  TY_TRY(WriteMember(out, "Now", Stamp.Now));
  out.EndObject();
  TY_TRY(WriteMember(out, "Kind", Kind));
  TY_TRY(WriteMember(out, "MessageKey", MessageKey));
  out.Key("Payload");
  writeBytes(out, Payload);
  out.EndObject();
  return {};
}

Result<event> event::ReadJSON(const Tree& tree, std::string_view where) {
  event out;
  TY_ASSIGN_OR_RETURN(const bool present, json::ReadObject(tree, where));
  if (!present) return out;
  if (const Tree* key = json::Member(tree, "Key"); key != nullptr) {
    // A missing or null Key leaves its parts as a fresh event has them and is no error. Stamp
    // below is treated the same way.
    TY_ASSIGN_OR_RETURN(const bool found, json::ReadObject(*key, "Key"));
    if (found) {
      TY_TRY(ReadMember(*key, "Principal", out.Key.Principal));
      TY_TRY(ReadMember(*key, "Command", out.Key.Command));
      TY_TRY(ReadMember(*key, "ID", out.Key.ID));
      TY_TRY(ReadMember(*key, "Name", out.Key.Name));
    }
  }
  if (const Tree* stamp = json::Member(tree, "Stamp"); stamp != nullptr) {
    TY_ASSIGN_OR_RETURN(const bool found, json::ReadObject(*stamp, "Stamp"));
    if (found) {
      TY_TRY(ReadMember(*stamp, "Actor", out.Stamp.Actor));
      TY_TRY(ReadMember(*stamp, "Now", out.Stamp.Now));
    }
  }
  TY_TRY(ReadMember(tree, "Kind", out.Kind));
  TY_TRY(ReadMember(tree, "MessageKey", out.MessageKey));
  if (const Tree* payload = json::Member(tree, "Payload"); payload != nullptr) {
    TY_TRY(readBytes(*payload, "Payload", out.Payload));
  }
  return out;
}

// ---- metadata

Status metadata::WriteJSON(json::Writer& out) const {
  // All members are encoded before the first one goes to `out`, so a member that fails, such as a
  // time Format refuses, leaves `out` without half a record.
  TY_ASSIGN_OR_RETURN(const memberTexts texts, members(*this));
  out.BeginObject();
  for (const auto& [name, text] : texts) out.Key(name).Raw(text);
  out.EndObject();
  return {};
}

// A member that is there replaces the fresh value, a null one with absent.
Result<metadata> metadata::ReadJSON(const Tree& tree, std::string_view where) {
  metadata out;
  TY_ASSIGN_OR_RETURN(const bool present, json::ReadObject(tree, where));
  if (!present) return out;
  const auto member = [&](std::string_view name) { return json::Member(tree, name); };
  // A member that is missing keeps the value of a fresh record, which differs from one given as
  // null: that one makes the table absent.
  if (const Tree* m = member("Annotations")) TY_TRY(readTables(*m, "Annotations", out.Annotations));
  if (const Tree* m = member("Format")) TY_TRY(json::Read(*m, "Format", out.Format));
  if (const Tree* m = member("Removed")) TY_TRY(readTables(*m, "Removed", out.Removed));
  if (const Tree* m = member("Shared")) TY_TRY(readTables(*m, "Shared", out.Shared));
  if (const Tree* m = member("Rows")) TY_TRY(readTables(*m, "Rows", out.Rows));
  if (const Tree* m = member("Sequences")) TY_TRY(json::Read(*m, "Sequences", out.Sequences));
  if (const Tree* m = member("Operations")) TY_TRY(json::Read(*m, "Operations", out.Operations));
  if (const Tree* m = member("Audit")) TY_TRY(json::Read(*m, "Audit", out.Audit));
  if (const Tree* m = member("Outbox")) TY_TRY(json::Read(*m, "Outbox", out.Outbox));
  return out;
}

// Not the text the checksum is taken over: here the members stand in the order of members() and a
// newline follows, while the checksum is over the names sorted and no newline.
Result<std::string> encodeState(const metadata& md) {
  json::Writer out;
  TY_TRY(md.WriteJSON(out));
  return std::move(out).Take() + "\n";
}

// Whatever the direct reader accepts is final, so it must not accept text the tree reader would
// refuse or read in another way; when unsure it has to return false. This does not call check, so
// format and missing tables are still to be tested.
Result<metadata> decodeMetadata(std::string_view text) {
  textReader in(text);
  metadata md;
  if (read(in, md) && in.finished()) return md;
  // What the direct reader leaves, the tree reader reads or refuses.
  TY_ASSIGN_OR_RETURN(const Tree tree, json::Parse(text));
  return metadata::ReadJSON(tree);
}

Status check(const metadata& md) {
  if (md.Format != 1) {
    return std::unexpected(Errorf("{}: metadata format {}", ErrSchema, md.Format));
  }
  // has_value is tested and not the size, so a table without entries passes and only null is
  // refused. Annotations may be absent.
  const std::pair<bool, std::string_view> required[] = {
      {md.Rows.has_value(), "Rows"},
      {md.Sequences.has_value(), "Sequences"},
      {md.Operations.has_value(), "Operations"},
      {md.Removed.has_value(), "Removed"},
      {md.Shared.has_value(), "Shared"},
  };
  for (const auto& [present, name] : required) {
    if (!present) return std::unexpected(Errorf("{}: metadata {} is null", ErrSchema, name));
  }
  return {};
}

// A value is checked without a tree, and one that is compact already (as
// the table's own writer leaves every value) joins the input as it is.
Result<std::string> checksumInput(const std::map<std::string, std::string>& values) {
  std::map<std::string_view, std::string_view> joined;
  std::deque<std::string> compacted;  // its texts stay where they are as it grows
  for (const auto& [name, value] : values) {
    textReader in(value);
    // Both are needed: skip passes over one value, and finished makes sure that nothing follows
    // it.
    const bool checked = in.skip() && in.finished();
    if (checked && !in.loose()) {
      joined.emplace(name, value);
      continue;
    }
    // The text reader giving up is not a refusal yet. The full parser decides, and its tree is
    // dropped because compact works on the text, which keeps number forms and member order.
    if (!checked) TY_TRY(json::Parse(value));
    joined.emplace(name, compacted.emplace_back(compact(value)));
  }
  return joinSorted(joined);
}

Result<tableParts> splitTable(const metadata& md) {
  TY_ASSIGN_OR_RETURN(const memberTexts texts, members(md));
  std::map<std::string, std::string> values(texts.begin(), texts.end());
  tableParts out;
  // Must come before the loop below, which moves the values out. It covers the plain text, so
  // packing and base 64 do not enter into it.
  out.checksum = Sha256Hex(joinSorted(values));
  for (auto& [name, value] : values) {
    TY_ASSIGN_OR_RETURN(const std::string kept, packedSection(std::move(value)));
    out.sections.emplace(name, Base64Encode(byteSpan(kept)));
  }
  // Stored as plain hexadecimal and not in base 64 like the other sections, which is why it must
  // not reach joinDecoded.
  out.sections.emplace("Checksum", out.checksum);
  return out;
}

Result<std::optional<std::string>> workspace::readTable(const Context& ctx) {
  const std::string path = privateDir + "/" + std::string(kTable);
  struct stat status {};
  // From here on no table is held until the very end, so after a failed read tableHeld says false.
  // `generation` is left alone until the checksum has matched.
  TY_TRY(table.Close());
  if (::lstat(path.c_str(), &status) != 0) {
    if (errno == ENOENT) return std::nullopt;
    return std::unexpected(pathError("lstat", path, errno));
  }
  // lstat does not follow links, so a link under this name is refused even if it leads to a
  // regular file.
  if (!S_ISREG(status.st_mode)) {
    return std::unexpected(Errorf("{}: {} is not a regular file", ErrSchema, path));
  }
  // Held from before the read, so that it is the very file read.
  TY_ASSIGN_OR_RETURN(openFile held, openGuard(path, O_RDONLY));
  TY_ASSIGN_OR_RETURN(const area reader, metaArea());
  TY_ASSIGN_OR_RETURN(const std::string text, exchange(reader, ctx, "metaRead", {{"path", path}}));
  // The sections, which may come to a hundred megabytes, are read where
  // they stand in the reply; `decoded` holds them instead for a reply that
  // only the full reader takes.
  reply decoded;
  std::optional<partsView> view = viewParts(text);
  if (!view) {
    TY_ASSIGN_OR_RETURN(decoded, decodeReply(text));
    view = partsView{.Error = decoded.Error, .Busy = decoded.Busy};
    // These views point into `decoded`, which is declared outside this block so that it lives as
    // long as they do.
    for (const auto& [section, part] : decoded.Parts) view->Parts.emplace(section, part);
  }
  TY_TRY(replyStatus(reader, "metaRead", view->Busy, view->Error));
  std::optional<std::string> stored;
  // Taken out and not just read, or the checksum would become part of the text it is compared
  // with. If it is missing, `stored` stays empty and the read ends in the mismatch below.
  if (auto found = view->Parts.extract(std::string(kChecksum))) {
    stored = std::string(found.mapped());
  }
  // The table's own writer leaves every value compact, which the checksum
  // of their plain join then tells without a look at the values; any other
  // table has its values checked and made compact first.
  TY_ASSIGN_OR_RETURN(decodedJoin joined, joinDecoded(view->Parts));
  std::string input = std::move(joined.text);
  std::string checksum = Sha256Hex(input);
  if (!stored || *stored != checksum) {
    std::map<std::string, std::string> values;
    // The offsets were made for `joined.text`, and `input` has taken over that text unchanged, so
    // they still fit.
    for (const auto& [name, place] : joined.values) {
      values.emplace(name, input.substr(place.first, place.second));
    }
    // The second try lets a table pass whose values have blanks or raw < > & in them. `input` is
    // replaced as well, so the text returned is the one whose hash matched.
    TY_ASSIGN_OR_RETURN(input, checksumInput(values));
    checksum = Sha256Hex(input);
  }
  if (!stored || *stored != checksum) {
    return std::unexpected(Errorf("{}: the checksum of {} does not match", ErrSchema, path));
  }
  // Checksum and open file are set together, after the last step that can fail, so they describe
  // the same content.
  generation = std::move(checksum);
  table = std::move(held);
  return input;
}

// Whether the table last read or written is still the one at the path. A table put there by
// writeTable is a new file, so one that has been replaced shows as a different file. False also
// when none is held.
bool workspace::tableHeld() const {
  if (!table.valid()) return false;
  return sameFile(table.fd(), privateDir + "/" + std::string(kTable));
}

Status workspace::writeTable(const Context& ctx, const metadata& md) {
  TY_ASSIGN_OR_RETURN(const tableParts parts, splitTable(md));
  const std::string state = privateDir + "/" + std::string(kState);
  TY_ASSIGN_OR_RETURN(const bool state_exists, exists(state));
  // `generation` is the checksum of the table last read or written, so equal content needs no new
  // table. A state.json that is still there forces the full write, because its removal comes at
  // the end of it.
  if (parts.checksum == generation && !state_exists) return {};

  // Made inside privateDir, so the new table starts out in the directory tree it is moved within.
  // `removed` deletes the directory with what is left in it on each way out, early errors
  // included.
  TY_ASSIGN_OR_RETURN(const std::string temporary, makeTempDir(privateDir, "meta-"));
  removedDirectory removed(temporary);
  const std::string fresh = temporary + "/" + std::string(kTable);
  nlohmann::json arguments = {{"path", fresh}, {"parts", parts.sections}};
  TY_ASSIGN_OR_RETURN(const area writer, metaArea());
  TY_TRY(request(writer, ctx, "metaWrite", std::move(arguments)));
  writePoint("writeTable:written");
  // Up to here the table at its final path has not been touched, so a failure so far leaves the
  // old one in place.
  TY_TRY(digest(fresh, true));
  writePoint("writeTable:flushed");
  TY_TRY(table.Close());
  // Opened before the move, so the descriptor belongs to the very file written here and not to one
  // that someone else may have put at the path since.
  TY_ASSIGN_OR_RETURN(openFile held, openGuard(fresh, O_RDONLY));
  TY_TRY(moveFile(fresh, privateDir + "/" + std::string(kTable), true));
  table = std::move(held);
  writePoint("writeTable:moved");
  // Removed only once the new table is in place, so there is no moment at which both are gone. A
  // file that was not there is no error.
  if (::unlink(state.c_str()) != 0 && errno != ENOENT) {
    return std::unexpected(pathError("remove", state, errno));
  }
  writePoint("writeTable:removed");
  // Set last: if removing state.json fails, the file is still there and the next call does not
  // return early but writes again.
  generation = parts.checksum;
  return {};
}

// Writes the state to a new file in `private_dir` and returns its path. The file is left for the
// caller to move or remove.
Result<std::string> exportState(const std::string& private_dir, const metadata& md) {
  TY_ASSIGN_OR_RETURN(const std::string bytes, encodeState(md));
  TY_ASSIGN_OR_RETURN(const std::string path, createTemp(private_dir, "archive-", ""));
  // Runs in a lambda so that the file is closed before the path is unlinked, and so that all
  // failures end at the one place that removes it.
  Status written = [&]() -> Status {
    TY_ASSIGN_OR_RETURN(openFile file, openGuard(path, O_WRONLY));
    std::string_view rest = bytes;
    std::vector<Error> errors;
    while (!rest.empty()) {
      const ssize_t n = ::write(file.fd(), rest.data(), rest.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        errors.push_back(pathError("write", path, errno));
        break;
      }
      // write may take fewer bytes than it was given, so the loop goes on with the rest. A call
      // interrupted by a signal has written nothing and is repeated above.
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    // Closed even after a failed write, and its error is kept too, as some file systems report a
    // failed write no earlier than here.
    if (Status closed = file.Close(); !closed) errors.push_back(closed.error());
    return Join(std::move(errors));
  }();
  // A partly written archive is not left behind; the errors collected above are what the caller
  // gets.
  if (!written) {
    ::unlink(path.c_str());
    return std::unexpected(written.error());
  }
  return path;
}

}  // namespace tessaly::store::zarerid
