// Rounds of the file edge's attacks without any delay: a run of the given qvreg beside an IDE
// that saves in a tight loop (by rename, in place, in place without blocking, in place at the
// same size), beside an IDE that creates the file in its own spelling, or beside seven more runs.
// Prints rounds, losses and exit codes per attack; exits 1 where a save was lost or refused. Where
// the run replaces the file (the IDE's saves but as user nobody), the IDE also looks, right before
// each save, whether the file still holds its last one: a save lost for good before a later save
// took its place is seen only then, since the last save always survives.
//
//   qvreg_attack_rounds <qvreg> <attack> <rounds> [<runs at once>]
//
// attacks: rename-saves, inplace-saves (as user nobody on root's 0666 file, where no lease can be
// had; needs root), nonblocking-saves, same-size-saves (on a ramfs of its own; needs root),
// spelling, many-runs.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/scenarios.h"

namespace {

namespace fs = std::filesystem;

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Write(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// A save of the IDE's, told from every other by its number; all of one size.
std::string Save(int number) {
  char line[64];
  std::snprintf(line, sizeof line, "[UV3]\r\nSAVE=%08d\r\n", number);
  return support::kThreeWritesBefore + line;
}

// The save as the pass leaves it.
std::string Registered(const std::string& save) {
  std::string after = save;
  after.replace(after.find("TDRV1=BIN\\QV-OLD.dll\r\nTDRV2=BIN\\QV-LINK.dll"),
                std::string("TDRV1=BIN\\QV-OLD.dll\r\nTDRV2=BIN\\QV-LINK.dll").size(),
                "TDRV1=" DRV_NEW "\r\nTDRV2=");
  after.replace(after.find("[C51]"), 5, "CDB1=" DB_NEW "\r\n[C51]");
  return after;
}

// Whether the file is the save, or the save as the pass leaves it: nothing lost, nothing torn.
bool Holds(const std::string& file, const std::string& save) {
  return file == save || file == Registered(save);
}

// Each run's message goes to a file of its own beside the folder, read by Wait.
pid_t Start(const std::string& qvreg, bool as_nobody) {
  const pid_t pid = fork();
  if (pid == 0) {
    const std::string out = "../out-" + std::to_string(getpid());
    const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    dup2(fd, 1);
    dup2(fd, 2);
    // Nothing of the IDE's open files reaches the run: a save it is writing would look open.
    close_range(3, ~0u, 0);
    if (as_nobody) {
      execl("/usr/bin/setpriv", "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--",
            qvreg.c_str(), static_cast<char*>(nullptr));
    }
    execl(qvreg.c_str(), qvreg.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

std::map<std::string, int> g_messages;

int Wait(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  const std::string out = "../out-" + std::to_string(pid);
  std::string message = Read(out);
  fs::remove(out);
  // The same message whatever the folder.
  const std::string folder = fs::current_path().string();
  for (size_t at; (at = message.find(folder)) != std::string::npos;)
    message.replace(at, folder.size(), ".");
  if (!message.empty()) ++g_messages[message];
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> Others(const std::string& keep) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(".")) {
    const std::string name = entry.path().filename().string();
    if (name != keep) names.push_back(name);
  }
  return names;
}

struct Tally {
  int rounds = 0;
  int losses = 0;  // the file is not the IDE's last save (or it registered), or has two spellings
  int leftovers = 0;  // rounds that left a file of the run's beside TOOLS.INI
  int refused = 0;    // saves the IDE could not make
  int gone = 0;       // saves no longer in the file when the IDE saved next
  int saves = 0;
  std::map<int, int> exits;
};

enum class Saving { kByRename, kInPlace, kNonBlocking };

// One round: the IDE saves in a tight loop while `runs` runs work on the file.
// One round: the IDE saves, a few times a millisecond, from the start of the runs until a
// moment picked at random within `pass` (about as long as a run takes), or until the runs end.
// Its last save must be what the file holds then, or that save as the pass leaves it.
void SaveWhileRunning(const std::string& qvreg, Saving saving, int runs, bool as_nobody,
                      std::chrono::microseconds pass, std::mt19937* random, Tally* tally) {
  Write("TOOLS.INI", Save(0));
  if (as_nobody) chmod("TOOLS.INI", 0666);
  std::atomic<bool> stop{false};
  int last = 0;
  int refused = 0;
  int gone = 0;
  std::uniform_int_distribution<int> pause_us(0, 2000);
  std::uniform_int_distribution<long> active_us(0, pass.count());
  const auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(active_us(*random));
  std::thread ide([&] {
    for (int number = 1; !stop && std::chrono::steady_clock::now() < end; ++number) {
      // An IDE saves when the user changes a setting: often, but not back to back.
      std::this_thread::sleep_for(std::chrono::microseconds(pause_us(*random)));
      const std::string bytes = Save(number);
      // A run writing in place (as nobody) shows half a write meanwhile; one that replaces the
      // file shows a whole one, always.
      if (!as_nobody && last > 0 && !Holds(Read("TOOLS.INI"), Save(last))) ++gone;
      bool saved = false;
      if (saving == Saving::kByRename) {
        Write("ide.tmp", bytes);
        saved = rename("ide.tmp", "TOOLS.INI") == 0;
      } else {
        const int flags = O_WRONLY | O_TRUNC | (saving == Saving::kNonBlocking ? O_NONBLOCK : 0);
        const int fd = open("TOOLS.INI", flags);
        saved =
            fd >= 0 && write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
        if (fd >= 0) close(fd);
      }
      if (saved) {
        last = number;
      } else {
        ++refused;
      }
    }
  });
  std::vector<pid_t> pids;
  for (int i = 0; i < runs; ++i) pids.push_back(Start(qvreg, as_nobody));
  for (const pid_t pid : pids) ++tally->exits[Wait(pid)];
  stop = true;
  ide.join();
  ++tally->rounds;
  tally->saves += last;
  tally->refused += refused;
  tally->gone += gone;
  if (!Holds(Read("TOOLS.INI"), Save(last))) ++tally->losses;
  if (!Others("TOOLS.INI").empty()) {
    ++tally->leftovers;
    for (const std::string& name : Others("TOOLS.INI")) std::printf("left: %s\n", name.c_str());
  }
  for (const std::string& name : Others("TOOLS.INI")) fs::remove(name);
}

// One round: TOOLS.INI is missing, and the IDE creates tools.ini at some moment of the run.
void SpellingDuringRun(const std::string& qvreg, std::mt19937* random,
                       std::chrono::microseconds pass, Tally* tally) {
  for (const std::string& name : Others("")) fs::remove(name);
  const pid_t pid = Start(qvreg, false);
  std::uniform_int_distribution<long> delay(0, pass.count());
  std::this_thread::sleep_for(std::chrono::microseconds(delay(*random)));
  // As Wine does: a file in any spelling is opened, only where there is none is one created.
  if (!fs::exists("TOOLS.INI")) {
    const int fd = open("tools.ini", O_WRONLY | O_CREAT | O_EXCL, 0644);
    const std::string bytes = "[UV3]\r\nUSER=ide\r\n";
    if (fd >= 0 && write(fd, bytes.data(), bytes.size()) < 0) std::perror("tools.ini");
    if (fd >= 0) close(fd);
  }
  ++tally->exits[Wait(pid)];
  ++tally->rounds;
  if (fs::exists("TOOLS.INI") && fs::exists("tools.ini") &&
      fs::equivalent("TOOLS.INI", "tools.ini") == false) {
    ++tally->losses;
  }
  if (Others("tools.ini").size() > (fs::exists("TOOLS.INI") ? 1u : 0u)) ++tally->leftovers;
}

void ManyRuns(const std::string& qvreg, int runs, Tally* tally) {
  Write("TOOLS.INI", support::kThreeWritesBefore);
  std::vector<pid_t> pids;
  for (int i = 0; i < runs; ++i) pids.push_back(Start(qvreg, false));
  for (const pid_t pid : pids) ++tally->exits[Wait(pid)];
  ++tally->rounds;
  if (Read("TOOLS.INI") != Registered(support::kThreeWritesBefore)) ++tally->losses;
  if (!Others("TOOLS.INI").empty()) ++tally->leftovers;
  for (const std::string& name : Others("TOOLS.INI")) fs::remove(name);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s <qvreg> <attack> <rounds> [<runs at once>]\n", argv[0]);
    return 2;
  }
  const std::string qvreg = fs::absolute(argv[1]).string();
  const std::string attack = argv[2];
  const int rounds = std::atoi(argv[3]);
  const int runs = argc > 4 ? std::atoi(argv[4]) : 1;
  char pattern[] = "/tmp/qvreg-attack-XXXXXX";
  if (mkdtemp(pattern) == nullptr || chdir(pattern) != 0) return 2;
  chmod(".", 0777);
  bool mounted = false;
  if (attack == "same-size-saves") {
    mkdir("fs", 0777);
    if (mount("ramfs", "fs", "ramfs", 0, nullptr) != 0 || chdir("fs") != 0) {
      std::perror("a ramfs");
      return 2;
    }
    mounted = true;
  }
  Tally tally;
  std::mt19937 random(1);
  const auto start = std::chrono::steady_clock::now();
  // How long a run takes here, for the moments the IDE picks.
  const bool as_nobody = attack == "inplace-saves";
  if (attack != "spelling") Write("TOOLS.INI", Save(0));
  if (as_nobody) chmod("TOOLS.INI", 0666);
  Wait(Start(qvreg, as_nobody));
  const auto pass = std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now() - start) *
                    3 / 2;
  g_messages.clear();
  for (const std::string& name : Others("")) fs::remove(name);
  for (int round = 0; round < rounds; ++round) {
    if (attack == "rename-saves") {
      SaveWhileRunning(qvreg, Saving::kByRename, runs, false, pass, &random, &tally);
    } else if (attack == "inplace-saves") {
      SaveWhileRunning(qvreg, Saving::kInPlace, runs, true, pass, &random, &tally);
    } else if (attack == "nonblocking-saves") {
      SaveWhileRunning(qvreg, Saving::kNonBlocking, runs, false, pass, &random, &tally);
    } else if (attack == "same-size-saves") {
      SaveWhileRunning(qvreg, Saving::kInPlace, runs, false, pass, &random, &tally);
    } else if (attack == "spelling") {
      SpellingDuringRun(qvreg, &random, pass, &tally);
    } else if (attack == "many-runs") {
      ManyRuns(qvreg, runs, &tally);
    } else {
      std::fprintf(stderr, "no attack %s\n", attack.c_str());
      return 2;
    }
  }
  std::string exits;
  for (const auto& [code, count] : tally.exits) {
    exits +=
        (exits.empty() ? "" : ", ") + std::to_string(count) + " x exit " + std::to_string(code);
  }
  std::printf(
      "%s, %d at once: rounds %d, losses %d, rounds with leftovers %d, refused saves %d "
      "of %d, saves gone before the next %d, %s\n",
      attack.c_str(), runs, tally.rounds, tally.losses, tally.leftovers, tally.refused,
      tally.saves + tally.refused, tally.gone, exits.c_str());
  for (const auto& [message, count] : g_messages) std::printf("  %d x%s", count, message.c_str());
  if (mounted) {
    if (chdir("..") != 0) return 2;
    umount2("fs", MNT_DETACH);
  }
  if (chdir("/") == 0) fs::remove_all(pattern);
  return tally.losses == 0 && tally.refused == 0 && tally.gone == 0 ? 0 : 1;
}
