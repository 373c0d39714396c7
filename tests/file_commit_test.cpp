// The commit's decisions, held against a folder in memory that other programs act on between any
// two of the commit's operations: a save by rename, a save into the old file, a holder that keeps
// the file from being replaced, a write that fails half way, a kill. Each platform's edge answers
// the same operations against its system in the builds' own tests.
#include "toolsini/file_commit.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "toolsini/file_edge.h"
#include "toolsini/in_place_journal.h"

namespace {

using toolsini::CommitOutcome;
using toolsini::Companion;
using toolsini::EdgeLimits;
using toolsini::FileCommit;
using toolsini::FileEdge;
using toolsini::LoadState;
using toolsini::Pieces;
using toolsini::Step;
using toolsini::Text;

constexpr char kName[] = "TOOLS.INI";
constexpr char kNew[] = ".new";
constexpr char kUndo[] = ".undo";

// A folder of names for files, each file an id with bytes; another program is played by `before`,
// called with each operation's name before the operation.
class FakeEdge : public FileEdge {
 public:
  // ---- the folder
  int Make(const std::string& bytes) {
    contents[++last_id] = bytes;
    return last_id;
  }
  bool Has(const std::string& name) const { return names.count(name) != 0; }
  std::string At(const std::string& name) const { return contents.at(names.at(name)); }

  std::map<std::string, int> names;
  std::map<int, std::string> contents;
  int last_id = 0;

  // ---- what the platform can do, and what goes wrong
  bool can_exchange = true;
  bool can_stand_in = true;
  int busy_moves = 0;       // moves refused as busy before one goes through
  int busy_opens = 0;       // opens for a rewrite refused as busy
  int fail_write_at = -1;   // the WriteAt call (from 0) that fails
  bool fail_flush = false;  // every flush of the rewritten file fails
  bool undo_is_own = true;  // a record found is one the runner's own run left
  std::vector<std::string> other_spellings;
  std::function<void(const std::string& op)> before = [](const std::string&) {};
  std::vector<std::string> ops;  // every operation, in order

  // ---- the edge's own state
  int as_read = 0;  // the file's id when read
  int fresh = 0;    // the new file's id
  int held = 0;     // the old file, held since the checks
  int rewriting = 0;
  int write_calls = 0;
  bool exchanged = false;
  std::string used_name = kName;

  void Op(const std::string& name) {
    ops.push_back(name);
    before(name);
  }

  bool Open(const Text&, std::string*) override { return true; }
  bool LockHeld(std::string*) const override { return true; }
  bool ClearLeftovers(std::string*) override {
    names.erase(kUndo);
    return true;
  }
  bool ExamineName(std::string*) override { return true; }
  void ReleaseLock() override {}
  LoadState Load(std::string* bytes, std::string*) override {
    if (!Has(used_name)) return LoadState::kMissing;
    as_read = names[used_name];
    *bytes = contents[as_read];
    return LoadState::kLoaded;
  }
  Step MayChange(std::string*) override {
    Op("MayChange");
    return Step::kDone;
  }
  Step MakeNewFile(std::string*) override {
    Op("MakeNewFile");
    fresh = Make("");
    names[kNew] = fresh;
    return Step::kDone;
  }
  Step WriteNewFile(const Pieces& bytes, std::string*) override {
    Op("WriteNewFile");
    for (const std::string_view piece : bytes) contents[fresh] += piece;
    return Step::kDone;
  }
  bool NewFileCanStandIn() override { return can_stand_in; }
  Text NewFileForThePlatform() const override { return u".new"; }
  void DropNewFile() override {
    if (Has(kNew) && names[kNew] == fresh) names.erase(kNew);
  }
  Step StillAsRead(const std::string& original, std::string*) override {
    Op("StillAsRead");
    return Has(used_name) && names[used_name] == as_read && contents[as_read] == original
               ? Step::kDone
               : Step::kChanged;
  }
  bool NameStillAsRead() override {
    Op("NameStillAsRead");
    return Has(used_name) && names[used_name] == as_read;
  }
  Step HoldOldFile(std::string*) override {
    Op("HoldOldFile");
    held = as_read;
    return Step::kDone;
  }
  void LetGoOfOldFile() override { held = 0; }
  Step Exchange(std::string*) override {
    if (!can_exchange) return Step::kUnsupported;
    Op("Exchange");
    std::swap(names[used_name], names[kNew]);
    exchanged = true;
    return Step::kDone;
  }
  Step MoveNewFileIn(bool replace, std::string* error) override {
    Op("MoveNewFileIn");
    if (busy_moves > 0) {
      --busy_moves;
      *error = "cannot be replaced";
      return Step::kBusy;
    }
    if (!replace && Has(used_name)) return Step::kChanged;
    names[used_name] = names[kNew];
    names.erase(kNew);
    return Step::kDone;
  }
  void FlushFolder() override {}
  bool NameHoldsNewFile() override {
    Op("NameHoldsNewFile");
    return Has(used_name) && names[used_name] == fresh;
  }
  bool OldFileAsRead(const std::string& original, std::chrono::milliseconds) override {
    Op("OldFileAsRead");
    if (exchanged) return Has(kNew) && names[kNew] == as_read && contents[as_read] == original;
    return held == 0 || contents[held] == original;
  }
  // A save by rename that took the file's place after the exchange is newer than what the
  // exchange took out: that goes, the save stays.
  void UndoExchange() override {
    Op("UndoExchange");
    if (names[used_name] == fresh) std::swap(names[used_name], names[kNew]);
    names.erase(kNew);
  }
  Step PutOldFileBack(bool ours_in_place, std::string* error) override {
    Op("PutOldFileBack");
    if (!ours_in_place) {
      *error = "kept";
      return Step::kFailed;
    }
    names[used_name] = held;
    return Step::kChanged;
  }
  void DropOldFile() override {
    if (exchanged) names.erase(kNew);
  }
  void NewFileLeft() override {}
  std::vector<std::string> OtherSpellings() override { return other_spellings; }
  bool NewFileUntouchedInPlace(const Pieces&) override { return true; }
  void RemoveNewFileFromPlace() override { names.erase(used_name); }
  void UseSpelling(const std::string& spelling) override { used_name = spelling; }
  std::string FileName() const override { return used_name; }
  std::string QuotedFolder() const override { return "'/ide'"; }
  std::string QuotedName(const std::string& name) const override { return "'" + name + "'"; }

  Step OpenForRewrite(bool as_read_too, std::string* error) override {
    Op("OpenForRewrite");
    if (busy_opens > 0) {
      --busy_opens;
      *error = "may not be written";
      return Step::kBusy;
    }
    if (!Has(used_name)) return Step::kChanged;
    if (as_read_too && names[used_name] != as_read) return Step::kChanged;
    rewriting = names[used_name];
    return Step::kDone;
  }
  Step ReadRewritten(std::string* bytes, std::string*) override {
    *bytes = contents[rewriting];
    return Step::kDone;
  }
  Step WriteAt(std::string_view bytes, uint64_t offset, std::string* error) override {
    Op("WriteAt");
    // A write that fails (a full disk) has written part of its bytes.
    const bool fails = write_calls++ == fail_write_at;
    if (fails) bytes = bytes.substr(0, bytes.size() - 1);
    std::string& file = contents[rewriting];
    if (file.size() < offset + bytes.size()) file.resize(offset + bytes.size(), '\0');
    file.replace(offset, bytes.size(), bytes);
    if (!fails) return Step::kDone;
    *error = "cannot write";
    return Step::kFailed;
  }
  Step SetLength(uint64_t size, std::string*) override {
    Op("SetLength");
    contents[rewriting].resize(size, '\0');
    return Step::kDone;
  }
  Step Flush(std::string* error) override {
    Op("Flush");
    if (!fail_flush) return Step::kDone;
    *error = "cannot flush";
    return Step::kFailed;
  }
  Step MakeRoom(uint64_t, uint64_t, std::string*) override { return Step::kDone; }
  void CloseRewrite() override { rewriting = 0; }
  Step WriteCompanion(Companion which, std::string_view bytes, std::string*) override {
    Op("WriteCompanion");
    EXPECT_EQ(which, Companion::kUndo);
    names[kUndo] = Make(std::string(bytes));
    return Step::kDone;
  }
  bool ReadOwnCompanion(Companion, uint64_t, std::string* bytes) override {
    if (!Has(kUndo) || !undo_is_own) return false;
    *bytes = At(kUndo);
    return true;
  }
  void RemoveCompanion(Companion) override { names.erase(kUndo); }
  Text CompanionForThePlatform(Companion) const override { return u".companion"; }
  std::string QuotedForMessages() const override { return "'/ide/TOOLS.INI'"; }
  Text PathForThePlatform() const override { return u"/ide/TOOLS.INI"; }
  std::string QuotedCompanion(Companion) const override { return "'/ide/.undo'"; }
  std::string HoldersOfTheFile() const override { return "held open by another program"; }
};

const std::string kOld = "[UV2]\r\nCDB0=old\r\n";
const std::string kNewBytes = "[UV2]\r\nCDB0=new\r\nCDB1=new\r\n";

EdgeLimits Fast() {
  EdgeLimits limits;
  limits.busy_wait = std::chrono::milliseconds(30);
  limits.writer_wait = std::chrono::milliseconds(0);
  return limits;
}

// The folder with the file as read.
struct Folder {
  Folder() {
    edge.names[kName] = edge.Make(kOld);
    std::string bytes;
    std::string why;
    edge.Load(&bytes, &why);
  }
  CommitOutcome Commit(const std::string& content = kNewBytes) {
    FileCommit commit(edge, edge.Has(kName), limits);
    const Pieces pieces{content};
    return commit.Finish(pieces, kOld, &error);
  }
  FakeEdge edge;
  EdgeLimits limits = Fast();
  std::string error;
};

// ---- By rename

// Another program's save, by rename or into the old file it has open, at any moment of the
// commit: it ends in the file's place, and the commit says it changed meanwhile, except for a save
// by rename that came after the name was found to hold the new file, which is simply newer; and
// one by rename between the last look and a move over the file, where the platform has no
// exchange: the one moment only an exchange closes (it is lost, and the commit cannot tell).
TEST(FileCommit, AnotherProgramsSaveAtAnyMomentIsKept) {
  for (const bool can_exchange : {true, false}) {
    for (const char* moment : {"HoldOldFile", "StillAsRead", "Exchange", "NameStillAsRead",
                               "MoveNewFileIn", "NameHoldsNewFile", "OldFileAsRead"}) {
      for (const bool by_rename : {true, false}) {
        SCOPED_TRACE(std::string(moment) + (by_rename ? ", by rename" : ", into the old file") +
                     (can_exchange ? ", exchange" : ", move"));
        Folder folder;
        FakeEdge& edge = folder.edge;
        edge.can_exchange = can_exchange;
        bool saved = false;
        edge.before = [&](const std::string& op) {
          if (op != moment || saved) return;
          saved = true;
          if (by_rename) {
            edge.names[kName] = edge.Make("saved");
          } else {
            edge.contents[edge.as_read] = "saved";
          }
        };
        const CommitOutcome outcome = folder.Commit();
        // Every check of the path is made: the exchange has no last look, the move no exchange.
        const std::string step = moment;
        const bool off_the_path = can_exchange
                                      ? step == "NameStillAsRead" || step == "MoveNewFileIn"
                                      : step == "Exchange";
        if (off_the_path) {
          EXPECT_FALSE(saved);
          continue;
        }
        ASSERT_TRUE(saved) << "no " << moment;
        if (!can_exchange && by_rename && std::string(moment) == "MoveNewFileIn") {
          EXPECT_EQ(edge.At(kName), kNewBytes);
          continue;
        }
        EXPECT_EQ(edge.At(kName), "saved") << folder.error;
        const bool newer = by_rename && std::string(moment) == "OldFileAsRead";
        EXPECT_EQ(outcome, newer ? CommitOutcome::kCommitted : CommitOutcome::kChangedMeanwhile)
            << folder.error;
      }
    }
  }
}

TEST(FileCommit, UntouchedTheNewBytesTakeThePlaceAndTheOldFileGoes) {
  for (const bool can_exchange : {true, false}) {
    Folder folder;
    folder.edge.can_exchange = can_exchange;
    EXPECT_EQ(folder.Commit(), CommitOutcome::kCommitted) << folder.error;
    EXPECT_EQ(folder.edge.At(kName), kNewBytes);
    EXPECT_FALSE(folder.edge.Has(kNew));
    EXPECT_FALSE(folder.edge.Has(kUndo));
  }
}

// A holder of the file (a virus scanner) is waited out within the bound, then named.
TEST(FileCommit, AHolderIsWaitedOutThenNamed) {
  Folder held_a_while;
  held_a_while.limits.busy_wait = std::chrono::seconds(10);  // far more than two pauses take
  held_a_while.edge.can_exchange = false;
  held_a_while.edge.busy_moves = 2;
  EXPECT_EQ(held_a_while.Commit(), CommitOutcome::kCommitted) << held_a_while.error;
  EXPECT_EQ(held_a_while.edge.At(kName), kNewBytes);

  Folder held_for_good;
  held_for_good.edge.can_exchange = false;
  held_for_good.edge.busy_moves = 1 << 30;
  EXPECT_EQ(held_for_good.Commit(), CommitOutcome::kFailed);
  EXPECT_NE(held_for_good.error.find("cannot be replaced"), std::string::npos)
      << held_for_good.error;
  EXPECT_NE(held_for_good.error.find("held open by another program"), std::string::npos)
      << held_for_good.error;
  EXPECT_EQ(held_for_good.edge.At(kName), kOld);
}

// ---- Create

TEST(FileCommit, ACreatedFileGivesWayToTheIdesOwnSpelling) {
  FakeEdge edge;
  EdgeLimits limits = Fast();
  edge.other_spellings = {"tools.ini"};
  edge.before = [&](const std::string& op) {
    if (op == "NameHoldsNewFile") edge.names["tools.ini"] = edge.Make("the IDE's");
  };
  FileCommit commit(edge, false, limits);
  std::string error;
  EXPECT_EQ(commit.Finish({kNewBytes}, "", &error), CommitOutcome::kChangedMeanwhile) << error;
  EXPECT_FALSE(edge.Has(kName)) << "this run's spelling went";
  EXPECT_EQ(edge.FileName(), "tools.ini");

  FakeEdge two;
  two.other_spellings = {"tools.ini", "Tools.ini"};
  FileCommit again(two, false, limits);
  EXPECT_EQ(again.Finish({kNewBytes}, "", &error), CommitOutcome::kFailed);
  EXPECT_NE(error.find("'tools.ini', 'Tools.ini'"), std::string::npos) << error;
}

TEST(FileCommit, AFileCreatedMeanwhileIsNotReplaced) {
  FakeEdge edge;
  EdgeLimits limits = Fast();
  edge.before = [&](const std::string& op) {
    if (op == "MoveNewFileIn") edge.names[kName] = edge.Make("created meanwhile");
  };
  FileCommit commit(edge, false, limits);
  std::string error;
  EXPECT_EQ(commit.Finish({kNewBytes}, "", &error), CommitOutcome::kChangedMeanwhile);
  EXPECT_EQ(edge.At(kName), "created meanwhile");
}

// ---- In place

TEST(FileCommit, InPlaceTheRecordComesFirstAndGoesLast) {
  for (const std::string& bytes : {kNewBytes, std::string("[UV2]\r\n")}) {
    Folder folder;
    folder.edge.can_stand_in = false;
    bool recorded_before_writing = false;
    folder.edge.before = [&](const std::string& op) {
      if (op == "WriteAt" && !recorded_before_writing) {
        recorded_before_writing = folder.edge.Has(kUndo);
      }
    };
    EXPECT_EQ(folder.Commit(bytes), CommitOutcome::kCommitted) << folder.error;
    EXPECT_EQ(folder.edge.At(kName), bytes);
    EXPECT_TRUE(recorded_before_writing);
    EXPECT_FALSE(folder.edge.Has(kUndo));
    EXPECT_FALSE(folder.edge.Has(kNew)) << "no new file stays beside a rewritten one";
  }
}

// A write or flush that fails puts the old bytes back; where even that fails the record stays
// for the next run, which puts them back (Repair below).
TEST(FileCommit, InPlaceAFailedWriteIsPutBack) {
  const struct {
    const char* name;
    std::string bytes;
    int fail_write_at;
    bool fail_flush;
    const char* says;
  } cases[] = {
      {"growing, past the old end", kNewBytes, 0, false, "is as it was"},
      {"growing, over the old bytes", kNewBytes, 1, false, "put back as it was"},
      {"shrinking", "[UV2]\r\n", 0, false, "put back as it was"},
      {"flush", kNewBytes, -1, true, "could not be put back"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Folder folder;
    folder.edge.can_stand_in = false;
    folder.edge.fail_write_at = c.fail_write_at;
    folder.edge.fail_flush = c.fail_flush;
    EXPECT_EQ(folder.Commit(c.bytes), CommitOutcome::kFailed);
    EXPECT_NE(folder.error.find(c.says), std::string::npos) << folder.error;
    if (!c.fail_flush) {
      EXPECT_EQ(folder.edge.At(kName), kOld);
      EXPECT_FALSE(folder.edge.Has(kUndo));
    } else {
      EXPECT_TRUE(folder.edge.Has(kUndo)) << "the record stays for the next run";
    }
  }
}

TEST(FileCommit, InPlaceAHolderIsWaitedOutAndAChangeFoundFirst) {
  Folder held;
  held.limits.busy_wait = std::chrono::seconds(10);  // far more than two pauses take
  held.edge.can_stand_in = false;
  held.edge.busy_opens = 2;
  EXPECT_EQ(held.Commit(), CommitOutcome::kCommitted) << held.error;

  Folder saved;
  saved.edge.can_stand_in = false;
  saved.edge.before = [&](const std::string& op) {
    if (op == "OpenForRewrite") saved.edge.contents[saved.edge.as_read] = "saved";
  };
  EXPECT_EQ(saved.Commit(), CommitOutcome::kChangedMeanwhile);
  EXPECT_EQ(saved.edge.At(kName), "saved");
  EXPECT_FALSE(saved.edge.Has(kUndo)) << "nothing recorded for a file that was not touched";
}

// ---- Repair

TEST(FileCommit, ARewriteAKillCutShortIsPutBackFromTheRunnersOwnRecordOnly) {
  for (const bool own : {true, false}) {
    FakeEdge edge;
    edge.undo_is_own = own;
    // The part past the old end is written first: a kill there leaves the old bytes and some of
    // it.
    const std::string torn = kOld + kNewBytes.substr(kOld.size(), 5);
    edge.names[kName] = edge.Make(torn);
    edge.names[kUndo] = edge.Make(toolsini::InPlaceRecord(kOld, kNewBytes));
    std::string error;
    EXPECT_TRUE(toolsini::RepairCutShortRewrite(edge, Fast(), &error)) << error;
    EXPECT_EQ(edge.At(kName), own ? kOld : torn);
  }
  // A save since the kill is no torn rewrite: it stays.
  FakeEdge saved;
  saved.names[kName] = saved.Make("[UV2]\r\nsaved since\r\n");
  saved.names[kUndo] = saved.Make(toolsini::InPlaceRecord(kOld, kNewBytes));
  std::string error;
  EXPECT_TRUE(toolsini::RepairCutShortRewrite(saved, Fast(), &error)) << error;
  EXPECT_EQ(saved.At(kName), "[UV2]\r\nsaved since\r\n");
}

}  // namespace
