#include "tessaly/store/zarerid/module.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <span>
#include <variant>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "tessaly/base/check.h"
#include "tessaly/base/hash.h"
#include "tessaly/base/hex.h"
#include "tessaly/base/huge_pages.h"
#include "tessaly/base/json.h"
#include "tessaly/store/zarerid/codec.h"
#include "tessaly/store/zarerid/files.h"
#include "tessaly/store/zarerid/journaled_files.h"
#include "xbase/cdx/errors.h"
#include "xbase/codepage.h"
#include "xbase/dbf_format.h"
#include "xbase/functions.h"
#include "xbase/names.h"
#include "xbase/order.h"

namespace tessaly::store::zarerid {
namespace {

using Tree = nlohmann::json;

constexpr int kMetaSectionWidth = 16;
constexpr std::size_t kMetaPayloadWidth = 4096;
// Records of a metadata table read at once.
constexpr std::uint32_t kMetaRun = 64;

bool isBase64Character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/' || c == '=';
}

// Whether every character of `text` is one of base 64, sixteen at a time
// where the processor can: a metadata table's payloads are megabytes of it.
bool isBase64Text(std::string_view text) {
  const char* at = text.data();
  const char* const end = at + text.size();
#if defined(__SSE2__)
  const auto between = [](__m128i block, char low, char high) {
    return _mm_and_si128(_mm_cmpgt_epi8(block, _mm_set1_epi8(static_cast<char>(low - 1))),
                         _mm_cmplt_epi8(block, _mm_set1_epi8(static_cast<char>(high + 1))));
  };
  for (; end - at >= 16; at += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    __m128i good = _mm_or_si128(between(block, 'A', 'Z'), between(block, 'a', 'z'));
    good = _mm_or_si128(good, between(block, '0', '9'));
    good = _mm_or_si128(good, _mm_cmpeq_epi8(block, _mm_set1_epi8('+')));
    good = _mm_or_si128(good, _mm_cmpeq_epi8(block, _mm_set1_epi8('/')));
    good = _mm_or_si128(good, _mm_cmpeq_epi8(block, _mm_set1_epi8('=')));
    if (_mm_movemask_epi8(good) != 0xFFFF) return false;
  }
#endif
  return std::all_of(at, end, isBase64Character);
}

// The failure of a request with the module's own text.
std::unexpected<Error> fail(std::string text) {
  return std::unexpected(Error::New(std::move(text)));
}

// A runtime error, as the runtime reports one: a description and the
// operation it happened in.
std::unexpected<Error> runtimeError(std::string description, std::string_view operation) {
  return std::unexpected(xbase::NewRuntimeError(std::move(description), std::string(operation)));
}

// `err` of the runtime call `operation` as a runtime error; an error that
// already is one keeps its description and operation.
std::unexpected<Error> runtimeError(const Error& err, std::string_view operation) {
  if (err.As<xbase::RuntimeError>() != nullptr) return std::unexpected(err);
  return std::unexpected(
      err.WithPayload(xbase::RuntimeError{err.message(), std::string(operation)}));
}

// What a failure leaves in the reply's "error": a runtime error's
// description, a space and its operation; the message of any other.
std::string failureText(const Error& err) {
  if (const auto* runtime = err.As<xbase::RuntimeError>()) return runtime->Error();
  return err.message();
}

// What is wrong with the table or index file whose damage the failure
// `err` of the request `op` is; none for any other failure. A record the
// table does not hold, met anywhere but by a lock (a walk of an order, as
// an open's first record), is one its index names though the table is
// shorter than it was: the index is out of step with its table.
std::optional<std::string> damageOf(const Error& err, std::string_view op) {
  // The table layer's words after the kind: "header counts 304 records,
  // the file holds 303".
  const auto detail = [&](const ErrorKind& kind) {
    const std::string& text = err.message();
    const std::string marker = std::string(kind.text()) + ": ";
    const std::size_t at = text.find(marker);
    return at == std::string::npos ? text : text.substr(at + marker.size());
  };
  if (err.Is(xbase::ErrCorrupt)) return detail(xbase::ErrCorrupt);
  if (err.Is(xbase::cdx::ErrCorrupt)) return "its index: " + detail(xbase::cdx::ErrCorrupt);
  if (op != "lock" && op != "locks" && err.Is(xbase::ErrNoRecord)) {
    return std::string("its index names a record the table does not hold");
  }
  return std::nullopt;
}

Result<const Tree*> keyOf(const Tree& object, std::string_view name) {
  const Tree* found = json::Member(object, name);
  if (found == nullptr) return runtimeError("Bound error", name);
  return found;
}

Result<std::string> textOf(const Tree& object, std::string_view name) {
  TY_ASSIGN_OR_RETURN(const Tree* found, keyOf(object, name));
  if (!found->is_string()) return runtimeError("Argument error", name);
  return found->get<std::string>();
}

Result<std::int64_t> intOf(const Tree& object, std::string_view name) {
  TY_ASSIGN_OR_RETURN(const Tree* found, keyOf(object, name));
  Result<std::int64_t> number = json::ReadInt64(*found, name);
  if (!number) return runtimeError("Argument error", name);
  return *number;
}

// The record numbers the list `listed` (a request's "records") holds.
Result<std::vector<std::int64_t>> numbersOf(const Tree& listed) {
  if (!listed.is_array()) return runtimeError("Argument error", "records");
  std::vector<std::int64_t> numbers;
  numbers.reserve(listed.size());
  for (const Tree& number : listed) {
    Result<std::int64_t> n = json::ReadInt64(number, "records");
    if (!n) return runtimeError("Argument error", "records");
    numbers.push_back(*n);
  }
  return numbers;
}

// How many of `numbers` from `from` on follow one another, one more each.
std::size_t runFrom(std::span<const std::int64_t> numbers, std::size_t from) {
  std::size_t run = 1;
  while (from + run < numbers.size() && numbers[from + run] == numbers[from + run - 1] + 1) ++run;
  return run;
}

// The record numbers of the request's "records".
Result<std::vector<std::int64_t>> recordsOf(const Tree& request) {
  TY_ASSIGN_OR_RETURN(const Tree* records, keyOf(request, "records"));
  return numbersOf(*records);
}

Result<bool> boolOf(const Tree& object, std::string_view name) {
  TY_ASSIGN_OR_RETURN(const Tree* found, keyOf(object, name));
  if (!found->is_boolean()) return runtimeError("Argument error", name);
  return found->get<bool>();
}

// A record number of the request as the table layer takes it: 0, which is
// no record, for one outside 1 to 2^32 - 1.
std::uint32_t recordNumber(std::int64_t number) {
  if (number < 1 || number > std::numeric_limits<std::uint32_t>::max()) return 0;
  return static_cast<std::uint32_t>(number);
}

// The bytes of hexadecimal text, in either case.
Result<std::string> hexBytes(std::string_view hex) {
  std::optional<std::string> bytes = HexDecode(hex);
  if (!bytes) return runtimeError("Argument error", "HB_HEXTOSTR");
  return std::move(*bytes);
}

Result<std::optional<std::string>> boundOf(const Tree& request, std::string_view name) {
  const Tree* found = json::Member(request, name);
  if (found == nullptr) return std::optional<std::string>();
  if (!found->is_string()) return runtimeError("Argument error", name);
  TY_ASSIGN_OR_RETURN(std::string bytes, hexBytes(found->get<std::string>()));
  return std::optional<std::string>(std::move(bytes));
}

// `functions` and SHOW_PROGRESS, which gives its argument unchanged: a
// legacy tag's key may be wrapped in it.
xbase::Functions withShowProgress(xbase::Functions functions) {
  functions.Register("SHOW_PROGRESS", [](const xbase::Call& call) -> Result<xbase::Value> {
    return call.args.empty() ? xbase::Value() : call.args.front();
  });
  return functions;
}

std::string_view trimBlanks(std::string_view text) {
  return xbase::TrimLeft(xbase::TrimRight(text));
}

}  // namespace

// One entry of an area's field list: a physical field read from the raw
// record, or a derived column evaluated against it.
struct Module::fieldEntry {
  int field = 0;     // 1-based number of the table's field; 0 for a derived column
  int position = 0;  // of the field's first byte in the raw record, 1-based
  int width = 0;
  std::string type{};
  std::optional<xbase::Expression> block{};  // a derived column
};

// What "open" bound for one alias.
struct Module::openArea {
  fieldList fields;
  // Tag name to the order that serves it (the tag itself, or a temporary
  // order of this module), or to its description while the temporary
  // order is still to be built.
  std::map<std::string, std::variant<std::string, Tree>> orders;
  bool writable = false;
};

// The reply being made; keys appear in this order when they are set.
struct Module::replyOut {
  std::string error;
  std::optional<std::string> damaged;
  std::optional<std::int64_t> count;
  std::optional<std::vector<int>> widths;
  std::optional<bool> busy;
  std::optional<std::string> columns;  // encoded
  std::optional<std::string> rows;     // encoded
  std::optional<std::string> texts;    // encoded
  std::optional<std::string> deleted;  // encoded
  // Encoded; by far the largest member, so it goes last and what goes
  // before it is put in front of its text rather than copied after it.
  std::optional<std::string> parts;
  std::optional<std::string> image;
  std::optional<std::vector<xbase::WorkArea::HeldFile>> files;

  std::string Encode() && {
    json::Writer out;
    out.BeginObject().Key("error").String(error);
    if (damaged) out.Key("damaged").String(*damaged);
    if (count) out.Key("count").Int(*count);
    if (widths) {
      out.Key("widths").BeginArray();
      for (int width : *widths) out.Int(width);
      out.EndArray();
    }
    if (busy) out.Key("busy").Bool(*busy);
    if (columns) out.Key("columns").Raw(*columns);
    if (rows) out.Key("rows").Raw(*rows);
    if (texts) out.Key("texts").Raw(*texts);
    if (deleted) out.Key("deleted").Raw(*deleted);
    if (image) out.Key("image").String(*image);
    if (files) {
      out.Key("files").BeginObject();
      for (const xbase::WorkArea::HeldFile& file : *files) {
        out.Key(file.path).BeginArray();
        out.Int(static_cast<std::int64_t>(file.identity.device));
        out.Int(static_cast<std::int64_t>(file.identity.inode));
        out.EndArray();
      }
      out.EndObject();
    }
    if (!parts) {
      out.EndObject();
      return std::move(out).Take();
    }
    out.Key("parts");
    std::string text = std::move(*parts);
    text.insert(0, out.text());
    text += '}';
    return text;
  }
};

Module::Module(xbase::Functions functions, Maintenance maintenance, xbase::Env& env)
    : session_(env, withShowProgress(std::move(functions))), maintenance_(std::move(maintenance)) {}

Module::~Module() = default;

std::string Module::TYREAD(std::string_view text) {
  replyOut reply;
  std::string op;
  Status done = [&]() -> Status {
    try {
      TY_ASSIGN_OR_RETURN(Tree request, json::Parse(text));
      if (!request.is_object()) return runtimeError("Argument error", "HB_JSONDECODE");
      TY_ASSIGN_OR_RETURN(std::string alias, textOf(request, "alias"));
      TY_ASSIGN_OR_RETURN(op, textOf(request, "op"));
      return dispatch(op, alias, request, reply);
    } catch (const std::exception& e) {
      return fail(e.what());
    }
  }();
  // The variables were the request's own.
  session_.variables().Clear();
  if (!done) {
    reply.error = failureText(done.error());
    reply.damaged = damageOf(done.error(), op);
  }
  return std::move(reply).Encode();
}

Status Module::dispatch(const std::string& op, const std::string& alias, Tree& request,
                        replyOut& reply) {
  TY_TRY(setVariables(request));
  if (op == "metaRead" || op == "metaWrite") return METATABLE(request, reply);
  if (op == "maintenance") {
    if (!maintenance_) return fail("No maintenance module linked");
    return maintenance_(*this, request);
  }
  if (op == "open") return openTable(alias, request, reply);
  if (op == "close") return closeTable(alias);
  return areaOperation(op, alias, request, reply);
}

// The request's variables become memory variables for its expressions: each
// a list of Windows-1252 texts, with "?" for a character outside the code
// page.
Status Module::setVariables(const Tree& request) {
  TY_ASSIGN_OR_RETURN(const Tree* variables, keyOf(request, "variables"));
  if (!variables->is_object()) return runtimeError("Argument error", "variables");
  for (const auto& [name, list] : variables->items()) {
    if (!list.is_array()) return runtimeError("Argument error", name);
    std::vector<xbase::Value> texts;
    for (const Tree& text : list) {
      if (!text.is_string()) return runtimeError("Argument error", name);
      texts.push_back(xbase::Value::Character(xbase::EncodeCp1252Lossy(text.get<std::string>())));
    }
    session_.variables().Set(name, xbase::Value::Array(std::move(texts)));
  }
  return {};
}

// The table layer commits every flush to disk, opens no index by itself and
// shows deleted records to every read, so an open needs no settings.
Status Module::openTable(const std::string& alias, const Tree& request, replyOut& reply) {
  if (session_.Select(alias) != 0) return fail("Duplicate work area");
  TY_ASSIGN_OR_RETURN(std::string dbf, textOf(request, "dbf"));
  TY_ASSIGN_OR_RETURN(bool shared, boolOf(request, "shared"));
  TY_ASSIGN_OR_RETURN(bool writable, boolOf(request, "writable"));
  Result<std::string> path = resolveFile(dbf);
  if (!path) return runtimeError(path.error(), "DBUSEAREA");
  Status used = session_.UseArea(*path, alias, {.shared = shared, .read_only = !writable});
  if (!used) {
    if (used.error().Is(xbase::ErrInUse)) return fail("Cannot open DBF with requested access");
    return runtimeError(used.error(), "DBUSEAREA");
  }
  if (!session_.Used()) return fail("Cannot open DBF with requested access");
  // A failed binding leaves the table open under the alias, unregistered:
  // only "close" applies to it then.
  TY_ASSIGN_OR_RETURN(openArea bound, BINDAREA(request));
  openArea& entry = *(areas_[alias] = std::make_unique<openArea>(std::move(bound)));
  Result<std::uint32_t> count = current().LastRec();
  if (!count) return runtimeError(count.error(), "LASTREC");
  reply.count = *count;
  reply.widths.emplace();
  for (const fieldEntry& field : entry.fields) reply.widths->push_back(field.width);
  reply.files = current().HeldFiles();
  entry.writable = writable;
  return {};
}

Status Module::closeTable(const std::string& alias) {
  Status closed;
  if (session_.Select(alias) != 0) {
    if (Status selected = session_.SelectArea(alias); !selected) {
      return runtimeError(selected.error(), "DBSELECTAREA");
    }
    closed = session_.CloseArea();
  }
  // The area is gone even when its last flush failed.
  areas_.erase(alias);
  if (!closed) return runtimeError(closed.error(), "DBCLOSEAREA");
  return {};
}

Status Module::areaOperation(const std::string& op, const std::string& alias, Tree& request,
                             replyOut& reply) {
  auto found = areas_.find(alias);
  if (session_.Select(alias) == 0 || found == areas_.end()) return fail("Work area is closed");
  if (Status selected = session_.SelectArea(alias); !selected) {
    return runtimeError(selected.error(), "DBSELECTAREA");
  }
  openArea& entry = *found->second;
  xbase::WorkArea& area = current();
  if (op == "lock") {
    TY_ASSIGN_OR_RETURN(std::int64_t record, intOf(request, "record"));
    Result<bool> locked = area.RLock(recordNumber(record));
    if (!locked) return runtimeError(locked.error(), "DBRLOCK");
    reply.busy = !*locked;
    return {};
  }
  if (op == "locks") return LOCKS(request, reply);
  if (op == "unlock") {
    TY_ASSIGN_OR_RETURN(std::int64_t record, intOf(request, "record"));
    if (Status unlocked = area.RUnlock(recordNumber(record)); !unlocked) {
      return runtimeError(unlocked.error(), "DBRUNLOCK");
    }
    return {};
  }
  if (op == "unlocks") return UNLOCKS(request);
  if (op == "refresh") return refresh(entry, request, reply);
  if (op == "structure") {
    json::Writer out;
    out.BeginArray();
    for (const xbase::Field& field : area.fields()) {
      out.BeginObject()
          .Key("name")
          .String(field.name)
          .Key("type")
          .String(std::string(1, field.type))
          .Key("width")
          .Int(field.length)
          .Key("scale")
          .Int(field.decimals)
          .EndObject();
    }
    out.EndArray();
    reply.columns = std::move(out).Take();
    return {};
  }
  if (op == "change") {
    if (!entry.writable || area.ReadOnly()) return fail("Read-only work area");
    TY_ASSIGN_OR_RETURN(std::uint32_t count, CHANGERECORD(request, entry.fields));
    reply.count = count;
    return {};
  }
  if (op == "updates" || op == "appends") {
    if (!entry.writable || area.ReadOnly()) return fail("Read-only work area");
    TY_ASSIGN_OR_RETURN(std::uint32_t count, CHANGERECORDS(request, entry.fields, op == "appends"));
    reply.count = count;
    return {};
  }
  if (op == "marks") return MARKS(request, reply);
  if (op == "image") {
    TY_ASSIGN_OR_RETURN(std::int64_t record, intOf(request, "record"));
    TY_TRY(goToRecord(record));
    reply.image = hexLower(area.Record());
    return {};
  }
  if (op == "restore") {
    if (!entry.writable || area.ReadOnly()) return fail("Read-only work area");
    return RESTORERECORD(request);
  }
  if (op == "truncate") {
    if (!entry.writable || area.ReadOnly()) return fail("Read-only work area");
    TY_ASSIGN_OR_RETURN(std::uint32_t count, TRUNCATETABLE(request));
    reply.count = count;
    return {};
  }
  if (op == "reindex") {
    if (!entry.writable || area.ReadOnly()) return fail("Read-only work area");
    if (Status rebuilt = area.Reindex(); !rebuilt)
      return runtimeError(rebuilt.error(), "DBREINDEX");
    return {};
  }
  if (op == "repair") {
    if (!entry.writable || area.ReadOnly()) return fail("Read-only work area");
    Result<std::vector<std::string>> problems = area.CheckOrders();
    if (problems && problems->empty()) return {};
    if (Status rebuilt = area.Reindex(); !rebuilt)
      return runtimeError(rebuilt.error(), "DBREINDEX");
    return {};
  }
  if (op == "read" || op == "pointers" || op == "count") {
    TY_ASSIGN_OR_RETURN(std::string tag, textOf(request, "tag"));
    if (!tag.empty()) {
      auto order = entry.orders.find(tag);
      if (order == entry.orders.end()) return runtimeError("Bound error", tag);
      if (const Tree* description = std::get_if<Tree>(&order->second)) {
        TY_ASSIGN_OR_RETURN(std::string name, TEMPORARYORDER(*description));
        order->second = std::move(name);
      }
      request["tag"] = std::get<std::string>(order->second);
    }
    if (op == "count") {
      TY_ASSIGN_OR_RETURN(std::int64_t count, KEYCOUNT(request));
      reply.count = count;
      return {};
    }
    TY_ASSIGN_OR_RETURN(std::string rows, READBATCH(request, entry.fields));
    reply.rows = std::move(rows);
    return {};
  }
  if (op == "texts") return READTEXTS(request, entry.fields, reply);
  return fail("Unknown work area operation");
}

// Temporary orders are dropped, to be built afresh at their next use; the
// CDX tags that matched at "open" stay. A request that lists "records",
// every record someone else wrote since the area last looked, keeps the
// temporary orders that can take those records in instead.
Status Module::refresh(openArea& entry, const Tree& request, replyOut& reply) {
  TY_ASSIGN_OR_RETURN(const Tree* tags, keyOf(request, "tags"));
  std::optional<std::vector<std::uint32_t>> records;
  if (const Tree* listed = json::Member(request, "records")) {
    if (!listed->is_array()) return runtimeError("Argument error", "records");
    records.emplace();
    for (const Tree& n : *listed) {
      Result<std::int64_t> recno = json::ReadInt64(n, "records");
      if (!recno || *recno < 1 || *recno > std::numeric_limits<std::uint32_t>::max()) {
        return runtimeError("Argument error", "records");
      }
      records->push_back(static_cast<std::uint32_t>(*recno));
    }
  }
  for (auto& [tag, order] : entry.orders) {
    const std::string* name = std::get_if<std::string>(&order);
    if (name == nullptr || *name == tag) continue;
    if (records) {
      // One that fails is built afresh, and says why then.
      Result<bool> patched = current().OrdPatchRecords(*name, *records);
      if (patched && *patched) continue;
    }
    TY_TRY(ordDestroy(*name));
    TY_ASSIGN_OR_RETURN(const Tree* description, keyOf(*tags, tag));
    order = *description;
  }
  xbase::WorkArea& area = current();
  if (Status moved = area.GoTo(0); !moved) return runtimeError(moved.error(), "DBGOTO");
  Result<std::uint32_t> count = area.LastRec();
  if (!count) return runtimeError(count.error(), "LASTREC");
  reply.count = *count;
  return {};
}

Status Module::METATABLE(const Tree& request, replyOut& reply) {
  TY_ASSIGN_OR_RETURN(std::string alias, textOf(request, "alias"));
  TY_ASSIGN_OR_RETURN(std::string op, textOf(request, "op"));
  Status done = op == "metaWrite" ? metaWrite(alias, request) : metaRead(alias, request, reply);
  Status closed;
  if (session_.Select(alias) != 0 && session_.SelectArea(alias)) closed = session_.CloseArea();
  if (!done) return done;
  if (!closed) return runtimeError(closed.error(), "DBCLOSEAREA");
  return {};
}

// Each section's payload is cut into records of at most 4,096 bytes; a
// section with an empty payload writes none.
Status Module::metaWrite(const std::string& alias, const Tree& request) {
  static const std::vector<xbase::Field> kFields = {
      {.name = "SECTION", .type = 'C', .length = kMetaSectionWidth},
      {.name = "PAYLOAD", .type = 'C', .length = static_cast<int>(kMetaPayloadWidth)},
  };
  TY_ASSIGN_OR_RETURN(std::string path, textOf(request, "path"));
  TY_ASSIGN_OR_RETURN(const Tree* parts, keyOf(request, "parts"));
  if (!parts->is_object()) return runtimeError("Argument error", "parts");
  if (Status created = session_.Create(path, kFields); !created) {
    return runtimeError(created.error(), "DBCREATE");
  }
  if (Status used = session_.UseArea(path, alias, {.shared = false, .read_only = false}); !used) {
    return runtimeError(used.error(), "DBCREATE");
  }
  xbase::WorkArea& area = current();
  for (const auto& [section, payload] : parts->items()) {
    if (!payload.is_string()) return runtimeError("Argument error", section);
    const std::string& text = payload.get_ref<const std::string&>();
    for (std::size_t start = 0; start < text.size(); start += kMetaPayloadWidth) {
      if (Status appended = area.Append(); !appended) {
        return runtimeError(appended.error(), "DBAPPEND");
      }
      Status put = area.FieldPut(1, xbase::Value::Character(section));
      if (put)
        put = area.FieldPut(2, xbase::Value::Character(text.substr(start, kMetaPayloadWidth)));
      if (!put) return runtimeError(put.error(), "FIELDPUT");
    }
  }
  if (Status committed = area.Flush(); !committed) {
    return runtimeError(committed.error(), "DBCOMMIT");
  }
  return {};
}

Status Module::metaRead(const std::string& alias, const Tree& request, replyOut& reply) {
  TY_ASSIGN_OR_RETURN(std::string path, textOf(request, "path"));
  if (!session_.UseArea(path, alias, {.shared = true, .read_only = true}) || !session_.Used()) {
    return fail("Cannot open metadata");
  }
  xbase::WorkArea& area = current();
  const int section_field = area.FieldPos("SECTION");
  const int payload_field = area.FieldPos("PAYLOAD");
  // A reply that fails part-way still has its parts, so far none.
  reply.parts = "{}";
  Result<std::uint32_t> count = area.LastRec();
  if (!count) return runtimeError(count.error(), "LASTREC");
  // A table without the two fields fails at its first record, as reading
  // the field would fail there.
  for (const int field : {section_field, payload_field}) {
    if (field == 0 && *count > 0) return runtimeError(area.FieldGet(field).error(), "FIELDGET");
  }
  if (*count == 0) return {};
  const xbase::Field& section_of = area.fields()[section_field - 1];
  const xbase::Field& payload_of = area.fields()[payload_field - 1];
  const auto length = static_cast<std::size_t>(area.RecSize());
  // Calls `row(section, payload)` for each record, in record order, while
  // it gives true. The records are read a run at a time: one read instead
  // of a header read and a record read for each of tens of thousands.
  std::string run;
  const auto eachRow = [&](auto row) -> Status {
    for (std::uint32_t first = 1; first <= *count; first += kMetaRun) {
      const std::uint32_t records = std::min(kMetaRun, *count - first + 1);
      if (Status read = area.ReadRecords(first, records, run); !read) {
        return runtimeError(read.error(), "DBSKIP");
      }
      for (std::size_t at = 0; at < run.size(); at += length) {
        const std::string_view record(run.data() + at, length);
        const auto field = [&](const xbase::Field& f) {
          return xbase::TrimRight(record.substr(static_cast<std::size_t>(f.offset),
                                                static_cast<std::size_t>(f.length)));
        };
        if (!row(field(section_of), field(payload_of))) return {};
      }
    }
    return {};
  };

  // The table's own writer puts the records of a section together and
  // writes base 64, which needs no escape: the parts go into the reply's
  // text as the records give them.
  std::string text;
  ReserveLarge(text, static_cast<std::size_t>(*count) * kMetaPayloadWidth + 4096);
  text += '{';
  std::set<std::string, std::less<>> seen;
  std::string current;
  bool plain = true;
  TY_TRY(eachRow([&](std::string_view section, std::string_view payload) {
    if (seen.empty() || section != current) {
      if (!seen.emplace(section).second) return plain = false;
      if (seen.size() > 1) text += "\",";
      json::AppendQuoted(text, section);
      text += ":\"";
      current = section;
    }
    plain = isBase64Text(payload);
    if (plain) text += payload;
    return plain;
  }));
  if (!seen.empty()) text += '"';
  text += '}';
  if (!plain) {
    // Any other table: each section is the payloads of its records in
    // their order, wherever they stand.
    std::map<std::string, std::string> sections;
    TY_TRY(eachRow([&](std::string_view section, std::string_view payload) {
      sections[std::string(section)] += payload;
      return true;
    }));
    json::Writer out;
    out.BeginObject();
    for (const auto& [section, payload] : sections) out.Key(section).String(payload);
    out.EndObject();
    text = std::move(out).Take();
  }
  reply.parts = std::move(text);
  return {};
}

Result<Module::openArea> Module::BINDAREA(const Tree& request) {
  xbase::WorkArea& area = current();
  TY_ASSIGN_OR_RETURN(bool writable, boolOf(request, "writable"));
  std::vector<int> positions;
  int position = 2;  // byte 1 of a raw record is the deletion mark
  for (const xbase::Field& field : area.fields()) {
    if (writable && std::string_view("CNDL").find(field.type) == std::string_view::npos) {
      return fail("Unsupported DBF field in staged table");
    }
    positions.push_back(position);
    position += field.length;
  }
  if (position - 1 != area.RecSize()) return fail("Unsupported physical record layout");

  openArea out;
  TY_ASSIGN_OR_RETURN(const Tree* columns, keyOf(request, "columns"));
  if (!columns->is_array()) return runtimeError("Argument error", "columns");
  for (const Tree& col : *columns) {
    TY_ASSIGN_OR_RETURN(std::string expression, textOf(col, "Expression"));
    TY_ASSIGN_OR_RETURN(std::string type, textOf(col, "Type"));
    TY_ASSIGN_OR_RETURN(std::int64_t width, intOf(col, "Width"));
    if (!expression.empty()) {
      TY_ASSIGN_OR_RETURN(xbase::Expression block, session_.Compile(expression));
      out.fields.push_back({.width = static_cast<int>(width), .type = type, .block = block});
      continue;
    }
    TY_ASSIGN_OR_RETURN(std::string name, textOf(col, "Name"));
    TY_ASSIGN_OR_RETURN(std::int64_t scale, intOf(col, "Scale"));
    int f = area.FieldPos(name);
    const xbase::Field* field = f == 0 ? nullptr : &area.fields()[f - 1];
    if (field == nullptr || type != std::string(1, field->type) ||
        (width > 0 && field->length != width) || field->decimals != scale) {
      return fail("DBF field mismatch: " + name);
    }
    out.fields.push_back(
        {.field = f, .position = positions[f - 1], .width = field->length, .type = type});
  }
  TY_ASSIGN_OR_RETURN(std::string cdx, textOf(request, "cdx"));
  if (!cdx.empty()) TY_TRY(ordListAdd(cdx));
  TY_TRY(bindTags(out, request));
  return out;
}

// Each tag must be the order its description asks for, and must find its
// own top key again: a tag that fails is served by a temporary order when
// the request allows one, and fails the open otherwise. No key is
// evaluated here, so a tag whose key calls a function not registered yet
// does not keep the table from opening: the top key and the key found by
// seeking it are both read from the index. The round trip thus proves the
// index consistent with itself (its branches lead a seek to its first
// entry), and the emptiness check proves it was not made over an empty
// table; a tag of another expression, FOR condition, uniqueness or
// direction is told apart by its stored definition. A record rewritten
// behind the index's back is not seen here: that takes its key computed.
Status Module::bindTags(openArea& entry, const Tree& request) {
  TY_ASSIGN_OR_RETURN(bool temporary, boolOf(request, "temporary"));
  TY_ASSIGN_OR_RETURN(const Tree* tags, keyOf(request, "tags"));
  if (!tags->is_object()) return runtimeError("Argument error", "tags");
  xbase::WorkArea& area = current();
  for (const auto& [tag, description] : tags->items()) {
    TY_ASSIGN_OR_RETURN(bool matches, MATCHESTAG(tag, description));
    if (!matches) {
      if (!temporary) return fail("Missing or incompatible CDX tag: " + tag);
      entry.orders[tag] = description;
      continue;
    }
    entry.orders[tag] = tag;
    if (Status top = area.GoTop(); !top) return runtimeError(top.error(), "DBGOTOP");
    if (!area.Eof()) {
      xbase::Value top_key = area.IndexKey();
      TY_ASSIGN_OR_RETURN(bool found, dbSeek(top_key));
      xbase::Value found_key = area.IndexKey();
      if (!found || !xbase::Equal(found_key, top_key, /*exact=*/true)) {
        if (!temporary) return fail("CDX seek failed: " + tag);
        entry.orders[tag] = description;
      }
      continue;
    }
    TY_ASSIGN_OR_RETURN(std::string filter, textOf(description, "Filter"));
    Result<std::uint32_t> count = area.LastRec();
    if (!count) return runtimeError(count.error(), "LASTREC");
    if (*count > 0 && filter.empty()) {
      if (!temporary) return fail("Empty index on nonempty DBF: " + tag);
      entry.orders[tag] = description;
    }
  }
  return {};
}

Result<bool> Module::MATCHESTAG(std::string_view name, const Tree& description) {
  if (ordNumber(name) == 0) return false;
  ordSetFocus(name);
  TY_ASSIGN_OR_RETURN(std::string expression, textOf(description, "Expression"));
  TY_ASSIGN_OR_RETURN(std::string filter, textOf(description, "Filter"));
  TY_ASSIGN_OR_RETURN(bool unique, boolOf(description, "Unique"));
  std::string key = CANONICAL(ordKey());
  std::string wanted = CANONICAL(expression);
  return xbase::EqualIgnoringCase(ordName(), name) &&
         (key == wanted || key == "SHOW_PROGRESS(" + wanted + ")") &&
         CANONICAL(ordFor()) == CANONICAL(filter) && ordIsUnique() == unique && !ordDescend();
}

std::string Module::CANONICAL(std::string_view expression) {
  std::string out;
  char quote = 0;  // the quote that opened the literal we are in, if any
  for (char c : expression) {
    if (quote != 0) {
      out += c;
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      out += c;
      quote = c;
    } else if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
      out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
  }
  return out;
}

// A temporary order is named "TY" and eight digits, from one more than the
// orders open, and never after an order that still exists.
Result<std::string> Module::TEMPORARYORDER(const Tree& description) {
  int n = ordCount() + 1;
  std::string name = fmt::format("TY{:08d}", n);
  while (ordNumber(name) != 0) name = fmt::format("TY{:08d}", ++n);
  ordSetFocus("");
  TY_TRY(ordCreate(name, description));
  TY_ASSIGN_OR_RETURN(bool matches, MATCHESTAG(name, description));
  if (!matches) {
    TY_ASSIGN_OR_RETURN(std::string tag, textOf(description, "Tag"));
    return fail("Could not bind temporary order: " + tag);
  }
  return name;
}

// The fields at the request's "fields", 1-based positions of `fields`.
Result<Module::fieldList> Module::fieldsAsked(const Tree& request, const fieldList& fields) {
  TY_ASSIGN_OR_RETURN(const Tree* positions, keyOf(request, "fields"));
  if (!positions->is_array()) return runtimeError("Argument error", "fields");
  fieldList chosen;
  for (const Tree& position : *positions) {
    Result<std::int64_t> p = json::ReadInt64(position, "fields");
    if (!p) return runtimeError("Argument error", "fields");
    if (*p < 1 || *p > static_cast<std::int64_t>(fields.size())) {
      return runtimeError("Bound error", "fields");
    }
    chosen.push_back(fields[static_cast<std::size_t>(*p - 1)]);
  }
  return chosen;
}

Result<std::string> Module::READBATCH(const Tree& request, const fieldList& fields) {
  TY_ASSIGN_OR_RETURN(std::int64_t step, intOf(request, "step"));
  TY_ASSIGN_OR_RETURN(std::int64_t at, intOf(request, "at"));
  TY_ASSIGN_OR_RETURN(std::string op, textOf(request, "op"));
  fieldList chosen;
  const fieldList* read = &fields;
  if (op == "pointers") {
    TY_ASSIGN_OR_RETURN(chosen, fieldsAsked(request, fields));
    read = &chosen;
  }
  TY_ASSIGN_OR_RETURN(std::string tag, textOf(request, "tag"));
  ordSetFocus(tag);
  if (!tag.empty() && !xbase::EqualIgnoringCase(ordName(), tag)) {
    return fail("Order no longer available");
  }
  if (auto listed = request.find("records"); listed != request.end()) {
    return READLISTED(*listed, *read);
  }
  TY_ASSIGN_OR_RETURN(std::optional<std::string> low, boundOf(request, "low"));
  TY_ASSIGN_OR_RETURN(std::optional<std::string> high, boundOf(request, "high"));
  if (!low && !high) return READPOSITIONED(request, *read, at, step);
  // The scopes are cleared on every way out.
  ordScope(std::move(low), std::move(high));
  Result<std::string> rows = READPOSITIONED(request, *read, at, step);
  ordScope(std::nullopt, std::nullopt);
  return rows;
}

Result<std::int64_t> Module::KEYCOUNT(const Tree& request) {
  TY_ASSIGN_OR_RETURN(std::string tag, textOf(request, "tag"));
  ordSetFocus(tag);
  if (tag.empty() || !xbase::EqualIgnoringCase(ordName(), tag)) {
    return fail("Order no longer available");
  }
  TY_ASSIGN_OR_RETURN(std::optional<std::string> low, boundOf(request, "low"));
  TY_ASSIGN_OR_RETURN(std::optional<std::string> high, boundOf(request, "high"));
  // The scopes are cleared on every way out.
  ordScope(std::move(low), std::move(high));
  Result<std::uint64_t> count = current().OrdScopeCount();
  ordScope(std::nullopt, std::nullopt);
  if (!count) return runtimeError(count.error(), "ORDKEYCOUNT");
  return static_cast<std::int64_t>(*count);
}

Result<std::string> Module::READPOSITIONED(const Tree& request, const fieldList& fields,
                                           std::int64_t at, std::int64_t step) {
  TY_ASSIGN_OR_RETURN(std::int64_t limit, intOf(request, "limit"));
  TY_ASSIGN_OR_RETURN(std::optional<std::string> high, boundOf(request, "high"));
  xbase::WorkArea& area = current();
  const bool plain =
      std::ranges::none_of(fields, [](const fieldEntry& f) { return f.block.has_value(); });
  if (step == 1 && limit > 1 && plain && area.Controlling() == nullptr) {
    TY_ASSIGN_OR_RETURN(std::optional<std::string> rows, readForward(fields, at, limit));
    if (rows) return std::move(*rows);
  }
  auto moved = [](const Status& status, std::string_view operation) -> Status {
    if (!status) return runtimeError(status.error(), operation);
    return {};
  };
  // The run's skips in the order look at its index file once, and read its
  // records a run at a time where they lie close.
  Result<xbase::WorkArea::OrderHold> held = area.HoldOrder();
  if (!held) return runtimeError(held.error(), "DBSKIP");
  if (at > 0) {
    TY_TRY(moved(area.GoTo(recordNumber(at)), "DBGOTO"));
    if (!area.Eof() && step != 0) {
      // A backward read from beyond the upper bound starts at the last
      // record inside it, and includes that record.
      bool beyond = false;
      if (step < 0 && high) {
        TY_ASSIGN_OR_RETURN(xbase::Value key, ordKeyVal());
        if (!key.IsNil()) {
          TY_ASSIGN_OR_RETURN(std::string bytes, keyBytes(key));
          beyond = bytes.substr(0, high->size()) > *high;
        }
      }
      if (beyond) {
        TY_TRY(moved(area.GoBottom(), "DBGOBOTTOM"));
      } else {
        TY_TRY(moved(area.Skip(step), "DBSKIP"));
      }
    }
  } else if (step < 0) {
    TY_TRY(moved(area.GoBottom(), "DBGOBOTTOM"));
  } else {
    TY_TRY(moved(area.GoTop(), "DBGOTOP"));
  }
  json::Writer out;
  out.BeginArray();
  for (std::int64_t taken = 0; !area.Eof() && !area.Bof() && taken < limit;) {
    TY_TRY(writeRow(out, fields, area.RecNo(), area.Deleted(), area.Record()));
    ++taken;
    if (step == 0 || taken == limit) break;
    TY_TRY(moved(area.Skip(step), "DBSKIP"));
  }
  out.EndArray();
  return std::move(out).Take();
}

// The records at the numbers `listed`, in that order, each as a read of
// the record alone gives it; a number past the table's end gives none.
// Numbers that follow one another are read a run at a time, as a forward
// read reads them.
Result<std::string> Module::READLISTED(const Tree& listed, const fieldList& fields) {
  TY_ASSIGN_OR_RETURN(const std::vector<std::int64_t> numbers, numbersOf(listed));
  xbase::WorkArea& area = current();
  const bool plain =
      std::ranges::none_of(fields, [](const fieldEntry& f) { return f.block.has_value(); });
  json::Writer out;
  out.BeginArray();
  for (std::size_t i = 0; i < numbers.size();) {
    const std::size_t run = runFrom(numbers, i);
    const std::int64_t end = numbers[i] + static_cast<std::int64_t>(run);
    // The first record of the run not yet written.
    std::int64_t next = numbers[i];
    if (run > 1 && plain && numbers[i] >= 1 && area.Controlling() == nullptr) {
      TY_ASSIGN_OR_RETURN(const bool whole,
                          forward(numbers[i] - 1, static_cast<std::int64_t>(run),
                                  [&](std::uint32_t recno, std::string_view raw) -> Status {
                                    next = static_cast<std::int64_t>(recno) + 1;
                                    return writeRow(out, fields, recno,
                                                    raw[0] == xbase::dbf::kRecordDeleted, raw);
                                  }));
      if (whole) next = end;
    }
    for (; next < end; ++next) {
      if (Status moved = area.GoTo(recordNumber(next)); !moved) {
        return runtimeError(moved.error(), "DBGOTO");
      }
      if (area.Eof() || area.Bof()) continue;
      TY_TRY(writeRow(out, fields, area.RecNo(), area.Deleted(), area.Record()));
    }
    i += run;
  }
  out.EndArray();
  return std::move(out).Take();
}

// As the writer would write the row, without a call for each member and
// a text for each value.
Status Module::writeRow(json::Writer& out, const fieldList& fields, std::uint32_t recno,
                        bool deleted, std::string_view raw) {
  std::string& text = rowText_;
  text.assign(R"({"id":)");
  fmt::format_to(std::back_inserter(text), "{}", recno);
  text.append(deleted ? R"(,"deleted":true,"values":[)" : R"(,"deleted":false,"values":[)");
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) text += ',';
    TY_TRY(appendValue(text, fields[i], raw));
  }
  text += "]}";
  out.Raw(text);
  return {};
}

// The records a walk of skips from `at` would give, read from the table a
// run at a time instead of one by one: a pointer read or a scan of a large
// table is a few reads of many records, not a read and a header read for
// each. Each run holds its records as the file held them when it was read,
// as a skip holds its record. The count is learned again only when the
// batch reaches past the count last learned, where a skip would learn it
// too. Nothing (the skips are to be taken) when records went away behind
// the count: the walk then ends where they did, as the skips find.
Result<std::optional<std::string>> Module::readForward(const fieldList& fields, std::int64_t at,
                                                       std::int64_t limit) {
  json::Writer out;
  out.BeginArray();
  TY_ASSIGN_OR_RETURN(const bool whole,
                      forward(at, limit, [&](std::uint32_t recno, std::string_view raw) {
                        return writeRow(out, fields, recno, raw[0] == xbase::dbf::kRecordDeleted,
                                        raw);
                      }));
  if (!whole) return std::nullopt;
  out.EndArray();
  return std::optional<std::string>(std::move(out).Take());
}

Result<bool> Module::forward(std::int64_t at, std::int64_t limit, const recordSink& record) {
  xbase::WorkArea& area = current();
  constexpr std::int64_t kMost = std::numeric_limits<std::uint32_t>::max();
  const std::int64_t first = std::clamp<std::int64_t>(at, 0, kMost) + 1;
  limit = std::min(limit, kMost);
  std::int64_t count = area.table().record_count();
  if (first + limit - 1 > count) {
    Result<std::uint32_t> learned = area.LastRec();
    if (!learned) return runtimeError(learned.error(), "DBSKIP");
    count = *learned;
  }
  const std::int64_t last = std::min(first + limit - 1, count);
  const auto length = static_cast<std::size_t>(area.RecSize());
  const std::int64_t window = area.table().RunRecords();
  std::string& run = run_;
  for (std::int64_t from = first; from <= last; from += window) {
    const auto records = static_cast<std::uint32_t>(std::min(window, last - from + 1));
    if (Status read = area.ReadRecords(static_cast<std::uint32_t>(from), records, run); !read) {
      if (read.error().Is(xbase::ErrNoRecord)) return false;
      return runtimeError(read.error(), "DBSKIP");
    }
    for (std::uint32_t i = 0; i < records; ++i) {
      TY_TRY(record(static_cast<std::uint32_t>(from) + i,
                    std::string_view(run.data() + i * length, length)));
    }
  }
  // The area ends where the skips would have left it: on the last record
  // given, or at the end of the file when the batch is short.
  const std::int64_t rest = last >= first && last - first + 1 == limit ? last : 0;
  if (Status moved = area.GoTo(static_cast<std::uint32_t>(rest)); !moved) {
    return runtimeError(moved.error(), "DBGOTO");
  }
  return true;
}

// The texts of the fields asked for, record after record in record-number
// order, as one flat list: a bulk read of a few fields costs a quoted text
// per value and no object per record. The records that carry the deletion
// mark are listed by number; "count" is the records given. Records that
// went away behind the count end the read where they did.
Status Module::READTEXTS(const Tree& request, const fieldList& fields, replyOut& reply) {
  TY_ASSIGN_OR_RETURN(const fieldList chosen, fieldsAsked(request, fields));
  TY_ASSIGN_OR_RETURN(const std::int64_t at, intOf(request, "at"));
  TY_ASSIGN_OR_RETURN(const std::int64_t limit, intOf(request, "limit"));
  if (std::ranges::any_of(chosen, [](const fieldEntry& f) { return f.block.has_value(); })) {
    return runtimeError("Argument error", "fields");
  }
  std::string texts = "[";
  std::string deleted = "[";
  std::int64_t given = 0;
  TY_TRY(forward(at, limit, [&](std::uint32_t recno, std::string_view raw) -> Status {
    if (raw[0] == xbase::dbf::kRecordDeleted) {
      if (deleted.size() > 1) deleted += ',';
      fmt::format_to(std::back_inserter(deleted), "{}", recno);
    }
    for (const fieldEntry& field : chosen) {
      if (texts.size() > 1) texts += ',';
      TY_TRY(appendValue(texts, field, raw));
    }
    ++given;
    return {};
  }));
  texts += ']';
  deleted += ']';
  reply.count = given;
  reply.texts = std::move(texts);
  reply.deleted = std::move(deleted);
  return {};
}

// Character values are Windows-1252 without trailing blanks, given as
// UTF-8; numbers, dates and logicals are their stored characters without
// blanks. A derived number is shown rounded to a whole number.
Status Module::appendValue(std::string& text, const fieldEntry& field, std::string_view raw) {
  if (field.block) {
    TY_ASSIGN_OR_RETURN(xbase::Value value, current().Eval(*field.block));
    if (field.type == "C") {
      if (!value.IsCharacter()) return runtimeError("Argument error", "RTRIM");
      json::AppendQuoted(text, xbase::DecodeCp1252(xbase::TrimRight(value.bytes())));
      return {};
    }
    if (!value.IsNumeric()) return runtimeError("Argument error", "STR");
    json::AppendQuoted(text, trimBlanks(xbase::Str(value.numeric(), 20, 0)));
    return {};
  }
  std::string_view bytes = raw.substr(static_cast<std::size_t>(field.position - 1),
                                      static_cast<std::size_t>(field.width));
  if (field.type != "C") {
    json::AppendQuoted(text, trimBlanks(bytes));
    return {};
  }
  bytes = xbase::TrimRight(bytes);
  // Windows-1252 is ASCII below 0x80, as UTF-8 is: most texts need no
  // decoding.
  if (std::ranges::all_of(bytes, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    json::AppendQuoted(text, bytes);
  } else {
    json::AppendQuoted(text, xbase::DecodeCp1252(bytes));
  }
  return {};
}

Result<std::uint32_t> Module::CHANGERECORD(const Tree& request, const fieldList& fields) {
  TY_ASSIGN_OR_RETURN(std::int64_t n, intOf(request, "record"));
  TY_ASSIGN_OR_RETURN(std::string action, textOf(request, "action"));
  xbase::WorkArea& area = current();
  TY_TRY(prepareWrites({n}));
  TY_TRY(action == "append" ? appendRecord(n) : goToRecord(n));
  if (action == "delete") {
    if (Status deleted = area.Delete(); !deleted) return runtimeError(deleted.error(), "DBDELETE");
  } else if (action == "recall") {
    if (Status recalled = area.Recall(); !recalled) {
      return runtimeError(recalled.error(), "DBRECALL");
    }
  } else if (action == "update" || action == "append") {
    TY_TRY(applyPatches(request, fields));
  } else {
    return fail("Unknown record operation");
  }
  if (!TYFLUSH()) return fail("RDD flush failed");
  Result<std::uint32_t> count = area.LastRec();
  if (!count) return runtimeError(count.error(), "LASTREC");
  return *count;
}

Result<std::uint32_t> Module::CHANGERECORDS(const Tree& request, const fieldList& fields,
                                            bool append) {
  TY_ASSIGN_OR_RETURN(const Tree* changes, keyOf(request, "changes"));
  if (!changes->is_array()) return runtimeError("Argument error", "changes");
  std::vector<std::int64_t> numbers;
  numbers.reserve(changes->size());
  for (const Tree& change : *changes) {
    TY_ASSIGN_OR_RETURN(std::int64_t n, intOf(change, "record"));
    numbers.push_back(n);
  }
  TY_TRY(prepareWrites(numbers));
  for (const Tree& change : *changes) {
    TY_ASSIGN_OR_RETURN(std::int64_t n, intOf(change, "record"));
    TY_TRY(append ? appendRecord(n) : goToRecord(n));
    TY_TRY(applyPatches(change, fields));
  }
  if (!TYFLUSH()) return fail("RDD flush failed");
  Result<std::uint32_t> count = current().LastRec();
  if (!count) return runtimeError(count.error(), "LASTREC");
  return *count;
}

// The bytes a change of the records `numbers` writes are named to the
// table's file before the first of them is written: a file that keeps
// what a unit overwrites keeps them all with one flush.
Status Module::prepareWrites(const std::vector<std::int64_t>& numbers) {
  std::vector<std::uint32_t> records;
  records.reserve(numbers.size());
  for (const std::int64_t n : numbers) records.push_back(recordNumber(n));
  if (Status prepared = current().PrepareWrites(records); !prepared) {
    return runtimeError(prepared.error(), "PREPAREWRITES");
  }
  return {};
}

Status Module::appendRecord(std::int64_t n) {
  ordSetFocus("");
  xbase::WorkArea& area = current();
  Result<std::uint32_t> count = area.LastRec();
  if (!count) return runtimeError(count.error(), "LASTREC");
  if (n != static_cast<std::int64_t>(*count) + 1) return fail("Unexpected next RECNO");
  Status appended = area.Append(false);
  if (!appended && !appended.error().Is(xbase::ErrBusy)) {
    return runtimeError(appended.error(), "DBAPPEND");
  }
  if (!appended || area.RecNo() != n) return fail("Append failed");
  return {};
}

Status Module::MARKS(const Tree& request, replyOut& reply) {
  TY_ASSIGN_OR_RETURN(const std::vector<std::int64_t> numbers, recordsOf(request));
  std::string deleted = "[";
  for (const std::int64_t n : numbers) {
    TY_TRY(goToRecord(n));
    if (!current().Deleted()) continue;
    if (deleted.size() > 1) deleted += ',';
    fmt::format_to(std::back_inserter(deleted), "{}", n);
  }
  deleted += ']';
  reply.deleted = std::move(deleted);
  return {};
}

Status Module::LOCKS(const Tree& request, replyOut& reply) {
  // The count stands in the reply whatever stops the run, so that the
  // caller knows every lock it holds.
  reply.count = 0;
  TY_ASSIGN_OR_RETURN(const std::vector<std::int64_t> numbers, recordsOf(request));
  xbase::WorkArea& area = current();
  // A run of consecutive records is locked as one range first: a file
  // holding a lock for each of thousands of records makes each further
  // lock slower. A run the range does not lock (another open holds one of
  // its records, or one is past the table) is locked one record after
  // another, so that those before the one that stops it are held and
  // counted as ever.
  for (std::size_t from = 0; from < numbers.size();) {
    std::size_t to = from + runFrom(numbers, from);
    if (to - from > 1) {
      Result<bool> locked =
          area.RLockRun(recordNumber(numbers[from]), recordNumber(numbers[to - 1]));
      if (locked && *locked) {
        *reply.count += static_cast<std::int64_t>(to - from);
        from = to;
        continue;
      }
    }
    for (; from < to; ++from) {
      Result<bool> locked = area.RLock(recordNumber(numbers[from]));
      if (!locked) return runtimeError(locked.error(), "DBRLOCK");
      if (!*locked) {
        reply.busy = true;
        return {};
      }
      ++*reply.count;
    }
  }
  reply.busy = false;
  return {};
}

Status Module::UNLOCKS(const Tree& request) {
  TY_ASSIGN_OR_RETURN(const std::vector<std::int64_t> numbers, recordsOf(request));
  // One that fails does not keep the others locked: each is tried, and
  // the first failure is the answer.
  Status first;
  xbase::WorkArea& area = current();
  for (const std::int64_t n : numbers) {
    if (Status unlocked = area.RUnlock(recordNumber(n)); !unlocked && first) {
      first = runtimeError(unlocked.error(), "DBRUNLOCK");
    }
  }
  return first;
}

Status Module::goToRecord(std::int64_t n) {
  ordSetFocus("");
  xbase::WorkArea& area = current();
  if (Status moved = area.GoTo(recordNumber(n)); !moved) {
    return runtimeError(moved.error(), "DBGOTO");
  }
  if (area.Eof() || area.RecNo() != n) return fail("Missing target record");
  return {};
}

Status Module::RESTORERECORD(const Tree& request) {
  TY_ASSIGN_OR_RETURN(std::int64_t n, intOf(request, "record"));
  TY_ASSIGN_OR_RETURN(std::string hex, textOf(request, "image"));
  TY_ASSIGN_OR_RETURN(std::string raw, hexBytes(hex));
  TY_TRY(goToRecord(n));
  xbase::WorkArea& area = current();
  const std::uint32_t recno = recordNumber(n);
  // A record this area does not hold yet is locked for the write alone.
  const bool lock = area.Shared() && !area.table().Locked(recno);
  if (lock) {
    Result<bool> locked = area.RLock(recno);
    if (!locked) return runtimeError(locked.error(), "DBRLOCK");
    if (!*locked) return fail("Record locked by another process");
  }
  Status written = [&]() -> Status {
    TY_ASSIGN_OR_RETURN(bool put, TYPUTRECORD(raw));
    if (!put) return fail("RDD rejected record");
    if (!TYFLUSH()) return fail("RDD flush failed");
    return {};
  }();
  if (lock) {
    if (Status unlocked = area.RUnlock(recno); !unlocked && written) {
      return runtimeError(unlocked.error(), "DBRUNLOCK");
    }
  }
  return written;
}

Result<std::uint32_t> Module::TRUNCATETABLE(const Tree& request) {
  TY_ASSIGN_OR_RETURN(std::int64_t count, intOf(request, "count"));
  ordSetFocus("");
  xbase::WorkArea& area = current();
  Result<std::uint32_t> last = area.LastRec();
  if (!last) return runtimeError(last.error(), "LASTREC");
  if (count < 0 || count > static_cast<std::int64_t>(*last)) return fail("Missing target record");
  // The records that go must be this area's alone while they go.
  for (std::uint32_t n = *last; area.Shared() && n > count; --n) {
    Result<bool> locked = area.RLock(n);
    if (!locked) return runtimeError(locked.error(), "DBRLOCK");
    if (!*locked) return fail("Record locked by another process");
  }
  if (Status truncated = area.Truncate(static_cast<std::uint32_t>(count)); !truncated) {
    return runtimeError(truncated.error(), "TRUNCATE");
  }
  if (!TYFLUSH()) return fail("RDD flush failed");
  return static_cast<std::uint32_t>(count);
}

// Writes the patched raw record as a whole: one put, however many fields
// change.
Status Module::applyPatches(const Tree& request, const fieldList& fields) {
  TY_ASSIGN_OR_RETURN(const Tree* patches, keyOf(request, "patches"));
  if (!patches->is_array()) return runtimeError("Argument error", "patches");
  std::string raw(current().Record());
  for (const Tree& patch : *patches) {
    if (!patch.is_array() || patch.size() != 2 || !patch[1].is_string()) {
      return runtimeError("Argument error", "patches");
    }
    Result<std::int64_t> p = json::ReadInt64(patch[0], "patches");
    if (!p) return runtimeError("Argument error", "patches");
    if (*p < 1 || *p > static_cast<std::int64_t>(fields.size())) {
      return runtimeError("Bound error", "patches");
    }
    const fieldEntry& field = fields[static_cast<std::size_t>(*p - 1)];
    if (field.block) return fail("Cannot patch a derived field");
    TY_ASSIGN_OR_RETURN(std::string bytes, hexBytes(patch[1].get<std::string>()));
    if (static_cast<int>(bytes.size()) != field.width) return fail("Invalid DBF field width");
    raw.replace(static_cast<std::size_t>(field.position - 1), bytes.size(), bytes);
  }
  TY_ASSIGN_OR_RETURN(bool written, TYPUTRECORD(raw));
  if (!written) return fail("RDD rejected record");
  return {};
}

Result<bool> Module::TYPUTRECORD(std::string_view raw) {
  xbase::WorkArea* area = session_.Current();
  if (area == nullptr || static_cast<int>(raw.size()) != area->RecSize()) return false;
  return static_cast<bool>(area->PutRecord(raw));
}

bool Module::TYFLUSH() {
  xbase::WorkArea* area = session_.Current();
  return area != nullptr && area->Flush();
}

xbase::WorkArea& Module::current() {
  xbase::WorkArea* area = session_.Current();
  if (area == nullptr) Fatal("zarerid: no work area selected");
  return *area;
}

Status Module::ordListAdd(const std::string& path) {
  Result<std::string> resolved = resolveFile(path);
  if (!resolved) return runtimeError(resolved.error(), "ORDLISTADD");
  if (Status added = current().OrdListAdd(*resolved); !added) {
    return runtimeError(added.error(), "ORDLISTADD");
  }
  return {};
}

int Module::ordNumber(std::string_view name) { return current().OrdNumber(name); }

void Module::ordSetFocus(std::string_view name) { current().OrdSetFocus(name); }

std::string Module::ordName() {
  const xbase::Order* order = current().Controlling();
  return order == nullptr ? "" : order->name();
}

std::string Module::ordKey() {
  const xbase::Order* order = current().Controlling();
  return order == nullptr ? "" : order->key();
}

std::string Module::ordFor() {
  const xbase::Order* order = current().Controlling();
  return order == nullptr ? "" : order->for_condition();
}

bool Module::ordIsUnique() {
  const xbase::Order* order = current().Controlling();
  return order != nullptr && order->unique();
}

bool Module::ordDescend() {
  const xbase::Order* order = current().Controlling();
  return order != nullptr && order->descending();
}

int Module::ordCount() { return current().OrdCount(); }

Result<xbase::Value> Module::ordKeyVal() {
  Result<xbase::Value> key = current().OrdKeyVal();
  if (!key) return runtimeError(key.error(), "ORDKEYVAL");
  return key;
}

Result<std::string> Module::keyBytes(const xbase::Value& key) {
  if (key.IsCharacter()) return key.bytes();
  const xbase::Order* order = current().Controlling();
  if (order == nullptr) return runtimeError("Argument error", "ORDKEYVAL");
  Result<std::string> bytes = order->SeekKey(key);
  if (!bytes) return runtimeError(bytes.error(), "ORDKEYVAL");
  return bytes;
}

Status Module::ordCreate(const std::string& name, const Tree& description) {
  TY_ASSIGN_OR_RETURN(std::string expression, textOf(description, "Expression"));
  TY_ASSIGN_OR_RETURN(std::string filter, textOf(description, "Filter"));
  TY_ASSIGN_OR_RETURN(bool unique, boolOf(description, "Unique"));
  Status created = current().OrdCreate({.bag = name + ".CDX",
                                        .tag = name,
                                        .key = expression,
                                        .for_condition = filter,
                                        .unique = unique,
                                        .temporary = true});
  if (!created) return runtimeError(created.error(), "ORDCREATE");
  return {};
}

Status Module::ordDestroy(const std::string& name) {
  if (Status destroyed = current().OrdDestroy(name); !destroyed) {
    return runtimeError(destroyed.error(), "ORDDESTROY");
  }
  return {};
}

void Module::ordScope(std::optional<std::string> low, std::optional<std::string> high) {
  current().OrdScope(std::move(low).value_or(""), std::move(high).value_or(""));
}

Result<bool> Module::dbSeek(const xbase::Value& key) {
  Result<bool> found = current().Seek(key);
  if (!found) return runtimeError(found.error(), "DBSEEK");
  return found;
}

namespace {

// The functions and the maintenance routine of the process's module.
struct processModule {
  std::mutex mu;
  xbase::Functions functions = xbase::Functions::Standard();  // guarded by mu
  Module::Maintenance maintenance;                            // guarded by mu
};

processModule& registry() {
  static processModule* module = new processModule;  // lives as long as the process
  return *module;
}

}  // namespace

void RegisterFunction(std::string_view name, xbase::Function function,
                      xbase::FunctionTraits traits) {
  processModule& module = registry();
  std::lock_guard lock(module.mu);
  module.functions.Register(name, std::move(function), std::move(traits));
}

void RegisterMaintenance(Module::Maintenance routine) {
  processModule& module = registry();
  std::lock_guard lock(module.mu);
  module.maintenance = std::move(routine);
}

Bridge& Bridge::Process() {
  // The worker digests the rollback journal's lines. The digest library
  // sets itself up at its first use and cleans up at the process's exit in
  // the reverse order of what was set up: used once before the bridge is
  // made, its cleanup comes after the bridge's worker has ended, which
  // frees what the library holds for that thread.
  static const bool digests = !Sha256Hex("").empty();
  (void)digests;
  static Bridge bridge([] {
    processModule& module = registry();
    std::lock_guard lock(module.mu);
    return std::make_unique<Module>(module.functions, module.maintenance, journalingEnv());
  });
  return bridge;
}

}  // namespace tessaly::store::zarerid
