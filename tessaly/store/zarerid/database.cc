/*
 * Carries the ending and the exclusive-access steps of snapshots, and the closing of pooled areas.
 * exclusiveAccess trades the shared hold on the admission byte for an exclusive one, drops the
 * pool, then closes, guards and reopens each area for this snapshot alone. The gate flag and the
 * pool are shared state, so these steps need the database mutex held.
 */
#include "tessaly/store/zarerid/database.h"

#include <fcntl.h>

#include <nlohmann/json.hpp>

#include "tessaly/store/zarerid/errors.h"
#include "tessaly/store/zarerid/files.h"
#include "tessaly/store/zarerid/metadata.h"
#include "xbase/env.h"

namespace tessaly::store::zarerid {
namespace {

// Guards the table file at `path`, found whatever its letter case, after
// making sure that it is a regular file and no link.
Result<std::unique_ptr<xbase::GuardHandle>> guardFile(const std::string& path, bool table) {
  TY_ASSIGN_OR_RETURN(std::string found, resolveFile(path));
  TY_ASSIGN_OR_RETURN(openFile plain, openGuard(found, O_RDONLY));
  if (table) return xbase::GuardHandle::OpenTable(xbase::Env::Default(), found);
  return xbase::GuardHandle::OpenIndex(xbase::Env::Default(), found);
}

}  // namespace

void completion::fire() {
  std::lock_guard lock(mu_);
  fired_ = true;
  cv_.notify_all();
}

// Clearing gated makes a second call do nothing.
void snapshot::leave() {
  if (!gated) return;
  db->workspace->leave();
  gated = false;
}

Status snapshot::exclusiveAccess(const Context& ctx) {
  // Maintenance and restores replace the tables whole.
  forgetKept(*db);
  if (!db->shared()) return {};
  // The loop below closes every area, which record locks taken through them would not outlast.
  if (!db->edits.empty() || !locks.empty() || !gated) {
    return std::unexpected(
        Errorf("{}: exclusive access needs a write snapshot without record locks", ErrMaintenance));
  }
  zarerid::workspace& ws = *db->workspace;
  if (Status released = ws.region(1, workspace::unlock); !released) {
    ws.broken = true;
    return released;
  }
  if (Status taken = ws.region(1, workspace::exclusiveLock); !taken) {
    std::vector<Error> errors{Error(ErrMaintenance), taken.error()};
    Status back = ws.region(1, workspace::sharedLock);
    // The shared hold was given up first, so when it cannot be taken back nothing holds the byte,
    // and broken records that.
    ws.broken = !back;
    if (!back) errors.push_back(back.error());
    return Join(std::move(errors));
  }
  // Set before the loop, so that an area failing there still leaves the snapshot marked as holding
  // access to give back.
  exclusive = true;
  db->pool.reset();
  for (auto& [name, a] : *areas) {
    TY_TRY(request(a, ctx, "close", {}));
    a.network = false;
    TY_TRY(guardOriginals(a));
    TY_TRY(open(a, ctx, false));
  }
  return {};
}

Status guardOriginals(area& a) {
  TY_ASSIGN_OR_RETURN(auto table, guardFile(a.binding->dbf, true));
  a.guards.push_back(std::move(table));
  if (!a.binding->cdx.empty()) {
    TY_ASSIGN_OR_RETURN(auto index, guardFile(a.binding->cdx, false));
    a.guards.push_back(std::move(index));
  }
  return {};
}

database::~database() { (void)Close(); }

Status database::closePool() {
  if (pool == nullptr) return {};
  std::vector<Error> errors;
  for (auto& [name, a] : *pool) {
    // One failed close does not stop the others, and the pool is dropped either way.
    if (Result<reply> closed = request(a, Context::Background(), "close", {}); !closed) {
      errors.push_back(closed.error());
    }
  }
  pool.reset();
  return Join(std::move(errors));
}

}  // namespace tessaly::store::zarerid
