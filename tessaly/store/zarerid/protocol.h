// The request protocol between the driver and the request module: one JSON
// object in, one JSON object out, carried as texts by the Bridge.
//
// Every request carries "op" (the operation), "alias" (the work area it
// applies to) and "variables" (name to list of texts; always an object).
// The other keys depend on the operation:
//
//   "open"        "dbf", "cdx" (empty for none), "temporary", "tags" (tag
//                 name to tag description), "columns" (column
//                 descriptions), "writable", "shared"
//                 -> "count", "widths", "files" (the path of each file the
//                 table holds open, its own and its index's, to the file's
//                 [device, inode])
//   "close"       -> nothing
//   "lock"        "record" -> "busy"
//   "locks"       "records": locks them in order up to the first refused
//                 or failing one -> "busy", "count" (how many it locked)
//   "unlock"      "record"
//   "unlocks"     "records": unlocks each of them; the first that fails
//                 is the error, after the others were unlocked
//   "refresh"     "tags" -> "count"
//   "structure"   -> "columns" ({"name", "type", "width", "scale"} each)
//   "change"      "action" ("append", "update", "delete", "recall"),
//                 "record", "patches" ([position, hex] each) -> "count"
//   "image"       "record" -> "image" (the raw record in hexadecimal)
//   "marks"       "records" -> "deleted" (those of them marked deleted)
//   "restore"     "record", "image": writes the raw record back whole
//   "truncate"    "count": drops the records after it -> "count"
//   "reindex"     rebuilds every tag from the records
//   "repair"      rebuilds every tag from the records when any of them
//                 fails its check
//   "read"        "tag" (empty for record-number order), "at" (0 for
//                 none), "step", "limit", optional "low" and "high" (key
//                 bounds in hexadecimal) -> "rows"; with "records"
//                 (record numbers) instead the records at those numbers,
//                 in that order, and none for a number past the end
//   "pointers"    as "read", and "fields" (1-based positions) -> "rows"
//   "count"       "tag", optional "low" and "high" as "read" -> "count"
//                 (the tag's keys within the bounds, counted in the index)
//   "texts"       "fields" (1-based positions of plain fields), "at",
//                 "limit": the records after "at" in record-number order
//                 -> "count" (records given), "texts" (their fields' texts,
//                 record after record), "deleted" (the numbers of those
//                 marked deleted)
//   "metaRead"    "path" -> "parts" (section to payload)
//   "metaWrite"   "path", "parts"
//   "maintenance" "dir", "files", "tags" (table to list of tag
//                 descriptions), "options", "progress"
//
// Every reply has "error": empty on success, the failure's text otherwise;
// a failure that is a table or index file's damage (a header that counts
// records the file does not hold, an index page that does not read, an
// index that names a record the table does not hold) adds "damaged", what
// is wrong with the file.
// Numbers are integers (record numbers 64-bit), texts UTF-8; key order
// carries no meaning.
#ifndef TESSALY_STORE_ZARERID_PROTOCOL_H_
#define TESSALY_STORE_ZARERID_PROTOCOL_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessaly/base/error.h"
#include "tessaly/base/json.h"
#include "tessaly/store/zarerid/binding.h"
#include "tessaly/store/zarerid/codec.h"
#include "xbase/env.h"

namespace tessaly::store::zarerid {

// One record of a "read" or "pointers" reply.
struct row {
  std::int64_t ID = 0;   // the record number
  bool Deleted = false;  // the record carries the deletion mark
  // One text per field read.
  std::vector<std::string> Values{};
};

// One physical field of a "structure" reply.
struct structureColumn {
  std::string Name{};
  std::string Type{};  // one letter
  int Width = 0;
  int Scale = 0;  // decimals
};

// A reply, read with its keys matched without regard to case; keys it does
// not know are ignored and missing ones leave their field empty or zero.
struct reply {
  std::vector<structureColumn> Columns{};
  bool Busy = false;
  std::map<std::string, std::string> Parts{};
  std::string Error{};
  // With Error, when the failure is of a damaged table or index file: what
  // is wrong with it.
  std::string Damaged{};
  std::int64_t Count = 0;
  std::vector<int> Widths{};
  std::vector<row> Rows{};
  std::vector<std::string> Texts{};
  std::vector<std::int64_t> Deleted{};
  std::string Image{};
  std::map<std::string, xbase::FileIdentity> Files{};
};

Result<reply> decodeReply(std::string_view text);

// The error, busy flag and parts of a reply, each part read where it
// stands in the reply's text, so that a large one is not copied; nothing
// for a text only decodeReply reads (a part with escapes, a key given
// twice, another member decodeReply knows).
struct partsView {
  std::string Error{};
  bool Busy = false;
  std::map<std::string, std::string_view> Parts{};
};
std::optional<partsView> viewParts(std::string_view text);

// A tag description ("Tag", "Expression", "Filter", "Unique",
// "Normalizer", "Prefix") and a column description ("Expression", "Name",
// "Type", "Width", "Scale"), as requests carry them.
void writeIndex(json::Writer& out, const Index& index);
void writeColumn(json::Writer& out, const column& col);

}  // namespace tessaly::store::zarerid

#endif  // TESSALY_STORE_ZARERID_PROTOCOL_H_
