// A CDX index of any bytes: the open refuses a file that does not hold
// together; in a bag it accepts, every tag walks both ways, seeks, and
// takes inserts and removes (splits, merges and the free list) without a
// fault. A damaged tree may fail any of these with an error, never more.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "xbase/cdx/bag.h"
#include "xbase/cdx/cursor.h"
#include "xbase/cdx/file.h"
#include "xbase/cdx/tag.h"

namespace {

using xbase::cdx::Bag;
using xbase::cdx::BagOptions;
using xbase::cdx::Cursor;
using xbase::cdx::Entry;
using xbase::cdx::KeyType;
using xbase::cdx::MemFile;
using xbase::cdx::Tag;
using xbase::cdx::TagSpec;

// Bounds the work one input can ask for.
constexpr int kMaxSteps = 512;
constexpr std::size_t kMaxEntries = 16;

// The file does not record key types: the table layer learns them from the
// key expressions. Here a tag of 8-byte keys reads as numbers or dates and
// one of 1-byte keys as logicals, so that each type's padding is reached.
tessaly::Result<KeyType> keyType(const TagSpec& tag) {
  if (tag.key_length == 8) {
    return tag.key_expression.size() % 2 == 0 ? KeyType::kDate : KeyType::kNumeric;
  }
  return tag.key_length == 1 ? KeyType::kLogical : KeyType::kCharacter;
}

// Walks the tag both ways and seeks what it saw; returns up to kMaxEntries
// of the entries met.
std::vector<Entry> Walk(Tag& tag) {
  (void)tag.KeyCount();
  (void)tag.Height();
  std::vector<Entry> seen;
  std::unique_ptr<Cursor> cursor = tag.NewCursor();
  int steps = 0;
  for (tessaly::Status moved = cursor->Top(); moved && cursor->Valid() && steps < kMaxSteps;
       moved = cursor->Next(), ++steps) {
    if (seen.size() < kMaxEntries) seen.push_back({std::string(cursor->key()), cursor->recno()});
    (void)cursor->RecnoAhead(3, true);
  }
  steps = 0;
  for (tessaly::Status moved = cursor->Bottom(); moved && cursor->Valid() && steps < kMaxSteps;
       moved = cursor->Prev(), ++steps) {
  }
  for (const Entry& entry : seen) {
    (void)cursor->Seek(entry.key);
    (void)cursor->Seek(entry.key.substr(0, entry.key.size() / 2), true);
    (void)cursor->Goto(entry.key, entry.recno);
    (void)cursor->Next();
  }
  if (!seen.empty()) {
    cursor->SetScope(seen.front().key, seen.back().key);
    steps = 0;
    for (tessaly::Status moved = cursor->Top(); moved && cursor->Valid() && steps < kMaxSteps;
         moved = cursor->Next(), ++steps) {
    }
  }
  return seen;
}

void Change(Tag& tag, const std::vector<Entry>& seen) {
  // New entries beside those seen, enough of them to split leaves, then
  // the seen ones removed and the new ones removed again.
  std::vector<Entry> added;
  for (const Entry& entry : seen) {
    for (std::uint32_t i = 1; i <= 2; ++i) added.push_back({entry.key, entry.recno + 1000 * i});
  }
  const std::string low(tag.key_length(), '\0');
  const std::string high(tag.key_length(), '\xFF');
  for (std::uint32_t i = 1; i <= 8; ++i) {
    added.push_back({low, i});
    added.push_back({high, i});
  }
  for (const Entry& entry : added) {
    if (!tag.Insert(entry.key, entry.recno)) return;
  }
  for (const Entry& entry : seen) {
    if (!tag.Remove(entry.key, entry.recno)) return;
  }
  for (const Entry& entry : added) {
    if (!tag.Remove(entry.key, entry.recno)) return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::vector<std::vector<Entry>> seen;
  {
    auto bag = Bag::Open(std::make_unique<MemFile>(bytes),
                         BagOptions{.shared = true, .cache_nodes = 64, .key_type = keyType});
    if (!bag) return 0;
    for (std::size_t i = 0; i < (*bag)->tag_count(); ++i) seen.push_back(Walk((*bag)->tag(i)));
  }
  auto bag = Bag::Open(std::make_unique<MemFile>(bytes),
                       BagOptions{.writable = true, .key_type = keyType});
  if (!bag) return 0;
  for (std::size_t i = 0; i < (*bag)->tag_count() && i < seen.size(); ++i) {
    Tag& tag = (*bag)->tag(i);
    Change(tag, seen[i]);
    Walk(tag);
  }
  (void)(*bag)->Sync();
  return 0;
}
