#include "toolsini/in_place_journal.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using toolsini::CutShort;
using toolsini::InPlaceRecord;
using toolsini::InPlaceRewrite;
using toolsini::ReadInPlaceRecord;

TEST(InPlaceJournal, ARecordReadsBackAndOneCutShortAnywhereIsNone) {
  const std::string old_bytes = "[UV2]\r\nCDB0=a\r\n";
  const std::string new_bytes = std::string("[UV2]\r\nCDB0=a\r\nCDB1=b\0\n", 24);
  const std::string record = InPlaceRecord(old_bytes, new_bytes);
  InPlaceRewrite rewrite;
  ASSERT_TRUE(ReadInPlaceRecord(record, &rewrite));
  EXPECT_EQ(rewrite.old_bytes, old_bytes);
  EXPECT_EQ(rewrite.new_bytes, new_bytes);
  for (size_t size = 0; size < record.size(); ++size) {
    EXPECT_FALSE(ReadInPlaceRecord(record.substr(0, size), &rewrite)) << size;
  }
  EXPECT_FALSE(ReadInPlaceRecord(record + "x", &rewrite));
  EXPECT_FALSE(ReadInPlaceRecord(old_bytes, &rewrite)) << "a file that is no record";
}

struct CutCase {
  const char* name;
  std::string file;
  bool cut_short;
};

// The rewrite writes the part past the old end first, then the rest from the start, then sets
// the length: every state between is cut short, and nothing else is.
TEST(InPlaceJournal, OnlyWhatARewriteLeavesHalfDoneIsCutShort) {
  const InPlaceRewrite growing{"[A]\r\nk=old\r\n", "[A]\r\nk=new\r\nj=2\r\n"};
  const InPlaceRewrite shrinking{growing.new_bytes, growing.old_bytes};
  const struct {
    const InPlaceRewrite& rewrite;
    CutCase row;
  } cases[] = {
      {growing, {"the old bytes", growing.old_bytes, false}},
      {growing, {"the new bytes", growing.new_bytes, false}},
      {growing, {"part of the new end", growing.old_bytes + "j=", true}},
      {growing, {"the new end, not the start", growing.old_bytes + "j=2\r\n", true}},
      {growing, {"the start half written", "[A]\r\nk=nld\r\nj=2\r\n", true}},
      {growing, {"another program's save", "[A]\r\nk=old\r\n[B]\r\n", false}},
      {growing, {"longer than either", growing.new_bytes + "x", false}},
      {growing, {"shorter than either", "[A]\r\n", false}},
      // A save since, which dropped the new bytes' last line: as long as a tail half written,
      // but its start is not the old bytes.
      {growing, {"the new bytes cut by a save since", "[A]\r\nk=new\r\nj=", false}},
      {shrinking, {"the new start, the old end cut by a save since", "[A]\r\nk=old\r\nj", false}},
      {shrinking, {"the new start, the old end", "[A]\r\nk=old\r\nj=2\r\n", true}},
      {shrinking, {"the new bytes", growing.old_bytes, false}},
      {shrinking, {"a byte of neither", "[A]\r\nk=oXd\r\nj=2\r\n", false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row.name);
    EXPECT_EQ(CutShort(c.rewrite, c.row.file), c.row.cut_short);
  }
}

}  // namespace
