// Table: one open DBF file. It reads and writes whole records as raw bytes
// (the deletion byte, then the fields), appends, locks records and commits
// to disk; fields and their values are the work area's business
// (work_area.h).
//
// Opening checks every length and offset of the header against the file,
// and refuses, changing nothing, a header that does not hold together. On
// a read-only open a record count larger than the file holds is read as
// the number of whole records there are; a writable open refuses it.
//
// Locks follow the scheme of FORMAT.md: a shared open holds a read lock on
// the open marker, an exclusive one its write lock, so an exclusive open
// fails while any other open of the file exists, in this process or
// another. Record locks are non-blocking and additive, held by this open
// of the file until unlocked or closed. An exclusive open needs no record
// locks; a shared writable open must hold the lock of every record it
// writes.
//
// No other open can change the file under an exclusive open: it keeps the
// records it has read in memory, in blocks of several records read at
// once, up to a bound. A shared open reads every record from the file
// when asked for it, so that the changes of other opens are seen at once;
// but for a batch of reads held together (Table::Runs), which reads the
// records a walk meets near one another a run at a time.
//
// A Table is used by one thread at a time.
#ifndef XBASE_TABLE_H_
#define XBASE_TABLE_H_

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "xbase/env.h"
#include "xbase/errors.h"

namespace xbase {

// Records of an exclusive open kept in memory: a run of the file's records
// in storage of its own. Storage of a huge page or more is placed on huge
// pages where the system allows: a walk in key order reads a large table's
// records in no order at all, and with small pages most of its reads would
// first wait on address translation.
class KeptBlock {
 public:
  KeptBlock() = default;
  explicit KeptBlock(std::size_t capacity);
  KeptBlock(KeptBlock&& other) noexcept { *this = std::move(other); }
  KeptBlock& operator=(KeptBlock&& other) noexcept {
    bytes_ = std::move(other.bytes_);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    return *this;
  }

  char* data() { return bytes_.get(); }
  const char* data() const { return bytes_.get(); }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  void set_size(std::size_t size) { size_ = size; }

 private:
  struct Free {
    void operator()(char* bytes) const;
  };
  std::unique_ptr<char[], Free> bytes_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

struct Field {
  std::string name;  // upper case, 1 to 10 characters
  char type = 'C';   // C, N, D, L, M
  int length = 0;    // bytes in the record
  int decimals = 0;
  int offset = 0;  // of the first byte in the record; the first field is at 1

  friend bool operator==(const Field&, const Field&) = default;
};

struct Header {
  std::uint8_t version = 0;
  CivilDate last_update = {};
  std::uint32_t record_count = 0;  // as the file says
  int header_length = 0;
  int record_length = 0;
  std::uint8_t flags = 0;
  std::uint8_t code_page = 0;
};

struct OpenOptions {
  bool shared = true;      // else exclusive
  bool read_only = false;  // else writable
};

class Table {
 public:
  // Opens the DBF file at `path` (whose name is matched without regard to
  // case when the exact name does not exist). Fails with ErrInUse when the
  // locks of other opens do not allow it, ErrGuarded for a writable or
  // exclusive open while a guard handle (guard.h) holds the file,
  // ErrCorrupt or ErrUnsupported for a file it cannot read.
  static Result<std::unique_ptr<Table>> Open(Env& env, const std::string& path,
                                             OpenOptions options);

  // Writes a new empty table with `fields` (name, type, length, decimals;
  // offsets are ignored) at `path`, replacing a table that no one has
  // open. The file is complete on disk, or unchanged, when Create returns.
  static Status Create(Env& env, const std::string& path, std::span<const Field> fields);

  ~Table();
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;

  Env& env() const { return env_; }
  const std::string& path() const { return path_; }
  const Header& header() const { return header_; }
  const std::vector<Field>& fields() const { return fields_; }
  int record_length() const { return header_.record_length; }
  bool shared() const { return options_.shared; }
  bool read_only() const { return options_.read_only; }
  // Which file the table holds open; none once it is closed.
  std::optional<FileIdentity> identity() const {
    return file_ ? file_->Identity() : std::nullopt;
  }

  // The 1-based position of the field named `name` (any case), 0 for none.
  int FieldPos(std::string_view name) const;

  // A live record with every field blank.
  std::string BlankRecord() const;

  // The record count as last learned: the header's count, or the whole
  // records the file holds when it holds more, as an xBase runtime counts
  // them (an append stopped between its record and its count, or a copy
  // taken during another program's append, leaves the header behind).
  // RefreshCount learns it again in a shared open, where other processes
  // may have appended.
  std::uint32_t record_count() const { return record_count_; }
  Result<std::uint32_t> RefreshCount();

  // The raw bytes of record `recno`, 1 to the record count.
  Result<std::string> Read(std::uint32_t recno);
  // The same into `out`, whose room is reused.
  Status ReadInto(std::uint32_t recno, std::string& out);
  // The raw bytes of the `count` records from `first` on, one after the
  // other, into `out`. A shared open reads them from the file in one read,
  // as it holds them at that moment.
  Status ReadRun(std::uint32_t first, std::uint32_t count, std::string& out);
  // The records a walk of many reads in one run: about 256 KB of them, at
  // least one.
  std::uint32_t RunRecords() const;
  // While a Runs guard of a shared open stands, a record not yet read
  // brings the few records after it (before it, when the reads go back) in
  // the same read of the file, and later reads of those records come from
  // that run: a walk in an order whose records lie close in the file reads
  // the file once for several records rather than once each. A record is
  // then as the file held it when its run was read, which a batch that
  // sees each record at some moment of the batch allows. The run goes with
  // the last guard, so that the reads after it see the file again. Writes
  // of this open reach the run. An exclusive open, which keeps its blocks
  // anyway, is as without the guard.
  class Runs {
   public:
    Runs() = default;
    Runs(Runs&& other) noexcept : table_(std::exchange(other.table_, nullptr)) {}
    Runs& operator=(Runs&& other) noexcept {
      if (this != &other) {
        release();
        table_ = std::exchange(other.table_, nullptr);
      }
      return *this;
    }
    ~Runs() { release(); }

   private:
    friend class Table;
    explicit Runs(Table* table) : table_(table) { ++table_->run_holds_; }
    void release();

    Table* table_ = nullptr;
  };
  Runs HoldRuns() { return Runs(this); }

  // Tells that record `recno` will be read soon: an exclusive open starts
  // bringing it from the blocks kept into the processor's cache, so that a
  // walk in an order's record order waits on memory less. Changes nothing.
  void Prefetch(std::uint32_t recno) const;
  // Replaces record `recno` with `record` (record_length bytes, starting
  // with the deletion byte).
  Status Write(std::uint32_t recno, std::string_view record);
  // Adds `record` after the last record of the file and locks it, keeping
  // the locks already held. Returns its number.
  Result<std::uint32_t> Append(std::string_view record);
  // The same, except that an exclusive open holds the record in memory
  // with the others appended so since the last flush, and writes them
  // together, the end marker after them and the new count last, at the
  // next Flush or Close (or once they fill a batch). Until then the file
  // holds neither the records nor their count; Read and Write reach the
  // records held.
  Result<std::uint32_t> AppendHeld(std::string_view record);

  // Tells the file, before the writes of a change of the records
  // `records` (those past the count about to be appended), which bytes
  // they will change: each record with the end marker after it, and the
  // header's date and count. The writes themselves come after, as ever.
  Status PrepareWrites(std::span<const std::uint32_t> records);

  // Drops the records after the first `count`, as if they had never been
  // appended: the header's count first, then the end marker, then the
  // file's tail, so that a reader never counts a record that is gone. A
  // record past the header's count (an append that stopped before it
  // counted it) goes too, so that the file ends at the end marker after
  // `count` records. In a shared open each dropped record must be locked
  // by this open; its lock goes with it.
  Status Truncate(std::uint32_t count);

  // Locks record `recno` without waiting: false when another open holds it.
  Result<bool> Lock(std::uint32_t recno);
  // Locks records `first` through `last` without waiting, as one range:
  // all of them, or none and false when another open holds any. Each is
  // then held and unlocked as if locked alone; the system keeps one lock
  // for the range, where a lock for each record costs every later lock of
  // the file a look at it.
  Result<bool> LockRun(std::uint32_t first, std::uint32_t last);
  Status Unlock(std::uint32_t recno);
  Status UnlockAll();
  bool Locked(std::uint32_t recno) const { return locks_.contains(recno); }
  const std::set<std::uint32_t>& locks() const { return locks_; }

  // Writes the appended records held, brings the header's date up to
  // today after changes and returns once the file's data is on disk.
  Status Flush();
  // Flushes, then closes the file, releasing every lock.
  Status Close();

 private:
  Table(Env& env, std::string path, OpenOptions options, std::unique_ptr<File> file);

  Status readHeader();
  Status readDescriptors(std::string_view header);
  // The record count of a header that says `count`, against the file's
  // size.
  Result<std::uint32_t> checkCount(std::uint32_t count);
  // Brings a header that counts fewer records than the table has up to
  // the count.
  Status mendCount();
  Status checkWritable(std::string_view operation) const;
  Status checkRecord(std::string_view operation, std::string_view record) const;
  Result<bool> lockHeader();
  // Writes `count` and today's date into the header.
  Status writeCount(std::uint32_t count);
  std::uint64_t recordOffset(std::uint32_t recno) const;
  // The records appended and held, and the first of them.
  std::uint32_t heldCount() const;
  std::uint32_t firstHeld() const { return record_count_ - heldCount() + 1; }
  // Writes the records held, then their count.
  Status writeHeld();
  // Record `recno` of the file through the blocks kept in memory.
  Status readKept(std::uint32_t recno, std::string& out);
  // Record `recno` of a shared open from the file, read alone.
  Status readAlone(std::uint32_t recno, std::string& out);
  // Record `recno` of a shared open under Runs: from the run read, or with
  // a run of its own.
  Status readNear(std::uint32_t recno, std::string& out);
  // Whether the blocks kept hold record `recno`; either way `number` is
  // its block's, and when they do, `at` is its offset in the block.
  bool keptPlace(std::uint32_t recno, std::uint32_t& number, std::size_t& at) const;
  void dropKept();

  Env& env_;
  std::string path_;
  OpenOptions options_;
  std::unique_ptr<File> file_;  // null once closed
  Header header_;
  std::vector<Field> fields_;
  std::uint32_t record_count_ = 0;
  std::set<std::uint32_t> locks_;
  bool changed_ = false;  // written since the last flush
  std::string held_;      // the records appended and not written yet
  // In an exclusive open: the records read, by block of records_per_block_
  // from record 1. A block at the end of the file may hold fewer records.
  // Blocks go in the order they were read once kept_bytes_ passes the
  // bound.
  std::uint32_t records_per_block_ = 1;
  std::vector<KeptBlock> kept_;  // empty where none is kept
  // By block not kept: the one record of it read alone; 0 for none.
  std::vector<std::uint32_t> alone_;
  std::deque<std::uint32_t> kept_order_;
  std::size_t kept_bytes_ = 0;
  // In a shared open under Runs: the guards standing, the records of the
  // last run read from run_first_ on (0 for none), and the record that
  // run was read for (0 for none).
  int run_holds_ = 0;
  std::uint32_t run_first_ = 0;
  std::string run_;
  std::uint32_t run_last_ = 0;
};

}  // namespace xbase

#endif  // XBASE_TABLE_H_
