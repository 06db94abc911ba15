// A cursor walks one tag in its order: ascending keys, equal keys by
// ascending record number; in a descending tag the reverse, so that its
// equal keys come by descending record number.
//
// Scopes bound the walk by key prefixes: a key lies in scope when its first
// bytes, as many as a bound has, are at or above the low bound and at or
// below the high bound. An empty bound does not bound. The bounds are byte
// bounds whatever the tag's direction: in a descending tag, Top lands on the
// last key within the high bound. New bounds count from the next move.
//
// Every move lands on an entry in scope (Valid), or after the end or before
// the start of the scope. Next after the end and Prev before the start stay
// there; Prev after the end goes to the bottom and Next before the start to
// the top. A cursor on a record that is not in the tag or not in scope
// (Goto gave false) sits between entries: Next and Prev go to the nearest
// entries in scope on either side.
//
// When the tag changes (through this bag or, in a shared bag, another
// process), the cursor finds its entry again by key and record number
// before its next move; if the entry is gone, it sits where it was.
//
// A cursor must not outlive its tag's Bag; it is used by the thread that
// uses the Bag.
#ifndef XBASE_CDX_CURSOR_H_
#define XBASE_CDX_CURSOR_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "xbase/cdx/errors.h"
#include "xbase/cdx/tag.h"

namespace xbase::cdx {

class Cursor {
 public:
  explicit Cursor(Tag* tag) : tag_(tag) {}

  void SetScope(std::string low, std::string high);
  const std::string& low() const { return low_; }
  const std::string& high() const { return high_; }

  Status Top();
  Status Bottom();
  // Goes to the first entry in order whose key begins with `key` (a whole
  // key or its first bytes) and gives true. When there is none: false, and
  // with `soft` the cursor stays on the entry where such a key would come
  // (or after the end); without it the cursor is after the end.
  Result<bool> Seek(std::string_view key, bool soft = false);
  // Goes to the entry of the record with this key; false when the tag does
  // not hold it in scope, and the cursor then sits where it would be.
  Result<bool> Goto(std::string_view key, std::uint32_t recno);
  Status Next();
  Status Prev();
  // The entries within the scope, as many as a walk from Top meets; the
  // cursor is then after the end. The file is held once for the count, not
  // once a step as a walk holds it.
  Result<std::uint64_t> Count();

  bool Valid() const { return state_ == State::kEntry; }
  bool AfterEnd() const { return state_ == State::kAfterEnd; }
  bool BeforeStart() const { return state_ == State::kBeforeStart; }
  // The entry's key and record number; only while Valid.
  std::string_view key() const { return key_; }
  std::uint32_t recno() const { return recno_; }
  // The record number of the entry `distance` entries on in the tag's
  // order (back with `forward` false) when the entry's leaf holds it, else
  // 0: a hint for reading ahead, which knows neither the scope nor changes
  // to the tag since the last move.
  std::uint32_t RecnoAhead(std::size_t distance, bool forward) const;

 private:
  enum class State {
    kAfterEnd,
    kBeforeStart,
    kEntry,
    kGap,  // between entries, just before the place of (key_, recno_)
  };

  using TargetKind = Tag::Target::Kind;

  Status prepare(bool keep_place);
  Status land(Tag::Position at, bool forward);
  void enter(State state, const Tag::Position& at);
  bool beforeTop(std::string_view key) const;
  bool afterBottom(std::string_view key) const;
  Result<Tag::Position> step(const Tag::Position& at, bool right);
  Result<Tag::Position> lowStart();
  Result<Tag::Position> highEnd();
  Result<Tag::Position> topPosition();
  Result<Tag::Position> bottomPosition();
  Result<Tag::Position> move(bool forward);
  Status seekDescending(std::string_view sought);
  Status skip(bool forward);
  Status placeAtEnd(bool top);

  Tag* tag_;
  std::string low_;
  std::string high_;
  State state_ = State::kAfterEnd;
  std::string key_;
  std::uint32_t recno_ = 0;
  Tag::Position position_;  // the entry, or the one after the gap
  bool placed_ = true;      // position_ is known; else it is found again before a move
  std::uint64_t generation_ = 0;
  std::uint64_t hops_ = 0;  // leaves crossed in one direction since the cursor was placed
  bool hops_right_ = true;
};

}  // namespace xbase::cdx

#endif  // XBASE_CDX_CURSOR_H_
