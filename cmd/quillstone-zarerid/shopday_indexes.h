// The index tags of a shop's day (shopday_test.cc), checked after every
// step at a cost that follows what the step wrote rather than the size of
// the tables.
//
// A table's tags are checked in full when the day first sees its files
// change, and again every so many steps while they go on changing: each
// tag's tree (every interior entry its child's greatest, the leaves in
// order) and its entries against the key, FOR condition and uniqueness
// of every record, as a rebuild would write them. In between, the
// records a step wrote are the only ones whose keys can have changed:
// their keys are computed again, the others' kept from before, and every
// tag's entries are compared, all of them, with what those keys make.
// A tree damaged without any entry going wrong is found at the next full
// check.
//
// One thread at a time.
#ifndef CMD_QUILLSTONE_ZARERID_SHOPDAY_INDEXES_H_
#define CMD_QUILLSTONE_ZARERID_SHOPDAY_INDEXES_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <string>
#include <utility>
#include <vector>

#include "cmd/quillstone-zarerid/shopday_workspace.h"

namespace quillstone::zarerid::shopday {

class IndexCheck {
 public:
  // Checks the tags of the workspace folder `dir`, each table's in full
  // again after `every` steps that changed it.
  IndexCheck(std::string dir, std::size_t every);
  ~IndexCheck();

  // A line for each tag of a table whose files differ between `before`
  // and `after` that does not hold what its records make of it; none when
  // all agree. With `full`, every table whose files changed since its
  // last full check is checked in full now (the end of a day).
  std::vector<std::string> Step(const Workspace& before, const Workspace& after,
                                bool full = false);

 private:
  // What a tag holds by the records' keys as last computed: each
  // record's key, and the entries they make in the order the tag keeps
  // them (by key, then record), the keys one after another as the tag's
  // leaves give them.
  struct Keys {
    std::string name;
    bool unique = false;
    std::size_t length = 0;
    std::vector<std::optional<std::string>> of;  // by record number from 1
    std::string keys;
    std::vector<std::uint32_t> recnos;

    // Where the entry of `key` and `recno` stands, or would.
    std::size_t place(std::string_view key, std::uint32_t recno) const;
    void insert(std::string_view key, std::uint32_t recno);
    void erase(std::string_view key, std::uint32_t recno);
    // The entries of every record's key, sorted afresh.
    void rebuild();
  };
  struct Watched {
    std::string specs;  // the tags' names, expressions and options
    std::vector<Keys> tags;
    std::size_t steps = 0;  // steps that changed it since its last full check
    std::string files;      // the digests of its files at its last full check
  };

  std::vector<std::string> check(const std::string& table, const Workspace& before,
                                 const Workspace& after, bool full);

  std::string dir_;
  std::size_t every_;
  struct Context;
  std::unique_ptr<Context> context_;
  std::map<std::string, Watched> tables_;
};

}  // namespace quillstone::zarerid::shopday

#endif  // CMD_QUILLSTONE_ZARERID_SHOPDAY_INDEXES_H_
