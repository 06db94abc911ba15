// What a commit writes of the workspace metadata: not the whole document
// ("state.json" or "STATE.DBF", metadata.h) but one record of what the unit
// changed, appended to the change log "state.log" beside it, and its audit
// entries and outbox messages, appended to "events.log". The log is folded
// into a new document once it outgrows half of it, so that a commit costs
// its change and, on average, a constant share of one document write. Half:
// the log keeps every earlier value of what its units replaced, and a unit
// that rewrites thousands of row stamps (a mailing's) would otherwise leave
// as much again beside the document as the document holds until the next
// fold.
//
// Both files are sequences of records: a length (4 bytes, little-endian),
// the SHA-256 of the payload (32 bytes) and the payload, one compact JSON
// object. A last record cut short, or whose checksum fails and which ends
// the file, was being written when its writer stopped: it is left out, and
// the next append writes over it. A record before it whose checksum fails
// makes the metadata unusable (ErrSchema naming the file).
//
// The log's first record is its header: the digest of the document it
// applies to, the committed length of "events.log" and the outbox repeat
// index. A log whose header names another document is stale (a fold or a
// maintenance replaced the document) and applies to nothing. Every further
// record holds one committed unit; its flushed append is the unit's commit.
//
// Called with the database mutex held; in a shared workspace every read and
// write of these files happens under the workspace gate.
#ifndef TESSALY_STORE_ZARERID_CHANGELOG_H_
#define TESSALY_STORE_ZARERID_CHANGELOG_H_

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "tessaly/base/error.h"
#include "tessaly/base/time.h"
#include "tessaly/store/zarerid/files.h"
#include "tessaly/store/zarerid/metadata.h"
#include "tessaly/store/zarerid/workspace.h"

namespace tessaly::store::zarerid {

inline constexpr std::string_view kLogFile = "state.log";
inline constexpr std::string_view kEventsFile = "events.log";

// The outbox's repeat check: (operation identity, kind, message key) to the
// SHA-256 of the message's payload, in hexadecimal.
using outboxKey = std::tuple<std::string, std::string, std::string>;
using outboxIndex = std::map<outboxKey, std::string>;

// The records a unit wrote to one table, and the table's file as the unit
// found it before its first write: with the stamp it left (changeSet::
// tables), what another process needs to bring what it keeps of the table
// up to date by reading only those records.
struct writtenRecords {
  fileStamp from{};
  std::set<std::int64_t> numbers{};
  friend bool operator==(const writtenRecords&, const writtenRecords&) = default;
};

// What a unit changed of the metadata: the keys it touched, each with what
// it held before the unit's first change of it (none where it had no
// value), so that a commit looks the values up again (an absent one is
// written as removed) and a rollback puts the old ones back; and what it
// appends.
struct changeSet {
  // Entity name and record number.
  std::map<std::pair<std::string, std::int64_t>, std::optional<rowStamp>> rows{};
  std::map<std::string, std::optional<std::int64_t>> sequences{};
  // Operation identities.
  std::map<std::string, std::optional<operation>> operations{};
  // Bucket and key.
  std::map<std::pair<std::string, std::string>, std::optional<std::string>> annotations{};
  // The annotation buckets the unit made.
  std::set<std::string> buckets{};
  // Relation and child record number.
  std::map<std::pair<std::string, std::int64_t>, std::optional<removedLink>> removed{};
  // Relation and parent record number.
  std::map<std::pair<std::string, std::int64_t>, std::optional<std::int64_t>> shared{};
  // Audit entries and outbox messages, in order; the flag marks a message.
  std::vector<std::pair<bool, event>> events{};
  // The repeat index of the messages in events.
  outboxIndex outbox{};
  // The document's audit entries and outbox messages move into events,
  // ahead of the unit's own.
  bool moved = false;
  // The tables the unit wrote, by entity, each as its last write left it:
  // what the commit explains of their files to the other processes. None
  // where the unit cannot vouch for the file (someone else wrote it too, or
  // it could not be looked at). Not metadata: a rollback has nothing of it
  // to put back, and it counts for nothing in empty().
  std::map<std::string, std::optional<fileStamp>> tables{};
  // By relation, the owners whose chains the unit changed, for every chain
  // whose index it held at its last check: what another process patches of
  // its own index of that chain instead of reading the tables whole. Not
  // metadata either.
  std::map<std::string, std::set<std::int64_t>> chains{};
  // By entity, the records the unit wrote to each table it vouches for
  // (tables), when they are few enough to list. Not metadata either.
  std::map<std::string, writtenRecords> records{};

  bool empty() const;
  friend bool operator==(const changeSet&, const changeSet&) = default;
};

// A copy of what `map` (which may be null) holds under `key`, or none: the
// value a touched key had before a unit changed it.
template <typename Map, typename Key>
std::optional<typename Map::mapped_type> valueOf(const Map* map, const Key& key) {
  if (map == nullptr) return std::nullopt;
  auto found = map->find(key);
  if (found == map->end()) return std::nullopt;
  return found->second;
}

// Puts back into `md` and `outbox` what the unit of `changes` found there:
// the metadata as the unit began.
void revert(metadata& md, outboxIndex& outbox, const changeSet& changes);

// Where the stored metadata stands.
struct logPosition {
  // The digest of the document: the SHA-256 of "state.json", or the
  // checksum of "STATE.DBF"; empty when there is none.
  std::string base{};
  // The document's size in bytes.
  std::int64_t size = 0;
  // The bytes of whole records in a log that applies to the document; 0
  // when none does.
  std::int64_t length = 0;
  // The bytes of its header.
  std::int64_t header = 0;
  // The committed bytes of "events.log".
  std::int64_t events = 0;
  // Where the document is: "state.json" (in a shared workspace too, which
  // then moves it into its table), "STATE.DBF", or empty for none.
  std::string document{};

  // The base, and "+" and the length when a log applies and holds more
  // than its header: what tells one committed metadata from another (a
  // rollback journal's origin, the generation of a shared workspace).
  std::string text() const;

  friend bool operator==(const logPosition&, const logPosition&) = default;
};

// The metadata as loaded: the document with its log applied.
struct loadedMetadata {
  zarerid::metadata metadata{};
  logPosition position{};
  outboxIndex outbox{};
};

// SHA-256 of an outbox payload, as the index keeps it.
std::string payloadDigest(std::string_view payload);

// The position of the metadata on disk, read without applying the log.
Result<logPosition> diskPosition(workspace& ws);

// What the commits that a catch-up or a load applied say they changed
// besides the metadata: the tables they wrote, each as the last of them
// left it (none where that commit could not vouch for the file), and the
// chains whose metadata they changed, by relation. `untold` is set by a
// commit that does not list its tables. Each commit's own word on the
// chains is in commits: the tables it wrote, and by relation the owners
// whose chains it changed, for the chains it held (changeSet::chains).
struct caughtChanges {
  struct told {
    std::set<std::string> tables{};
    std::map<std::string, std::set<std::int64_t>> owners{};
  };
  std::map<std::string, std::optional<fileStamp>> tables{};
  std::set<std::string> relations{};
  std::vector<told> commits{};
  bool untold = false;
  // By entity, the records the commits wrote to the table when each of
  // them listed its records and each began where the one before left the
  // file: the file as the first found it, as the last left it, and every
  // record written in between. None for a table where that chain breaks.
  struct patch {
    fileStamp from{};
    fileStamp to{};
    std::set<std::int64_t> numbers{};
  };
  std::map<std::string, std::optional<patch>> records{};
};

// Loads the workspace's metadata: the document, when there is one (as
// load in writes.h finds it), and the change log over it, telling what
// the log's commits changed besides the metadata into `caught` when given.
// Without a log that applies, the outbox index is made from the document's
// messages and the whole of "events.log".
Result<loadedMetadata> loadMetadata(workspace& ws, caughtChanges* caught = nullptr);

// Applies the records another process appended to a log that applies to
// `at.base` since `at.length`, telling what they changed into `caught`
// when given: gives false when the log no longer continues the position
// (the metadata must be loaded again).
Result<bool> catchUp(workspace& ws, metadata& md, outboxIndex& outbox, logPosition& at,
                     caughtChanges* caught = nullptr);

// What the commits of the log between the metadata position whose text is
// `generation` (logPosition::text, an earlier position of the same log)
// and `now` say they changed besides the metadata, as catchUp tells it;
// none when the log no longer continues that position (a fold or a
// maintenance moved the document since) or cannot be read. A last close
// stored what it kept for `generation`: what commits of ours made since,
// in a run that a kill ended before its own close, is what a start mends
// of it.
std::optional<caughtChanges> changesSince(workspace& ws, std::string_view generation,
                                          const logPosition& now);

// Commits `changes` of `md`: the events appended to "events.log" (cut back
// to its committed length first), then the unit's record appended to the
// log and flushed, which is the commit point. `at` moves past both. A log
// that does not apply is replaced, in one move, by a new one that holds
// its header and the record.
Status appendChanges(workspace& ws, const metadata& md, const changeSet& changes,
                     const outboxIndex& outbox, logPosition& at);

// Whether the commit that reached `at` folds: when there is no document
// yet, or the log has outgrown both half the document and `floor` bytes; a
// negative floor folds at every commit.
bool foldDue(const logPosition& at, std::int64_t floor);

// Writes the document whole from `md` (the shared table, or a new
// "state.json" moved into place), once "events.log" is cut back to its
// committed length, and then a new log of just its header over the old one;
// `at` becomes the new document's. A stop before the document's move leaves
// the old document and log; one after it, a log that no longer applies,
// with nothing lost.
Status writeDocument(workspace& ws, const metadata& md, const outboxIndex& outbox, logPosition& at);

// Folds: completed operations older than `days` before `now` dropped with
// their outbox index entries, then writeDocument.
Status fold(workspace& ws, metadata& md, outboxIndex& outbox, logPosition& at, Instant now,
            int days);

// The bytes of a log of just its header, for the document of digest `base`,
// with the committed events length and outbox index of `at` and `outbox`.
std::string logHeader(std::string_view base, const logPosition& at, const outboxIndex& outbox);

// Writes the committed part of "events.log" into a new temporary file of
// the private directory and gives its path (the caller removes it), or
// empty when there is no such file.
Result<std::string> exportEvents(workspace& ws, const logPosition& at);

// The audit entries and outbox messages of an events file's text, with
// their flags; a damaged record gives ErrSchema naming `where`.
Result<std::vector<std::pair<bool, event>>> readEvents(std::string_view text,
                                                       std::string_view where);

}  // namespace tessaly::store::zarerid

#endif  // TESSALY_STORE_ZARERID_CHANGELOG_H_
