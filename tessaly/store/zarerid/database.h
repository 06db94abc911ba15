// The open database of the DBF driver and its snapshots.
//
// Driver::Open binds every entity of the dictionary to its table and, for a
// writable access, opens the workspace with its private directory and
// locks. The database answers the store's contracts (DB, Migrator,
// Inspector, Backup and the capabilities of capabilities.h); every table
// access happens inside a snapshot, of which a database has at most one at
// a time.
//
// Threads: every operation of the database and of its snapshots holds the
// database mutex from its start to its end, except that Query and Exec run
// their native statement (statements.h) without it, as the rows of a
// streamed read do when they read their next batch; a snapshot's
// operations may be called from any thread. Lock order: the database
// mutex, then (in a shared workspace) the gate byte of the admission file,
// then the Bridge's mutex.
#ifndef TESSALY_STORE_ZARERID_DATABASE_H_
#define TESSALY_STORE_ZARERID_DATABASE_H_

#include <compare>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/base/time.h"
#include "tessaly/dict/dict.h"
#include "tessaly/record/record.h"
#include "tessaly/store/capabilities.h"
#include "tessaly/store/store.h"
#include "tessaly/store/zarerid/area.h"
#include "tessaly/store/zarerid/binding.h"
#include "tessaly/store/zarerid/chains.h"
#include "tessaly/store/zarerid/changelog.h"
#include "tessaly/store/zarerid/codec.h"
#include "tessaly/store/zarerid/journal.h"
#include "tessaly/store/zarerid/journaled_files.h"
#include "tessaly/store/zarerid/rollback.h"
#include "tessaly/store/zarerid/statements.h"
#include "tessaly/store/zarerid/workspace.h"

namespace tessaly::store::zarerid {

class database;
struct metadata;

// A record locked in its table: the entity's name and the record number.
struct recordKey {
  std::string name{};
  std::int64_t id = 0;

  friend auto operator<=>(const recordKey&, const recordKey&) = default;
};

// Marks a context (WithValue(ctx, backupKey{})) whose read snapshot keeps
// the gate of a shared workspace until it ends, so that no other process
// writes while it works: the snapshots of edit locks and backups. Only this
// store puts it into a context.
struct backupKey {};


// Fired once when a snapshot ends; a queued Begin waits for it.
class completion {
 public:
  void fire();

  // Waits until the signal fires or `ctx` ends, and gives the context's
  // error in the second case. The context is looked at every few
  // milliseconds and at its deadline, as nothing tells of its end.
  Status wait(const Context& ctx);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool fired_ = false;  // guarded by mu_
};

// The state of one write transaction: made by prepare of a write
// snapshot, dropped when the snapshot ends. Its record changes reach the
// tables at once; what they change in the metadata reaches the disk only
// with a clean commit.
struct unit {
  // The entities whose tables this unit made writable; never emptied while
  // the unit lives.
  std::set<std::string> touched{};
  // The stage directory of a maintenance unit; empty for an ordinary unit,
  // which writes the live tables.
  std::string dir{};
  // Who works and when: every row stamp the unit writes takes them.
  store::Stamp stamp{};
  // The rollback journal of an ordinary unit, from its first table write;
  // none before, and none at all in a database that keeps no journal. It
  // covers the workspace folder from then until the unit has ended, so
  // that every change of its files is kept in it first.
  std::shared_ptr<journalWriter> journal{};
  std::optional<journalCover> cover{};
  // Set when making a table writable or a change request fails: the tables
  // may be part-written. While set, every write and the commit give it.
  std::optional<Error> failed{};
  // A maintenance unit's files to publish, one per staged file, each with
  // the digest of the file it replaces.
  std::vector<image> images{};
  // A maintenance unit's live area of each staged entity; the snapshot's
  // areas then hold the staged ones.
  std::map<std::string, area> originals{};
  // What an ordinary unit changed of the metadata, for its commit's log
  // record.
  changeSet changes{};
  // The unit committed, but its fold failed: what the workspace holds is
  // read again by the next snapshot.
  bool reread = false;
  // A maintenance unit's new CDX files, by entity: the workspace path each
  // will have once the unit publishes, when the entity's binding moves to
  // it.
  std::map<std::string, std::string> newBags{};
  // The unit's chains are written back: the indexes built from here on
  // read the tables as the unit leaves them, and are kept if it commits.
  bool settled = false;
  // Those indexes, by child entity, to be kept once the unit commits.
  std::map<std::string, keptChains> built{};
  // The DBF files as the unit last knew them, by entity: as the indexes it
  // holds were read from them, or as its own last write left them. A file
  // that a later look finds otherwise was written by someone else, as a
  // program that keeps no metadata of ours writes: its entity joins
  // foreign, and no index the unit holds of it is kept.
  std::map<std::string, fileStamp> known{};
  std::set<std::string> foreign{};
  // By entity, the records the unit wrote, and the file as the unit knew
  // it before its first write of it: for the commit's log record.
  std::map<std::string, writtenRecords> written{};
  // Kept indexes that no other snapshot held, lent to the unit to change
  // in place instead of copied, by child entity; given back if the unit
  // rolls back before its last check without touching them.
  std::map<std::string, keptChains> lent{};
};

// The patches of one record's change, by its record number.
struct recordPatches {
  std::int64_t n = 0;
  std::vector<Patch> fields{};
};

// One transaction of the store. Only the database's active snapshot may
// read or write the tables. Its operations may be called from any thread;
// each takes the database mutex for its own duration.
struct snapshot final : public store::Tx,
                        public store::EffectsTx,
                        public store::OperationLockTx,
                        public store::RecordReserver,
                        public store::ReservationNeeder,
                        public store::BulkUpdater,
                        public store::BulkInserter,
                        public store::FileStatusReader,
                        public store::RecordMatcher,
                        public store::RelatedReader {
  explicit snapshot(database& owner);
  // A snapshot dropped while still active is rolled back first.
  ~snapshot() override;
  snapshot(const snapshot&) = delete;
  snapshot& operator=(const snapshot&) = delete;

  // store::Reader. The record with that identity, deleted or not.
  Result<record::Record> Get(const Context& ctx, std::string_view entity,
                             const record::ID& id) override;
  // Runs the native read statement `name`; its rows do not depend on the
  // snapshot, except those of a streamed read, which are read as they are
  // visited while the snapshot lasts.
  Result<std::unique_ptr<store::Rows>> Query(const Context& ctx, std::string_view name,
                                             const std::vector<value::Value>& args) override;
  Result<store::Page> Select(const Context& ctx, const store::Select& select) override;

  // store::RelatedReader: the related lines of a chain (select.h).
  Result<store::Page> SelectRelated(const Context& ctx,
                                    const store::RelatedSelect& select) override;

  // store::RecordMatcher (select.h).
  Result<bool> Matches(const Context& ctx, std::string_view entity, std::string_view key,
                       const record::ID& id, const store::Filter& filter) override;

  // store::Writer. Every write asks writeReady first. The record changes
  // write their record into the table at once; HardDelete is always
  // refused with ErrUnsupported, as records never leave a table.
  Result<record::ID> Insert(const Context& ctx, std::string_view entity,
                            const record::ValueMap& values) override;
  Status Update(const Context& ctx, std::string_view entity, const record::ID& id,
                std::int64_t expected, const record::ValueMap& values) override;
  Status SoftDelete(const Context& ctx, std::string_view entity, const record::ID& id,
                    std::int64_t expected) override;
  Status Restore(const Context& ctx, std::string_view entity, const record::ID& id,
                 std::int64_t expected) override;
  Status HardDelete(const Context& ctx, std::string_view entity, const record::ID& id,
                    std::int64_t expected) override;
  // store::BulkUpdater: the changes go into the table some thousands at a
  // time, each such write with one flush of the table and of its index,
  // and of the journal before each of them.
  Status UpdateMany(const Context& ctx, std::string_view entity,
                    std::span<const store::RecordUpdate> changes) override;
  // store::BulkInserter: the rows are appended as UpdateMany writes its
  // changes.
  Result<std::vector<record::ID>> InsertMany(const Context& ctx, std::string_view entity,
                                             std::span<const record::ValueMap> rows) override;
  // A sequence the driver declares; the number is saved with the commit.
  Result<std::int64_t> Next(const Context& ctx, std::string_view sequence) override;
  // Runs the native write statement `name`; its error becomes the unit's
  // failure.
  Result<std::int64_t> Exec(const Context& ctx, std::string_view name,
                            const std::vector<value::Value>& args) override;

  // store::Tx. Both end the snapshot; a snapshot that is no longer the
  // active one (a second Commit or Rollback among them) gives
  // ErrClosedPipe. A unit that wrote tables and ends any other way than a
  // clean commit is rolled back through its journal; one that cannot be
  // gives its error without store::NotWritten, and leaves the journal for
  // the next unit or open to settle.
  Status Commit() override;
  Status Rollback() override;

  // store::EffectsTx: durable operations, audit entries and outbox
  // messages, kept in the snapshot's metadata and saved with the commit.
  Result<store::Claim> ClaimOperation(const Context& ctx, const store::OperationKey& key,
                                      std::string_view fingerprint) override;
  Status CompleteOperation(const Context& ctx, const store::OperationKey& key,
                           std::optional<std::string_view> result) override;
  // Answers any principal, in a read snapshot too; ErrUnsupported on a
  // read-only database, which has no metadata.
  Result<std::string> ReadOperation(const Context& ctx, const store::OperationKey& key) override;
  Status ReplaceOperationResult(const Context& ctx, const store::OperationKey& key,
                                std::string_view result) override;
  Status AppendAudit(const Context& ctx, const store::OperationKey& key,
                     std::optional<std::string_view> payload) override;
  Status EnqueueOutbox(const Context& ctx, const store::OperationKey& key, std::string_view kind,
                       std::string_view message_key,
                       std::optional<std::string_view> payload) override;

  // store::OperationLockTx: write units never overlap, so this only asks
  // writeReady.
  Status LockOperation(const Context& ctx, const store::OperationKey& key) override;

  // store::RecordReserver and ReservationNeeder: reservations matter only
  // in a shared workspace; elsewhere ReserveRecord does nothing.
  Status ReserveRecord(const Context& ctx, std::string_view entity, const record::ID& id) override;
  // In ascending record order, so that the locks of neighbouring records
  // join into ranges: the system's lock list of the file stays short
  // however many records one unit holds. The table locks go in one
  // request, which stops at the first record another process holds.
  Status ReserveRecords(const Context& ctx, std::string_view entity,
                        std::span<const record::ID> ids) override;
  bool NeedsReservations() const override;

  // store::FileStatusReader. The entity's record count as the snapshot
  // knows it and the record number of `id` when `ordinal` names the
  // entity's key field; an ID that is not a record of the table gives
  // number 0. Any other ordinal is ErrUnknown. Sends no request.
  Result<store::FileStatus> FileStatus(const Context& ctx, std::string_view entity,
                                       std::string_view ordinal, const record::ID& id) override;

  // The rest requires the database mutex.

  // Whether a write may run: ErrClosedPipe for a snapshot that is not the
  // active one, ErrReadOnly without a unit, the unit's failure, else the
  // context's error.
  Status writeReady(const Context& ctx) const;

  // Loads the metadata (none on a read-only database), refreshes pooled
  // areas that another process's save or another program's write made
  // stale (area::seen), points every area's stamps
  // into the metadata, enters the declared sequences and, for a write,
  // creates the unit. A shared workspace moves a private "state.json" into
  // its metadata table here.
  Status prepare(const store::Stamp& stamp, bool write);

  // One record change ("append", "update", "delete" or "recall") and the
  // record's ID. Failures before the table is touched leave the unit as it
  // was; a failure of making the table writable or of the change request
  // is recorded as the unit's failure.
  Result<record::ID> change(const Context& ctx, std::string_view action, std::string_view entity,
                            const record::ID* id, std::int64_t expected,
                            const record::ValueMap& values);

  // The area to write through (the same area). The unit's first table
  // starts the rollback journal and creates the save-in-progress marker,
  // flushed to disk with its folder before anything is written; in an
  // exclusive workspace each table is reopened writable once per unit.
  Result<area*> writableArea(const Context& ctx, area& a);

  // What the first table write of an ordinary unit begins with: the
  // rollback journal started, then the save-in-progress marker created,
  // then the workspace folder covered by the journal (journalCover). A
  // marker already there is the file system's error for an existing file.
  Status beginWrites();

  // Writes record `n` of the writable area `a` with a "change" request
  // ("append", "update", "delete" or "recall" with `fields`), each of whose
  // file writes the rollback journal keeps first, and checks the record
  // count of the reply. A failure is recorded as the unit's: the table may
  // be part-written.
  Status sendChange(area& a, std::string_view action, std::int64_t n,
                    const std::vector<Patch>& fields);
  // Writes the records of the writable area `a` as sendChange writes one;
  // more than one, all updated or all appended, with one "updates" or
  // "appends" request: what they overwrite of the table goes into the
  // journal with one flush, what they overwrite of its index with another,
  // and the table and its index are flushed once.
  Status sendRecords(area& a, std::string_view action, const std::vector<recordPatches>& records);

  // Puts the table and index files of an ordinary unit that did not commit
  // back as they were, byte for byte, from its journal (restoreFiles):
  // the areas of the unit's tables are closed first and opened again
  // after, so that nothing the table layer held of the files stays. Then
  // the marker and the journal are removed. A unit without a journal, or
  // whose metadata stands elsewhere than where it began although its save
  // failed (`saving`), cannot be undone here.
  Status undo(zarerid::unit& u, bool saving);

  // Stages the entity of `a` for a maintenance unit, once per entity: its
  // DBF and CDX files are copied into the unit's stage directory, each
  // copy's image keeping the digest of the file it will replace, and a new
  // area over the copies, opened writable and sharing the stamps and chains
  // of `a`, takes its place in areas; the unit's originals keep `a`. A
  // missing file, or a copy that holds another number of records, is
  // ErrSchema. Gives the staged area (`a` itself when already staged).
  Result<area*> stageMaintenance(const Context& ctx, area& a);

  // Ends the snapshot, committing or not: a read snapshot is released, an
  // ordinary write unit settled by finishDirect, a maintenance unit's
  // stage published through the journal on a clean commit and removed
  // otherwise. A decision published but not installed puts the database
  // into maintenance; the next writable open completes it.
  Status finish(bool commit);

  // Settles an ordinary unit: on a clean commit the metadata is saved, then
  // the marker and the journal removed (what cannot be is settled by the
  // next unit or open); a unit that wrote tables and ends otherwise is
  // undone, and one that cannot be leaves the marker and the journal for
  // the next unit or open, and gives its error as an outcome not known.
  Status finishDirect(bool commit);

  // Whether every table and index that the unit `u` wrote is still the
  // file its name stands for: a conflict with another program otherwise.
  Status stillInPlace(const zarerid::unit& u) const;

  // Commits what the unit `u` changed of the metadata: its log record, and
  // a fold once the log has outgrown half the document.
  Status commitMetadata(zarerid::unit& u);

  // Hands the metadata, as the workspace now holds it, to the database for
  // the next snapshot, so that it is not read again.
  void keepMetadata();

  // The last check of a commit, before anything is saved: every claimed
  // operation complete, the unit's chain changes written into the tables
  // and every chain read back from them.
  Status validateOperations();

  // Leaves the workspace gate when the snapshot holds it.
  void leave();

  // Takes a shared workspace for this snapshot alone, for maintenance and
  // restore: the admission byte exclusively, the pool dropped and every
  // area reopened read-only behind guard handles. Nothing is needed in an
  // exclusive workspace. Other processes admitted, edit locks or
  // reservations held, or a snapshot without the gate give ErrMaintenance.
  Status exclusiveAccess(const Context& ctx);

  // The owning database.
  database* db;
  // The snapshot holds the gate of a shared workspace and leaves it when
  // it ends.
  bool gated = false;
  // The snapshot holds exclusive access to a shared workspace and gives it
  // back when it ends.
  bool exclusive = false;
  // The edit-lock owner the context carried at Begin; empty for none.
  std::string owner{};
  // The records this snapshot locked in the tables; unlocked when it ends.
  std::set<recordKey> locks{};
  // Fired when the snapshot ends.
  std::shared_ptr<completion> done{};
  // The thread that began it.
  std::thread::id thread{};
  // One open area per entity.
  std::shared_ptr<areaMap> areas = std::make_shared<areaMap>();
  // The workspace metadata as loaded at Begin; null on a read-only database.
  std::unique_ptr<metadata> meta{};
  // Where the metadata that meta matches stands on disk: until a clean
  // commit, where the unit began (its text is a rollback journal's origin),
  // and then what it committed.
  logPosition position{};
  // The outbox repeat index that goes with meta.
  outboxIndex outbox{};
  // The write unit; present only in a write snapshot.
  std::shared_ptr<zarerid::unit> unit{};
  // The answers of the tallied reads a read snapshot gave, by statement
  // name: asked again, it answers the same without reading again, even
  // when the database could not keep what it read.
  std::map<std::string, std::vector<std::vector<value::Value>>> tallies{};
  // The rows a read snapshot's chain walks read past the records they
  // asked for, by area: a report that reads the lines of one order after
  // another takes them from here rather than asking for each order's.
  std::map<const area*, readAhead> ahead{};
  // Held for as long as the snapshot exists: the rows of a streamed read,
  // which may outlive it, read on only while it does.
  std::shared_ptr<const bool> exists = std::make_shared<const bool>(true);
};

// An open database of the DBF driver. Its fields are guarded by mu, except
// those fixed at Open (statements, tables, links, sequences, backupFiles,
// queue).
class database final : public store::DB,
                       public store::Migrator,
                       public store::Inspector,
                       public store::Backup,
                       public store::EditLocker,
                       public store::DedicatedSessionDB,
                       public store::EffectsDB {
 public:
  database() = default;
  ~database() override;
  database(const database&) = delete;
  database& operator=(const database&) = delete;

  // store::DB.
  store::Backup& Backup() override { return *this; }
  // Begins the one snapshot of the database: with QueueRequests a second
  // Begin waits for the active snapshot to end (or its context to end),
  // otherwise it gives ErrMaintenance; so does a Begin on the thread that
  // began the active snapshot, which could never end it while it waited.
  // A Write needs a workspace, and any mode but the two is ErrReadOnly.
  // In a shared workspace a write snapshot holds the gate until it ends, a
  // read snapshot only while it begins (unless its context carries
  // backupKey). What a unit of another process that is gone, or one of
  // this process whose rollback failed or that could not clean up after
  // its commit, left behind is settled first (rollback.h), in an exclusive
  // workspace too; a marker that cannot be settled refuses every Begin
  // with partialWrite().
  Result<std::unique_ptr<store::Tx>> Begin(const Context& ctx, TxMode mode,
                                           const store::Stamp& stamp) override;
  // Stores the tallies and chain indexes the database keeps for the next
  // open when no snapshot is active (storeForNextOpen), then rolls back an
  // active snapshot, closes the pool and the workspace. A second Close
  // does nothing.
  Status Close() override;
  store::Inspector& Inspector() override { return *this; }
  store::Migrator& Migrator() override { return *this; }

  // store::Migrator: the schema never changes; Current is always 0, and
  // Apply of no migrations makes the database ready, while any migration is
  // refused with ErrReadOnly.
  Result<std::int64_t> Current(const Context& ctx) override;
  Status Apply(const Context& ctx, std::span<const Migration> migrations) override;

  // store::Inspector. Check lists at most one error: the dictionary must be
  // the one the database was bound with, and every table must open with its
  // declared columns, CDX file and tags.
  Result<std::vector<Error>> Check(const Context& ctx, const dict::Dictionary& dictionary) override;
  Result<std::vector<store::Column>> Columns(const Context& ctx, std::string_view table) override;
  Result<std::vector<std::string>> Tables(const Context& ctx) override;

  // store::Backup.
  Status Create(const Context& ctx, const std::string& path) override;
  Status Verify(const Context& ctx, const std::string& path) override;
  Result<Instant> LastVerified(const Context& ctx) override;

  // store::EditLocker.
  Status LockEdit(const Context& ctx, std::string_view owner,
                  const record::Record& record) override;
  void ReleaseEdit(std::string_view owner) override;

  // store::DedicatedSessionDB: true exactly for a shared workspace.
  bool DedicatedSession() const override { return shared(); }

  // store::EffectsDB: true when a workspace is open (a writable access),
  // whose metadata keeps the operation records.
  bool DurableCommands() const override { return workspace != nullptr; }

  // A workspace is open and shared.
  bool shared() const { return workspace != nullptr && workspace->shared; }

  // Sends "close" to every pooled area and drops the pool; the errors are
  // joined. Requires mu.
  Status closePool();

  // The database mutex.
  std::mutex mu;

  // The bound native statement functions.
  zarerid::Statements statements{};
  // The open workspace; null for "exclusive-readonly".
  std::unique_ptr<zarerid::workspace> workspace{};
  // The start value of each sequence.
  std::map<std::string, std::int64_t> sequences{};
  // Set by a write of a unit without a journal that failed part-way, a
  // published decision not installed, or a record lock that could not be
  // released; it stays set until Close: no snapshot begins and Check fails.
  bool maintenance = false;
  // One binding per entity, by entity name.
  std::map<std::string, std::shared_ptr<const binding>> tables{};
  // The chain links built from the driver's chains.
  std::vector<linkSpec> links{};
  bool closed = false;
  // Set by Apply; no snapshot begins before.
  bool ready = false;
  // The snapshot in progress; null when none.
  snapshot* active = nullptr;
  // Further files of the workspace folder that backups carry.
  std::vector<std::string> backupFiles{};
  // The days a completed operation record is kept.
  int operationDays = 90;
  // The metadata as the last snapshot that ended cleanly left it, with its
  // position and outbox index; the next snapshot takes it instead of
  // reading the files, in a shared workspace only while the table is the
  // one it came from (workspace::tableHeld), once it has read what other
  // processes appended to the log since; a unit that rolls back cleanly
  // puts back what it changed first. Null when there is none: after a unit
  // whose commit or rollback failed or whose fold failed, and after a
  // maintenance or a restore.
  std::unique_ptr<metadata> kept{};
  logPosition keptPosition{};
  outboxIndex keptOutbox{};
  // The log is folded only once it has outgrown this many bytes as well as
  // half the document: a small document is not rewritten at every commit. Tests
  // set a negative floor to fold at every commit.
  std::int64_t foldFloor = 1 << 20;
  // When a backup was last verified.
  Instant verified{};
  // Begin waits for the active snapshot instead of refusing.
  bool queue = false;
  // Ordinary units keep a rollback journal, so that one that does not
  // commit leaves the tables as they were. Only a benchmark turns it off,
  // to weigh what the journal costs.
  bool journaled = true;
  // Shared workspace only: the areas kept open from one snapshot to the
  // next; null when there is none.
  std::shared_ptr<areaMap> pool{};
  // The edit locks of this process, by record.
  std::map<recordKey, std::string> edits{};
  // The position text of the shared metadata the pooled areas were last
  // refreshed for.
  std::string generation{};
  // The chain indexes kept from one snapshot to the next, by child entity
  // (chains.h).
  std::map<std::string, keptChains> keptLinks{};
  // The answers of the kept reads, by statement name (chains.h).
  std::map<std::string, keptAnswer> keptAnswers{};
  // The rows of the tallied reads, by statement name (chains.h).
  std::map<std::string, keptTally> keptTallies{};
  // What the last close stored was looked at by the first snapshot
  // (stored.h).
  bool storedLookedAt = false;
  // The parent rows read ahead for chains still to be built, by parent
  // entity (chains.h).
  std::map<std::string, keptHeads> readAhead{};
  // How many times chain builds have read each table's pointer fields
  // whole, by entity: what building chains costs.
  std::map<std::string, std::size_t> wholeReads{};
  // How many records the walks of selects have read from each table, by
  // entity, whether they counted or not: what selects cost.
  std::map<std::string, std::size_t> rowsRead{};
  // The tables, by entity, as the last commit of this or another of our
  // processes that wrote them left them, as far as those commits could
  // vouch for the files: a file that still stands so holds that commit's
  // writes and nobody's since, and need not stand quiet before what is
  // read from it is kept (quietFiles).
  std::map<std::string, fileStamp> explained{};
  // Set at open when the workspace's file times are too coarse for a
  // stamp to tell every write (coarseFileTimes): then every snapshot reads
  // the tables afresh and keeps nothing of them for the next.
  bool coarseTimes = false;
};

// Makes the areas of a new snapshot of `db`: the pool of a shared
// workspace that has one (their chain indexes cleared), or one area per
// entity, opened writable and shared in a shared workspace and read-only
// behind guard handles otherwise. A shared workspace keeps its new areas as
// the pool. On failure everything opened is released again. Requires mu.
Result<std::unique_ptr<snapshot>> openAreas(database& db, const Context& ctx);

// Opens again the pooled area `a`, whose table or index another program
// replaced (replaced), so that it reads and writes the files the paths
// name now; nothing the database kept of the old files serves any more.
// The edit locks of its records are taken again in the new table where
// they can be, and given up where they cannot. An open that fails leaves
// the area to be opened again at the next snapshot. Requires mu.
Status reopenReplaced(database& db, area& a);

// Opens the closed area `a` again, writable, under a new alias, and takes
// again the edit locks of this process on its records where it can (those
// it cannot are given up). Requires mu.
Status openAgain(database& db, area& a);

// Ends a snapshot: unlocks its records, closes its areas unless they are
// pooled, gives back exclusive access and the gate, fires its completion
// and clears the active slot. Every step runs; their errors are joined. A
// failed unlock puts the database into maintenance. Requires mu.
Status release(snapshot& s);

// The area of the entity in the active snapshot `s`: ErrClosedPipe for a
// snapshot that is not the active one, the context's error once it ended,
// ErrUnknown for an unknown entity. Requires mu.
Result<area*> lookup(snapshot& s, const Context& ctx, std::string_view name);
// As lookup, but the caller sees to the entity's chains.
Result<area*> areaFor(snapshot& s, const Context& ctx, std::string_view name);

// Opens read-only guard handles on the area's DBF file and, when it has
// one, its CDX file, and adds them to its guards. A file replaced by a link
// is refused with ErrPermission.
Status guardOriginals(area& a);

}  // namespace tessaly::store::zarerid

#endif  // TESSALY_STORE_ZARERID_DATABASE_H_
