// A bag: one CDX compound index file and its tags. The bag reads the tag
// directory, hands out its tags in creation order, adds tags, and holds the
// index lock for the changes made through them.
//
// Shared use. A bag opened `shared` expects other processes to use the same
// file: every read takes the index's read lock and first checks the file's
// and the tag's change counters, so that pages cached before another
// process's change are never trusted; every change takes the write lock,
// checks the same, and the changes made under one lock (see Lock) increase
// each changed tag's counter and the file's once. A bag
// that is not shared assumes the file is its own and takes no lock.
//
// A Bag and its tags and cursors are used by one thread at a time.
#ifndef XBASE_CDX_BAG_H_
#define XBASE_CDX_BAG_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "xbase/cdx/cursor.h"
#include "xbase/cdx/errors.h"
#include "xbase/cdx/file.h"
#include "xbase/cdx/key.h"
#include "xbase/cdx/pager.h"
#include "xbase/cdx/tag.h"

namespace xbase::cdx {

struct BagOptions {
  bool writable = false;
  bool shared = false;
  // For a file that no other process opens (not shared): the changes are
  // held in memory, up to a bound, and written together at Sync instead of
  // at the end of each lock.
  bool write_at_sync = false;
  // For a file in memory that nothing but this bag reads (not shared, not
  // written at Sync): each change goes straight to the file, which holding
  // it under the lock would only copy once more.
  bool write_through = false;
  // How long a lock request waits while another process holds the lock.
  std::chrono::milliseconds lock_timeout{2000};
  // How many decoded nodes each tag keeps; 0 reads every node from the
  // file each time it is needed.
  std::size_t cache_nodes = 4096;
  // The type of a stored tag's key, which the file does not record: the
  // table layer evaluates the tag's key expression to learn it. Without
  // it, every tag is read as character keys.
  std::function<Result<KeyType>(const TagSpec& tag)> key_type;
};

class Bag {
 public:
  // Opens an existing index file.
  static Result<std::unique_ptr<Bag>> Open(std::unique_ptr<File> file, BagOptions options);
  // Writes a new index file with the tags, all empty, into an empty file.
  // The bag is writable whatever the options say.
  static Result<std::unique_ptr<Bag>> Create(std::unique_ptr<File> file,
                                             const std::vector<TagSpec>& tags, BagOptions options);

  Bag(const Bag&) = delete;
  Bag& operator=(const Bag&) = delete;
  ~Bag();

  // The tags in the order they were created in.
  std::size_t tag_count() const { return tags_.size(); }
  Tag& tag(std::size_t i) { return *tags_[i]; }
  // The tag of that name, compared without regard to ASCII case; null when
  // there is none.
  Tag* FindTag(std::string_view name);

  // Adds an empty tag; fill it with Tag::Build.
  Result<Tag*> AddTag(const TagSpec& spec);

  // In a shared bag: takes up the tags that another process added.
  Status Refresh();

  // Holds the write lock across several changes (every tag of one record,
  // say), so that other processes see them together and each changed
  // tag's counter rises once. Calls nest; each Lock needs an Unlock.
  Status Lock();
  Status Unlock();

  // Writes the changes held, then returns once every change has reached
  // the disk.
  Status Sync();

  const BagStats& stats() const { return pager_->stats(); }

 private:
  Bag(std::unique_ptr<Pager> pager, BagOptions options);

  Status loadDirectory();
  Status loadTags();
  Result<std::unique_ptr<Tag>> loadTag(std::string name, std::uint32_t header_offset);
  Status refreshLocked();

  std::unique_ptr<Pager> pager_;
  BagOptions options_;
  std::unique_ptr<Tag> directory_;
  std::vector<std::unique_ptr<Tag>> tags_;  // by header offset
};

}  // namespace xbase::cdx

#endif  // XBASE_CDX_BAG_H_
