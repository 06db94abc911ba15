#include "xbase/cdx/cursor.h"

#include "xbase/cdx/node.h"
#include "xbase/cdx/pager.h"

namespace xbase::cdx {

void Cursor::SetScope(std::string low, std::string high) {
  low_ = std::move(low);
  high_ = std::move(high);
}

// Finds the cursor's place again after the tag changed under it.
Status Cursor::prepare(bool keep_place) {
  if (keep_place && (state_ == State::kEntry || state_ == State::kGap) &&
      (!placed_ || generation_ != tag_->generation_)) {
    TY_ASSIGN_OR_RETURN(position_, tag_->seek(Tag::Target{TargetKind::kEntry, key_, recno_}));
    bool present = !position_.end() && position_.leaf->Compare(position_.index, key_, recno_) == 0;
    if (!present) state_ = State::kGap;
    placed_ = true;
    hops_ = 0;
  }
  generation_ = tag_->generation_;
  return {};
}

bool Cursor::beforeTop(std::string_view key) const {
  return tag_->descending() ? ComparePrefix(key, high_) > 0 : ComparePrefix(key, low_) < 0;
}

bool Cursor::afterBottom(std::string_view key) const {
  return tag_->descending() ? ComparePrefix(key, low_) < 0 : ComparePrefix(key, high_) > 0;
}

void Cursor::enter(State state, const Tag::Position& at) {
  state_ = state;
  position_ = at;
  placed_ = true;
  key_.assign(at.leaf->key(at.index));
  recno_ = at.leaf->recnos[at.index];
}

// Settles on `at` when it is in scope. Out of scope before the top, a
// forward move goes on to the top; past the bottom, a backward move goes
// back to the bottom; anything else ends the walk.
Status Cursor::land(Tag::Position at, bool forward) {
  for (bool jumped = false;; jumped = true) {
    if (at.end()) {
      state_ = forward ? State::kAfterEnd : State::kBeforeStart;
      return {};
    }
    std::string_view key = at.leaf->key(at.index);
    bool before = beforeTop(key);
    bool after = afterBottom(key);
    if (!before && !after) {
      enter(State::kEntry, at);
      return {};
    }
    if (jumped || (forward ? after : before)) {
      state_ = forward ? State::kAfterEnd : State::kBeforeStart;
      return {};
    }
    TY_ASSIGN_OR_RETURN(at, forward ? topPosition() : bottomPosition());
  }
}

// The physical step from `at` to the right (or left) neighbour.
Result<Tag::Position> Cursor::step(const Tag::Position& at, bool right) {
  if (right != hops_right_) {
    hops_ = 0;
    hops_right_ = right;
  }
  return right ? tag_->next(at, hops_) : tag_->prev(at, hops_);
}

// The first entry whose key reaches the low bound, and the last whose key
// stays within the high bound.
Result<Tag::Position> Cursor::lowStart() {
  return tag_->seek(Tag::Target{TargetKind::kPrefixAtLeast, low_});
}

Result<Tag::Position> Cursor::highEnd() {
  if (high_.empty()) return tag_->last();
  TY_ASSIGN_OR_RETURN(Tag::Position above,
                      tag_->seek(Tag::Target{TargetKind::kPrefixAbove, high_}));
  return step(above, false);
}

Result<Tag::Position> Cursor::topPosition() { return tag_->descending() ? highEnd() : lowStart(); }

Result<Tag::Position> Cursor::bottomPosition() {
  return tag_->descending() ? lowStart() : highEnd();
}

// The neighbour in the tag's order, from an entry or from a gap.
Result<Tag::Position> Cursor::move(bool forward) {
  bool right = forward != tag_->descending();
  if (state_ == State::kGap && right) return position_;
  return step(position_, right);
}

Status Cursor::Top() {
  TY_ASSIGN_OR_RETURN(LockGuard guard, tag_->access(false));
  TY_TRY(prepare(false));
  return placeAtEnd(true);
}

Status Cursor::Bottom() {
  TY_ASSIGN_OR_RETURN(LockGuard guard, tag_->access(false));
  TY_TRY(prepare(false));
  return placeAtEnd(false);
}

Status Cursor::placeAtEnd(bool top) {
  hops_ = 0;
  TY_ASSIGN_OR_RETURN(Tag::Position at, top ? topPosition() : bottomPosition());
  return land(at, top);
}

Result<bool> Cursor::Seek(std::string_view key, bool soft) {
  TY_ASSIGN_OR_RETURN(LockGuard guard, tag_->access(false));
  TY_TRY(prepare(false));
  hops_ = 0;
  std::string_view sought = key.substr(0, tag_->key_length());
  if (tag_->descending()) {
    TY_TRY(seekDescending(sought));
  } else {
    TY_ASSIGN_OR_RETURN(Tag::Position at,
                        tag_->seek(Tag::Target{TargetKind::kPrefixAtLeast, sought}));
    TY_TRY(land(at, true));
  }
  bool found = Valid() && ComparePrefix(key_, sought) == 0;
  if (!found && !soft) state_ = State::kAfterEnd;
  return found;
}

// In a descending tag the first entry in order whose key's first bytes are
// at or before `sought` is the one before the first entry after it. When
// that one opens its leaf, the entry wanted closes the leaf to the left,
// and an ancestor's entry names it: the cursor takes its key and record
// number and reads the leaf only when it moves, so that the seek itself
// reads no more pages than the tree is high.
Status Cursor::seekDescending(std::string_view sought) {
  TY_ASSIGN_OR_RETURN(Tag::Path path, tag_->descend(Tag::Target{TargetKind::kPrefixAbove, sought}));
  const Tag::Step& leaf = path.back();
  if (leaf.index > 0) return land(Tag::Position{leaf.node, leaf.index - 1}, true);
  for (std::size_t level = path.size() - 1; level-- > 0;) {
    const Tag::Step& up = path[level];
    if (up.index == 0) continue;
    std::string_view key = up.node->key(up.index - 1);
    std::uint32_t recno = up.node->recnos[up.index - 1];
    if (beforeTop(key) || afterBottom(key)) {
      TY_ASSIGN_OR_RETURN(Tag::Position at,
                          tag_->seek(Tag::Target{TargetKind::kEntry, key, recno}));
      return land(at, true);
    }
    state_ = State::kEntry;
    key_.assign(key);
    recno_ = recno;
    placed_ = false;
    return {};
  }
  return land(Tag::Position{}, true);
}

Result<bool> Cursor::Goto(std::string_view key, std::uint32_t recno) {
  TY_ASSIGN_OR_RETURN(LockGuard guard, tag_->access(false));
  TY_TRY(prepare(false));
  hops_ = 0;
  std::string normal = tag_->normalize(key);
  TY_ASSIGN_OR_RETURN(Tag::Position at, tag_->seek(Tag::Target{TargetKind::kEntry, normal, recno}));
  bool present = !at.end() && at.leaf->Compare(at.index, normal, recno) == 0;
  if (present && !beforeTop(normal) && !afterBottom(normal)) {
    enter(State::kEntry, at);
    return true;
  }
  state_ = State::kGap;
  key_ = std::move(normal);
  recno_ = recno;
  position_ = at;
  placed_ = true;
  return false;
}

std::uint32_t Cursor::RecnoAhead(std::size_t distance, bool forward) const {
  if (state_ != State::kEntry || !placed_ || position_.end()) return 0;
  const std::vector<std::uint32_t>& recnos = position_.leaf->recnos;
  const std::size_t index = position_.index;
  if (forward != tag_->descending()) {
    return distance < recnos.size() - index ? recnos[index + distance] : 0;
  }
  return distance <= index ? recnos[index - distance] : 0;
}

Status Cursor::Next() { return skip(true); }

Result<std::uint64_t> Cursor::Count() {
  TY_ASSIGN_OR_RETURN(LockGuard guard, tag_->access(false));
  TY_TRY(prepare(false));
  TY_TRY(placeAtEnd(true));
  std::uint64_t count = 0;
  while (Valid()) {
    ++count;
    TY_ASSIGN_OR_RETURN(Tag::Position at, move(true));
    TY_TRY(land(at, true));
  }
  return count;
}

Status Cursor::Prev() { return skip(false); }

// One entry on in the tag's order (or back). Past either end the cursor
// stays; from the other end it starts again at the top (or the bottom).
Status Cursor::skip(bool forward) {
  TY_ASSIGN_OR_RETURN(LockGuard guard, tag_->access(false));
  TY_TRY(prepare(true));
  if (state_ == (forward ? State::kAfterEnd : State::kBeforeStart)) return {};
  if (state_ == (forward ? State::kBeforeStart : State::kAfterEnd)) return placeAtEnd(forward);
  TY_ASSIGN_OR_RETURN(Tag::Position at, move(forward));
  return land(at, forward);
}

}  // namespace xbase::cdx
