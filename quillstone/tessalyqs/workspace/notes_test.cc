/*
 * Checks the note list statements on a copied database, both through the store and in the table
 * files themselves. The fixture opens the statements and offers short reads of a note's owner and
 * version. For the pointer check the moves are committed, the database is closed and the files are
 * read directly through xbase. The other tests cover shared lists, moves that match nothing, wrong
 * argument counts and a write statement that must leave its record unchanged.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quillstone/tessalyqs/workspace/natives_test_util.h"
#include "xbase/env.h"
#include "xbase/table.h"

namespace quillstone::tessalyqs {
namespace {

namespace value = tessaly::value;
using namespace testing;  // NOLINT(google-build-using-namespace)

class NotesTest : public NativesTest {
 public:
  void SetUp() override {
    open({
        reads("qs.notes.siblings", {value::Integer}),
        writes("qs.notes.new_order"),
        writes("qs.notes.move.NOTES001"),
        writes("qs.notes.move.NOTES008"),
        writes("qs.notes.history.NOTES011"),
    });
  }
  value::Value owner(std::string_view file, std::int64_t note) {
    return get(file, note).Values->at("qs_note_owner");
  }
  // Read just before a move, because the move takes the version the caller believes the note to
  // have.
  std::int64_t version(std::string_view file, std::int64_t note) { return get(file, note).Version; }

  // Ends the session and closes the database, so that the files can be
  // read as another program would.
  void close() {
    (void)tx_->Rollback();
    // The transaction is released before the database it runs on is closed.
    tx_.reset();
    ASSERT_TRUE(db_->Close());
    db_.reset();
  }
  // The pointer field `field` of every record of the closed copy's table
  // `file`, by record number (from 1).
  std::vector<std::int64_t> pointers(std::string_view file, std::string_view field) {
    auto table = xbase::Table::Open(xbase::Env::Default(), copy_.File(std::string(file) + ".DBF"),
                                    {.shared = false, .read_only = true});
    EXPECT_TRUE(table) << table.error().message();
    if (!table) return {};
    // FieldPos counts from 1, the field list from 0.
    const xbase::Field& at = (*table)->fields()[(*table)->FieldPos(field) - 1];
    // Slot 0 is a filler, so that an index equals a record number: heads[16] belongs to order 16.
    std::vector<std::int64_t> out(1);
    for (std::uint32_t n = 1; n <= (*table)->record_count(); ++n) {
      auto record = (*table)->Read(n);
      EXPECT_TRUE(record) << record.error().message();
      if (!record) return {};
      const std::string digits = record->substr(at.offset, at.length);
      // An all-blank field is read as 0; std::stoll would throw on it.
      out.push_back(digits.find_first_not_of(' ') == std::string::npos ? 0 : std::stoll(digits));
    }
    return out;
  }
};

// The legacy list of order 16 in NOTES001 is 8, 10, 11, 12; it becomes 10,
// 12, 11, 8.
TEST_F(NotesTest, MovedPositionsReachThePointerFields) {
  const value::Value list = owner("NOTES001", 8);
  ASSERT_EQ(list, integer(16));
  // Pairs of note and new position. They fill the list from the front, 10 at 0, 12 at 1, 11 at 2
  // and 8 at 3, and each must report one note moved.
  const std::int64_t moves[][2] = {{10, 0}, {12, 1}, {11, 2}, {8, 3}};
  for (const auto& [note, position] : moves) {
    EXPECT_EQ(exec("qs.notes.move.NOTES001",
                   {integer(position), integer(note), list, integer(version("NOTES001", note))})
                  .value(),
              1);
  }
  // Needed before close(), which rolls back whatever is still open and would drop the moves.
  commit();
  EXPECT_EQ(get("NOTES001", 8).Values->at("qs_note_position"), integer(3));
  close();
  // An order's NOTE_LINK names the first note of its list, and a note's CHAIN_LINK names the next,
  // so the new order reads 16 to 10, 12, 11, 8.
  const std::vector<std::int64_t> heads = pointers("ORDERS", "NOTE_LINK");
  const std::vector<std::int64_t> next = pointers("NOTES001", "CHAIN_LINK");
  // Guards the indexes up to 12 used below.
  ASSERT_GT(next.size(), 12u);
  // The last note links to itself.
  EXPECT_EQ(heads[16], 10);
  EXPECT_EQ(next[10], 12);
  EXPECT_EQ(next[12], 11);
  EXPECT_EQ(next[11], 8);
  EXPECT_EQ(next[8], 8);
}

// Orders 18 and 21 share the list of WORK_ORDER 10018.
TEST_F(NotesTest, SiblingsOfASharedList) {
  const value::Value list = get("ORDERS", 18).Values->at("qs_note_owner");
  ASSERT_EQ(get("ORDERS", 21).Values->at("qs_note_owner"), list);
  // With 21 deleted, the cases ask from both sides: order 18 must still see it, and 21 itself must
  // still see 18.
  softDelete("ORDERS", 21);
  commit();
  const QueryCase cases[] = {
      {"a deleted sharer", "qs.notes.siblings", {list, integer(18)}, ids({21}), ""},
      {"a deleted asking order", "qs.notes.siblings", {list, integer(21)}, ids({18}), ""},
      {"an order that shares with none",
       "qs.notes.siblings",
       {get("ORDERS", 16).Values->at("qs_note_owner"), integer(16)},
       {},
       ""},
      {"an owner of no order", "qs.notes.siblings", {integer(999999), integer(18)}, {}, ""},
  };
  expectQueries(cases);
}

TEST_F(NotesTest, MovesAndHistory) {
  // The first note of NOTES001 and NOTES008, each in its owner's list.
  const value::Value first = owner("NOTES001", 1), phone = owner("NOTES008", 1);
  ASSERT_FALSE(first.IsNull());
  // The version passed below is one ahead of the stored one, so the move must give 0 and not an
  // error.
  const std::int64_t version = get("NOTES008", 1).Version;
  EXPECT_EQ(
      exec("qs.notes.move.NOTES008", {integer(0), integer(1), phone, integer(version + 1)}).value(),
      0);
  // No note or list 999999 is expected, and the result is again a plain 0.
  EXPECT_EQ(exec("qs.notes.history.NOTES011", {integer(1), integer(999999)}).value(), 0);
  // The move of a deleted note gives 0 even with its current version, so here the deletion alone
  // is the cause.
  softDelete("NOTES001", 1);
  EXPECT_EQ(exec("qs.notes.move.NOTES001",
                 {integer(0), integer(1), first, integer(get("NOTES001", 1).Version)})
                .value(),
            0);
  // Undoes the deletion, so the argument checks start from unchanged data.
  rollback();
  // Three arguments and one, where a move needs four; each failure is followed by a rollback
  // before the next try.
  for (const std::vector<value::Value>& wrong :
       {std::vector<value::Value>{integer(0), integer(1), first},
        std::vector<value::Value>{integer(0)}}) {
    EXPECT_EQ(failure(exec("qs.notes.move.NOTES001", wrong)), kUnknown);
    rollback();
  }
  EXPECT_EQ(failure(exec("qs.notes.new_order", {})), kUnknown);
}

TEST_F(NotesTest, NewOrderWritesNothing) {
  const tessaly::record::Record before = get("ORDERS", 1);
  const value::Value own = before.Values->at("qs_note_owner");
  // The expected answer is worked out from the stored owner, so the test holds whether or not
  // order 1 heads its list.
  const std::int64_t heads = own.Equal(integer(1)) ? 1 : 0;
  EXPECT_EQ(exec("qs.notes.new_order", {integer(1)}).value(), heads);
  // An unchanged version shows that the statement, though run as a write, did not touch the order.
  EXPECT_EQ(get("ORDERS", 1).Version, before.Version);
  // Siblings never list the asking order, and do list deleted ones.
  auto siblings = query("qs.notes.siblings", {own, integer(1)});
  ASSERT_TRUE(siblings) << failure(siblings);
  for (const auto& row : *siblings) EXPECT_NE(row[0], integer(1));
  EXPECT_EQ(failure(query("qs.notes.siblings", {own})), kUnknown);
}

}  // namespace
}  // namespace quillstone::tessalyqs
