#ifndef QVREG_TESTS_MEMORY_SESSION_H_
#define QVREG_TESTS_MEMORY_SESSION_H_

#include <functional>
#include <optional>
#include <string>

#include "toolsini/store_session.h"

namespace support {

// A session on a file that lives in memory, so that a pass can be run and judged without files:
// its commits replace `file()`.
class MemorySession : public toolsini::StoreSession {
 public:
  // `file`: the file's bytes, or nullopt where there is none.
  explicit MemorySession(std::optional<std::string> file);

  toolsini::CommitOutcome Commit(std::string* error) override;

  // Writes fail, with `why`, from the `count`-th on (0: every one).
  void FailWritesFrom(int count, std::string why);
  // Called by the next commit before it looks at the file, once; it may change the file there,
  // as another program would, with ChangeFile.
  void BeforeNextCommit(std::function<void()> hook) { before_commit_ = std::move(hook); }
  void ChangeFile(std::string bytes) { file_ = std::move(bytes); }
  // The next commit writes nothing and asks for the pass again with `why`, as a session does
  // that goes on by other means (the Windows one on the platform's writer); the file is as it was.
  void RunAgainAtNextCommit(std::string why) { run_again_why_ = std::move(why); }

  std::string QuotedForMessages() const override { return "'/memory/TOOLS.INI'"; }

  bool Write(toolsini::TextView section, toolsini::TextView key, toolsini::TextView value,
             std::string* error) override;

  const std::optional<std::string>& file() const { return file_; }
  int commits() const { return commits_; }  // commits that changed the file
  int writes() const { return writes_; }    // writes asked for, failed ones too

 private:
  std::optional<std::string> file_;
  std::optional<std::string> read_;  // the file as the session holds it
  std::function<void()> before_commit_;
  std::optional<std::string> run_again_why_;
  int commits_ = 0;
  int writes_ = 0;
  int fail_from_ = -1;
  std::string fail_why_;
};

}  // namespace support

#endif  // QVREG_TESTS_MEMORY_SESSION_H_
