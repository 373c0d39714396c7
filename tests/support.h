#ifndef QVREG_TESTS_SUPPORT_H_
#define QVREG_TESTS_SUPPORT_H_

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "toolsini/store/text.h"

namespace support {

// A new folder that is the current folder while the object lives. It is removed afterwards
// unless the test failed, so that a failure leaves the evidence.
class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string previous_;
};

std::string ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::string& bytes);
// Entry names of a folder, sorted, without "." and "..".
std::vector<std::string> ListFolder(const std::string& path);

// The UTF-8 text `utf8` as the bytes of a UTF-16LE or UTF-16BE file with its byte order mark.
std::string Utf16LeFile(const std::string& utf8);
std::string Utf16BeFile(const std::string& utf8);

// Names a parameterised row after its `name` field.
struct RowName {
  template <typename Row>
  std::string operator()(const ::testing::TestParamInfo<Row>& row) const {
    return row.param.name;
  }
};

}  // namespace support

#endif  // QVREG_TESTS_SUPPORT_H_
