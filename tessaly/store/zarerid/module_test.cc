/*
 * Drives a Module through JSON request and reply texts over small DBF tables that each test puts
 * in a folder of its own. The helpers at the top build request members and expected replies, and
 * runExchanges sends a script in order to one module, so the work areas and locks left by one
 * exchange are the starting point of the next. Some tests also open the same table a second time,
 * through a session, a table or a bare file, to check what reached the file or to get in the
 * module's way. The last parts test the process-wide bridge in a child process and use an
 * environment whose syncs can be made to fail.
 */
#include "tessaly/store/zarerid/module.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "tessaly/store/zarerid/test_util.h"
#include "xbase/dbf_format.h"
#include "xbase/errors.h"
#include "xbase/session.h"

namespace tessaly::store::zarerid {
namespace {

using testing::Folder;

// A request of `op` on `alias` with no variables and the members `rest`
// (JSON members without the braces, or nothing).
std::string request(std::string_view op, std::string_view alias, std::string_view rest = "") {
  // The doubled braces are the format's escape for single ones, and the outer object is left open
  // here so that the extra members can follow before the last brace closes it. With no extra
  // members, a "close" of TY1 becomes {"op":"close","alias":"TY1","variables":{}}.
  std::string text = fmt::format(R"j({{"op":"{}","alias":"{}","variables":{{}})j", op, alias);
  if (!rest.empty()) text += "," + std::string(rest);
  return text + "}";
}

// The error text of replies whose failure is the runtime's own: its words
// may change, only that it ended the request counts.
constexpr std::string_view kRuntime = "<runtime>";

// The request may contain $DIR, which is expanded before sending. The reply is compared as
// written, so an expected reply must not depend on the folder's path.
struct Exchange {
  std::string request;
  std::string reply;
};

// `text` with every $DIR replaced by `dir`.
std::string expand(std::string text, const std::string& dir) {
  // The search starts over from the beginning after each replacement, so the loop ends only when
  // `dir` does not itself contain $DIR. The path goes into JSON text unescaped, so it must hold no
  // quotes or backslashes.
  for (std::size_t at; (at = text.find("$DIR")) != std::string::npos;) text.replace(at, 4, dir);
  return text;
}

// Runs the exchanges in order on one module. A reply is compared byte for
// byte, except that an expected "error" of kRuntime stands for any text.
void runExchanges(Module& module, const std::string& dir, const std::vector<Exchange>& script) {
  for (const Exchange& exchange : script) {
    std::string sent = expand(exchange.request, dir);
    std::string got = testing::WithoutFiles(module.TYREAD(sent));
    nlohmann::json want = nlohmann::json::parse(exchange.reply);
    // The exact comparison also fixes the order of the keys and the absence of blanks. Only an
    // expected error of exactly kRuntime takes the looser path below.
    if (want["error"] != kRuntime) {
      EXPECT_EQ(got, exchange.reply) << "request " << sent;
      continue;
    }
    nlohmann::json have = nlohmann::json::parse(got);
    // The text must be checked before the placeholder overwrites it, or an empty error would pass
    // for a failure. The comparison after that still covers the other keys, such as the "count":1
    // that a partly done "locks" request leaves beside its error.
    EXPECT_NE(have["error"], "") << "request " << sent;
    have["error"] = kRuntime;
    EXPECT_EQ(have, want) << "request " << sent << "\nreply " << got;
  }
}

// PEOPLE: three records, the second deleted and holding a Windows-1252
// letter, the third blank.
void writePeople(const std::string& path) {
  // Each raw record is 29 bytes: one for the deletion mark (a blank or "*"), then 10 + 9 + 8 + 1
  // for the fields, with texts padded on the right and numbers on the left. The tests rely on
  // these exact contents, so a change here changes the expected rows and the hex patches as well.
  testing::WriteTable(
      path,
      {{.name = "NAME", .type = 'C', .length = 10},
       {.name = "AMT", .type = 'N', .length = 9, .decimals = 2},
       {.name = "BORN", .type = 'D', .length = 8},
       {.name = "OK", .type = 'L', .length = 1}},
      {" Ann           12.5020240305T", "*B\xe9            -3.00        F", std::string(29, ' ')});
}

// A column with an empty Expression is a plain field of the table, and the others are computed for
// each row. OK asks for width 0 and the open answers 1, the field's own width. NEAR declares scale
// 0 for a value with decimals, so its text shows the rounding: 12.50 + 0.1 = 12.60 is given as
// "13".
constexpr std::string_view kPeopleColumns =
    R"j("columns":[{"Expression":"","Name":"NAME","Type":"C","Width":10,"Scale":0},)j"
    R"j({"Expression":"","Name":"AMT","Type":"N","Width":9,"Scale":2},)j"
    R"j({"Expression":"","Name":"BORN","Type":"D","Width":8,"Scale":0},)j"
    R"j({"Expression":"","Name":"OK","Type":"L","Width":0,"Scale":0},)j"
    R"j({"Expression":"RECNO()","Name":"ROW","Type":"N","Width":10,"Scale":0},)j"
    R"j({"Expression":"AMT + 0.1","Name":"NEAR","Type":"N","Width":10,"Scale":0}])j";

// The result holds only the members that follow the variables, to be passed to request(). $DIR
// stays in it until the request is sent. `columns` is a whole "columns" member, while `tags` is
// just the object, and the default asks for no index tags.
std::string openPeople(bool writable, bool shared, std::string_view columns = kPeopleColumns,
                       std::string_view tags = "{}") {
  return fmt::format(
      R"j("dbf":"$DIR/PEOPLE.DBF","cdx":"","temporary":false,"tags":{},{},"writable":{},)j"
      R"j("shared":{})j",
      tags, columns, writable, shared);
}

// `at` is the record the read starts from, which is itself left out unless `step` is 0. In a table
// of three records, at 1 with step 1 gives 2 and 3, at 2 with step 0 gives just 2, and at 3 with
// step -1 gives 2 and 1. An `at` of 0 stands for the end that the step moves away from: step -1
// begins with record 3, and step 2 gives 1 and 3.
std::string read(std::int64_t at, std::int64_t step, std::int64_t limit,
                 std::string_view tag = "") {
  return fmt::format(R"j("tag":"{}","at":{},"step":{},"limit":{})j", tag, at, step, limit);
}

// The values follow the order of the columns in the open request, all as JSON strings whatever
// their type. "1" is RECNO() and "13" is 12.60 at scale 0.
constexpr std::string_view kRow1 =
    R"j({"id":1,"deleted":false,"values":["Ann","12.50","20240305","T","1","13"]})j";
// A deleted record is still part of a read and is only flagged. The stored byte E9 comes out as
// UTF-8, the blank date as an empty text, and -3.00 + 0.1 = -2.90 rounds to "-3".
constexpr std::string_view kRow2 =
    R"j({"id":2,"deleted":true,"values":["Bé","-3.00","","F","2","-3"]})j";
// A blank numeric field reads as an empty text, but inside an expression it counts as zero: AMT is
// "" while AMT + 0.1 gives 0.1, which is "0" at scale 0.
constexpr std::string_view kRow3 = R"j({"id":3,"deleted":false,"values":["","","","","3","0"]})j";

// Joins the row texts with commas between them. An empty list gives "rows":[], the expected reply
// of a read that finds nothing, which is not an error.
std::string rows(std::vector<std::string_view> list) {
  std::string out = R"j({"error":"","rows":[)j";
  for (std::size_t i = 0; i < list.size(); ++i) out += (i ? "," : "") + std::string(list[i]);
  return out + "]}";
}

// The reply holds the error and nothing else, so an exact match also shows that the request set no
// other key before it failed.
std::string failed(std::string_view text) { return fmt::format(R"j({{"error":"{}"}})j", text); }

constexpr std::string_view kOk = R"j({"error":""})j";
// The widths are those of the six columns: the field widths for the plain ones, including 1 for
// OK, and the declared 10 for the two computed ones.
constexpr std::string_view kPeopleOpened = R"j({"error":"","count":3,"widths":[10,9,8,1,10,10]})j";

// The script is one life of the alias TY1. Closing an alias that is not open succeeds, while
// reading it fails, and a second open under the same alias is refused without harming the first. A
// start past the end or a limit of 0 gives no rows, but a missing limit is an error. "pointers"
// picks columns by their position from 1, computed ones included: [1,5] gives NAME and ROW, and 7
// fails because there are six columns.
TEST(ModuleTest, Reads) {
  Folder dir;
  writePeople(dir.File("people.dbf"));  // opened as PEOPLE.DBF
  Module module;
  runExchanges(
      module, dir.path(),
      {
          {request("close", "TY1"), std::string(kOk)},
          {request("read", "TY1", read(0, 1, 5)), failed("Work area is closed")},
          {request("open", "TY1", openPeople(true, true)), std::string(kPeopleOpened)},
          {request("open", "TY1", openPeople(true, true)), failed("Duplicate work area")},
          {request("read", "TY1", read(0, 1, 10)), rows({kRow1, kRow2, kRow3})},
          {request("read", "TY1", read(1, 1, 10)), rows({kRow2, kRow3})},
          {request("read", "TY1", read(2, 0, 10)), rows({kRow2})},
          {request("read", "TY1", read(0, -1, 2)), rows({kRow3, kRow2})},
          {request("read", "TY1", read(3, -1, 5)), rows({kRow2, kRow1})},
          {request("read", "TY1", read(0, 2, 5)), rows({kRow1, kRow3})},
          {request("read", "TY1", read(99, 1, 5)), rows({})},
          {request("read", "TY1", read(99, 0, 5)), rows({})},
          {request("read", "TY1", read(0, 1, 0)), rows({})},
          {request("pointers", "TY1", read(0, 1, 2) + R"j(,"fields":[1,5])j"),
           R"j({"error":"","rows":[{"id":1,"deleted":false,"values":["Ann","1"]},)j"
           R"j({"id":2,"deleted":true,"values":["Bé","2"]}]})j"},
          {request("pointers", "TY1", read(0, 1, 2) + R"j(,"fields":[7])j"), failed(kRuntime)},
          {request("read", "TY1", read(0, 1, 2, "NOPE")), failed(kRuntime)},
          {request("read", "TY1", R"j("tag":"","at":0,"step":1)j"), failed(kRuntime)},
          {request("structure", "TY1"),
           R"j({"error":"","columns":[{"name":"NAME","type":"C","width":10,"scale":0},)j"
           R"j({"name":"AMT","type":"N","width":9,"scale":2},)j"
           R"j({"name":"BORN","type":"D","width":8,"scale":0},)j"
           R"j({"name":"OK","type":"L","width":1,"scale":0}]})j"},
          {request("frob", "TY1"), failed("Unknown work area operation")},
          {request("maintenance", "TY1"), failed("No maintenance module linked")},
          {request("close", "TY1"), std::string(kOk)},
          {request("read", "TY1", read(0, 1, 5)), failed("Work area is closed")},
      });
}

// A bulk read of some plain fields gives their texts record after record
// in one flat list and the deleted records by number, each text as a read
// gives it: blanks trimmed, a Windows-1252 letter as UTF-8, a blank
// record's fields empty. The read ends with the table; a derived column or
// a position outside the fields is refused.
TEST(ModuleTest, TextsGiveTheFieldsOfManyRecordsAtOnce) {
  Folder dir;
  writePeople(dir.File("people.dbf"));
  testing::WriteTable(dir.File("EMPTY.DBF"), {{.name = "NAME", .type = 'C', .length = 10}}, {});
  Module module;
  // `fields` is a JSON list of column positions, and the texts come back in the order asked, so
  // [4,1] gives OK before NAME. `at` is exclusive here too: at 2 with limit 10 reaches just record
  // 3.
  auto texts = [](std::string_view alias, std::string_view fields, int at, int limit) {
    return request("texts", alias,
                   fmt::format(R"j("fields":{},"at":{},"limit":{})j", fields, at, limit));
  };
  // `count` is the number of records, not of texts. Three records of four fields give 12 texts,
  // and a caller finds the record boundaries by dividing by the number of fields asked. The
  // deleted list holds record numbers, not positions in the reply.
  auto given = [](int count, std::string_view texts, std::string_view deleted) {
    return fmt::format(R"j({{"error":"","count":{},"texts":[{}],"deleted":[{}]}})j", count, texts,
                       deleted);
  };
  // This text does not pass through a format call, so its braces are single. The table has no
  // records, which must give a count of 0 and empty lists and not an error.
  const std::string open_empty =
      R"j("dbf":"$DIR/EMPTY.DBF","cdx":"","temporary":false,"tags":{},)j"
      R"j("columns":[{"Expression":"","Name":"NAME","Type":"C","Width":10,"Scale":0}],)j"
      R"j("writable":false,"shared":true)j";
  runExchanges(
      module, dir.path(),
      {
          {request("open", "TY1", openPeople(false, true)), std::string(kPeopleOpened)},
          {texts("TY1", "[1,2,3,4]", 0, 10),
           given(3, R"j("Ann","12.50","20240305","T","Bé","-3.00","","F","","","","")j", "2")},
          {texts("TY1", "[4,1]", 1, 1), given(1, R"j("F","Bé")j", "2")},
          {texts("TY1", "[3]", 2, 10), given(1, R"j("")j", "")},
          {texts("TY1", "[1]", 3, 10), given(0, "", "")},
          {texts("TY1", "[1]", 0, 0), given(0, "", "")},
          {texts("TY1", "[5]", 0, 10), failed(kRuntime)},
          {texts("TY1", "[7]", 0, 10), failed(kRuntime)},
          {request("texts", "TY1", R"j("fields":[1],"at":0)j"), failed(kRuntime)},
          {request("open", "TY2", open_empty), R"j({"error":"","count":0,"widths":[10]})j"},
          {texts("TY2", "[1]", 0, 10), given(0, "", "")},
      });
}

// `patches` is a list of pairs, each a field position from 1 and the field's new raw bytes in hex
// of either case. The bytes must fill the whole field: "Anna" for NAME is 416e6e61 followed by six
// times 20, ten bytes, while a lone 41 is refused. A delete or recall needs no patches, hence the
// default.
std::string change(std::string_view alias, std::string_view action, int record,
                   std::string_view patches = "[]") {
  return request(
      "change", alias,
      fmt::format(R"j("action":"{}","record":{},"patches":{})j", action, record, patches));
}

// Each step depends on the locks left by the steps before it. TY1 comes to hold records 1, 2 and
// 4, the last through its append, so TY2 is refused record 2 until TY1 unlocks it. Later TY2 holds
// 2 and 3, which is why its request for [3,4] counts one lock before it meets TY1's record 4.
// TY1's own request for [4,5] counts record 4 again and then fails, since the table has four
// records.
TEST(ModuleTest, Changes) {
  Folder dir;
  writePeople(dir.File("PEOPLE.DBF"));
  Module module;
  runExchanges(
      module, dir.path(),
      {
          {request("open", "TY1", openPeople(true, true)), std::string(kPeopleOpened)},
          // A shared table changes only records it has locked.
          {change("TY1", "update", 1, R"j([[1,"416e6e61202020202020"]])j"),
           failed("RDD rejected record")},
          {request("lock", "TY1", R"j("record":1)j"), R"j({"error":"","busy":false})j"},
          {change("TY1", "update", 1, R"j([[1,"416E6E61202020202020"],[2,"202020202d312e3235"]])j"),
           R"j({"error":"","count":3})j"},
          {request("read", "TY1", read(1, 0, 1)),
           rows(
               {R"j({"id":1,"deleted":false,"values":["Anna","-1.25","20240305","T","1","-1"]})j"})},
          {change("TY1", "update", 1, R"j([[5,"20"]])j"), failed("Cannot patch a derived field")},
          {change("TY1", "update", 1, R"j([[1,"41"]])j"), failed("Invalid DBF field width")},
          {change("TY1", "update", 1, R"j([[1,"4G202020202020202020"]])j"), failed(kRuntime)},
          {change("TY1", "update", 1, R"j([[9,"41"]])j"), failed(kRuntime)},
          {change("TY1", "frob", 1), failed("Unknown record operation")},
          {change("TY1", "update", 9), failed("Missing target record")},
          {change("TY1", "delete", 0), failed("Missing target record")},
          {change("TY1", "append", 9), failed("Unexpected next RECNO")},
          {change("TY1", "append", 4, R"j([[1,"446f6e20202020202020"]])j"),
           R"j({"error":"","count":4})j"},
          {request("read", "TY1", read(4, 0, 1)),
           rows({R"j({"id":4,"deleted":false,"values":["Don","","","","4","0"]})j"})},
          // The appended record stays locked.
          {change("TY1", "delete", 4), R"j({"error":"","count":4})j"},
          {change("TY1", "recall", 2), failed(kRuntime)},
          {request("lock", "TY1", R"j("record":2)j"), R"j({"error":"","busy":false})j"},
          {change("TY1", "recall", 2), R"j({"error":"","count":4})j"},
          {request("read", "TY1", read(2, 0, 1)),
           rows({R"j({"id":2,"deleted":false,"values":["Bé","-3.00","","F","2","-3"]})j"})},
          {change("TY1", "delete", 2), R"j({"error":"","count":4})j"},
          {request("refresh", "TY1", R"j("tags":{})j"), R"j({"error":"","count":4})j"},
          // Another open of the table: the locks of TY1 hold it off.
          {request("open", "TY2", openPeople(true, true)),
           R"j({"error":"","count":4,"widths":[10,9,8,1,10,10]})j"},
          {request("lock", "TY2", R"j("record":2)j"), R"j({"error":"","busy":true})j"},
          {request("unlock", "TY1", R"j("record":2)j"), std::string(kOk)},
          {request("lock", "TY2", R"j("record":2)j"), R"j({"error":"","busy":false})j"},
          // Many records at once, consecutive ones as one range: a record
          // the other open holds, or one past the table, stops the request
          // there, with those before it locked and counted.
          {request("locks", "TY2", R"j("records":[1,2,3])j"),
           R"j({"error":"","count":0,"busy":true})j"},
          {request("locks", "TY2", R"j("records":[2,3])j"),
           R"j({"error":"","count":2,"busy":false})j"},
          {request("lock", "TY1", R"j("record":3)j"), R"j({"error":"","busy":true})j"},
          {request("locks", "TY2", R"j("records":[3,4])j"),
           R"j({"error":"","count":1,"busy":true})j"},
          {request("locks", "TY1", R"j("records":[4,5])j"),
           R"j({"error":"<runtime>","count":1})j"},
          {request("close", "TY2"), std::string(kOk)},
          {request("open", "TY3", openPeople(false, true)),
           R"j({"error":"","count":4,"widths":[10,9,8,1,10,10]})j"},
          {change("TY3", "delete", 1), failed("Read-only work area")},
          {request("close", "TY3"), std::string(kOk)},
          {request("close", "TY1"), std::string(kOk)},
      });
  // What was changed reached the file.
  xbase::Session session;
  // A separate read-only session looks at the file after the module has closed its areas, so the
  // result does not come from anything the module still holds. The record must have the deletion
  // mark set by the last delete of 4, then "Don" and 25 blanks, which makes the full 29 bytes.
  ASSERT_TRUE(session.UseArea(dir.File("PEOPLE.DBF"), "P", {.read_only = true}));
  ASSERT_EQ(session.Current()->LastRec().value(), 4u);
  ASSERT_TRUE(session.Current()->GoTo(4));
  EXPECT_EQ(session.Current()->Record(), "*Don" + std::string(25, ' '));
}

// An open that fails partway leaves the alias taken in the session but not usable for requests, so
// each alias is closed again before it is reused. The cases also show when an expression is
// checked: an unknown function already fails the open, while a division by zero passes it and
// fails the read that evaluates it.
TEST(ModuleTest, FailedOpens) {
  Folder dir;
  writePeople(dir.File("PEOPLE.DBF"));
  Module module;
  // NAME is a character field in the table, so asking for it as type N is the mismatch.
  constexpr std::string_view kMismatch =
      R"j("columns":[{"Expression":"","Name":"NAME","Type":"N","Width":0,"Scale":0}])j";
  constexpr std::string_view kUnknownFunction =
      R"j("columns":[{"Expression":"NOSUCHFN(NAME)","Name":"X","Type":"C","Width":5,"Scale":0}])j";
  constexpr std::string_view kZeroDivisor =
      R"j("columns":[{"Expression":"AMT / 0","Name":"X","Type":"N","Width":5,"Scale":0}])j";
  // The open request names no index file, so no tag can match this description and the open must
  // fail with the tag's name.
  constexpr std::string_view kTag =
      R"j({"BYNAME":{"Tag":"BYNAME","Expression":"NAME","Filter":"","Unique":false,)j"
      R"j("Normalizer":"","Prefix":""}})j";
  runExchanges(
      module, dir.path(),
      {
          {request("open", "TY1", openPeople(true, true, kMismatch)),
           failed("DBF field mismatch: NAME")},
          // The table stays open, unregistered, until it is closed.
          {request("open", "TY1", openPeople(true, true)), failed("Duplicate work area")},
          {request("read", "TY1", read(0, 1, 1)), failed("Work area is closed")},
          {request("close", "TY1"), std::string(kOk)},
          {request("open", "TY1", openPeople(true, true, kPeopleColumns, kTag)),
           failed("Missing or incompatible CDX tag: BYNAME")},
          {request("close", "TY1"), std::string(kOk)},
          {request("open", "TY2", openPeople(true, true, kUnknownFunction)), failed(kRuntime)},
          {request("close", "TY2"), std::string(kOk)},
          {request("open", "TY3", openPeople(true, true, kZeroDivisor)),
           R"j({"error":"","count":3,"widths":[5]})j"},
          {request("read", "TY3", read(0, 1, 1)), failed(kRuntime)},
          {request("close", "TY3"), std::string(kOk)},
          {request("open", "TY4",
                   R"j("dbf":"$DIR/MISSING.DBF","cdx":"","temporary":false,"tags":{},)j"
                   R"j("columns":[],"writable":false,"shared":true)j"),
           failed(kRuntime)},
          {request("close", "TY4"), std::string(kOk)},
          {"not json", failed(kRuntime)},
          {R"j({"op":"read"})j", failed(kRuntime)},
      });
}

// Both opens come from the same module, so exclusive access is refused even between two aliases of
// one process. The refusal has a fixed text of its own, unlike the runtime's error for a missing
// file.
TEST(ModuleTest, AnExclusiveOpenAnswersCannotOpenWhileAnotherOpenExists) {
  Folder dir;
  writePeople(dir.File("PEOPLE.DBF"));
  Module module;
  runExchanges(module, dir.path(),
               {
                   {request("open", "TY1", openPeople(false, true)), std::string(kPeopleOpened)},
                   {request("open", "TY2", openPeople(true, false)),
                    failed("Cannot open DBF with requested access")},
               });
}

// Variables reach the expressions of their own request only, as
// Windows-1252 texts with "?" for what the code page lacks.
TEST(ModuleTest, VariablesAreTheRequestsOwn) {
  Folder dir;
  writePeople(dir.File("PEOPLE.DBF"));
  Module module;
  // ASCAN gives the position of a value in the array V, so the two columns show how each element
  // was converted. The euro sign is byte 128 in Windows-1252 and is found at 1; the second
  // character is not in the code page, becomes "?" and is found at 2. The open succeeds although V
  // does not exist yet, because the expressions are evaluated by the read.
  constexpr std::string_view kColumns =
      R"j("columns":[{"Expression":"ASCAN(V, CHR(128))","Name":"EURO","Type":"N","Width":3,)j"
      R"j("Scale":0},{"Expression":"ASCAN(V, '?')","Name":"OTHER","Type":"N","Width":3,)j"
      R"j("Scale":0}])j";
  std::string with_variables =
      R"j({"op":"read","alias":"TY1","variables":{"V":["\u20ac","\u4e2d"]},)j" + read(0, 1, 1) +
      "}";
  runExchanges(module, dir.path(),
               {
                   {request("open", "TY1", openPeople(false, true, kColumns)),
                    R"j({"error":"","count":3,"widths":[3,3]})j"},
                   {with_variables,
                    R"j({"error":"","rows":[{"id":1,"deleted":false,"values":["1","2"]}]})j"},
                   {request("read", "TY1", read(0, 1, 1)), failed(kRuntime)},
               });
}

// A forward read of plain fields in record order takes the table a run of
// records at a time. It gives what each record holds when it is read, as
// the skips of the record-by-record read do: another open's change and
// append show, a batch ends where another open's truncation ended the
// table though the area knew a larger count, and a batch longer than a run
// reads on across the runs.
TEST(ModuleTest, ForwardReadsFollowAnotherOpensWrites) {
  Folder dir;
  writePeople(dir.File("PEOPLE.DBF"));
  // A second, writable open of the same file, outside the module, plays the part of another
  // process. The module's area stays open across its writes, so anything the area kept from
  // earlier reads would show up as a stale row.
  auto opened = xbase::Table::Open(xbase::Env::Default(), dir.File("PEOPLE.DBF"),
                                   {.shared = true, .read_only = false});
  ASSERT_TRUE(opened) << opened.error().message();
  xbase::Table& other = **opened;
  Module module;
  // Step 1, no tag and the four stored fields are what make this a forward read of plain fields.
  // With ROW or NEAR among the fields the rows would need expressions.
  auto pointers = [](std::int64_t at, std::int64_t limit) {
    return request("pointers", "TY1", read(at, 1, limit) + R"j(,"fields":[1,2,3,4])j");
  };
  constexpr std::string_view kAnn =
      R"j({"id":1,"deleted":false,"values":["Ann","12.50","20240305","T"]})j";
  constexpr std::string_view kZed =
      R"j({"id":1,"deleted":false,"values":["Zed","12.50","20240305","T"]})j";
  constexpr std::string_view kBe = R"j({"id":2,"deleted":true,"values":["Bé","-3.00","","F"]})j";
  constexpr std::string_view kBlank = R"j({"id":3,"deleted":false,"values":["","","",""]})j";
  constexpr std::string_view kEve = R"j({"id":4,"deleted":false,"values":["Eve","1.00","","F"]})j";
  runExchanges(module, dir.path(),
               {
                   {request("open", "TY1", openPeople(false, true)), std::string(kPeopleOpened)},
                   {pointers(0, 10), rows({kAnn, kBe, kBlank})},
               });

  // The record is locked before it is written, as a shared table requires. The module read records
  // 1 to 3 just before, so "Zed" and the fourth record can only come from a fresh look at the
  // file.
  ASSERT_TRUE(other.Lock(1).value());
  ASSERT_TRUE(other.Write(1, " Zed           12.5020240305T"));
  ASSERT_TRUE(other.Append(" Eve            1.00        F"));
  ASSERT_TRUE(other.UnlockAll());
  runExchanges(module, dir.path(),
               {
                   {pointers(0, 10), rows({kZed, kBe, kBlank, kEve})},
                   {pointers(2, 2), rows({kBlank, kEve})},
               });

  // Locks the two records that the truncation drops. The area last saw four records, so the next
  // request, with a limit of 3, is within the count it knows and still has to stop after record 2.
  for (std::uint32_t n = 3; n <= 4; ++n) ASSERT_TRUE(other.Lock(n).value());
  ASSERT_TRUE(other.Truncate(2));
  runExchanges(module, dir.path(),
               {
                   {pointers(0, 3), rows({kZed, kBe})},
                   {pointers(1, 10), rows({kBe})},
               });

  // Records of 30,000 bytes: a few to a run.
  testing::WriteTable(dir.File("WIDE.DBF"), {{.name = "TEXT", .type = 'C', .length = 30000}}, {});
  // The 30 records of 30,001 bytes come to about 900 KB. Each holds its own number at the front,
  // so a record lost, repeated or misplaced where one run ends and the next begins changes the
  // reply.
  auto wide = xbase::Table::Open(xbase::Env::Default(), dir.File("WIDE.DBF"),
                                 {.shared = true, .read_only = false});
  ASSERT_TRUE(wide) << wide.error().message();
  std::vector<std::string> expected;
  for (int n = 1; n <= 30; ++n) {
    std::string text = fmt::format("R{:02}", n);
    ASSERT_TRUE((*wide)->Append(" " + text + std::string(30000 - text.size(), ' ')));
    expected.push_back(fmt::format(R"j({{"id":{},"deleted":false,"values":["{}"]}})j", n, text));
  }
  ASSERT_TRUE((*wide)->UnlockAll());
  const std::string open_wide = fmt::format(
      R"j("dbf":"{}","cdx":"","temporary":false,"tags":{{}},)j"
      R"j("columns":[{{"Expression":"","Name":"TEXT","Type":"C","Width":30000,"Scale":0}}],)j"
      R"j("writable":false,"shared":true)j",
      dir.File("WIDE.DBF"));
  // Takes positions from 0 with the end left out, while record ids start at 1. some(3, 23) is
  // therefore ids 4 to 23, just what a read at 3 with limit 20 gives. The views point into
  // `expected`, which must not change while they are in use.
  auto some = [&](std::size_t from, std::size_t to) {
    return rows(std::vector<std::string_view>(expected.begin() + from, expected.begin() + to));
  };
  runExchanges(
      module, dir.path(),
      {
          {request("open", "TY2", open_wide), R"j({"error":"","count":30,"widths":[30000]})j"},
          {request("read", "TY2", read(0, 1, 100)), some(0, 30)},
          {request("read", "TY2", read(3, 1, 20)), some(3, 23)},
      });
}

TEST(ModuleTest, MetadataSectionsAreCutIntoRecordsAndJoined) {
  Folder dir;
  Module module;
  std::string payload;
  // The letters repeat every 26 bytes, which does not divide the 4096 bytes of a full record. The
  // three pieces begin with "a", "o" and "c", so pieces joined in the wrong order would not give
  // the payload back.
  for (int i = 0; i < 10000; ++i) payload += static_cast<char>('a' + i % 26);
  std::string write =
      request("metaWrite", "TY9",
              fmt::format(R"j("path":"{}","parts":{{"Rows":"{}","Empty":"","Checksum":"abc"}})j",
                          dir.File("STATE.DBF"), payload));
  EXPECT_EQ(module.TYREAD(write), kOk);

  xbase::Session session;
  ASSERT_TRUE(session.UseArea(dir.File("STATE.DBF"), "S", {.read_only = true}));
  xbase::WorkArea& area = *session.Current();
  std::vector<std::pair<std::string, std::size_t>> records;
  ASSERT_TRUE(area.GoTop());
  while (!area.Eof()) {
    // Both fields are padded with blanks in the table. The section name is cut at its first blank,
    // and the length of the part is counted up to its last byte that is not a blank, which works
    // because the payload contains none.
    std::string section = area.FieldGet(1).value().bytes();
    std::string part = area.FieldGet(2).value().bytes();
    records.emplace_back(section.substr(0, section.find(' ')), part.find_last_not_of(' ') + 1);
    ASSERT_TRUE(area.Skip(1));
  }
  // The 10,000 bytes of "Rows" take three records, 4096 + 4096 + 1808. An empty section writes no
  // record, so it is missing from the later metaRead reply too. The sections come in alphabetical
  // order, not in the order of the request.
  EXPECT_EQ(records, (std::vector<std::pair<std::string, std::size_t>>{
                         {"Checksum", 3}, {"Rows", 4096}, {"Rows", 4096}, {"Rows", 1808}}));
  // Ends the test's own use of the file before the module opens it again; `area` refers into this
  // session and must not be used after this.
  ASSERT_TRUE(session.CloseAll());

  std::string meta_read =
      request("metaRead", "TY9", fmt::format(R"j("path":"{}")j", dir.File("STATE.DBF")));
  EXPECT_EQ(module.TYREAD(meta_read),
            fmt::format(R"j({{"error":"","parts":{{"Checksum":"abc","Rows":"{}"}}}})j", payload));
  // The metadata's area is closed again.
  EXPECT_EQ(module.TYREAD(request("read", "TY9", read(0, 1, 1))), failed("Work area is closed"));
}

// This table has a SECTION field but no second field for the content, so the metaRead opens it,
// sets "parts" and then fails on the first record, and the empty "parts" stays in the reply. When
// the file does not exist the request fails earlier, and the error stands alone.
TEST(ModuleTest, AFailedRequestKeepsTheKeysSetBeforeIt) {
  Folder dir;
  testing::WriteTable(dir.File("STATE.DBF"), {{.name = "SECTION", .type = 'C', .length = 16}},
                      {" Rows            "});
  Module module;
  runExchanges(module, dir.path(),
               {
                   {request("metaRead", "TY1", R"j("path":"$DIR/STATE.DBF")j"),
                    R"j({"error":"<runtime>","parts":{}})j"},
                   {request("metaRead", "TY1", R"j("path":"$DIR/NONE.DBF")j"),
                    failed("Cannot open metadata")},
               });
}

TEST(ModuleTest, MaintenanceRunsTheRoutineWithTheRequest) {
  std::string seen;
  Module module(xbase::Functions::Standard(),
                [&](Module&, const nlohmann::json& request) -> Status {
                  // "dir" is a member that the module itself gives no meaning to, so seeing it
                  // here shows that the routine gets the request as it was sent. TY1 was not
                  // opened: maintenance needs no work area of that alias.
                  seen = request["dir"].get<std::string>();
                  return std::unexpected(Error::New("Cannot open ORDERS"));
                });
  EXPECT_EQ(module.TYREAD(request("maintenance", "TY1", R"j("dir":"/stage")j")),
            failed("Cannot open ORDERS"));
  EXPECT_EQ(seen, "/stage");
}

// A larger table with real-looking contents, opened under a name whose case differs from the
// file's. The backward read starts at the last of the 2500 records, and the read at 8 shows that a
// forward read does not skip the deleted record 9.
TEST(ModuleTest, ReadsTheJobsFixture) {
  Folder dir;
  dir.Copy("JOBS.dbf");
  Module module;
  constexpr std::string_view kColumns =
      R"j("columns":[{"Expression":"","Name":"WORK_ORDER","Type":"C","Width":5,"Scale":0},)j"
      R"j({"Expression":"","Name":"L_NAME","Type":"C","Width":15,"Scale":0},)j"
      R"j({"Expression":"","Name":"WORK_DATE","Type":"D","Width":8,"Scale":0},)j"
      R"j({"Expression":"","Name":"BALANCE","Type":"N","Width":9,"Scale":2},)j"
      R"j({"Expression":"","Name":"POSTED","Type":"L","Width":1,"Scale":0}])j";
  std::string open = fmt::format(
      R"j("dbf":"$DIR/JOBS.DBF","cdx":"","temporary":false,"tags":{{}},{},"writable":false,)j"
      R"j("shared":true)j",
      kColumns);
  runExchanges(
      module, dir.path(),
      {
          {request("open", "JOBS", open), R"j({"error":"","count":2500,"widths":[5,15,8,9,1]})j"},
          {request("read", "JOBS", read(0, 1, 3)),
           R"j({"error":"","rows":[)j"
           R"j({"id":1,"deleted":false,"values":["00037","SMITH","20230424","599.09","T"]},)j"
           R"j({"id":2,"deleted":false,"values":["00074","JONES","20220123","569.80","F"]},)j"
           R"j({"id":3,"deleted":false,"values":["00111",)j"
           "\"GARC\u00c3\u008dA\""  // an undefined byte of Windows-1252 as its C1 control
           R"j(,"20250601",)j"
           R"j("679.87","F"]}]})j"},
          {request("read", "JOBS", read(0, -1, 1)),
           R"j({"error":"","rows":[{"id":2500,"deleted":false,)j"
           R"j("values":["92500","","20200321","-979.69","T"]}]})j"},
          {request("pointers", "JOBS", read(8, 1, 1) + R"j(,"fields":[1])j"),
           R"j({"error":"","rows":[{"id":9,"deleted":true,"values":["00333"]}]})j"},
      });
}

// A literal ends only at the kind of quote that began it: the double quote in 'a"b ' and the
// single one in "Ab 'c" are ordinary characters. Blanks and lower case inside a literal therefore
// survive, while tabs and line ends outside are dropped like blanks.
TEST(CanonicalTest, DropsBlanksAndUpperCasesOutsideLiterals) {
  EXPECT_EQ(Module::CANONICAL("left( name , 3 )"), "LEFT(NAME,3)");
  EXPECT_EQ(Module::CANONICAL(" \t\r\n"), "");
  EXPECT_EQ(Module::CANONICAL("if(empty(x),l_name + ' ' + f_name,'a\"b ')"),
            "IF(EMPTY(X),L_NAME+' '+F_NAME,'a\"b ')");
  EXPECT_EQ(Module::CANONICAL("upper(\"Ab 'c\") + x"), "UPPER(\"Ab 'c\")+X");
}

}  // namespace
}  // namespace tessaly::store::zarerid

namespace tessaly::store::zarerid {
namespace {

// The functions registered before the process bridge's first request are
// callable by name from every expression. Other tests of this program send
// requests through that bridge too, so the test runs in a fresh copy of the
// program, where its registration comes first.
void registeredFunctionsReachExpressions() {
  Folder dir;
  writePeople(dir.File("PEOPLE.DBF"));
  // Registered as "Shout" and called as SHOUT, so the name must match without regard to case. The
  // function checks the count and type of its arguments itself and reports a bad call as an error
  // of the runtime.
  RegisterFunction("Shout", [](const xbase::Call& call) -> Result<xbase::Value> {
    if (call.args.size() != 1 || !call.args[0].IsCharacter())
      return std::unexpected(xbase::ArgumentError(call));
    return xbase::Value::Character(call.args[0].bytes() + "!");
  });
  constexpr std::string_view kColumns =
      R"j("columns":[{"Expression":"SHOUT(TRIM(NAME))","Name":"X","Type":"C","Width":11,)j"
      R"j("Scale":0},{"Expression":"SHOW_PROGRESS(RECNO())","Name":"Y","Type":"N","Width":5,)j"
      R"j("Scale":0}])j";
  // runExchanges works on a Module, while this test talks to a bridge, so the folder is filled in
  // by hand. Registration has to be complete before the first call below.
  std::string open = expand(request("open", "TY1", openPeople(false, true, kColumns)), dir.path());
  Bridge& bridge = Bridge::Process();
  // The chain stops at the first reply that is wrong, so the read is sent only after a good open.
  // A call that fails outright becomes an empty text, which matches none of the expected replies.
  // "Ann!" needs the TRIM, since NAME is padded to ten characters, and the "1" shows that
  // SHOW_PROGRESS gives its argument back.
  bool ok =
      testing::WithoutFiles(bridge.call(Context::Background(), open).value_or("")) ==
          R"j({"error":"","count":3,"widths":[11,5]})j" &&
      bridge.call(Context::Background(), request("read", "TY1", read(0, 1, 1))).value_or("") ==
          R"j({"error":"","rows":[{"id":1,"deleted":false,"values":["Ann!","1"]}]})j" &&
      bridge.call(Context::Background(), request("close", "TY1")).value_or("") == kOk;
  // The message goes to standard error because that is the output EXPECT_EXIT matches against its
  // pattern.
  std::fprintf(stderr, ok ? "registered function reached\n" : "registered function missed\n");
  // _Exit runs no destructors and no exit handlers, so nothing that the bridge's thread is doing
  // at that moment can change the exit code.
  std::_Exit(ok ? 0 : 1);
}

TEST(ProcessBridgeTest, RegisteredFunctionsReachExpressions) {
  // In this style the child starts the program anew and runs just this test, instead of going on
  // from a fork of the current state. Without it, a bridge already used by an earlier test would
  // be past the point where functions can be registered.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(registeredFunctionsReachExpressions(), ::testing::ExitedWithCode(0),
              "registered function reached");
}

}  // namespace
}  // namespace tessaly::store::zarerid

namespace tessaly::store::zarerid {
namespace {

// The POSIX environment, except that the files of `name` fail to reach the
// disk once `failing` is set.
class SyncFailingEnv final : public xbase::Env {
 public:
  explicit SyncFailingEnv(std::string name) : name_(std::move(name)) {}

  // Read at each sync and not when a file is opened, so a test can open its tables normally and
  // switch the failure on afterwards.
  bool failing = false;

  Result<std::unique_ptr<xbase::File>> OpenFile(const std::string& path,
                                                xbase::FileOptions options) override {
    TY_ASSIGN_OR_RETURN(std::unique_ptr<xbase::File> file, base_.OpenFile(path, options));
    // Compares the end of the path, case included. Other files, such as an index, are handed back
    // unwrapped and sync as usual, and so are files made with CreateFile.
    if (!path.ends_with(name_)) return file;
    return std::unique_ptr<xbase::File>(new failingFile(std::move(file), failing));
  }
  Result<std::unique_ptr<xbase::File>> CreateFile(const std::string& path) override {
    return base_.CreateFile(path);
  }
  Status RenameFile(const std::string& from, const std::string& to) override {
    return base_.RenameFile(from, to);
  }
  Status RemoveFile(const std::string& path) override { return base_.RemoveFile(path); }
  Status SyncDir(const std::string& dir) override { return base_.SyncDir(dir); }
  Result<std::vector<std::string>> ListDir(const std::string& dir) override {
    return base_.ListDir(dir);
  }
  bool FileExists(const std::string& path) override { return base_.FileExists(path); }
  xbase::CivilDate Today() override { return base_.Today(); }
  void Sleep(std::chrono::microseconds duration) override { base_.Sleep(duration); }

 private:
  // Forwards everything to the real file except a sync while the flag is set. Reads, writes and
  // locks go on working, so a failing request can be put down to the flush alone.
  class failingFile final : public xbase::File {
   public:
    failingFile(std::unique_ptr<xbase::File> file, const bool& failing)
        : file_(std::move(file)), failing_(failing) {}
    Result<std::size_t> ReadAt(std::uint64_t offset, char* out, std::size_t size) override {
      return file_->ReadAt(offset, out, size);
    }
    Status WriteAt(std::uint64_t offset, std::string_view data) override {
      return file_->WriteAt(offset, data);
    }
    Result<std::uint64_t> Size() override { return file_->Size(); }
    Status Sync() override {
      if (failing_) return std::unexpected(Error(xbase::ErrIO));
      return file_->Sync();
    }
    Result<bool> TryLock(std::uint64_t offset, std::uint64_t length,
                         xbase::cdx::LockMode mode) override {
      return file_->TryLock(offset, length, mode);
    }
    Status Unlock(std::uint64_t offset, std::uint64_t length) override {
      return file_->Unlock(offset, length);
    }
    Status Close() override { return file_->Close(); }

   private:
    std::unique_ptr<xbase::File> file_;
    // Refers to the environment's own flag, so the environment must outlive every file it has
    // opened.
    const bool& failing_;
  };

  xbase::Env& base_ = xbase::Env::Default();
  std::string name_;
};

TEST(ModuleTest, AFlushThatFailsFailsTheChange) {
  Folder dir;
  writePeople(dir.File("PEOPLE.DBF"));
  // Declared before the module, and so destroyed after it, because the module's files still refer
  // to this environment when they are closed.
  SyncFailingEnv env("PEOPLE.DBF");
  Module module(xbase::Functions::Standard(), nullptr, env);
  runExchanges(module, dir.path(),
               {
                   {request("open", "TY1", openPeople(true, false)), std::string(kPeopleOpened)},
               });
  // Set only now, so that the open is not affected. The table is open exclusively, which is why
  // the update below needs no lock and gets as far as the flush.
  env.failing = true;
  runExchanges(module, dir.path(),
               {
                   {change("TY1", "update", 1, R"j([[1,"416e6e61202020202020"]])j"),
                    failed("RDD flush failed")},
               });
  // The module still has the table open and lets go of it when the test ends, so the files are
  // given back a working sync first.
  env.failing = false;
}

// Another open holds the header lock that an append needs.
TEST(ModuleTest, AnAppendThatCannotTakeTheHeaderLockFails) {
  Folder dir;
  writePeople(dir.File("PEOPLE.DBF"));
  Module module;
  // A bare file handle takes the lock byte directly, with none of the table's own logic. It has to
  // stay open until the script is done, since closing it would release the lock.
  auto other = xbase::Env::Default().OpenFile(dir.File("PEOPLE.DBF"), {.writable = true});
  ASSERT_TRUE(other);
  ASSERT_TRUE(
      (*other)->TryLock(xbase::dbf::kLockHeader, 1, xbase::cdx::LockMode::kExclusive).value());
  runExchanges(module, dir.path(),
               {
                   {request("open", "TY1", openPeople(true, true)), std::string(kPeopleOpened)},
                   {change("TY1", "append", 4), failed("Append failed")},
               });
}

// A table with a memo field is read, never written.
TEST(ModuleTest, AWritableOpenRefusesOtherFieldTypes) {
  Folder dir;
  dir.Copy("CODES.dbf");
  Module module;
  auto open = [](bool writable) {
    return request("open", "TY1",
                   fmt::format(R"j("dbf":"$DIR/CODES.DBF","cdx":"","temporary":false,"tags":{{}},)j"
                               R"j("columns":[],"writable":{},"shared":true)j",
                               writable));
  };
  runExchanges(module, dir.path(),
               {
                   {open(true), failed("Unsupported DBF field in staged table")},
                   {request("close", "TY1"), std::string(kOk)},
                   {open(false), R"j({"error":"","count":40,"widths":[]})j"},
               });
}

}  // namespace
}  // namespace tessaly::store::zarerid
