#include "xbase/guard.h"

namespace xbase {
namespace {

// Opens `path` read-only and takes its guard byte, failing while a writer
// holds the file. A table's guard first takes the open marker as a shared
// open does.
Result<std::unique_ptr<File>> openGuarded(Env& env, const std::string& path, GuardLocks locks,
                                          bool table) {
  TY_ASSIGN_OR_RETURN(std::unique_ptr<File> file, env.OpenFile(path, FileOptions{}));
  if (table) {
    TY_ASSIGN_OR_RETURN(bool opened, file->TryLock(dbf::kLockOpen, 1, LockMode::kShared));
    if (!opened) {
      return std::unexpected(Errorf("guard {}: {}: open for exclusive use", path, ErrInUse));
    }
  }
  // No one takes the guard byte's write lock: this read lock is granted.
  TY_ASSIGN_OR_RETURN(bool guarded, file->TryLock(locks.guard, 1, LockMode::kShared));
  TY_ASSIGN_OR_RETURN(bool written, file->LockedByOthers(locks.writers, 1));
  if (!guarded || written) {
    return std::unexpected(Errorf("guard {}: {}: open for writing", path, ErrInUse));
  }
  return file;
}

}  // namespace

GuardHandle::GuardHandle(std::string path, std::unique_ptr<File> file)
    : path_(std::move(path)), file_(std::move(file)) {}

GuardHandle::~GuardHandle() { (void)Close(); }

Result<std::unique_ptr<GuardHandle>> GuardHandle::OpenTable(Env& env, const std::string& path) {
  TY_ASSIGN_OR_RETURN(std::string found, FindFileIgnoringCase(env, path));
  TY_ASSIGN_OR_RETURN(std::unique_ptr<File> file, openGuarded(env, found, kTableGuardLocks, true));
  return std::unique_ptr<GuardHandle>(new GuardHandle(std::move(found), std::move(file)));
}

Result<std::unique_ptr<GuardHandle>> GuardHandle::OpenIndex(Env& env, const std::string& path) {
  TY_ASSIGN_OR_RETURN(std::string found, FindFileIgnoringCase(env, path));
  TY_ASSIGN_OR_RETURN(std::unique_ptr<File> file, openGuarded(env, found, kIndexGuardLocks, false));
  return std::unique_ptr<GuardHandle>(new GuardHandle(std::move(found), std::move(file)));
}

Status GuardHandle::Close() {
  if (!file_) return {};
  Status closed = file_->Close();
  file_.reset();
  return closed;
}

Status ClaimWriting(File& file, const std::string& path, GuardLocks locks) {
  // No one takes the writers byte's write lock: this read lock is granted.
  TY_ASSIGN_OR_RETURN(bool claimed, file.TryLock(locks.writers, 1, LockMode::kShared));
  TY_ASSIGN_OR_RETURN(bool guarded, file.LockedByOthers(locks.guard, 1));
  if (claimed && !guarded) return {};
  if (claimed) TY_TRY(file.Unlock(locks.writers, 1));
  return std::unexpected(Errorf("open {}: {}", path, ErrGuarded));
}

}  // namespace xbase
