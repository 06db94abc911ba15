// What a clean close stores in the private directory for the next open of
// the workspace (stored_tallies.h, stored_chains.h), and the frame such a
// file shares: a first line with the format's name and the SHA-256 of the
// rest, then what it holds.
//
// A stored file stands only for the program that wrote it and for the
// tables as they were: it names the program's build (the stamp of its
// executable) and, for each thing it holds, the metadata's position and
// each table's file stamp and record count. The next open takes up only
// what still matches all of that; anything else, and a file that is torn,
// damaged or not ours, is read afresh from the tables.
#ifndef TESSALY_STORE_ZARERID_STORED_H_
#define TESSALY_STORE_ZARERID_STORED_H_

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tessaly/base/json.h"
#include "tessaly/store/zarerid/chains.h"
#include "tessaly/store/zarerid/changelog.h"
#include "tessaly/store/zarerid/files.h"

namespace tessaly::store::zarerid {

class database;
struct snapshot;

// What the commits of the change log since an earlier position of the
// metadata told they changed (changesSince), up to where the snapshot
// `s` stands: what a start mends of what the last close stored for that
// position. Each position is looked up once.
class storedSince {
 public:
  explicit storedSince(snapshot& s) : s_(s) {}
  // None when the log no longer continues `generation`.
  const caughtChanges* of(const std::string& generation);

 private:
  snapshot& s_;
  std::map<std::string, std::optional<caughtChanges>> told_;
};

// Takes up into the snapshot `s`, the first of its database, what the last
// clean close stored that still serves it: the tallies (adoptTallies) and
// the chain indexes (adoptChains), each also when stored for an earlier
// position of the metadata that the commits since explain. Once per open, and only when the
// snapshot may be served what is kept (keeps). Requires the database
// mutex.
void adoptStored(snapshot& s);

// Stores what the database keeps for the next open, in a read snapshot of
// its own: its tallies (storeTallies) and its chain indexes
// (storeChains). Does nothing without a workspace, before it is ready,
// under maintenance, while a snapshot is active, or with neither tallied
// reads nor kept indexes; a failure leaves the files to be refused or
// replaced later, and is no error of the close.
// Takes the database mutex.
void storeForNextOpen(database& db);

// The program, as the file of its executable stands: what is stored comes
// from its functions, which another build may have changed. None when it
// cannot be looked at.
std::optional<fileStamp> programStamp();

// Writes `file` as the file `name` of the private directory, through a
// temporary name (the name's stem, a dash, digits, ".tmp") and a rename;
// none removes the file. A failure is no error: what is left is refused or
// replaced later.
void putStored(const database& db, std::string_view name, const std::optional<std::string>& file);

// The bytes of a stored file of the format `magic`: the first line, then
// the one line of JSON `head` and the bytes `binary` after it.
std::string storedFile(std::string_view magic, std::string head, std::string_view binary);

// A stored file as read: the JSON line after its first, and its bytes
// after that line.
struct storedContents {
  nlohmann::json head;
  std::string_view binary;
};

// The stored file `bytes` of the format `magic` that the program
// `program` wrote, its head an object with the member "Program"; none for
// one that is torn, damaged, of another format or of another build.
std::optional<storedContents> readStored(std::string_view magic, std::string_view bytes,
                                         const fileStamp& program);

// The JSON of a file stamp, and back; none for a tree that is not one.
void writeStamp(json::Writer& out, const fileStamp& stamp);
std::optional<fileStamp> readStamp(const nlohmann::json& tree);
// The JSON of tables as an index or answer stands for them, by entity, and
// back; none for a tree that is not such an object.
void writeMarks(json::Writer& out, const std::map<std::string, tableMark>& marks);
std::optional<std::map<std::string, tableMark>> readMarks(const nlohmann::json& tree);

// The integer or text member `name` of `tree`, when it is one.
std::optional<std::int64_t> intMember(const nlohmann::json& tree, std::string_view name);
std::optional<std::string> textMember(const nlohmann::json& tree, std::string_view name);

// Appends `n` as a little-endian 32-bit number; reads one at `at`.
void appendNumber(std::string& out, std::uint32_t n);
std::uint32_t numberAt(std::string_view bytes, std::size_t at);

// How the table of `entity` binds each of the fields `names`: its column,
// kind, width and scale, one line a field. Another binding reads other
// values from the same table.
std::string boundFields(const database& db, const std::string& entity,
                        std::span<const std::string> names);

}  // namespace tessaly::store::zarerid

#endif  // TESSALY_STORE_ZARERID_STORED_H_
