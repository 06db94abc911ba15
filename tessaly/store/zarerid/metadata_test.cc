// The workspace metadata: its exact JSON form, reading and checking it,
// its times, and its table form "STATE.DBF" written and read through the
// request module.
#include "tessaly/store/zarerid/metadata.h"

#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "tessaly/base/hash.h"
#include "tessaly/store/store.h"
#include "tessaly/store/zarerid/test_util.h"
#include "tessaly/store/zarerid/workspace.h"
#include "xbase/functions.h"

namespace tessaly::store::zarerid {
namespace {

using testing::Folder;
using testing::Peer;
using testing::ReadBytes;

// A text that fails to parse is recorded as a failure but doesn't stop the test: the caller then
// goes on with the zero time, which equals 0001-01-01T00:00:00Z.
stampTime parsed(std::string_view text) {
  Result<stampTime> time = stampTime::Parse(text);
  EXPECT_TRUE(time) << text << ": " << time.error().message();
  return time.value_or(stampTime{});
}

// A metadata with every member, record numbers 9 and 10 in each table keyed
// by them, times with nanoseconds, an offset and the zero time, texts that
// need escapes, and bytes absent, empty and present.
metadata everyMember() {
  metadata md;
  // Annotations is absent in a fresh metadata, so it has to be created before it is dereferenced.
  // The five required tables start out empty but present, and are filled directly below.
  md.Annotations.emplace();
  (*md.Annotations)["notes"] = {{"b", "x<y & z>\u2028"}, {"a", "plain"}};
  (*md.Annotations)["empty"] = {};
  (*md.Removed)["LINES"] = {{9, {.Owner = 3, .Position = 1}}, {10, {.Owner = 3, .Position = 0}}};
  (*md.Shared)["PARTS"] = {{9, 2}, {10, 4}};
  (*md.Rows)["ORDERS"] = {
      {9,
       {.Version = 2,
        .UpdatedAt = parsed("2024-03-05T14:07:09.000120001+01:00"),
        .UpdatedBy = "ann",
        .DeletedAt = std::nullopt}},
      {10, {.Version = 1, .UpdatedAt = {}, .UpdatedBy = "", .DeletedAt = stampTime{}}},
  };
  (*md.Sequences)["ORDERS"] = 10;
  (*md.Sequences)["INVOICES"] = -1;
  (*md.Operations)["op-1"] = {
      .Fingerprint = "ab", .Result = std::string("\0\1", 2), .Complete = true};
  (*md.Operations)["op-2"] = {.Fingerprint = "cd", .Result = std::nullopt, .Complete = false};
  (*md.Operations)["op-3"] = {.Fingerprint = "", .Result = "", .Complete = true};
  md.Audit = std::vector<event>{{
      .Key = {.Principal = "ann", .Command = "save", .ID = "7", .Name = ""},
      .Stamp = {.Actor = "ann", .Now = parsed("2024-03-05T14:07:09.5Z")},
      .Kind = "",
      .MessageKey = "",
      .Payload = "hi",
  }};
  // An empty list is not the same as an absent one: this is written as [], while the Outbox of a
  // fresh metadata is written as null. The two must stay apart through writing and reading.
  md.Outbox = std::vector<event>{};
  return md;
}

TEST(MetadataTest, EveryMemberIsWrittenToTheByte) {
  const std::string golden = ReadBytes(testing::TestData("state/every_member.json"));
  // An empty expected text stops the test here, so that it doesn't show up as a puzzling byte
  // mismatch further down.
  ASSERT_FALSE(golden.empty());
  Result<std::string> written = encodeState(everyMember());
  ASSERT_TRUE(written) << written.error().message();
  EXPECT_EQ(*written, golden);

  // The stored text is read, not the one just written, so reader and writer are each held to the
  // same fixed bytes and can't drift together unnoticed.
  Result<metadata> read = decodeMetadata(golden);
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(*read, everyMember());
  EXPECT_TRUE(check(*read));
}

TEST(MetadataTest, AFreshMetadataHasItsTablesEmptyAndTheRestAbsent) {
  // The whole text is compared, so the order of the members, Format 1, the lack of blanks and the
  // closing newline all belong to the form. The five required tables are {} and the three optional
  // members are null.
  EXPECT_EQ(encodeState(metadata{}).value(),
            R"({"Annotations":null,"Format":1,"Removed":{},"Shared":{},"Rows":{},)"
            R"("Sequences":{},"Operations":{},"Audit":null,"Outbox":null})"
            "\n");
}

// Reading and checking are separate steps. decodeMetadata succeeds for every case here, even
// {"Format":2} and {"Rows":null}; where usable is false it is check that refuses the result, with
// ErrSchema.
TEST(MetadataTest, ReadingMatchesNamesInAnyCaseAndKeepsTheFreshValueOfMissingMembers) {
  struct readCase {
    std::string name;
    std::string text;
    bool usable;
    metadata want;
  };
  metadata with_rows;
  (*with_rows.Rows)["ORDERS"].insert_or_assign(
      9, {.Version = 3, .UpdatedAt = {}, .UpdatedBy = "", .DeletedAt = {}});
  metadata format_two;
  format_two.Format = 2;
  // A table without a value is what a null in the text reads as. It differs from a table that is
  // missing from the text, which keeps its fresh, empty value and passes the check.
  metadata no_rows;
  no_rows.Rows.reset();
  const std::vector<readCase> cases = {
      {"empty object", "{}", true, metadata{}},
      {"null", "null", true, metadata{}},
      {"names in other cases, unknown members",
       R"({"ROWS":{"ORDERS":{"9":{"version":3}}},"format":1,"Extra":[1,2]})", true, with_rows},
      {"format 2", R"({"Format":2})", false, format_two},
      {"null format keeps 1", R"({"Format":null})", true, metadata{}},
      {"null rows", R"({"Rows":null})", false, no_rows},
  };
  for (const readCase& c : cases) {
    Result<metadata> read = decodeMetadata(c.text);
    ASSERT_TRUE(read) << c.name << ": " << read.error().message();
    EXPECT_EQ(*read, c.want) << c.name;
    Status checked = check(*read);
    EXPECT_EQ(checked.has_value(), c.usable) << c.name;
    if (!checked) {
      EXPECT_TRUE(checked.error().Is(ErrSchema)) << c.name;
    }
  }
}

TEST(MetadataTest, EveryRequiredTableReadAsNullIsRefused) {
  for (const char* name : {"Removed", "Shared", "Rows", "Sequences", "Operations"}) {
    // Doubled braces are how fmt writes a literal brace, so for "Rows" the text is {"Rows":null}.
    Result<metadata> read = decodeMetadata(fmt::format(R"({{"{}":null}})", name));
    ASSERT_TRUE(read) << name;
    Status checked = check(*read);
    ASSERT_FALSE(checked) << name;
    EXPECT_TRUE(checked.error().Is(ErrSchema)) << name;
  }
  // These three are null in a fresh metadata too, so the check has to let them pass.
  for (const char* name : {"Annotations", "Audit", "Outbox"}) {
    EXPECT_TRUE(check(decodeMetadata(fmt::format(R"({{"{}":null}})", name)).value())) << name;
  }
}

// In order: a record number that is no number, a time with a blank where the T belongs, base64
// without its padding, a sequence that isn't whole, an object where a list belongs, and a list as
// the whole text. These fail while reading, before check could see them.
TEST(MetadataTest, MalformedMembersAreRefused) {
  for (const char* text : {
           R"({"Rows":{"ORDERS":{"nine":{}}}})",
           R"({"Rows":{"ORDERS":{"9":{"UpdatedAt":"2024-03-05 14:07:09Z"}}}})",
           R"({"Operations":{"a":{"Result":"AAE"}}})",
           R"({"Sequences":{"a":1.5}})",
           R"({"Audit":{}})",
           R"([1])",
       }) {
    EXPECT_FALSE(decodeMetadata(text)) << text;
  }
}

// decodeMetadata reads without a tree; the tree reader is what it must
// match: the same metadata from every text, or the same message.
TEST(MetadataTest, TheTextIsReadAsTheTreeReaderReadsIt) {
  // 200 lists, one inside the other, are used below as the value of an unknown member: a member
  // that is passed over must still be read as the tree reader reads it, however deep it goes.
  const std::string nested = std::string(200, '[') + std::string(200, ']');
  const std::vector<std::string> texts = {
      // Names in other cases (KELVIN SIGN folds to k), unknown members
      // of every kind at every level, blanks between the tokens.
      R"({"rOWS":{"T":{"9":{"vERSION":2,"updatedat":"2024-03-05T14:07:09+01:00","x":{}}}},)"
      R"("FORMAT":1,"Extra":{"a":[1,2.5,-0,1E+3,true,false,null,"q\"r",{"b":[]}]},)"
      R"("Audit":[{"\u212Aind":"k","KEY":{"id":"7"},"stamp":{"now":"2024-03-05T14:07:09.5Z"}}]})",
      " \n{ \"Format\" : 1 ,\t\"Sequences\" : { \"s\" : -3 } , \"Rows\" : { } }\r\n ",
      // Null everywhere it may stand.
      R"({"Annotations":null,"Format":null,"Removed":{"R":null},"Shared":{"S":{"9":null}},)"
      R"("Rows":{"T":{"9":null,"10":{"Version":null,"UpdatedAt":null,"UpdatedBy":null,)"
      R"("DeletedAt":null}}},"Sequences":{"s":null},"Operations":{"o":{"Fingerprint":null,)"
      R"("Result":null,"Complete":null,"Completed":null},"p":null},)"
      R"("Audit":[null,{"Key":null,"Stamp":null,"Kind":null,"Payload":null}],"Outbox":null})",
      R"({"Annotations":{"n":{"k":null},"m":null},"Audit":null,"Outbox":[{}]})",
      R"({"Removed":null,"Shared":null,"Rows":null,"Sequences":null,"Operations":null})",
      "null",
      // Escapes and characters beyond ASCII in texts and names.
      R"({"Rows":{"T\u00e9":{"9":{"UpdatedBy":"a\"b\\c\/d\b\f\n\r\t\u00e9\u20ac\ud83d\ude00\u0000<>&"}}},)"
      "\"Annotations\":{\"\u00e9\u20ac\U0001F600\":{\"k\xe2\x80\xa8\":"
      "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"}}}",
      // Whole numbers at their limits.
      R"({"Format":1,"Sequences":{"max":9223372036854775807,"min":-9223372036854775808,"z":-0},)"
      R"("Shared":{"S":{"-9223372036854775808":9223372036854775807}}})",
      // Record numbers in byte order and in other forms of the same text.
      R"({"Rows":{"T":{"10":{"Version":10},"9":{"Version":9},"+7":{},"-3":{},"008":{},"0":{}}}})",
      // Times to the nanosecond, with offsets; bytes.
      R"({"Rows":{"T":{"1":{"UpdatedAt":"2024-03-05T14:07:09.123456789-09:30",)"
      R"("DeletedAt":"0001-01-01T00:00:00Z"},"2":{"UpdatedAt":"2024-03-05T14:07:09.1234567891Z"}}},)"
      R"("Operations":{"o":{"Result":"AAE=","Complete":true,"Completed":"2024-03-05T00:30:00+05:30"}},)"
      R"("Outbox":[{"Payload":"aGk=","Stamp":{"Actor":"ann","Now":"2024-03-05T14:07:09Z"}}]})",
      // A result kept in a file, sized; a negative size.
      R"({"Operations":{"o":{"ResultFile":")" + std::string(64, 'a') +
          R"(","ResultCoding":"zstd","ResultSize":123,"Complete":true}}})",
      R"({"Operations":{"o":{"ResultSize":-1}}})",
      // A name or key given twice.
      R"({"Sequences":{"a":1,"a":2}})",
      R"({"rows":5,"Rows":{}})",
      R"({"ROWS":{"A":{}},"rows":{"B":{}}})",
      R"({"Format":2,"Format":null})",
      R"({"Rows":{"T":{"9":{"Version":1},"09":{"Version":2}}}})",
      R"({"Rows":{"T":{"09":{"Version":2},"9":{"Version":1},"+9":{"Version":3}}}})",
      R"({"Rows":{"T":{"9":{"Version":1,"version":2}}}})",
      // Forms the parser takes that are rare in a metadata.
      "\xef\xbb\xbf{}",
      R"({"Extra":)" + nested + "}",
      // Malformed texts and members.
      "",
      "{",
      "{}x",
      "[1]",
      "nul",
      "{\"Format\":1,}",
      "{\"Format\" 1}",
      "{'Format':1}",
      R"({"Format":1.0})",
      R"({"Format":1e2})",
      R"({"Format":9223372036854775808})",
      R"({"Format":-9223372036854775809})",
      R"({"Format":01})",
      R"({"Format":"1"})",
      R"({"Extra":1e400})",
      R"({"Extra":-1e400})",
      R"({"Extra":1e-400})",
      R"({"Extra":-})",
      R"({"Extra":1.})",
      R"({"Extra":tru})",
      R"({"Extra":"\ud800"})",
      R"({"Extra":"\udc00x"})",
      R"({"Extra":"\x"})",
      "{\"Extra\":\"a\x01\"}",
      "{\"Extra\":\"\xc0\x80\"}",
      "{\"Extra\":\"\xed\xa0\x80\"}",
      "{\"Extra\":\"\xf4\x90\x80\x80\"}",
      R"({"Rows":{"T":{"nine":{}}}})",
      R"({"Rows":{"T":{"":{}}}})",
      R"({"Rows":[]})",
      R"({"Rows":{"T":{"9":{"UpdatedAt":"2024-03-05 14:07:09Z"}}}})",
      R"({"Rows":{"T":{"9":{"Version":true}}}})",
      R"({"Rows":{"T":{"9":[]}}})",
      R"({"Operations":{"a":{"Result":"AAE"}}})",
      R"({"Operations":{"a":{"Complete":1}}})",
      R"({"Sequences":{"a":1.5}})",
      R"({"Sequences":[]})",
      R"({"Audit":{}})",
      R"({"Audit":[{"Key":"k"}]})",
      R"({"Audit":[{"Stamp":{"Now":5}}]})",
      R"({"Removed":{"R":{"9":{"Owner":"3"}}}})",
      R"({"Shared":{"S":{"9":"2"}}})",
      R"({"Annotations":{"n":{"k":1}}})",
      R"({"Annotations":{"n":[]}})",
  };
  // The reference way: parse the whole text into a tree, then build the metadata from it. A syntax
  // error returns from the first step and a member of the wrong kind from the second, so both
  // sorts of message are compared.
  const auto byTree = [](const std::string& text) -> Result<metadata> {
    TY_ASSIGN_OR_RETURN(const nlohmann::json parsed, json::Parse(text));
    return metadata::ReadJSON(parsed);
  };
  // No expected result is listed per text, since only agreement is tested here. A new text can be
  // added without working out its outcome, but what a text should mean has to be fixed in the
  // other tests.
  for (const std::string& text : texts) {
    Result<metadata> direct = decodeMetadata(text);
    Result<metadata> tree = byTree(text);
    // The message is built only when the two disagree, and then exactly one of them holds an
    // error, which is the one printed.
    ASSERT_EQ(direct.has_value(), tree.has_value())
        << text << ": " << (direct ? tree.error() : direct.error()).message();
    if (direct) {
      EXPECT_EQ(*direct, *tree) << text;
    } else {
      EXPECT_EQ(direct.error().message(), tree.error().message()) << text;
    }
  }
}

// The packed table against a plain map of the same stamps, through writes
// that cross block edges (negative numbers too), overwrite, take a deletion
// time away, and empty a block.
TEST(RowStampsTest, KeepsWhatAMapOfTheSameWritesKeeps) {
  const stampTime at = *stampTime::Parse("2024-03-05T14:07:09.000120001+01:00");
  const stampTime gone = *stampTime::Parse("2025-01-01T00:00:00Z");
  auto stamp = [&](std::int64_t version, std::string actor, bool deleted) {
    return rowStamp{.Version = version,
                    .UpdatedAt = at,
                    .UpdatedBy = std::move(actor),
                    .DeletedAt = deleted ? std::optional(gone) : std::nullopt};
  };
  rowStamps packed;
  std::map<std::int64_t, rowStamp> plain;
  // The numbers sit on both sides of multiples of 64: -65 and -64, -1 and 0, 63 and 64. Records 63
  // and 64 are written twice: 63 first has a deletion time and then loses it, 64 gains one.
  const std::vector<std::pair<std::int64_t, rowStamp>> writes = {
      {64, stamp(1, "ann", false)},  {63, stamp(1, "bob", true)},
      {-1, stamp(2, "ann", false)},  {-64, stamp(3, "", true)},
      {-65, stamp(4, "bob", false)}, {0, stamp(5, "ann", false)},
      {63, stamp(6, "ann", false)},  {1'000'000, stamp(7, "cy", true)},
      {64, stamp(8, "bob", true)},   {128, stamp(9, "ann", false)},
  };
  for (const auto& [n, s] : writes) {
    // Both sides tell whether the number was new. The first write of 63 gives true and the second,
    // which overwrites it, gives false.
    EXPECT_EQ(packed.insert_or_assign(n, s), plain.insert_or_assign(n, s).second) << n;
  }
  // Record 128 is the only one written from 128 up to 191, while -64 leaves -1 behind in its
  // stretch of 64. Record 5 was never written, so erasing it must report that nothing was there.
  for (std::int64_t n : {-64, 128, 5}) EXPECT_EQ(packed.erase(n), plain.erase(n)) << n;

  // The copy has to be made before the next write: record 1,000,000 still has its deletion time
  // here and loses it in the packed table right after.
  const rowStamps copy = packed;
  packed.insert_or_assign(1'000'000, stamp(10, "ann", false));
  plain.insert_or_assign(1'000'000, stamp(10, "ann", false));

  // Comparing sequences, not just lookups, also fixes the order of iteration. It must be the map's
  // ascending one, here -65, -1, 0, 63, 64 and 1,000,000.
  std::vector<std::pair<std::int64_t, rowStamp>> got(packed.begin(), packed.end());
  EXPECT_EQ(got, (std::vector<std::pair<std::int64_t, rowStamp>>(plain.begin(), plain.end())));
  EXPECT_EQ(packed.size(), plain.size());
  EXPECT_EQ(packed.at(63), plain.at(63));
  // The second write of 63 carried no deletion time, so the one from the first write must not
  // linger.
  EXPECT_FALSE(packed.at(63).DeletedAt);
  EXPECT_FALSE(packed.contains(128));
  EXPECT_THROW((void)packed.at(128), std::out_of_range);
  // A copy keeps what the table held when it was made.
  EXPECT_EQ(copy.at(1'000'000).DeletedAt, gone);
  EXPECT_NE(copy, packed);
  // Equal stamps make equal tables, whatever order they came in.
  rowStamps reversed;
  // Only the final stamps go in, from the highest number down. This table never sees the erased
  // records, nor the actor "cy", whose one stamp was overwritten, so equality can't depend on what
  // a table held earlier.
  for (auto it = plain.rbegin(); it != plain.rend(); ++it)
    reversed.insert_or_assign(it->first, it->second);
  EXPECT_EQ(reversed, packed);
}

TEST(StampTimeTest, TextsKeepTheirNanosecondsAndOffset) {
  struct timeCase {
    std::string text;
    std::string written;  // empty: as read
  };
  // Writing gives the shortest form: trailing zeros of the fraction are dropped, .500000000
  // becoming .5, and a zero offset becomes Z. A tenth digit of the fraction is accepted but not
  // kept. Years 0000 and 9999 are still inside the range.
  const std::vector<timeCase> cases = {
      {"0001-01-01T00:00:00Z", ""},
      {"2024-03-05T14:07:09Z", ""},
      {"2024-03-05T14:07:09.1Z", ""},
      {"2024-03-05T14:07:09.123456789Z", ""},
      {"2024-03-05T14:07:09.000000001-09:30", ""},
      {"2024-03-05T00:30:00+05:30", ""},
      {"2024-03-05T14:07:09.500000000Z", "2024-03-05T14:07:09.5Z"},
      {"2024-03-05T14:07:09.1234567891Z", "2024-03-05T14:07:09.123456789Z"},
      {"2024-03-05T14:07:09+00:00", "2024-03-05T14:07:09Z"},
      {"0000-01-01T00:00:00Z", ""},
      {"9999-12-31T23:59:59.999999999Z", ""},
      {"2024-02-29T12:00:00Z", ""},
  };
  for (const timeCase& c : cases) {
    Result<stampTime> time = stampTime::Parse(c.text);
    ASSERT_TRUE(time) << c.text << ": " << time.error().message();
    EXPECT_EQ(time->Format().value(), c.written.empty() ? c.text : c.written);
  }
  // One instant, two offsets.
  stampTime east = parsed("2024-03-05T00:30:00+05:30");
  // 00:30 on March 5 at +05:30 is 19:00 on March 4 in UTC. Both give the same instant, yet they
  // aren't equal as stamps, because equality takes in the offset. Compare instants where only the
  // moment matters.
  stampTime utc = parsed("2024-03-04T19:00:00Z");
  EXPECT_EQ(east.ToInstant(), utc.ToInstant());
  EXPECT_NE(east, utc);
  EXPECT_EQ(stampTime{}, parsed("0001-01-01T00:00:00Z"));
}

TEST(StampTimeTest, MalformedTextsAndUnwritableTimesAreRefused) {
  // Among the refused are dates that don't exist (February 29 of 2023, a year without a leap day),
  // second 60, hour 24 in the time or the offset, an offset without its colon, and anything before
  // or after an otherwise good text.
  for (const char* text :
       {"", "2024-03-05", "2024-03-05T14:07:09", "2024-03-05 14:07:09Z", "2024-02-30T12:00:00Z",
        "2023-02-29T12:00:00Z", "2024-03-05T24:00:00Z", "2024-03-05T14:60:00Z",
        "2024-03-05T14:07:60Z", "2024-03-05T14:07:09.Z", "2024-03-05T14:07:09+24:00",
        "2024-03-05T14:07:09+0100", "2024-03-05T14:07:09Zjunk", "+2024-03-05T14:07:09Z"}) {
    EXPECT_FALSE(stampTime::Parse(text)) << text;
  }
  // No text can be parsed into a time past year 9999, so the field is moved on by hand: one second
  // more is the start of year 10000, which four digits can't hold. Format then returns an error.
  stampTime late = parsed("9999-12-31T23:59:59Z");
  late.seconds += 1;
  EXPECT_FALSE(late.Format());
  // The year in its own offset is what counts.
  EXPECT_TRUE(parsed("0000-01-01T00:30:00+01:00").Format());
  // In UTC this is still year 9999, but with an offset of 60 minutes the local time is 00:30 in
  // year 10000 and can't be written. The line above is the reverse: its UTC time falls before year
  // 0000, its local time doesn't.
  stampTime ahead = parsed("9999-12-31T23:30:00Z");
  ahead.offset = 60;
  EXPECT_FALSE(ahead.Format());
}

TEST(StampTimeTest, InstantsConvertToTheMicrosecond) {
  // The texts are whole microseconds in UTC, so nothing is lost on the way to an instant and back.
  // The second lies one microsecond before 1970, where a negative count must not be rounded toward
  // zero.
  for (const char* text :
       {"2024-03-05T14:07:09.000123Z", "1969-12-31T23:59:59.999999Z", "0001-01-01T00:00:00Z"}) {
    stampTime time = parsed(text);
    EXPECT_EQ(stampTime::FromInstant(time.ToInstant()), time) << text;
  }
  // What is finer than a microsecond is cut off, not rounded: .000123999 gives .000123 and not
  // .000124.
  EXPECT_EQ(parsed("2024-03-05T14:07:09.000123999Z").ToInstant(),
            parsed("2024-03-05T14:07:09.000123Z").ToInstant());
}

TEST(MetadataTest, TheChecksumInputIsCompactAndEscaped) {
  // Member b is given first but comes out after a. Blanks between tokens go, while the number
  // keeps its digits, so 2.50 doesn't become 2.5. The characters <, > and & inside strings are
  // escaped, and an escape already there stays as it was written.
  Result<std::string> input =
      checksumInput({{"b", "[ 1 ,\n 2.50 ]"}, {"a", R"( { "k" : "<a b>&\u00e9" } )"}});
  ASSERT_TRUE(input) << input.error().message();
  EXPECT_EQ(*input, R"({"a":{"k":"\u003ca b\u003e\u0026\u00e9"},"b":[1,2.50]})");
  EXPECT_FALSE(checksumInput({{"a", "{"}}));
}

// A value joins the checksum input exactly when the parser takes it.
TEST(MetadataTest, TheChecksumInputTakesWhatTheParserTakes) {
  struct inputCase {
    std::string value;
    std::string joined;  // empty: refused with the parser's message
  };
  const std::string nested = std::string(100, '[') + std::string(100, ']');
  // Numbers are passed on as written but must be ones the parser can take: an exponent too large
  // is refused, while 1e-400 is kept. A byte order mark at the start is kept too, and only the
  // blank after it goes.
  std::vector<inputCase> cases = {
      {R"({"k":[1,-0,2.5e-3,1E+400000000000000000000,true,null,"\u00e9\""]})", ""},
      {R"({"k":[1,-0,2.5e-3,1e-400,true,null,"\u00e9\"\ud83d\ude00"]})",
       R"({"k":[1,-0,2.5e-3,1e-400,true,null,"\u00e9\"\ud83d\ude00"]})"},
      {"\"a\xe2\x80\xa8&\xe2\x80\xa9\"", R"("a\u2028\u0026\u2029")"},
      {"\"\xe2\x80\xa9\"", R"("\u2029")"},
      {"[1,\t2]", "[1,2]"},
      {"\xef\xbb\xbf 1",
       "\xef\xbb\xbf"
       "1"},
      {nested, nested},
      {"01", ""},
      {"[1,]", ""},
      {"1 2", ""},
      {"", ""},
      {R"("\ud800")", ""},
      {"\"\xc0\x80\"", ""},
      {"\"a\x01\"", ""},
  };
  // Long strings are passed over in blocks: each character that matters,
  // at every place around the edges of the first blocks.
  const std::vector<std::pair<std::string, std::string>> marks = {
      {"<", R"(\u003c)"},
      {">", R"(\u003e)"},
      {"&", R"(\u0026)"},
      {"\xe2\x80\xa8", R"(\u2028)"},
      {"\xc3\xa9", "\xc3\xa9"},
      {R"(\")", R"(\")"},
      {R"(\u00e9)", R"(\u00e9)"},
      {"\x01", ""},
      {"\xff", ""},
      {"\"", ""},
  };
  // The filler is 34 characters in all, so the mark stands at each place from the first to the
  // last. With at = 3 and the mark <, the value is three a, the mark and 31 b, and the result
  // differs only in the mark's escape.
  for (std::size_t at = 0; at <= 34; ++at) {
    for (const auto& [mark, joined] : marks) {
      const std::string before(at, 'a'), after(34 - at, 'b');
      // Marks with an empty second half make the whole value malformed at any place: a control
      // character, a byte that isn't UTF-8, and a bare quote, which ends the string early and
      // leaves text behind it.
      cases.push_back({"\"" + before + mark + after + "\"",
                       joined.empty() ? "" : "\"" + before + joined + after + "\""});
    }
  }
  for (const inputCase& c : cases) {
    Result<std::string> input = checksumInput({{"a", c.value}});
    if (c.joined.empty()) {
      ASSERT_FALSE(input) << c.value;
      // The message must be the one the parser gives for the value alone, without a mention of the
      // member it was meant for.
      EXPECT_EQ(input.error().message(), json::Parse(c.value).error().message()) << c.value;
    } else {
      ASSERT_TRUE(input) << c.value << ": " << input.error().message();
      EXPECT_EQ(*input, "{\"a\":" + c.joined + "}");
    }
  }
}

TEST(MetadataTest, ExportWritesTheStateIntoATemporaryFile) {
  Folder dir;
  Result<std::string> path = exportState(dir.path(), everyMember());
  ASSERT_TRUE(path) << path.error().message();
  EXPECT_TRUE(std::filesystem::path(*path).filename().string().starts_with("archive-"));
  EXPECT_EQ(ReadBytes(*path), encodeState(everyMember()).value());
  // The folder named here was never made. Export reports that as an error and doesn't create the
  // folder.
  EXPECT_FALSE(exportState(dir.File("missing"), everyMember()));
}

// ---- "STATE.DBF"

// The rows of a metadata table: section and part, trailing blanks dropped.
using tableRows = std::vector<std::pair<std::string, std::string>>;

// The table is read through xbase directly and not through a workspace, so the tests see the rows
// as stored, in their stored order, before sections are joined or checksums compared.
tableRows readRows(const std::string& path) {
  xbase::Session session;
  EXPECT_TRUE(session.UseArea(path, "ROWS", {.read_only = true}));
  xbase::WorkArea& area = *session.Current();
  tableRows out;
  EXPECT_TRUE(area.GoTop());
  while (!area.Eof()) {
    // Character fields are filled up with blanks to their full length. Neither the section names
    // nor base64 text end in a blank, so trimming gives back exactly what was stored.
    std::string section(xbase::TrimRight(area.FieldGet(1).value().bytes()));
    std::string part(xbase::TrimRight(area.FieldGet(2).value().bytes()));
    out.emplace_back(std::move(section), std::move(part));
    if (!area.Skip(1)) break;
  }
  EXPECT_TRUE(session.CloseAll());
  return out;
}

// Builds a table from given rows without writeTable, so that tests can store orders and contents
// the writer would not produce. The caller keeps sections within 16 characters and parts within
// 4,096, since resize would cut anything longer.
void writeRows(const std::string& path, const tableRows& rows) {
  std::filesystem::remove(path);
  std::vector<std::string> records;
  for (const auto& [section, part] : rows) {
    // A DBF record begins with one byte for its deletion mark, and a blank there means the record
    // is live. That byte is the 1 in both sizes below, which makes a record 1 + 16 + 4,096 = 4,113
    // bytes.
    std::string record = " " + section;
    record.resize(1 + 16, ' ');
    record += part;
    record.resize(1 + 16 + 4096, ' ');
    records.push_back(std::move(record));
  }
  testing::WriteTable(path,
                      {{.name = "SECTION", .type = 'C', .length = 16},
                       {.name = "PAYLOAD", .type = 'C', .length = 4096}},
                      records);
}

// GoogleTest builds a new fixture for each test, so each has a folder and a workspace of its own,
// and no table or generation carries over from one test to the next.
class TableTest : public ::testing::Test {
 protected:
  void SetUp() override { ws.privateDir = dir.path(); }

  std::string table() const { return dir.File("STATE.DBF"); }

  Folder dir;
  workspace ws;
  Context ctx = Context::Background();
};

TEST_F(TableTest, WhatIsWrittenReadsBackWithItsChecksum) {
  // A missing table is no error: the read succeeds and holds no text. Callers have to test for
  // both.
  EXPECT_EQ(ws.readTable(ctx).value(), std::nullopt);
  ASSERT_TRUE(ws.writeTable(ctx, everyMember()));
  const std::string generation = ws.generation;
  EXPECT_EQ(generation.size(), 64u);

  tableRows rows = readRows(table());
  std::vector<std::string> sections;
  for (const auto& [section, part] : rows) sections.push_back(section);
  EXPECT_EQ(sections,
            (std::vector<std::string>{"Annotations", "Audit", "Checksum", "Format", "Operations",
                                      "Outbox", "Removed", "Rows", "Sequences", "Shared"}));
  // The checksum has a row of its own, third in the order by name. It is kept as plain hex digits,
  // while the other sections are base64.
  EXPECT_EQ(rows[2].second, generation);
  EXPECT_EQ(rows[3].second, "MQ==");  // 1

  // A second workspace on the same folder has nothing in memory from the write, so what it returns
  // and its generation can only come from the table.
  workspace other;
  other.privateDir = dir.path();
  Result<std::optional<std::string>> text = other.readTable(ctx);
  ASSERT_TRUE(text) << text.error().message();
  ASSERT_TRUE(text->has_value());
  // The text handed back is byte for byte what was hashed, so a caller can check it against the
  // generation without encoding it anew.
  EXPECT_EQ(Sha256Hex(**text), generation);
  EXPECT_EQ(other.generation, generation);
  EXPECT_EQ(decodeMetadata(**text).value(), everyMember());
  // No temporary directory stays behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST_F(TableTest, SectionsAreCutIntoPartsOf4096Characters) {
  // {"aaa...":1} of 3,072 bytes is 4,096 characters of base64; three bytes
  // more make 4,100.
  struct cutCase {
    std::size_t key;
    std::vector<std::size_t> parts;
  };
  // Around the key stand six more characters, {" and ":1}, so a key of 3,066 gives 3,072 bytes.
  // That fills one part exactly, and no empty second part may follow it.
  for (const cutCase& c : {cutCase{3066, {4096}}, cutCase{3069, {4096, 4}}}) {
    metadata md;
    (*md.Sequences)[std::string(c.key, 'a')] = 1;
    ASSERT_TRUE(ws.writeTable(ctx, md));
    std::vector<std::size_t> parts;
    for (const auto& [section, part] : readRows(table())) {
      if (section == "Sequences") parts.push_back(part.size());
    }
    EXPECT_EQ(parts, c.parts) << c.key;
    EXPECT_EQ(decodeMetadata(ws.readTable(ctx).value().value()).value(), md) << c.key;
  }
}

TEST_F(TableTest, SectionsStoredInAnotherOrderReadTheSame) {
  // With the long key below, Sequences takes a little over 5,000 bytes, or about 6,700 characters
  // of base64: one full part and one shorter one. The other sections stay at one part each.
  metadata md = everyMember();
  (*md.Sequences)[std::string(5000, 's')] = 1;  // a section of two parts
  ASSERT_TRUE(ws.writeTable(ctx, md));
  const std::string text = ws.readTable(ctx).value().value();
  tableRows rows = readRows(table());
  // The sections in reverse order, the parts of each in their order.
  tableRows reordered;
  // Each turn takes one run of rows with the same section, going backwards, and base() turns the
  // run into a forward range. From A1, B1, B2 the first turn appends B1, B2 and the second A1.
  for (auto it = rows.rbegin(); it != rows.rend();) {
    auto first = it;
    while (it != rows.rend() && it->first == first->first) ++it;
    reordered.insert(reordered.end(), it.base(), first.base());
  }
  // Without this the test could pass on rows that were never rearranged.
  ASSERT_NE(reordered, rows);
  writeRows(table(), reordered);
  EXPECT_EQ(ws.readTable(ctx).value().value(), text);
  // The parts of a section apart from each other still make the section.
  tableRows apart = rows;
  // The first part of Sequences is full at 4,096 characters, so the size test picks out the second
  // one.
  auto second = std::find_if(apart.begin(), apart.end(), [](const auto& row) {
    return row.first == "Sequences" && row.second.size() < 4096;
  });
  ASSERT_NE(second, apart.end());
  // Moves that part behind all other rows while the rest keep their order. It still comes after
  // the first part, which matters because parts are joined in the order they are stored.
  std::rotate(second, second + 1, apart.end());
  ASSERT_NE(apart.back().first, (apart.end() - 2)->first);
  writeRows(table(), apart);
  EXPECT_EQ(ws.readTable(ctx).value().value(), text);
}

// A section of 64 KiB or more is kept as one zstd frame, and reads back as
// it was written; one that an earlier writer kept plain reads the same, and
// a packed one changed is refused.
TEST_F(TableTest, ALargeSectionIsKeptPackedAndReadsBackAsWritten) {
  metadata md;
  // The 4,000 counters make a section of about 77,800 bytes, above the 65,536 from which a section
  // is packed. The check on unpacked further down guards this, should the counters ever be
  // changed.
  for (int n = 0; n < 4000; ++n) (*md.Sequences)["counter." + std::to_string(n)] = n;
  ASSERT_TRUE(ws.writeTable(ctx, md));
  const std::string text = ws.readTable(ctx).value().value();
  EXPECT_EQ(decodeMetadata(text).value(), md);
  // The checksum is taken over the unpacked text, not over the stored frame. That is why a plain
  // and a packed table can share one checksum.
  EXPECT_EQ(Sha256Hex(text), ws.generation);
  const tableRows rows = readRows(table());
  std::string kept;
  for (const auto& [section, part] : rows) {
    if (section == "Sequences") kept += part;
  }
  const std::size_t plain = text.size();
  EXPECT_LT(kept.size() * 5, plain);

  // Swaps in another payload for Sequences and leaves every other row alone, the checksum
  // included. Whatever is put in must therefore unpack to the same text to be accepted. Its parts
  // go at the end, out of name order, which the reader allows.
  const auto withSequences = [&](const std::string& base64) {
    tableRows changed;
    for (const auto& row : rows) {
      if (row.first != "Sequences") changed.push_back(row);
    }
    for (std::size_t at = 0; at < base64.size(); at += 4096) {
      changed.emplace_back("Sequences", base64.substr(at, 4096));
    }
    writeRows(table(), changed);
  };
  const std::string unpacked = nlohmann::json::parse(text).at("Sequences").dump();
  ASSERT_GT(unpacked.size(), std::size_t{64} << 10);
  withSequences(Base64Encode(std::span(reinterpret_cast<const std::uint8_t*>(unpacked.data()),
                                       unpacked.size())));
  Result<std::optional<std::string>> earlier = ws.readTable(ctx);
  ASSERT_TRUE(earlier) << earlier.error().message();
  EXPECT_EQ(earlier->value(), text);

  std::string changed = kept;
  // One letter in the middle is replaced by another that is also valid base64, so the text still
  // decodes and the refusal has to come from the packed bytes or the checksum.
  changed[kept.size() / 2] = changed[kept.size() / 2] == 'A' ? 'B' : 'A';
  withSequences(changed);
  EXPECT_FALSE(ws.readTable(ctx));
}

// Another program may write a value with blanks in it: its checksum is
// that of the compact value, as the reader gives it.
TEST_F(TableTest, AValueWrittenWithBlanksReadsAsItsCompactForm) {
  ASSERT_TRUE(ws.writeTable(ctx, everyMember()));
  const std::string text = ws.readTable(ctx).value().value();
  tableRows rows = readRows(table());
  // The checksum row stays as it was, so the read passes only if the blanks are taken out before
  // hashing. The text returned is then the compact one as well.
  for (auto& [section, part] : rows) {
    if (section == "Format") part = "IDEg";  // " 1 "
  }
  writeRows(table(), rows);
  Result<std::optional<std::string>> read = ws.readTable(ctx);
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(read->value(), text);
}

TEST_F(TableTest, AChangedOrMissingPayloadIsRefused) {
  struct changeCase {
    std::string name;
    std::string section;
    std::function<void(std::string&)> change;
  };
  // In the second case the letter at index 5 turns the key "aaa" into "ab!". That is still good
  // base64 and good JSON, so nothing but the checksum can tell that it was changed.
  const std::vector<changeCase> cases = {
      {"format 2", "Format", [](std::string& part) { part = "Mg=="; }},
      {"a letter of a key", "Sequences", [](std::string& part) { part[5] = 'i'; }},
      {"the checksum", "Checksum", [](std::string& part) { part[0] = part[0] == 'a' ? 'b' : 'a'; }},
      {"no checksum", "Checksum", [](std::string& part) { part.clear(); }},
  };
  metadata md;
  (*md.Sequences)["aaa"] = 1;  // {"aaa":1} is eyJhYWEiOjF9
  ASSERT_TRUE(ws.writeTable(ctx, md));
  const tableRows rows = readRows(table());
  for (const changeCase& c : cases) {
    tableRows changed;
    // The rows are copied one by one, so a change made for one case doesn't reach the next.
    for (auto [section, part] : rows) {
      if (section == c.section) c.change(part);
      // A part that was cleared is left out altogether, which is how the last case gets a table
      // with no checksum row.
      if (!part.empty()) changed.emplace_back(section, part);
    }
    writeRows(table(), changed);
    Result<std::optional<std::string>> read = ws.readTable(ctx);
    ASSERT_FALSE(read) << c.name;
    EXPECT_TRUE(read.error().Is(ErrSchema)) << c.name << ": " << read.error().message();
  }
}

TEST_F(TableTest, AnUnchangedMetadataIsNotWrittenAgainUnlessAStateFileIsThere) {
  // Every real write puts a new file in the table's place, so the inode number shows whether a
  // write took place even when the content is the same.
  const auto inode = [&] {
    struct stat status {};
    EXPECT_EQ(::stat(table().c_str(), &status), 0);
    return status.st_ino;
  };
  ASSERT_TRUE(ws.writeTable(ctx, everyMember()));
  const auto first = inode();
  ASSERT_TRUE(ws.writeTable(ctx, everyMember()));
  EXPECT_EQ(inode(), first);

  // The content is unchanged, but a state file beside the table has to be cleared away, so this
  // write is carried out in full and ends with that file removed.
  dir.Touch("state.json");
  ASSERT_TRUE(ws.writeTable(ctx, everyMember()));
  EXPECT_NE(inode(), first);
  EXPECT_FALSE(std::filesystem::exists(dir.File("state.json")));

  // The next write is compared with this number and not with the first one: once the first file
  // was replaced, its inode became free and the file system may hand it out again.
  const auto second = inode();
  metadata changed = everyMember();
  (*changed.Sequences)["ORDERS"] = 11;
  ASSERT_TRUE(ws.writeTable(ctx, changed));
  EXPECT_NE(inode(), second);
}

TEST_F(TableTest, AFailedWriteLeavesTheTableAndTheGenerationAsTheyWere) {
  ASSERT_TRUE(ws.writeTable(ctx, everyMember()));
  const std::string generation = ws.generation;
  auto [ended, cancel] = WithCancel(ctx);
  cancel();
  // A fresh metadata differs from the stored one, so the write can't be passed over as unchanged
  // and succeed without touching the cancelled context.
  metadata changed;
  ASSERT_FALSE(ws.writeTable(ended, changed));
  // The generation must go on describing the table on disk. Had it moved on, a later write of the
  // same metadata could be taken for unchanged and skipped.
  EXPECT_EQ(ws.generation, generation);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
  EXPECT_EQ(decodeMetadata(ws.readTable(ctx).value().value()).value(), everyMember());
}

TEST_F(TableTest, AStateFileMovesIntoTheTable) {
  metadata old_md;
  (*old_md.Sequences)["ORDERS"] = 1;
  ASSERT_TRUE(ws.writeTable(ctx, old_md));
  // A restore leaves a newer "state.json" beside the table; it is what is
  // read, and writing it makes it the table's content.
  std::ofstream(dir.File("state.json"), std::ios::binary) << encodeState(everyMember()).value();
  // writeTable doesn't read the state file itself: the caller reads, decodes and checks it first,
  // then passes the result on. The file is removed by the write, so it must not be written from
  // anything else while it holds the newer state.
  Result<metadata> state = decodeMetadata(ReadBytes(dir.File("state.json")));
  ASSERT_TRUE(state) << state.error().message();
  ASSERT_TRUE(check(*state));
  ASSERT_TRUE(ws.writeTable(ctx, *state));
  EXPECT_FALSE(std::filesystem::exists(dir.File("state.json")));
  EXPECT_EQ(decodeMetadata(ws.readTable(ctx).value().value()).value(), everyMember());
}

TEST_F(TableTest, ATableThatIsNoRegularFileIsRefused) {
  // Something that stands at the table's path but isn't a file must not pass for a missing table,
  // since a caller would then start out with an empty state.
  std::filesystem::create_directory(table());
  Result<std::optional<std::string>> read = ws.readTable(ctx);
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().Is(ErrSchema));
  std::filesystem::remove(table());

  ASSERT_TRUE(ws.writeTable(ctx, everyMember()));
  // The link leads to a complete table that was readable a moment ago, so the refusal is due to
  // the link itself and not to what it points at.
  std::filesystem::rename(table(), dir.File("REAL.DBF"));
  std::filesystem::create_symlink(dir.File("REAL.DBF"), table());
  read = ws.readTable(ctx);
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().Is(ErrSchema));
}

// A process killed at any step of a write leaves the old table or the new
// one, never a broken one: the new table replaces the old in one move.
TEST(TableCrashTest, AKillDuringAWriteLeavesTheOldTableOrTheNew) {
  struct crashCase {
    std::string point;
    std::int64_t after;  // the sequence then read
  };
  // The points follow the order of a write. Up to "flushed" the new table is still under another
  // name, so 1 is read; from "moved" on it has taken the old one's place, so 2 is read.
  for (const crashCase& c :
       {crashCase{"writeTable:written", 1}, crashCase{"writeTable:flushed", 1},
        crashCase{"writeTable:moved", 2}, crashCase{"writeTable:removed", 2}}) {
    Folder dir;
    {
      // The write runs in a process of its own, so that the kill doesn't take the test down with
      // it. The inner block ends the peer before the folder is read.
      Peer peer(TY_ZARERID_WORKSPACE_PEER);
      ASSERT_EQ(peer.Ask("open " + dir.path() + " shared"), "ok");
      ASSERT_EQ(peer.Ask("writetable 1"), "ok");
      ASSERT_EQ(peer.Ask("killat " + c.point + " 1"), "ok");
      // The peer dies before it can answer, so the reply is empty. An "ok" here would mean that
      // the kill point was never reached.
      EXPECT_EQ(peer.Ask("writetable 2"), "");
      EXPECT_TRUE(peer.Killed()) << c.point;
    }
    workspace ws;
    // The peer was given the outer folder and keeps its table in ".tessaly" below it, while a
    // workspace set up by hand needs that inner folder itself.
    ws.privateDir = dir.File(".tessaly");
    Result<std::optional<std::string>> text = ws.readTable(Context::Background());
    // A torn table would fail here, as reading compares the checksum. Only a whole table gets as
    // far as the sequence.
    ASSERT_TRUE(text) << c.point << ": " << text.error().message();
    EXPECT_EQ(decodeMetadata(text->value()).value().Sequences->at("s"), c.after) << c.point;
  }
}

}  // namespace
}  // namespace tessaly::store::zarerid
