/*
 * Works out from a table's records the entries its index tags should hold and reports where the
 * tags in the .CDX file differ. Step compares file digests to pick the tables and choose between a
 * full and a partial check; check brings the kept Keys in tables_ up to date, reads the tags and
 * passes both lists to differenceOf. Rows come from `after` but the index comes from the folder,
 * so Step must run while the folder still holds that state. Partial checks build on earlier ones,
 * so each call's `before` has to be the previous call's `after`.
 */
#include "cmd/quillstone-zarerid/shopday_indexes.h"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "cmd/quillstone-zarerid/kill_testing.h"
#include "tessaly/base/quote.h"
#include "xbase/cdx/bag.h"
#include "xbase/names.h"
#include "xbase/order.h"

namespace quillstone::zarerid::shopday {

struct IndexCheck::Context {
  testing::KeyContext keys;
};

namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Compared as a whole in check: any difference in a tag's name, key, condition, options or length,
// or in the order of the tags, makes the kept keys unusable and forces a full check.
std::string specsOf(xbase::WorkArea& area) {
  std::string out;
  for (int n = 1; n <= area.OrdCount(); ++n) {
    const xbase::Order& order = *area.OrderAt(n);
    out += fmt::format("{}\x1f{}\x1f{}\x1f{}{}{}\x1e", order.name(), order.key(),
                       order.for_condition(), order.unique(), order.descending(),
                       order.key_length());
  }
  return out;
}

// Where the entries a tag holds first differ from those its records'
// keys make, in the words of a full check; none when they agree.
std::optional<std::string> differenceOf(const std::string& tag, bool unique,
                                        std::size_t length, const std::string& keys,
                                        const std::vector<std::uint32_t>& recnos,
                                        const std::string& held_keys,
                                        const std::vector<std::uint32_t>& held_recnos) {
  // Equal lists settle it only for a tag that is not unique. For a unique one the expected list
  // still has an entry for every record with a key, so it must be walked with the repeats skipped.
  if (!unique && recnos == held_recnos && keys == held_keys) return std::nullopt;
  const auto key = [length](const std::string& all, std::size_t i) {
    return std::string_view(all).substr(i * length, length);
  };
  // A unique tag holds the lowest record of each key.
  const auto next = [&](std::size_t i) {
    // Entries are sorted by key, then record, so the first of a run of equal keys is its lowest
    // record. With A/1, A/4, B/2 a unique tag is expected to hold A/1 and B/2: from position 0
    // this goes to 2.
    const std::string_view was = key(keys, i);
    for (++i; unique && i < recnos.size() && key(keys, i) == was;) ++i;
    return i;
  };
  std::size_t at = 0, expected = 0;
  while (at < held_recnos.size() && expected < recnos.size() &&
         held_recnos[at] == recnos[expected] && key(held_keys, at) == key(keys, expected)) {
    ++at;
    expected = next(expected);
  }
  if (at == held_recnos.size() && expected == recnos.size()) return std::nullopt;
  // The `at` entries matched so far plus those still to come give the expected total, repeats left
  // out. Where one list simply ends early, the line gives only the two counts.
  std::size_t count = at;
  for (std::size_t rest = expected; rest < recnos.size(); rest = next(rest)) ++count;
  std::string line = fmt::format("{}: {} entries, {} expected", tag, held_recnos.size(), count);
  if (at < held_recnos.size() && expected < recnos.size()) {
    line += fmt::format("; entry {} is record {} key {}, expected record {} key {}", at + 1,
                        held_recnos[at], tessaly::Quote(key(held_keys, at)), recnos[expected],
                        tessaly::Quote(key(keys, expected)));
  }
  return line;
}

}  // namespace

// A binary search for the first entry not below (key, recno). With entries A/2, A/4, B/1, the pair
// A/3 gives 1 and C/1 gives 3, the end.
std::size_t IndexCheck::Keys::place(std::string_view key, std::uint32_t recno) const {
  std::size_t low = 0, high = recnos.size();
  while (low < high) {
    const std::size_t mid = low + (high - low) / 2;
    const int order = std::string_view(keys).substr(mid * length, length).compare(key);
    if (order < 0 || (order == 0 && recnos[mid] < recno)) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return low;
}

// `key` must be exactly `length` bytes: entry i is found at i * length, so any other size would
// shift every key after it.
void IndexCheck::Keys::insert(std::string_view key, std::uint32_t recno) {
  const std::size_t at = place(key, recno);
  keys.insert(at * length, key);
  recnos.insert(recnos.begin() + static_cast<std::ptrdiff_t>(at), recno);
}

// Needs the key the record was last entered under, because the position is searched by it. A
// position at the end or at another record leaves the lists as they are.
void IndexCheck::Keys::erase(std::string_view key, std::uint32_t recno) {
  const std::size_t at = place(key, recno);
  if (at == recnos.size() || recnos[at] != recno) return;
  keys.erase(at * length, length);
  recnos.erase(recnos.begin() + static_cast<std::ptrdiff_t>(at));
}

void IndexCheck::Keys::rebuild() {
  std::vector<std::uint32_t> order;
  for (std::size_t i = 0; i < of.size(); ++i) {
    if (of[i]) order.push_back(static_cast<std::uint32_t>(i + 1));
  }
  // Records are gathered in ascending order and the sort is stable, so equal keys stay in record
  // order, as place expects. Keys B, A, none, A for records 1 to 4 give recnos 2, 4, 1 and keys
  // "AAB".
  std::ranges::stable_sort(order,
                           [&](std::uint32_t a, std::uint32_t b) { return *of[a - 1] < *of[b - 1]; });
  keys.clear();
  keys.reserve(order.size() * length);
  for (const std::uint32_t recno : order) keys += *of[recno - 1];
  recnos = std::move(order);
}

IndexCheck::IndexCheck(std::string dir, std::size_t every)
    : dir_(std::move(dir)),
      every_(std::max<std::size_t>(every, 1)),
      context_(std::make_unique<Context>(Context{testing::keyContextOf(dir_)})) {}

// Defined here, where Context is complete, since the unique_ptr has to delete it.
IndexCheck::~IndexCheck() = default;

std::vector<std::string> IndexCheck::Step(const Workspace& before, const Workspace& after,
                                          bool full) {
  std::vector<std::string> out;
  for (const auto& [file, digest] : after.contents) {
    if (!file.ends_with(".CDX")) continue;
    const std::string table = file.substr(0, file.size() - 4);
    const auto dbf = after.contents.find(table + ".DBF");
    if (dbf == after.contents.end()) continue;
    const std::string files = dbf->second + "/" + digest;
    const auto was = [&](const std::string& name) {
      const auto found = before.contents.find(name);
      return found == before.contents.end() ? std::string() : found->second;
    };
    const bool changed = was(file) != digest || was(dbf->first) != dbf->second;
    const auto watched = tables_.find(table);
    // Only a table already watched can be stale: one that partial checks have followed since its
    // last full check. A table that never changed is not opened, even with `full`.
    const bool stale = watched != tables_.end() && watched->second.files != files;
    if (!changed && !(full && stale)) continue;
    // With every_ at 5, a full check leaves steps at 0, the next four changes are checked in part,
    // and the fifth, at 4 + 1, in full again.
    const bool in_full = full || watched == tables_.end() || watched->second.steps + 1 >= every_;
    for (std::string& line : check(table, before, after, in_full)) out.push_back(std::move(line));
  }
  return out;
}

std::vector<std::string> IndexCheck::check(const std::string& table, const Workspace& before,
                                           const Workspace& after, bool full) {
  const std::map<std::string, testing::tableFiles> all = testing::tablesOf(dir_);
  const auto files = all.find(table);
  if (files == all.end() || files->second.cdx.empty()) return {};
  std::vector<std::string> out;
  // Forgetting the table matters because a failure may come when only some of its keys are
  // updated, and a later partial check would not revisit the rest. It also ends the life of
  // `watched` below, so callers return at once.
  const auto fail = [&](const std::string& message) {
    // Known again from the first, the next time the table changes.
    tables_.erase(table);
    out.push_back(table + ": " + message);
    return out;
  };
  xbase::Session session(xbase::Env::Default(), context_->keys.functions);
  if (tessaly::Status used = testing::useIndexed(session, context_->keys, table, files->second);
      !used) {
    return fail(used.error().message());
  }
  xbase::WorkArea& area = *session.Current();
  std::vector<xbase::Order*> orders;
  for (int n = 1; n <= area.OrdCount(); ++n) orders.push_back(area.OrderAt(n));

  // The tags as the file holds them, read from the same bytes throughout.
  xbase::cdx::BagOptions options;
  options.key_type = [&](const xbase::cdx::TagSpec& spec) -> tessaly::Result<xbase::cdx::KeyType> {
    for (const xbase::Order* order : orders) {
      if (xbase::EqualIgnoringCase(order->name(), spec.name)) return order->key_type();
    }
    return xbase::cdx::KeyType::kCharacter;
  };
  auto bag = xbase::cdx::Bag::Open(std::make_unique<xbase::cdx::MemFile>(readFile(files->second.cdx)),
                            std::move(options));
  if (!bag) return fail(bag.error().message());
  if ((*bag)->tag_count() != orders.size()) {
    return fail(fmt::format("{} tags read, {} attached", (*bag)->tag_count(), orders.size()));
  }

  Watched& watched = tables_[table];
  const std::string specs = specsOf(area);
  const std::uint32_t count = area.table().record_count();
  const Table& rows = after.table(table);
  // A table seen for the first time has no tags here, which also keeps front() from being reached.
  // Fewer records than keys kept means entries remain for records that are gone.
  if (watched.specs != specs || watched.tags.empty() || count < watched.tags.front().of.size()) {
    full = true;
  }
  if (full) {
    watched = Watched{.specs = specs, .tags = {}, .steps = 0, .files = {}};
    for (const xbase::Order* order : orders) {
      watched.tags.push_back({.name = order->name(),
                              .unique = order->unique(),
                              .length = order->key_length(),
                              .of = {},
                              .keys = {},
                              .recnos = {}});
    }
  }

  // The records whose keys are computed again: every one in a full
  // check, else those the step wrote or added.
  const Table& was = before.table(table);
  // Equal rows need no key computed, but the tags are still compared below, as the index file may
  // have changed alone.
  const bool same_rows = !full && before.tables.contains(table) && after.tables.contains(table) &&
                         before.tables.at(table) == after.tables.at(table);
  for (std::uint32_t recno = 1; recno <= count && !same_rows; ++recno) {
    const Row* row = rows.at(recno);
    if (row == nullptr) break;
    // Records past the kept size are new and always get their keys; an older one is skipped when
    // its raw bytes are unchanged.
    if (!full && recno <= watched.tags.front().of.size()) {
      const Row* old = was.at(recno);
      if (old != nullptr && old->raw == row->raw) continue;
    }
    for (std::size_t t = 0; t < orders.size(); ++t) {
      auto key = orders[t]->KeyOf(row->raw, recno, &session.variables());
      if (!key) return fail(key.error().message());
      Keys& keys = watched.tags[t];
      // Grown even when the record has no key, so that `of` is equally long in every tag; the
      // tests on the front tag's size stand for all of them.
      if (keys.of.size() < recno) keys.of.resize(recno);
      std::optional<std::string>& held = keys.of[recno - 1];
      if (held == *key) continue;
      // The old entry is removed while `held` still has the key that locates it. A full check
      // leaves both lists to rebuild, which sorts once instead of shifting them for each record.
      if (!full && held) keys.erase(*held, recno);
      if (!full && *key) keys.insert(**key, recno);
      held = std::move(*key);
    }
  }
  if (full) {
    for (Keys& keys : watched.tags) keys.rebuild();
  }

  for (std::size_t t = 0; t < orders.size(); ++t) {
    xbase::cdx::Tag* tag = (*bag)->FindTag(orders[t]->name());
    if (tag == nullptr) return fail("no tag " + orders[t]->name() + " in its file");
    if (full) {
      // A tag whose tree fails is reported for that alone and its entries are not compared; the
      // other tags still are.
      if (tessaly::Status tree = tag->Check(); !tree) {
        out.push_back(table + "." + tree.error().message());
        continue;
      }
    }
    std::string keys;
    std::vector<std::uint32_t> recnos;
    if (tessaly::Status read = tag->Entries(keys, recnos); !read) {
      out.push_back(table + "." + read.error().message());
      continue;
    }
    const Keys& expected = watched.tags[t];
    if (auto line = differenceOf(expected.name, expected.unique, expected.length, expected.keys,
                                 expected.recnos, keys, recnos)) {
      out.push_back(table + "." + *line);
    }
  }
  (void)session.CloseArea();
  // The digests are set only by a full check, so after partial ones they differ from the current
  // files and a closing call with `full` takes the table up again.
  if (full) {
    watched.files = after.contents.at(table + ".DBF") + "/" + after.contents.at(table + ".CDX");
  } else {
    ++watched.steps;
  }
  return out;
}

}  // namespace quillstone::zarerid::shopday
