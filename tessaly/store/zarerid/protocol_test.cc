/*
 * Pins how reply texts are read and descriptions written, on literal JSON with no module or bridge
 * behind it. The decodeReply tests look at the result only, whichever of its two ways produced it,
 * and so hold both to the same answers. The viewParts test also checks where a value lies in
 * memory and when the view is declined. The last test compares the written text byte for byte, key
 * order included.
 */
#include "tessaly/store/zarerid/protocol.h"

#include <gtest/gtest.h>

namespace tessaly::store::zarerid {
namespace {

TEST(DecodeReplyTest, MatchesKeysWithoutRegardToCase) {
  reply r =
      decodeReply(R"j({"ERROR":"x","Count":4294967297,"widths":[5,8],"busy":true,"unknown":[1],)j"
                  R"j("ROWS":[{"ID":7,"Deleted":true,"Values":["a",""]}],)j"
                  R"j("columns":[{"NAME":"ZIP","type":"C","width":10,"Scale":0}],)j"
                  R"j("Texts":["b","\u00e9",""],"DELETED":[3,9],)j"
                  R"j("parts":{"Rows":"abc"},"Files":{"/w/A.DBF":[64769,-2],"/w/A.CDX":[1,7]}})j")
          .value();
  EXPECT_EQ(r.Error, "x");
  // 2^32 + 1 would come out as 1 if the count passed through 32 bits.
  EXPECT_EQ(r.Count, 4294967297);
  EXPECT_EQ(r.Widths, (std::vector<int>{5, 8}));
  EXPECT_TRUE(r.Busy);
  ASSERT_EQ(r.Rows.size(), 1u);
  EXPECT_EQ(r.Rows[0].ID, 7);
  EXPECT_TRUE(r.Rows[0].Deleted);
  EXPECT_EQ(r.Rows[0].Values, (std::vector<std::string>{"a", ""}));
  ASSERT_EQ(r.Columns.size(), 1u);
  EXPECT_EQ(r.Columns[0].Name, "ZIP");
  EXPECT_EQ(r.Columns[0].Width, 10);
  EXPECT_EQ(r.Texts, (std::vector<std::string>{"b", "\u00e9", ""}));
  EXPECT_EQ(r.Deleted, (std::vector<std::int64_t>{3, 9}));
  // The section "Rows" inside "parts" is not taken for the reply's own "ROWS".
  EXPECT_EQ(r.Parts, (std::map<std::string, std::string>{{"Rows", "abc"}}));
  // An inode past 2^63 travels as the 64-bit integer of its bits.
  EXPECT_EQ(r.Files, (std::map<std::string, xbase::FileIdentity>{
                         {"/w/A.DBF", {.device = 64769, .inode = ~std::uint64_t{1}}},
                         {"/w/A.CDX", {.device = 1, .inode = 7}}}));
}

TEST(DecodeReplyTest, MissingKeysLeaveZero) {
  reply r = decodeReply(R"j({"error":""})j").value();
  EXPECT_EQ(r.Count, 0);
  EXPECT_FALSE(r.Busy);
  EXPECT_TRUE(r.Rows.empty());
  EXPECT_TRUE(r.Parts.empty());
}

TEST(DecodeReplyTest, ReadsNullsEscapesAndKeysGivenTwiceAsTheTreeDoes) {
  // Blanks stand before the object, around a colon and after the last brace; none of them may
  // change what is read.
  reply r = decodeReply(R"j( {"error":"a\u00e9\n","ERROR":"b","count":null,"rows":null,)j"
                        R"j("parts":null,"widths":[], "image" : "0A"} )j")
                .value();
  // The key named exactly wins over one equal to it under case folding.
  EXPECT_EQ(r.Error, "a\u00e9\n");
  EXPECT_EQ(r.Count, 0);
  EXPECT_TRUE(r.Rows.empty());
  EXPECT_TRUE(r.Parts.empty());
  EXPECT_EQ(r.Image, "0A");
}

TEST(DecodeReplyTest, RefusesWhatIsNoReply) {
  // Each text has to fail in both readings, since whatever the one-pass way gives up on gets a
  // second chance in the tree. 2147483648 and -2147483649 lie one step outside an int, and the
  // lists of one and three numbers stand on either side of a file's two.
  for (std::string_view text :
       {"", "[]", R"j({"count":1.5})j", R"j({"rows":[1]})j", R"j({"error":3})j",
        R"j({"rows":[null]})j", R"j({"rows":[{"values":[null]}]})j", R"j({"widths":[2147483648]})j",
        R"j({"columns":[{"scale":-2147483649}]})j", R"j({"parts":{"Rows":1}})j",
        R"j({"error":""} {})j", R"j({"texts":[1]})j", R"j({"deleted":["3"]})j",
        R"j({"files":[]})j", R"j({"files":{"/a":[1]}})j", R"j({"files":{"/a":[1,2,3]}})j",
        R"j({"files":{"/a":["1","2"]}})j"}) {
    EXPECT_FALSE(decodeReply(text)) << text;
  }
}

TEST(ViewPartsTest, ViewsThePartsWhereTheyStandOrLeavesTheReplyToTheFullReader) {
  const std::string text = R"j({"error":"x","Busy":true,"unknown":[{}],"parts":{"Rows":"abc"}})j";
  std::optional<partsView> view = viewParts(text);
  ASSERT_TRUE(view);
  EXPECT_EQ(view->Error, "x");
  EXPECT_TRUE(view->Busy);
  ASSERT_EQ(view->Parts.size(), 1u);
  EXPECT_EQ(view->Parts.at("Rows"), "abc");
  // Equal contents would also hold for a copy; the equal address shows that the value is a view
  // into `text`, which must therefore outlive it.
  EXPECT_EQ(view->Parts.at("Rows").data(), text.data() + text.find("abc"));
  // Declined in turn for an escape, a section given twice, a member the view does not carry, and
  // parts that are not an object.
  for (std::string_view other :
       {R"j({"parts":{"Rows":"a\u0062c"}})j", R"j({"parts":{"Rows":"a","Rows":"b"}})j",
        R"j({"count":1,"parts":{}})j", R"j({"parts":[]})j"}) {
    EXPECT_FALSE(viewParts(other)) << other;
  }
}

TEST(RequestShapesTest, TagAndColumnDescriptions) {
  json::Writer out;
  out.BeginArray();
  writeIndex(out, Index{.Tag = "OR_01_11",
                        .Expression = "BILL_PHONE + BILL_TO",
                        .Filter = "(.NOT. POSTED)",
                        .Unique = true,
                        .Normalizer = "digits",
                        .Prefix = "BILL_PHONE"});
  // Scale is not set here, and the expected text still has it, as 0.
  writeColumn(out, column{.Expression = "RECNO()", .Name = "ROW", .Type = "N", .Width = 7});
  out.EndArray();
  EXPECT_EQ(out.text(),
            R"j([{"Tag":"OR_01_11","Expression":"BILL_PHONE + BILL_TO",)j"
            R"j("Filter":"(.NOT. POSTED)","Unique":true,"Normalizer":"digits",)j"
            R"j("Prefix":"BILL_PHONE"},)j"
            R"j({"Expression":"RECNO()","Name":"ROW","Type":"N","Width":7,"Scale":0}])j");
}

}  // namespace
}  // namespace tessaly::store::zarerid
