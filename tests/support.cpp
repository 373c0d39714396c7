/*
 * Gives a test a folder of its own and byte-exact access to the files in it. ScratchFolder changes
 * the current folder of the whole process, so relative names in the other helpers resolve inside
 * it. Nested folders must end in reverse order, each going back to the one before.
 */
#include "tests/support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

namespace support {

namespace fs = std::filesystem;

ScratchFolder::ScratchFolder() {
  std::error_code error;
  previous_ = fs::current_path(error).string();
  std::random_device seed;
  std::mt19937_64 random(seed());
  // An existing name makes create_directory return false, so another number is tried and a folder
  // already there is never taken over.
  for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
    const fs::path candidate =
        fs::temp_directory_path() / ("qvreg-test-" + std::to_string(random()));
    if (fs::create_directory(candidate, error)) path_ = candidate.string();
  }
  if (path_.empty()) {
    ADD_FAILURE() << "cannot create a scratch folder";
    return;
  }
  fs::current_path(path_, error);
  if (error) ADD_FAILURE() << "cannot enter " << path_;
}

ScratchFolder::~ScratchFolder() {
  std::error_code error;
  // Leave first: Windows does not remove a folder that is some process's current one.
  if (!previous_.empty()) fs::current_path(previous_, error);
  // A folder that could not be created ends here too, as the constructor recorded a failure;
  // nothing below then runs with an empty path_.
  if (::testing::Test::HasFailure()) {
    std::fprintf(stderr, "kept the folder of the failed test: %s\n", path_.c_str());
    return;
  }
  // Tests take rights away to see them refused; give them back so that all can go.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, error);
  for (auto it = fs::recursive_directory_iterator(path_, error); !error && it != fs::end(it);
       it.increment(error)) {
    // Rights are given before the iterator steps into the folder. Links are passed over because
    // the change would reach their targets.
    if (it->is_directory(error) && !it->is_symlink(error)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
    }
  }
  error.clear();
  fs::remove_all(path_, error);
  if (error) ADD_FAILURE() << "cannot remove " << path_ << ": " << error.message();
}

std::string ReadBytes(const std::string& path) {
  // Binary mode, or Windows would turn CRLF into LF and hide a difference in line endings.
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << "cannot read " << path;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << "cannot write " << path;
}

std::vector<std::string> ListFolder(const std::string& path) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(path, error)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

namespace {

// For "v" (U+0076) the bytes are FF FE 76 00 in little-endian order and FE FF 00 76 in big-endian.
std::string Utf16File(const std::string& utf8, bool little_endian) {
  std::string bytes = little_endian ? "\xFF\xFE" : "\xFE\xFF";
  for (char16_t c : toolsini::FromUtf8(utf8)) {
    const char low = static_cast<char>(c & 0xFF);
    const char high = static_cast<char>(c >> 8);
    bytes.push_back(little_endian ? low : high);
    bytes.push_back(little_endian ? high : low);
  }
  return bytes;
}

}  // namespace

std::string Utf16LeFile(const std::string& utf8) { return Utf16File(utf8, true); }

std::string Utf16BeFile(const std::string& utf8) { return Utf16File(utf8, false); }

}  // namespace support
