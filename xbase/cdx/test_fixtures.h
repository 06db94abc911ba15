// Helpers of the package's tests: the fixture index files written by a real
// xBase runtime and their NAME.orders.tsv listings (every tag, then every
// key of every tag in index order).
#ifndef XBASE_CDX_TEST_FIXTURES_H_
#define XBASE_CDX_TEST_FIXTURES_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "xbase/cdx/bag.h"
#include "xbase/cdx/file.h"
#include "xbase/cdx/key.h"

namespace xbase::cdx::cdxtest {

inline std::string TestdataPath(const std::string& name) {
  return std::string(TY_TESTDATA) + "/" + name;
}

inline std::string ReadTestdata(const std::string& name) {
  std::ifstream in(TestdataPath(name), std::ios::binary);
  EXPECT_TRUE(in.good()) << "cannot open " << name;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The Julian day number of a civil date.
inline std::int64_t JulianDay(int year, int month, int day) {
  int a = (14 - month) / 12;
  std::int64_t y = year + 4800 - a;
  std::int64_t m = month + 12 * a - 3;
  return day + (153 * m + 2) / 5 + 365 * y + y / 4 - y / 100 + y / 400 - 32045;
}

inline std::string FromHex(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// The key bytes of a listed value: C in hexadecimal, N as a number, D as
// YYYYMMDD or blanks.
inline std::string ListedKey(char type, const std::string& value) {
  switch (type) {
    case 'N':
      return EncodeNumberKey(std::stod(value));
    case 'D':
      if (value.find_first_not_of(' ') == std::string::npos) return EncodeDateKey(0);
      return EncodeDateKey(JulianDay(std::stoi(value.substr(0, 4)), std::stoi(value.substr(4, 2)),
                                     std::stoi(value.substr(6, 2))));
    default:
      return FromHex(value);
  }
}

struct ListedTag {
  std::string name;
  std::string expression;
  std::string for_expression;
  bool unique = false;
  bool descending = false;
  std::uint64_t key_count = 0;
};

struct Listing {
  std::vector<ListedTag> tags;
  std::map<std::string, KeyType> types;
  std::map<std::string, std::vector<Entry>> entries;  // by tag, in index order
};

inline std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  while (true) {
    std::size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab - start));
    if (tab == std::string::npos) return fields;
    start = tab + 1;
  }
}

inline Listing ReadListing(const std::string& fixture) {
  Listing listing;
  std::istringstream in(ReadTestdata(fixture + ".orders.tsv"));
  std::string line;
  std::getline(in, line);  // the column names
  while (std::getline(in, line)) {
    std::vector<std::string> f = SplitTabs(line);
    if (line.starts_with("#")) {
      listing.tags.push_back(
          {f[0].substr(1), f[1], f[2], f[3] == "T", f[4] == "T", std::stoull(f[5])});
      continue;
    }
    char type = f[2][0];
    listing.types[f[0]] = type == 'N'   ? KeyType::kNumeric
                          : type == 'D' ? KeyType::kDate
                          : type == 'L' ? KeyType::kLogical
                                        : KeyType::kCharacter;
    listing.entries[f[0]].push_back(
        {ListedKey(type, f[3]), static_cast<std::uint32_t>(std::stoul(f[1]))});
  }
  return listing;
}

// The values of one field of every record of a DBF fixture, in record
// order.
inline std::vector<std::string> ReadDbfField(const std::string& table, const std::string& field) {
  std::string dbf = ReadTestdata(table);
  auto le16 = [&](std::size_t at) {
    return static_cast<std::size_t>(static_cast<unsigned char>(dbf[at]) |
                                    static_cast<unsigned char>(dbf[at + 1]) << 8);
  };
  std::size_t count = le16(4) | le16(6) << 16;
  std::size_t header = le16(8);
  std::size_t record = le16(10);
  std::size_t position = 1;
  std::size_t length = 0;
  for (std::size_t at = 32; dbf[at] != 0x0D; at += 32) {
    std::string name = dbf.substr(at, 11);
    name = name.substr(0, name.find('\0'));
    length = static_cast<unsigned char>(dbf[at + 16]);
    if (name == field) break;
    position += length;
  }
  std::vector<std::string> values;
  for (std::size_t r = 0; r < count; ++r) {
    values.push_back(dbf.substr(header + r * record + position, length));
  }
  return values;
}

// Options that read each tag with the key type its listing shows.
inline BagOptions OptionsFor(const Listing& listing, bool writable = false) {
  BagOptions options;
  options.writable = writable;
  std::map<std::string, KeyType> types = listing.types;
  options.key_type = [types](const TagSpec& spec) -> Result<KeyType> {
    auto it = types.find(spec.name);
    return it == types.end() ? KeyType::kCharacter : it->second;
  };
  return options;
}

// A character tag of the key length over the field NAME.
inline TagSpec CharacterTag(std::string name, std::size_t length, bool unique = false,
                            bool descending = false) {
  TagSpec spec;
  spec.name = std::move(name);
  spec.key_length = length;
  spec.key_expression = "NAME";
  spec.unique = unique;
  spec.descending = descending;
  return spec;
}

// A new bag of the tags in memory; `file`, when given, is set to a handle
// on its bytes.
inline std::unique_ptr<Bag> NewBag(const std::vector<TagSpec>& specs, BagOptions options = {},
                                   MemFile** file = nullptr) {
  auto memory = std::make_unique<MemFile>();
  if (file != nullptr) *file = memory.get();
  Result<std::unique_ptr<Bag>> bag = Bag::Create(std::move(memory), specs, std::move(options));
  EXPECT_TRUE(bag) << bag.error().message();
  return bag ? std::move(bag).value() : nullptr;
}

// Every entry of the tag in its order, read with a fresh cursor.
inline Result<std::vector<Entry>> ReadAll(Tag& tag) {
  std::unique_ptr<Cursor> cursor = tag.NewCursor();
  std::vector<Entry> entries;
  TY_TRY(cursor->Top());
  while (cursor->Valid()) {
    entries.push_back({std::string(cursor->key()), cursor->recno()});
    TY_TRY(cursor->Next());
  }
  return entries;
}

}  // namespace xbase::cdx::cdxtest

namespace xbase::cdx {

inline void PrintTo(const Entry& entry, std::ostream* out) {
  *out << "{";
  for (unsigned char c : entry.key) {
    static const char* digits = "0123456789ABCDEF";
    *out << digits[c >> 4] << digits[c & 15];
  }
  *out << ", " << entry.recno << "}";
}

}  // namespace xbase::cdx

#endif  // XBASE_CDX_TEST_FIXTURES_H_
