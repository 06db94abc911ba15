/*
 * Opens, creates and extends an index file that holds several tags. The tag directory is itself a
 * tag, whose keys are tag names and whose record numbers are the offsets of the tag headers, so
 * adding a tag ends in an insert into the directory. The bag owns the pager, and the directory and
 * the tags work through a pointer to it. The directory must be loaded before the tags, and it is
 * read and changed under the pager's lock.
 */
#include "xbase/cdx/bag.h"

#include <algorithm>
#include <array>
#include <unordered_set>

#include "tessaly/base/quote.h"
#include "xbase/cdx/coding.h"
#include "xbase/cdx/node.h"

namespace xbase::cdx {
namespace {

constexpr std::size_t kMaxTagName = 10;

// What a tag header says.
struct Header {
  std::uint32_t root = 0;
  std::uint32_t counter = 0;
  std::size_t key_length = 0;
  std::uint8_t options = 0;
  bool descending = false;
  std::string key_expression;
  std::string for_expression;
};

// The text of the pool at `position` and `length`, up to its NUL.
Result<std::string> poolText(const char* pool, std::size_t position, std::size_t length,
                             std::string_view what) {
  // Both numbers come from 16-bit fields, so the sum is at most 131070 and cannot wrap.
  if (position + length > kPoolSize) {
    return std::unexpected(Errorf("{}: {} expression at {} of length {} outside the header",
                                  ErrCorrupt, what, position, length));
  }
  std::string_view text(pool + position, length);
  return std::string(text.substr(0, text.find('\0')));
}

// Refuses a header before its pool is read when the key length, options or direction do not fit.
// The errors do not say which tag is meant; the callers put that in front.
Result<Header> decodeHeader(const char* bytes) {
  Header header;
  header.root = GetLE32(bytes + kHeaderRoot);
  header.counter = GetLE32(bytes + kHeaderCounter);
  header.key_length = GetLE16(bytes + kHeaderKeyLength);
  header.options = static_cast<std::uint8_t>(bytes[kHeaderOptions]);
  if (header.key_length == 0 || header.key_length > kMaxKeyLength) {
    return std::unexpected(Errorf("{}: key length {}", ErrCorrupt, header.key_length));
  }
  if ((header.options & kOptionCompact) == 0) {
    return std::unexpected(
        Errorf("{}: options {:#04x}: not a compact index", ErrUnsupported, header.options));
  }
  std::uint16_t direction = GetLE16(bytes + kHeaderDirection);
  if (direction != kAscending && direction != kDescending) {
    return std::unexpected(Errorf("{}: direction {}", ErrCorrupt, direction));
  }
  header.descending = direction == kDescending;
  const char* pool = bytes + kHeaderPool;
  TY_ASSIGN_OR_RETURN(header.key_expression,
                      poolText(pool, GetLE16(bytes + kHeaderKeyPosition),
                               GetLE16(bytes + kHeaderKeyExpressionLength), "key"));
  // The FOR position and length are looked at only when the option bit is set; otherwise the
  // expression stays empty, whatever those fields hold.
  if ((header.options & kOptionFor) != 0) {
    TY_ASSIGN_OR_RETURN(header.for_expression, poolText(pool, GetLE16(bytes + kHeaderForPosition),
                                                        GetLE16(bytes + kHeaderForLength), "FOR"));
  }
  return header;
}

// A tag header with an empty free list and a change counter of 0. The key
// expression opens the pool and the FOR expression follows it, each ending
// with NUL.
std::string encodeHeader(const TagSpec& spec, std::uint32_t root, std::uint8_t options) {
  // The zero fill supplies the change counter and the NUL after each expression, so neither is
  // written below.
  std::string header(kHeaderSize, '\0');
  char* bytes = header.data();
  PutLE32(bytes + kHeaderRoot, root);
  PutLE32(bytes + kHeaderFreeList, kNoFreePage);
  PutLE16(bytes + kHeaderKeyLength, static_cast<std::uint16_t>(spec.key_length));
  bytes[kHeaderOptions] = static_cast<char>(options);
  bytes[kHeaderSignature] = static_cast<char>(kSignature);
  PutLE16(bytes + kHeaderHeaderLength, kHeaderSize);
  PutLE16(bytes + kHeaderPageLength, kPageSize);
  PutLE16(bytes + kHeaderDirection, spec.descending ? kDescending : kAscending);
  // The sizes count the NUL: key NAME with FOR QTY>1 gives 5 and 6, with the FOR text at position
  // 5. A tag's texts fit the pool because checkSpec limits their total.
  std::size_t key_size = spec.key_expression.size() + 1;
  std::size_t for_size = spec.for_expression.size() + 1;
  PutLE16(bytes + kHeaderKeyPosition, 0);
  PutLE16(bytes + kHeaderKeyExpressionLength, static_cast<std::uint16_t>(key_size));
  PutLE16(bytes + kHeaderForPosition, static_cast<std::uint16_t>(key_size));
  PutLE16(bytes + kHeaderForLength, static_cast<std::uint16_t>(for_size));
  spec.key_expression.copy(bytes + kHeaderPool, spec.key_expression.size());
  spec.for_expression.copy(bytes + kHeaderPool + key_size, spec.for_expression.size());
  return header;
}

std::string upperName(std::string_view name) {
  std::string upper(name);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

// A directory key without the pad bytes that fill it to its length.
std::string nameOfKey(std::string_view key) {
  // The length 2 is given because the set starts with NUL, which would otherwise end the literal.
  // A key of nothing but padding yields an empty name.
  std::size_t end = key.find_last_not_of(std::string_view("\0 ", 2));
  return upperName(key.substr(0, end == std::string_view::npos ? 0 : end + 1));
}

bool isNameCharacter(char c, bool first) {
  bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
  return letter || (!first && c >= '0' && c <= '9');
}

Status checkKeyType(const TagSpec& spec) {
  // 0 stands for a type without a fixed key length, such as character keys, which pass with any
  // length.
  std::size_t wanted = spec.key_type == KeyType::kNumeric || spec.key_type == KeyType::kDate
                           ? kNumericKeyLength
                       : spec.key_type == KeyType::kLogical ? kLogicalKeyLength
                                                            : 0;
  if (wanted != 0 && spec.key_length != wanted) {
    return std::unexpected(Errorf("{}: tag {}: a key of this type has {} bytes, not {}", ErrInvalid,
                                  spec.name, wanted, spec.key_length));
  }
  return {};
}

Status checkSpec(const TagSpec& spec) {
  bool name_ok = !spec.name.empty() && spec.name.size() <= kMaxTagName;
  for (std::size_t i = 0; name_ok && i < spec.name.size(); ++i) {
    name_ok = isNameCharacter(spec.name[i], i == 0);
  }
  if (!name_ok)
    return std::unexpected(Errorf("{}: tag name {}", ErrInvalid, tessaly::Quote(spec.name)));
  if (spec.key_length == 0 || spec.key_length > kMaxKeyLength) {
    return std::unexpected(
        Errorf("{}: tag {}: key length {}", ErrInvalid, spec.name, spec.key_length));
  }
  // The 2 covers the NUL after each expression. A NUL inside one would cut it short when poolText
  // reads it back. An empty FOR expression is allowed; AddTag then leaves its option bit unset.
  if (spec.key_expression.empty() || spec.key_expression.find('\0') != std::string::npos ||
      spec.for_expression.find('\0') != std::string::npos ||
      spec.key_expression.size() + spec.for_expression.size() + 2 > kPoolSize) {
    return std::unexpected(
        Errorf("{}: tag {}: expressions must be non-empty texts of at most {} "
               "bytes together",
               ErrInvalid, spec.name, kPoolSize - 2));
  }
  return checkKeyType(spec);
}

Node emptyRootLeaf(std::uint32_t offset, std::size_t key_length) {
  Node node;
  node.offset = offset;
  node.attributes = kAttributeRoot | kAttributeLeaf;
  node.key_length = key_length;
  return node;
}

}  // namespace

Bag::Bag(std::unique_ptr<Pager> pager, BagOptions options)
    : pager_(std::move(pager)), options_(std::move(options)) {}

Bag::~Bag() = default;

Result<std::unique_ptr<Bag>> Bag::Open(std::unique_ptr<File> file, BagOptions options) {
  auto pager =
      std::make_unique<Pager>(std::move(file), options.writable, options.shared,
                              options.write_at_sync, options.write_through, options.lock_timeout);
  TY_TRY(pager->Load());
  std::unique_ptr<Bag> bag(new Bag(std::move(pager), std::move(options)));
  // Held over both loads so that the directory and the headers it names come from one state of the
  // file. Being declared after bag, the guard goes first on an error, while its pager still
  // exists.
  TY_ASSIGN_OR_RETURN(LockGuard guard, LockGuard::Take(*bag->pager_, LockMode::kShared));
  TY_TRY(bag->loadDirectory());
  TY_TRY(bag->loadTags());
  return bag;
}

Result<std::unique_ptr<Bag>> Bag::Create(std::unique_ptr<File> file,
                                         const std::vector<TagSpec>& tags, BagOptions options) {
  options.writable = true;
  TY_ASSIGN_OR_RETURN(std::uint64_t size, file->Size());
  if (size != 0) return std::unexpected(Errorf("{}: the index file is not empty", ErrInvalid));
  // Every spec is checked before the first write, so a bad one leaves the file empty. Names are
  // compared in upper case: name and NAME are a duplicate.
  std::unordered_set<std::string> names;
  for (const TagSpec& spec : tags) {
    TagSpec upper = spec;
    upper.name = upperName(spec.name);
    TY_TRY(checkSpec(upper));
    if (!names.insert(upper.name).second) {
      return std::unexpected(Errorf("{}: tag {} given twice", ErrInvalid, upper.name));
    }
  }

  auto pager = std::make_unique<Pager>(std::move(file), true, options.shared, options.write_at_sync,
                                       options.write_through, options.lock_timeout);
  std::unique_ptr<Bag> bag(new Bag(std::move(pager), std::move(options)));
  Pager& pages = *bag->pager_;
  TY_ASSIGN_OR_RETURN(LockGuard guard, LockGuard::Take(pages, LockMode::kExclusive));
  // The directory header has to be the first allocation, as loadDirectory looks for it at the
  // fixed kDirectoryOffset.
  TY_ASSIGN_OR_RETURN(std::uint32_t header, pages.AllocateHeader());
  TY_ASSIGN_OR_RETURN(std::uint32_t root, pages.AllocatePage());
  TagSpec directory;
  directory.key_length = kTagNameLength;
  TY_TRY(pages.Write(
      header, encodeHeader(directory, root, kOptionCompact | kOptionCompound | kOptionDirectory)));
  std::array<char, kPageSize> page;
  // No Tag exists yet to write the directory's root, so the node is encoded here and given to the
  // pager directly.
  EncodeNode(emptyRootLeaf(root, kTagNameLength), kPadCharacter, page.data());
  TY_TRY(pages.WritePage(root, page.data()));
  // AddTag refreshes and inserts through directory_, so this must come first.
  TY_TRY(bag->loadDirectory());
  for (const TagSpec& spec : tags) TY_TRY(bag->AddTag(spec));
  // Released by hand because a destructor could not report a failure.
  TY_TRY(guard.Release());
  return bag;
}

Status Bag::loadDirectory() {
  if (pager_->size() < kHeaderSize + kPageSize) {
    return std::unexpected(
        Errorf("{}: {} bytes hold no tag directory", ErrCorrupt, pager_->size()));
  }
  std::array<char, kHeaderSize> bytes;
  TY_TRY(pager_->Read(kDirectoryOffset, bytes.data(), bytes.size()));
  Result<Header> header = decodeHeader(bytes.data());
  if (!header) return std::unexpected(Errorf("tag directory: {}", header.error()));
  TagSpec spec;
  spec.key_length = header->key_length;
  directory_.reset(new Tag(pager_.get(), std::move(spec), kDirectoryOffset, header->root,
                           header->counter, options_.cache_nodes));
  return {};
}

// Reads the directory's entries and opens each tag not open yet.
Status Bag::loadTags() {
  Tag& directory = *directory_;
  std::unordered_set<std::uint32_t> offsets;
  // An open tag is recognised by its header offset and kept as it is, so pointers handed out by
  // FindTag and AddTag survive a reload; tags_ holds unique_ptrs, and growing or sorting it does
  // not move the tags.
  for (const auto& tag : tags_) offsets.insert(tag->header_offset());
  std::uint64_t hops = 0;
  TY_ASSIGN_OR_RETURN(Tag::Position at, directory.first());
  std::unordered_set<std::uint32_t> listed;
  while (!at.end()) {
    std::string name = nameOfKey(at.leaf->key(at.index));
    std::uint32_t offset = at.leaf->recnos[at.index];
    // Two entries with one offset would put two Tag objects over the same tree.
    if (!listed.insert(offset).second) {
      return std::unexpected(
          Errorf("tag directory: {}: two tags share the header at {}", ErrCorrupt, offset));
    }
    if (!offsets.contains(offset)) {
      TY_ASSIGN_OR_RETURN(std::unique_ptr<Tag> tag, loadTag(std::move(name), offset));
      tags_.push_back(std::move(tag));
    }
    TY_ASSIGN_OR_RETURN(at, directory.next(at, hops));
  }
  std::sort(tags_.begin(), tags_.end(),
            [](const auto& a, const auto& b) { return a->header_offset() < b->header_offset(); });
  return {};
}

Result<std::unique_ptr<Tag>> Bag::loadTag(std::string name, std::uint32_t header_offset) {
  // Checked before the read: the offset must lie on a page boundary, past the first kHeaderSize
  // bytes, and leave room for a whole header.
  if (header_offset % kPageSize != 0 || header_offset < kHeaderSize ||
      header_offset + kHeaderSize > pager_->size()) {
    return std::unexpected(Errorf("tag {}: {}: header offset {} outside the file's {} bytes", name,
                                  ErrCorrupt, header_offset, pager_->size()));
  }
  std::array<char, kHeaderSize> bytes;
  TY_TRY(pager_->Read(header_offset, bytes.data(), bytes.size()));
  Result<Header> header = decodeHeader(bytes.data());
  if (!header) return std::unexpected(Errorf("tag {}: {}", name, header.error()));
  // decodeHeader gives no key type, so character stands until the key_type callback, which sees
  // the rest of the spec, decides otherwise. Without a callback a tag loaded here stays character.
  TagSpec spec{
      .name = std::move(name),
      .key_type = KeyType::kCharacter,
      .key_length = header->key_length,
      .key_expression = std::move(header->key_expression),
      .for_expression = std::move(header->for_expression),
      .unique = (header->options & kOptionUnique) != 0,
      .descending = header->descending,
  };
  if (options_.key_type) {
    TY_ASSIGN_OR_RETURN(spec.key_type, options_.key_type(spec));
    TY_TRY(checkKeyType(spec));
  }
  return std::unique_ptr<Tag>(new Tag(pager_.get(), std::move(spec), header_offset, header->root,
                                      header->counter, options_.cache_nodes));
}

// Returns null when no open tag has the name. The loaded list is searched, not the file, so a tag
// added through another bag needs a refresh first.
Tag* Bag::FindTag(std::string_view name) {
  std::string upper = upperName(name);
  for (const auto& tag : tags_) {
    if (tag->name() == upper) return tag.get();
  }
  return nullptr;
}

Result<Tag*> Bag::AddTag(const TagSpec& spec) {
  if (!pager_->writable()) return std::unexpected(Error(ErrReadOnly));
  TagSpec upper = spec;
  upper.name = upperName(spec.name);
  TY_TRY(checkSpec(upper));
  TY_ASSIGN_OR_RETURN(LockGuard guard, LockGuard::Take(*pager_, LockMode::kExclusive));
  // Another process may have added the same name since the last load; refreshing under the
  // exclusive lock lets the check below see it.
  TY_TRY(refreshLocked());
  if (FindTag(upper.name) != nullptr) {
    return std::unexpected(Errorf("{}: tag {} exists", ErrInvalid, upper.name));
  }
  TY_ASSIGN_OR_RETURN(std::uint32_t header, pager_->AllocateHeader());
  TY_ASSIGN_OR_RETURN(std::uint32_t root, pager_->AllocatePage());
  std::uint8_t options = kOptionCompact | kOptionCompound;
  if (upper.unique) options |= kOptionUnique;
  if (!upper.for_expression.empty()) options |= kOptionFor;
  std::string name = upper.name;
  std::size_t key_length = upper.key_length;
  TY_TRY(pager_->Write(header, encodeHeader(upper, root, options)));
  std::unique_ptr<Tag> tag(
      new Tag(pager_.get(), std::move(upper), header, root, 0, options_.cache_nodes));
  TY_TRY(tag->writeNode(emptyRootLeaf(root, key_length)));
  // The entry goes in after the header and root are written, so that a failure before this point
  // leaves no entry naming an unfinished tag.
  TY_TRY(directory_->Insert(name, header));
  TY_TRY(guard.Release());
  tags_.push_back(std::move(tag));
  return tags_.back().get();
}

Status Bag::Refresh() {
  if (!pager_->shared()) return {};
  TY_ASSIGN_OR_RETURN(LockGuard guard, LockGuard::Take(*pager_, LockMode::kShared));
  return refreshLocked();
}

Status Bag::refreshLocked() {
  // The caller holds the lock. An unchanged generation after sync is taken to mean an unchanged
  // directory: 4 before and 4 after skips the walk over the entries.
  std::uint64_t seen = directory_->generation_;
  TY_TRY(directory_->sync());
  if (directory_->generation_ == seen) return {};
  return loadTags();
}

// For a caller that wants several changes under one lock. No guard is involved, so each Lock needs
// its Unlock on error paths too.
Status Bag::Lock() { return pager_->Lock(LockMode::kExclusive); }

Status Bag::Unlock() { return pager_->Unlock(); }

Status Bag::Sync() { return pager_->Sync(); }

}  // namespace xbase::cdx
