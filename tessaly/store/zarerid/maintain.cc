/*
 * Carries out one maintenance inside a write unit and stamps what it changed. Maintain takes the
 * database mutex and hands over to maintain, which archives, stages a copy of each table, sends a
 * single request for all of them and then verifies the copies. Staging leaves the copy in the
 * snapshot's areas and the live area in the unit's originals under the same name, which is how
 * later steps pair them. markChanges reads both DBF files side by side through dbfReader and
 * writes to the stamps the staged area points to.
 */
#include "tessaly/store/zarerid/maintain.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "tessaly/base/check.h"
#include "tessaly/base/quote.h"
#include "tessaly/store/store.h"
#include "tessaly/store/zarerid/area.h"
#include "tessaly/store/zarerid/backup.h"
#include "tessaly/store/zarerid/chains.h"
#include "tessaly/store/zarerid/database.h"
#include "tessaly/store/zarerid/errors.h"
#include "tessaly/store/zarerid/journal.h"
#include "tessaly/store/zarerid/metadata.h"
#include "tessaly/store/zarerid/protocol.h"
#include "tessaly/store/zarerid/workspace.h"

namespace tessaly::store::zarerid {
namespace {

// A DBF file read from the start of its records through a buffer of one
// page, its header and record lengths taken from the header.
class dbfReader {
 public:
  static Result<dbfReader> Open(const std::string& path) {
    TY_ASSIGN_OR_RETURN(openFile file, openGuard(path, O_RDONLY));
    dbfReader r(path, std::move(file));
    std::array<char, 12> header{};
    TY_TRY(r.fill(header.data(), header.size()));
    // Plain char may be signed, so a byte of 0x80 or more would spread its sign over the other
    // byte. The low byte comes first: 0x2C 0x01 gives 44 | 1 << 8 = 300.
    auto byte = [&](int i) { return static_cast<std::uint8_t>(header[i]); };
    r.header_length_ = byte(8) | byte(9) << 8;
    r.record_length_ = byte(10) | byte(11) << 8;
    if (::lseek(r.file_.fd(), r.header_length_, SEEK_SET) < 0) {
      return std::unexpected(pathError("seek", path, errno));
    }
    // The header went through the same buffer, which may hold a whole page by now. Unless it is
    // emptied, next would go on at byte 12 of the file whatever the seek did.
    r.start_ = r.end_ = 0;
    return r;
  }

  std::size_t recordLength() const { return record_length_; }

  // Reads the next record into `out`.
  Status next(std::string& out) {
    out.resize(record_length_);
    return fill(out.data(), out.size());
  }

 private:
  dbfReader(std::string path, openFile file) : path_(std::move(path)), file_(std::move(file)) {}

  Status fill(char* out, std::size_t n) {
    while (n > 0) {
      // A record may lie across two reads: with records of 100 bytes, record 41 takes 96 bytes
      // from the first 4096 and 4 from the next. Reaching the end of the file before n bytes is an
      // error, so a cut-off record does not pass as whole.
      if (start_ == end_) {
        ssize_t got = ::read(file_.fd(), buffer_.data(), buffer_.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::unexpected(pathError("read", path_, errno));
        if (got == 0) {
          return std::unexpected(Errorf("{}: read {}: unexpected EOF", ErrSchema, path_));
        }
        start_ = 0;
        end_ = static_cast<std::size_t>(got);
      }
      std::size_t take = std::min(n, end_ - start_);
      std::memcpy(out, buffer_.data() + start_, take);
      start_ += take;
      out += take;
      n -= take;
    }
    return {};
  }

  std::string path_;
  openFile file_;
  std::array<char, 4096> buffer_{};
  // The unread bytes of buffer_ run from start_ up to end_; equal values mean there are none.
  std::size_t start_ = 0;
  std::size_t end_ = 0;
  std::size_t header_length_ = 0;
  std::size_t record_length_ = 0;
};

// The steps of Maintain after the unit was found ready.
Status maintain(snapshot& s, const Context& ctx, const MaintenancePlan& plan) {
  database& db = *s.db;
  zarerid::unit& u = *s.unit;
  // The steps below take originals and images to be their own, rbegin needs at least one table,
  // and Notify is called unchecked.
  if (!u.touched.empty() || !u.dir.empty() || !u.originals.empty() || !u.images.empty() ||
      plan.Tables.empty() || !plan.Notify) {
    return std::unexpected(
        Errorf("{}: maintenance needs a fresh unit and a plan with tables", ErrSchema));
  }
  TY_TRY(s.exclusiveAccess(ctx));
  TY_TRY(archive(s, ctx, plan.Archive, plan.Notify));
  writePoint("maintain:archived");
  // Made after the archive, so a process that dies while archiving leaves no stage folder.
  TY_ASSIGN_OR_RETURN(u.dir, makeTempDir(db.workspace->privateDir, "unit-"));

  const auto total = static_cast<std::int64_t>(plan.Tables.size());
  std::int64_t i = 0;
  for (const auto& [name, tags] : plan.Tables) {
    auto found = s.areas->find(name);
    if (found == s.areas->end() || physicalTable(*found->second.binding) != name) {
      return std::unexpected(Errorf("{}: no entity for the table {}", ErrSchema, Quote(name)));
    }
    plan.Notify("Preparing " + name, i++, total);
    TY_ASSIGN_OR_RETURN(area * staged, s.stageMaintenance(ctx, found->second));
    TY_TRY(request(*staged, ctx, "close", {}));
    // The table has no index file yet, so its copy is bound to one the routine creates in the
    // stage directory, and newBags keeps the later live path. Before stays empty since there is no
    // live file to digest. The binding is cloned because its pointer may be shared.
    if (!tags.empty() && staged->binding->cdx.empty()) {
      const std::string bag = name + ".CDX";
      auto moved = std::make_shared<binding>(*staged->binding);
      moved->cdx = u.dir + "/" + bag;
      staged->binding = std::move(moved);
      u.newBags[name] = db.workspace->root + "/" + bag;
      u.images.push_back({.Name = bag, .Before = "", .After = ""});
    }
  }
  // The alias of the live area only routes the request.
  TY_TRY(requestMaintenance(u.originals.at(plan.Tables.rbegin()->first), ctx, u.dir, plan.Tables,
                            plan.Options, plan.Progress));
  writePoint("maintain:requested");

  std::int64_t j = 0;
  for (const auto& [name, tags] : plan.Tables) {
    plan.Notify("Verifying " + name, j++, total);
    area& staged = s.areas->at(name);
    const area& live = u.originals.at(name);
    TY_TRY(open(staged, ctx, true));
    // Stamps are keyed by record number, so a routine that packs would shift them onto other
    // records. Of 5 live records, 5 or 7 may come back, but not 4.
    if (staged.count < live.count) {
      return std::unexpected(Errorf("{}: maintenance left {} with {} of its {} records", ErrSchema,
                                    name, staged.count, live.count));
    }
    if (std::ranges::find(plan.Repair, name) == plan.Repair.end()) continue;
    TY_TRY(request(staged, ctx, "close", {}));
    TY_TRY(markChanges(s, ctx, live, staged));
    writePoint("maintain:stamped");
    TY_TRY(open(staged, ctx, true));
    // What was kept of removed links predates the repair, so it is dropped for each relation whose
    // child is this table.
    for (const linkSpec& link : db.links) {
      if (link.child == name) s.meta->Removed->erase(link.Relation);
    }
  }
  for (const std::string& name : plan.Repair) TY_TRY(ensureLinks(s, ctx, name));
  plan.Notify("Committing maintenance", total, total);
  return ctx.Err();
}

}  // namespace

Status Maintain(const Context& ctx, store::Tx& tx, const MaintenancePlan& plan) {
  auto* s = dynamic_cast<snapshot*>(&tx);
  if (s == nullptr) return std::unexpected(Errorf("{}: maintenance", ErrUnsupported));
  std::lock_guard lock(s->db->mu);
  TY_TRY(s->writeReady(ctx));
  Status done = maintain(*s, ctx, plan);
  // Commit then refuses with this same error. A failure of writeReady returns earlier and is not
  // recorded here.
  if (!done) s->unit->failed = done.error();
  return done;
}

Status markChanges(snapshot& s, const Context& ctx, const area& live, area& staged) {
  if (s.unit == nullptr || staged.stamps == nullptr) {
    Fatal("zarerid: markChanges outside a write unit");
  }
  TY_ASSIGN_OR_RETURN(dbfReader old_file, dbfReader::Open(live.binding->dbf));
  TY_ASSIGN_OR_RETURN(dbfReader new_file, dbfReader::Open(staged.binding->dbf));
  // The length must be at least 1 because after[0] is read below.
  if (old_file.recordLength() == 0 || new_file.recordLength() != old_file.recordLength()) {
    return std::unexpected(Errorf("{}: {} record length {}, staged {}", ErrSchema,
                                  live.binding->dbf, old_file.recordLength(),
                                  new_file.recordLength()));
  }
  const store::Stamp& now = s.unit->stamp;
  std::string before;
  std::string after;
  for (std::int64_t n = 1; n <= staged.count; ++n) {
    TY_TRY(ctx.Err());
    TY_TRY(new_file.next(after));
    rowStamp stamp{};
    if (auto found = staged.stamps->find(n); found != staged.stamps->end()) stamp = found->second;
    // The old record is read before any skip, so that both readers stay at the same record number.
    if (n <= live.count) {
      TY_TRY(old_file.next(before));
      if (before == after) continue;
      // A changed record without a stamp counts as version 1 and goes to 2, while a stamp of 5
      // goes to 6. An appended record skips this and starts at 1, or goes on from a stamp left at
      // its number, as from 4 to 5.
      stamp.Version = std::max<std::int64_t>(stamp.Version, 1);
    }
    stamp.Version++;
    stamp.UpdatedAt = stampTime::FromInstant(now.Now);
    stamp.UpdatedBy = now.Actor;
    stamp.DeletedAt = std::nullopt;
    if (after[0] == '*') stamp.DeletedAt = stamp.UpdatedAt;
    staged.stamps->insert_or_assign(n, stamp);
  }
  return {};
}

Status requestMaintenance(const area& anchor, const Context& ctx, const std::string& dir,
                          const std::map<std::string, std::vector<Index>>& tags,
                          const std::map<std::string, nlohmann::json>& options,
                          const std::string& progress) {
  nlohmann::json files = nlohmann::json::array();
  json::Writer lists;
  lists.BeginObject();
  for (const auto& [table, indexes] : tags) {
    files.push_back(table);
    lists.Key(table).BeginArray();
    for (const Index& index : indexes) writeIndex(lists, index);
    lists.EndArray();
  }
  lists.EndObject();
  nlohmann::json arguments = {
      {"dir", dir},
      {"files", std::move(files)},
      {"options", nlohmann::json::object()},
      {"progress", progress},
  };
  // The index lists are written as text by json::Writer and parsed back to join the other
  // arguments. A table without tags still gets its key, with an empty array.
  TY_ASSIGN_OR_RETURN(arguments["tags"], json::Parse(lists.text()));
  for (const auto& [key, value] : options) arguments["options"][key] = value;
  TY_TRY(request(anchor, ctx, "maintenance", std::move(arguments)));
  return {};
}

}  // namespace tessaly::store::zarerid
