/*
 * Runs the print and calls statements against a copied database and compares whole rows. The
 * fixture opens the statements with their column kinds, and its helpers insert parents and notes
 * and then build the expected rows from the stored records. The single test first takes the list
 * that two existing orders share, then adds one parent for each rule of the calls: both range
 * ends, a later answer, no date, a late date and a deleted parent. The data must be in place
 * before the cases are built, because the expected rows read record versions at that moment.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quillstone/tessalyqs/workspace/natives_test_util.h"
#include "tessaly/value/testing.h"

namespace quillstone::tessalyqs {
namespace {

namespace value = tessaly::value;
using namespace testing;  // NOLINT(google-build-using-namespace)

// Kinds of the note row, in order: number, version, note date, note time, text and last date.
const std::vector<value::Kind> kNoteColumns = {value::Integer, value::Integer, value::Text,
                                               value::Text,    value::Text,    value::Text};

// A call row is a note row followed by the text of the note before, the parent's number and
// version, and five text fields of the parent.
std::vector<value::Kind> callColumns() {
  std::vector<value::Kind> out = kNoteColumns;
  for (value::Kind kind : {value::Text, value::Integer, value::Integer, value::Text, value::Text,
                           value::Text, value::Text, value::Text}) {
    out.push_back(kind);
  }
  return out;
}

class NoteReportsTest : public NativesTest {
 public:
  // Each statement is opened with the column kinds it must return; the two parent tables share the
  // same shapes.
  void SetUp() override {
    open({
        reads("qs.notes.print.ORDERS", kNoteColumns),
        reads("qs.notes.print.CONTRACT", kNoteColumns),
        reads("qs.notes.calls.ORDERS", callColumns()),
        reads("qs.notes.calls.CONTRACT", callColumns()),
    });
  }

  // A new parent numbered `number` in `table`; gives its record number.
  std::int64_t parent(std::string_view table, std::string_view number) {
    return insert(table, {{"WORK_ORDER", text(number)},
                          {"L_NAME", text("Quill")},
                          {"PHONE", text("(217)555-0100")}});
  }
  // A note at the end of the list of `owner` in `file`, dated `day` (none
  // when empty); gives its record number.
  std::int64_t note(std::string_view file, std::int64_t owner, std::int64_t position,
                    std::string_view number, std::string_view body, std::string_view day) {
    // The owner and position are set directly, so the caller must pass the next free position of
    // the list, counted from 0.
    tessaly::record::ValueMap values = {{"WORK_ORDER", text(number)},
                                        {"NOTE", text(body)},
                                        {"NOTE_TIME", text("10:15")},
                                        {"qs_note_owner", integer(owner)},
                                        {"qs_note_position", integer(position)}};
    // Without a day the field is not set at all, which gives the undated note its blank date.
    if (!day.empty()) values["NOTE_DATE"] = date(day);
    return insert(file, values);
  }
  // The note row of `note` of `file`.
  std::vector<value::Value> noteRow(std::string_view file, std::int64_t n) {
    // Reads the record back instead of repeating the inserted values, so the version and stored
    // date text are the real ones.
    const tessaly::record::Record r = get(file, n);
    auto day = [&](const char* field) {
      // A blank stored date is expected as null, as the statements report it.
      const std::string stored = r.Values->at(field).String();
      return stored.empty() ? nullText() : text(stored);
    };
    return {integer(n),           integer(r.Version), day("NOTE_DATE"), r.Values->at("NOTE_TIME"),
            r.Values->at("NOTE"), day("LAST_DATE")};
  }
  // The call row of the last note `n` of the parent `id`.
  std::vector<value::Value> callRow(std::string_view table, std::string_view file, std::int64_t id,
                                    std::int64_t n, value::Value before) {
    // `before` is passed in because the note's own record does not tell which note precedes it.
    std::vector<value::Value> row = noteRow(file, n);
    const tessaly::record::Record p = get(table, id);
    row.push_back(std::move(before));
    row.push_back(integer(id));
    row.push_back(integer(p.Version));
    for (const char* field : {"WORK_ORDER", "COMPANY", "F_NAME", "L_NAME", "PHONE"}) {
      row.push_back(p.Values->at(field));
    }
    return row;
  }
};

TEST_F(NoteReportsTest, PrintsAndCalls) {
  // Orders 18 and 21 of the copy share one list of notes.
  auto shared = query("qs.notes.print.ORDERS", {integer(18)});
  ASSERT_TRUE(shared) << failure(shared);
  ASSERT_FALSE(shared->empty());
  // Either sharer must print the very same rows, since the list is chosen by the owner field and
  // not by the order's number.
  EXPECT_EQ(query("qs.notes.print.ORDERS", {integer(21)}).value(), *shared);
  // The owner value is read from order 18 and not assumed to be 18.
  const std::int64_t owner = *get("ORDERS", 18).Values->at("qs_note_owner").Integer();
  // The size of the printed list is the position after its last note. `shared` was read before
  // this insert, so its back() is the note before the new one, and column 4 of that row is the
  // text expected in the call.
  const std::int64_t sharedCall =
      note("NOTES001", owner, std::ssize(*shared), "10018", " ", "2031-05-10");

  const std::int64_t first = parent("ORDERS", "90001");
  const std::int64_t opening =
      note("NOTES001", first, 0, "90001", "Called, no answer", "2031-04-01");
  // Dated on the first day of the range, with blanks for text; the opening note supplies the text
  // before it.
  const std::int64_t atFrom = note("NOTES001", first, 1, "90001", "  ", "2031-05-01");
  // A list of one note, dated on the last day of the range, so its call has null for the note
  // before.
  const std::int64_t only = parent("ORDERS", "90002");
  const std::int64_t atTo = note("NOTES001", only, 0, "90002", "", "2031-05-31");
  // The empty note is in range but a later one has text, so this order must not appear among the
  // calls.
  const std::int64_t answered = parent("ORDERS", "90003");
  note("NOTES001", answered, 0, "90003", "", "2031-05-02");
  note("NOTES001", answered, 1, "90003", "Booked", "2031-05-02");
  // Empty text alone is not enough: without a date the note is in no range.
  const std::int64_t undated = parent("ORDERS", "90004");
  note("NOTES001", undated, 0, "90004", " ", "");
  // One day past the range that ends on 2031-05-31.
  const std::int64_t late = parent("ORDERS", "90005");
  note("NOTES001", late, 0, "90005", " ", "2031-06-01");
  // The order is deleted while its note stays active, so the print must be empty because of the
  // parent.
  const std::int64_t gone = parent("ORDERS", "90006");
  note("NOTES001", gone, 0, "90006", "Gone", "2031-05-03");
  softDelete("ORDERS", gone);
  const std::int64_t contract = parent("CONTRACT", "C9001");
  const std::int64_t contractCall = note("NOTES011", contract, 0, "C9001", " ", "2031-05-20");

  // The calls come by date, 05-01, 05-10, 05-31, and the shared list appears once, under order 18
  // and not again under 21. Narrowing the range by a day at each end leaves only the call of
  // 05-10. The last two cases pass too few arguments.
  const std::vector<QueryCase> cases = {
      {"list order",
       "qs.notes.print.ORDERS",
       {integer(first)},
       {noteRow("NOTES001", opening), noteRow("NOTES001", atFrom)},
       ""},
      {"deleted order", "qs.notes.print.ORDERS", {integer(gone)}, {}, ""},
      {"contract",
       "qs.notes.print.CONTRACT",
       {integer(contract)},
       {noteRow("NOTES011", contractCall)},
       ""},
      {"calls by date",
       "qs.notes.calls.ORDERS",
       {date("2031-05-01"), text("2031-05-31")},
       {callRow("ORDERS", "NOTES001", first, atFrom, text("Called, no answer")),
        callRow("ORDERS", "NOTES001", 18, sharedCall, shared->back()[4]),
        callRow("ORDERS", "NOTES001", only, atTo, nullText())},
       ""},
      {"range excludes",
       "qs.notes.calls.ORDERS",
       {text("2031-05-02"), text("2031-05-30")},
       {callRow("ORDERS", "NOTES001", 18, sharedCall, shared->back()[4])},
       ""},
      {"contract calls",
       "qs.notes.calls.CONTRACT",
       {text("2031-01-01"), text("2031-12-31")},
       {callRow("CONTRACT", "NOTES011", contract, contractCall, nullText())},
       ""},
      {"print count", "qs.notes.print.ORDERS", {}, {}, std::string(kUnknown)},
      {"calls count", "qs.notes.calls.ORDERS", {text("2031-01-01")}, {}, std::string(kUnknown)},
  };
  expectQueries(cases);
}

}  // namespace
}  // namespace quillstone::tessalyqs
