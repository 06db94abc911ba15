// The workspace metadata: what the legacy tables have no fields for (row
// stamps, sequences, annotations, the places of removed chain children,
// the sharers of empty chains, durable operations, audit and outbox
// entries), kept as one record per workspace in its private directory.
//
// The record has two stored forms, both made of its JSON form:
//   "state.json"  the JSON object and one line break; the store of an
//                 exclusive workspace, and the form of archives and stages.
//   "STATE.DBF"   a table of two character fields, SECTION (16) and
//                 PAYLOAD (4,096): one section per top-level member, its
//                 text the base64 of the member's JSON value, cut into
//                 rows of 4,096 characters, plus the section "Checksum",
//                 the SHA-256 of the checksum input. The store of a shared
//                 workspace.
// The checksum input is the object of every member, by ascending name,
// each with its JSON value byte for byte.
//
// The JSON form is exact: members in the order of the record, table keys
// in ascending byte order (record numbers as decimal texts, so "10" comes
// before "9"), null for an absent table, list, time or byte value (a table
// inside a table is never absent: an empty one is {}, and null reads as
// empty), bytes as padded base64, times as RFC 3339 text with the fraction
// digits they need and their own offset, compact. Reading matches member
// names without regard to case, ignores unknown members and leaves a
// missing one at its fresh value; check then says whether the record is
// usable.
//
// A metadata is plain data, used under the database's mutex like the
// workspace whose table methods read and write it.
#ifndef TESSALY_STORE_ZARERID_METADATA_H_
#define TESSALY_STORE_ZARERID_METADATA_H_

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tessaly/base/error.h"
#include "tessaly/base/json.h"
#include "tessaly/base/time.h"
#include "tessaly/store/capabilities.h"

namespace tessaly::store::zarerid {

// A point in time as the metadata keeps it: to the nanosecond, with the
// offset from UTC it was written with, so that a stamp another program
// wrote is written again exactly as it was read. A default time is the
// zero time, 0001-01-01T00:00:00Z, which is a value like any other (an
// absent time is an empty optional).
struct stampTime {
  // Seconds since 1970-01-01T00:00:00Z.
  std::int64_t seconds = -62135596800;
  // Nanoseconds within the second, 0 to 999,999,999.
  std::int32_t nanos = 0;
  // Minutes east of UTC: the offset the text carries; 0 is written "Z".
  std::int32_t offset = 0;

  // The instant in UTC, in offset 0.
  static stampTime FromInstant(Instant instant);
  // The instant, the nanoseconds below a microsecond dropped.
  Instant ToInstant() const;

  // RFC 3339 text: 2024-03-05T14:07:09.000120001+01:00. A time whose year
  // in its own offset lies outside 0 to 9999, or whose offset is a day or
  // more, has no such text and is refused.
  Result<std::string> Format() const;
  // Reads RFC 3339 text: "T", an optional fraction (digits beyond the ninth
  // ignored), "Z" or a signed hours:minutes offset below 24 hours.
  static Result<stampTime> Parse(std::string_view text);

  Status WriteJSON(json::Writer& out) const;
  static Result<stampTime> ReadJSON(const nlohmann::json& tree, std::string_view where = "time");

  friend bool operator==(const stampTime&, const stampTime&) = default;
};

// The version and update stamps of one row.
struct rowStamp {
  std::int64_t Version = 0;  // from 1
  stampTime UpdatedAt{};
  std::string UpdatedBy{};  // the actor
  // Set only while the record is soft-deleted.
  std::optional<stampTime> DeletedAt{};

  Status WriteJSON(json::Writer& out) const;
  static Result<rowStamp> ReadJSON(const nlohmann::json& tree, std::string_view where = "rowStamp");

  friend bool operator==(const rowStamp&, const rowStamp&) = default;
};

// A row stamp as a table of them keeps it; see rowStamps.
struct packedStamp {
  std::int64_t version = 0;
  std::int64_t seconds = 0;
  std::int32_t nanos = 0;
  std::int32_t offset = 0;
  std::uint32_t actor = 0;  // an index into the table's actors
  std::uint8_t slot = 0;    // the record number's remainder by 64
  bool deleted = false;     // the deletion time is kept aside
};

// The place a removed chain child held.
struct removedLink {
  std::int64_t Owner = 0;
  std::int64_t Position = 0;

  Status WriteJSON(json::Writer& out) const;
  static Result<removedLink> ReadJSON(const nlohmann::json& tree,
                                      std::string_view where = "removedLink");

  friend bool operator==(const removedLink&, const removedLink&) = default;
};

// Whether `text` is a SHA-256 as 64 lower-case hexadecimal digits.
bool sha256Digest(std::string_view text);

// A durable operation record.
struct operation {
  std::string Fingerprint{};
  // Bytes; absent differs from empty.
  std::optional<std::string> Result{};
  // Instead of Result, for a large one: the SHA-256 of the bytes, which
  // the result file of that digest in the private directory holds
  // (results.h).
  std::optional<std::string> ResultFile{};
  // How that file holds the bytes: kResultZstd, or absent for a file of the
  // earlier form, which holds them plain (results.h).
  std::optional<std::string> ResultCoding{};
  // The size of the bytes the file holds, once expanded; absent in a record
  // written before results were sized.
  std::optional<std::int64_t> ResultSize{};
  bool Complete = false;
  // When the unit that completed it began; absent in a record written
  // before completions were timed, and then not written (readers of the
  // other members ignore it).
  std::optional<stampTime> Completed{};

  Status WriteJSON(json::Writer& out) const;
  static tessaly::Result<operation> ReadJSON(const nlohmann::json& tree,
                                             std::string_view where = "operation");

  friend bool operator==(const operation&, const operation&) = default;
};

// The who and when of an event.
struct eventStamp {
  std::string Actor{};
  stampTime Now{};

  friend bool operator==(const eventStamp&, const eventStamp&) = default;
};

// An audit entry or an outbox message.
struct event {
  OperationKey Key{};
  eventStamp Stamp{};
  std::string Kind{};
  std::string MessageKey{};
  std::string Payload{};  // bytes

  Status WriteJSON(json::Writer& out) const;
  static Result<event> ReadJSON(const nlohmann::json& tree, std::string_view where = "event");

  friend bool operator==(const event&, const event&) = default;
};

// Writes the key as an event holds it: the object of Principal, Command,
// ID and Name, in that order.
void writeKey(json::Writer& out, const OperationKey& key);

// The row stamps of one table, by record number, read as whole rowStamp
// values and written through insert_or_assign and erase. A table can hold
// a stamp for each of a million records, so they are kept packed, in
// blocks of 64 consecutive record numbers: each stamp in 32 bytes, its
// actor as an index into the table's list of the actors it has seen, its
// deletion time, which few rows have, aside.
class rowStamps {
 public:
  using key_type = std::int64_t;
  using mapped_type = rowStamp;
  using value_type = std::pair<std::int64_t, rowStamp>;

  // Gives each stamp as a value made when it is read; the stamps are never
  // changed through it.
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = rowStamps::value_type;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = value_type;

    const_iterator() = default;

    std::int64_t key() const;
    value_type operator*() const;
    // For it->second: the pair lives as long as the expression.
    struct arrow {
      value_type pair;
      const value_type* operator->() const { return &pair; }
    };
    arrow operator->() const { return {**this}; }
    const_iterator& operator++();
    const_iterator operator++(int);
    friend bool operator==(const const_iterator&, const const_iterator&) = default;

   private:
    friend class rowStamps;
    using blockIterator = std::map<std::int64_t, std::vector<packedStamp>>::const_iterator;
    const_iterator(const rowStamps* owner, blockIterator block, std::size_t index)
        : owner_(owner), block_(block), index_(index) {}

    const rowStamps* owner_ = nullptr;
    blockIterator block_{};
    std::size_t index_ = 0;
  };
  using iterator = const_iterator;

  rowStamps() = default;
  rowStamps(std::initializer_list<std::pair<const std::int64_t, rowStamp>> stamps);

  const_iterator begin() const;
  const_iterator end() const;
  const_iterator find(std::int64_t n) const;
  bool contains(std::int64_t n) const { return find(n) != end(); }
  // The stamp of record `n`; std::out_of_range when it has none.
  rowStamp at(std::int64_t n) const;
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  // Gives record `n` the stamp; true when it had none.
  bool insert_or_assign(std::int64_t n, const rowStamp& stamp);
  std::size_t erase(std::int64_t n);
  void clear();

  friend bool operator==(const rowStamps& a, const rowStamps& b);

 private:
  using block = std::vector<packedStamp>;

  rowStamp unpack(std::int64_t n, const packedStamp& stamp) const;
  std::uint32_t actorOf(const std::string& actor);

  // By record number divided by 64, rounded down; each block by the
  // remainder, and never empty.
  std::map<std::int64_t, block> blocks_{};
  std::map<std::int64_t, stampTime> deleted_{};
  std::vector<std::string> actors_{};
  std::map<std::string, std::uint32_t, std::less<>> actorIndex_{};
  std::uint32_t last_actor_ = 0;
  std::size_t size_ = 0;
};

// A default metadata is the fresh one: Format 1, the five tables present
// and empty, Annotations, Audit and Outbox absent. A table read as null is
// absent, which check refuses.
struct metadata {
  // Bucket name to (key to text).
  std::optional<std::map<std::string, std::map<std::string, std::string>>> Annotations{};
  std::int64_t Format = 1;
  // Relation name to (child record number to its former place).
  std::optional<std::map<std::string, std::map<std::int64_t, removedLink>>> Removed{std::in_place};
  // Relation name to (parent record number to owner record number).
  std::optional<std::map<std::string, std::map<std::int64_t, std::int64_t>>> Shared{std::in_place};
  // Entity name to its row stamps.
  std::optional<std::map<std::string, rowStamps>> Rows{std::in_place};
  // Sequence name to the last number it gave.
  std::optional<std::map<std::string, std::int64_t>> Sequences{std::in_place};
  // Operation identity to its record.
  std::optional<std::map<std::string, operation>> Operations{std::in_place};
  std::optional<std::vector<event>> Audit{};
  std::optional<std::vector<event>> Outbox{};

  Status WriteJSON(json::Writer& out) const;
  static Result<metadata> ReadJSON(const nlohmann::json& tree, std::string_view where = "metadata");

  friend bool operator==(const metadata&, const metadata&) = default;
};

// The bytes of "state.json": the JSON object and one line break.
Result<std::string> encodeState(const metadata& md);

// Reads a metadata from its JSON text, without check.
Result<metadata> decodeMetadata(std::string_view text);

// ErrSchema for a metadata that cannot be used: a Format other than 1, or
// an absent Removed, Shared, Rows, Sequences or Operations.
Status check(const metadata& md);

// The checksum input of `values`, member name to JSON value: the compact
// object of them in ascending order of name. A value that is not JSON is
// refused with the parser's error; the others are written compact, with the
// escapes of json::Writer applied inside their strings.
Result<std::string> checksumInput(const std::map<std::string, std::string>& values);

// The sections of "STATE.DBF" for `md`, section name to its text in base
// 64, a large one packed first, and the checksum of the plain texts, which
// is also the text of "Checksum".
struct tableParts {
  std::map<std::string, std::string> sections{};
  std::string checksum{};
};
Result<tableParts> splitTable(const metadata& md);

// Writes `md` as "state.json" would hold it into a new temporary file
// "archive-" and digits in the private directory `private_dir`, and gives
// its path; the caller removes the file. On failure nothing is left behind.
Result<std::string> exportState(const std::string& private_dir, const metadata& md);

}  // namespace tessaly::store::zarerid

#endif  // TESSALY_STORE_ZARERID_METADATA_H_
