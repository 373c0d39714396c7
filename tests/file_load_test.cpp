// The load's and the lock's decisions, held against a file in memory that another program
// writes between any two of the load's operations, and a lock another run holds for a while.
// Each platform's edge answers the same operations against its system in the builds' own tests.
#include "toolsini/file_load.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace {

using toolsini::EdgeLimits;
using toolsini::FileIdentity;
using toolsini::LoadOperations;
using toolsini::LoadState;
using toolsini::LockOperations;
using toolsini::Step;

// One read as another program lets it come out: the bytes read, and the file's last-write time
// right before and right after; the size the file says it has is the bytes' unless `size` is set
// (a save half done: truncated, not yet written).
struct Read {
  Step step = Step::kDone;
  std::string bytes;
  int64_t before = 1;
  int64_t after = 1;
  int64_t size = -1;
};

Read Steady(const std::string& bytes, int64_t at = 1) { return {Step::kDone, bytes, at, at}; }
Read During(const std::string& bytes, int64_t before, int64_t after) {
  return {Step::kDone, bytes, before, after};
}
Read HalfDone(const std::string& bytes, int64_t size) { return {Step::kDone, bytes, 1, 1, size}; }
Read Gone() { return {Step::kChanged, "", 1, 1}; }
Read Fails() { return {Step::kFailed, "", 1, 1}; }

// The file: the opens and reads it answers in turn (the last again once they run out), and
// what the load asked of it.
class FakeFile : public LoadOperations {
 public:
  std::vector<Step> opens = {Step::kDone};
  LoadState no_file = LoadState::kMissing;
  Step writers = Step::kDone;
  std::vector<Read> reads;

  int opened = 0;
  int read = 0;
  bool kept = false;
  FileIdentity kept_identity;

  Step OpenAtName(LoadState* state, std::string* error) override {
    const Step step = opens[std::min<size_t>(opened++, opens.size() - 1)];
    if (step == Step::kFailed) {
      *state = no_file;
      if (no_file == LoadState::kUnusable) *error = "is not a regular file";
    }
    return step;
  }
  Step WaitForWriters(std::chrono::milliseconds) override { return writers; }
  Step ReadOpened(uint64_t max_bytes, std::string* bytes, FileIdentity* before, FileIdentity* after,
                  std::string* error) override {
    const Read& next = reads[std::min<size_t>(read++, reads.size() - 1)];
    EXPECT_EQ(max_bytes, 4096u);
    if (next.step == Step::kFailed) {
      *error = "could not be read whole";
      return Step::kFailed;
    }
    *bytes = next.bytes;
    before->inode = after->inode = 7;
    before->size = after->size =
        next.size < 0 ? next.bytes.size() : static_cast<uint64_t>(next.size);
    before->mtime_ns = next.before;
    after->mtime_ns = next.after;
    return next.step;
  }
  void KeepOpened(const FileIdentity& identity) override {
    kept = true;
    kept_identity = identity;
  }
  std::string KeptChanging() const override { return "kept changing"; }
};

struct LoadCase {
  const char* name;
  Step writers;
  std::vector<Read> reads;
  std::vector<Step> opens;
  LoadState state;
  const char* bytes;  // what the load gives
  const char* error;
  int reads_made;
  int opens_made;
  std::chrono::milliseconds writer_wait = std::chrono::milliseconds(1000);
};

TEST(FileLoad, AReadIsTakenOnlyOnceItIsKnownWhole) {
  const std::vector<Step> once = {Step::kDone};
  const std::vector<LoadCase> cases = {
      {"nobody writes: one read is enough",
       Step::kDone,
       {Steady("a")},
       once,
       LoadState::kLoaded,
       "a",
       "",
       1,
       1},
      {"writers unknown: two reads must agree",
       Step::kUnsupported,
       {Steady("a")},
       once,
       LoadState::kLoaded,
       "a",
       "",
       2,
       1},
      {"a writer still there: two reads must agree",
       Step::kBusy,
       {Steady("a")},
       once,
       LoadState::kLoaded,
       "a",
       "",
       2,
       1},
      {"changed during the first reads, then saved",
       Step::kDone,
       {During("a", 1, 2), During("ab", 2, 3), Steady("abc", 3)},
       once,
       LoadState::kLoaded,
       "abc",
       "",
       3,
       3},
      {"a save in place within one tick: the bytes tell",
       Step::kUnsupported,
       {Steady("aaa"), Steady("bbb"), Steady("bbb")},
       once,
       LoadState::kLoaded,
       "bbb",
       "",
       3,
       1},
      {"a save half done (truncated, not yet written) is waited for",
       Step::kUnsupported,
       {HalfDone("", 3), Steady("abc"), Steady("abc")},
       once,
       LoadState::kLoaded,
       "abc",
       "",
       3,
       2},
      {"replaced during the read: what is at the name is opened again",
       Step::kDone,
       {Gone(), Steady("new")},
       once,
       LoadState::kLoaded,
       "new",
       "",
       2,
       2},
      {"replaced between the look and the open",
       Step::kDone,
       {Steady("a")},
       {Step::kChanged, Step::kDone},
       LoadState::kLoaded,
       "a",
       "",
       1,
       2},
      {"keeps changing: the first read and five attempts, then it gives up",
       Step::kDone,
       {During("a", 1, 2)},
       once,
       LoadState::kUnusable,
       "",
       "kept changing",
       6,
       6},
      {"keeps changing in place while nobody can tell the writers",
       Step::kUnsupported,
       {Steady("a"), Steady("b"), Steady("c"), Steady("d"), Steady("e"), Steady("f"), Steady("g")},
       once,
       LoadState::kUnusable,
       "",
       "kept changing",
       6,
       1},
      {"a save half done past the writer wait gives up at once",
       Step::kDone,
       {HalfDone("", 3), Steady("abc")},
       once,
       LoadState::kUnusable,
       "",
       "kept changing",
       1,
       1,
       std::chrono::milliseconds(0)},
      {"no file", Step::kDone, {Steady("a")}, {Step::kFailed}, LoadState::kMissing, "", "", 0, 1},
      {"a read that fails",
       Step::kDone,
       {Fails()},
       once,
       LoadState::kUnusable,
       "",
       "could not be read whole",
       1,
       1},
  };
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeFile file;
    file.writers = c.writers;
    file.reads = c.reads;
    file.opens = c.opens;
    EdgeLimits limits;
    limits.max_file_bytes = 4096;
    limits.writer_wait = c.writer_wait;
    std::string bytes = "what was read before";
    std::string error;
    EXPECT_EQ(toolsini::LoadWhole(file, limits, &bytes, &error), c.state);
    EXPECT_EQ(bytes, c.bytes);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(file.read, c.reads_made);
    EXPECT_EQ(file.opened, c.opens_made);
    EXPECT_EQ(file.kept, c.state == LoadState::kLoaded);
    if (file.kept) {
      EXPECT_EQ(file.kept_identity.size, bytes.size());
    }
  }
}

TEST(FileLoad, AnUnusableFileSaysWhy) {
  FakeFile file;
  file.opens = {Step::kFailed};
  file.no_file = LoadState::kUnusable;
  file.reads = {Steady("a")};
  std::string bytes;
  std::string error;
  EXPECT_EQ(toolsini::LoadWhole(file, EdgeLimits(), &bytes, &error), LoadState::kUnusable);
  EXPECT_EQ(error, "is not a regular file");
  EXPECT_EQ(file.read, 0);
}

// Another run's lock: what each try finds in turn, the last again once they run out.
class FakeLock : public LockOperations {
 public:
  std::vector<Step> tries;
  int tried = 0;
  int asked_why = 0;

  Step TryLock(std::string* error) override {
    const Step step = tries[std::min<size_t>(tried++, tries.size() - 1)];
    if (step == Step::kFailed) *error = "is in the way";
    return step;
  }
  std::string HeldPastWait(std::chrono::milliseconds wait) override {
    ++asked_why;
    return "held past " + std::to_string(wait.count()) + " ms";
  }
};

struct LockCase {
  const char* name;
  std::vector<Step> tries;
  bool taken;
  const char* error;
  int tries_made;  // -1: as many as the wait allows, more than one
};

TEST(FileLock, AnotherRunIsWaitedForUpToTheBound) {
  using std::chrono::milliseconds;
  const std::vector<LockCase> cases = {
      {"free at once", {Step::kDone}, true, "", 1},
      {"held for a while, then let go",
       {Step::kBusy, Step::kBusy, Step::kBusy, Step::kDone},
       true,
       "",
       4},
      {"held past the bound", {Step::kBusy}, false, "held past 60 ms", -1},
      {"gone or come in the moment of the try: tried again at once",
       {Step::kChanged, Step::kChanged, Step::kDone},
       true,
       "",
       3},
      {"something in the way", {Step::kBusy, Step::kFailed}, false, "is in the way", 2},
  };
  for (const LockCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeLock lock;
    lock.tries = c.tries;
    // A short bound only where it is to run out: pauses that take longer on a loaded machine
    // must not make a wait that ends in time look like one that did not.
    const milliseconds wait(c.tries_made < 0 ? 60 : 10000);
    std::string error;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(toolsini::TakeLock(lock, wait, &error), c.taken);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(error, c.error);
    if (c.tries_made >= 0) {
      EXPECT_EQ(lock.tried, c.tries_made);
    } else {
      // It waited the bound out, a pause at a time, and asked why only once.
      EXPECT_GT(lock.tried, 2);
      EXPECT_GE(waited, wait);
    }
    EXPECT_EQ(lock.asked_why, std::string(c.error).rfind("held", 0) == 0 ? 1 : 0);
  }
}

}  // namespace
