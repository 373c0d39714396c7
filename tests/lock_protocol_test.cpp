#include "toolsini/lock_protocol.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using toolsini::kMaxFileNameBytes;
using toolsini::LockFileName;

TEST(LockProtocol, ANameThatFitsIsKeptWhole) {
  EXPECT_EQ(LockFileName("TOOLS.INI"), ".qvreg-TOOLS.INI.lock");
  const std::string longest(kMaxFileNameBytes - 12, 'n');
  EXPECT_EQ(LockFileName(longest), ".qvreg-" + longest + ".lock");
}

TEST(LockProtocol, ALongNameIsShortenedToFitAndStaysApartFromOthers) {
  const std::string a(kMaxFileNameBytes, 'a');
  const std::string b = std::string(kMaxFileNameBytes - 1, 'a') + "b";
  EXPECT_LE(LockFileName(a).size(), kMaxFileNameBytes);
  EXPECT_EQ(LockFileName(a).rfind(".qvreg-aaaa", 0), 0u);
  EXPECT_NE(LockFileName(a), LockFileName(b));
  EXPECT_EQ(LockFileName(a), LockFileName(a));
}

TEST(LockProtocol, AShortenedNameCutsNoCharacter) {
  std::string name;
  while (name.size() < kMaxFileNameBytes) name += "\xE4\xB8\xAD";  // 中
  const std::string lock = LockFileName(name);
  ASSERT_LE(lock.size(), kMaxFileNameBytes);
  const size_t kept =
      lock.size() - std::string(".qvreg-").size() - 17 - std::string(".lock").size();
  EXPECT_EQ(kept % 3, 0u);
  EXPECT_EQ(lock.substr(7, kept), name.substr(0, kept));
}

}  // namespace
