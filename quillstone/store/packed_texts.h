// Rows of a fixed number of texts held in one buffer, with the end of each
// text beside it, rather than as a string or a record of named values per
// row: the rows a report keeps of every order or customer of a large shop
// then take a few megabytes.
//
// Appending is not for concurrent use; the const methods may be called
// from any thread once the last row is appended.
#ifndef QUILLSTONE_STORE_PACKED_TEXTS_H_
#define QUILLSTONE_STORE_PACKED_TEXTS_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quillstone::store {

class PackedTexts {
 public:
  // Rows of `width` texts each; `width` is at least 1.
  explicit PackedTexts(std::size_t width) : width_(width) {}

  // Makes room for `rows` rows' text bounds.
  void Reserve(std::size_t rows) { ends_.reserve(rows * width_); }
  // Appends the next text of the row being added: the row is whole once
  // `width` texts are appended.
  void Append(std::string_view text) {
    texts_ += text;
    ends_.push_back(texts_.size());
  }

  // The whole rows.
  std::size_t size() const { return ends_.size() / width_; }
  // The text at `column` of the row at `row`; valid while the rows live
  // and no row is appended.
  std::string_view At(std::size_t row, std::size_t column) const {
    const std::size_t slot = row * width_ + column;
    const std::size_t begin = slot == 0 ? 0 : ends_[slot - 1];
    return std::string_view(texts_).substr(begin, ends_[slot] - begin);
  }

 private:
  std::size_t width_;
  std::vector<std::size_t> ends_{};
  std::string texts_{};
};

}  // namespace quillstone::store

#endif  // QUILLSTONE_STORE_PACKED_TEXTS_H_
