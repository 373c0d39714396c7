/*
 * Holds the names of a file's companions to one shape: ".qvreg-", the file's name in upper case,
 * then a suffix for the companion's kind. One table pairs each naming function with its suffix,
 * and every test runs the whole table, with a name that fits, names too long by a little, and a
 * long name of three-byte characters.
 */
#include "toolsini/lock_protocol.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using toolsini::Companion;
using toolsini::CompanionName;
using toolsini::kMaxFileNameBytes;
using toolsini::LockFileName;
using toolsini::NewFileName;

struct SideName {
  const char* name;
  std::function<std::string(std::string_view)> of;
  std::string suffix;
};

std::function<std::string(std::string_view)> NameOf(Companion which) {
  return [which](std::string_view name) { return CompanionName(name, which); };
}

// Every companion both builds know, each with the suffix the other build looks for.
const SideName kSideNames[] = {{"lock", LockFileName, ".lock"},
                               {"new", NewFileName, ".new"},
                               {"witness", NameOf(Companion::kWitness), ".old"},
                               {"read copy", NameOf(Companion::kReadCopy), ".read"},
                               {"platform copy", NameOf(Companion::kPlatformCopy), ".tmp"},
                               {"gone", NameOf(Companion::kGone), ".gone"},
                               {"undo", NameOf(Companion::kUndo), ".undo"}};

TEST(LockProtocol, ANameThatFitsIsKeptWholeInUpperCase) {
  for (const SideName& side : kSideNames) {
    SCOPED_TRACE(side.name);
    EXPECT_EQ(side.of("TOOLS.INI"), ".qvreg-TOOLS.INI" + side.suffix);
    EXPECT_EQ(side.of("tools.Ini"), ".qvreg-TOOLS.INI" + side.suffix);
    EXPECT_EQ(side.of("\xE4\xB8\xAD.ini"), ".qvreg-\xE4\xB8\xAD.INI" + side.suffix);
    // The 7 is the length of ".qvreg-", so the full name comes to exactly kMaxFileNameBytes: the
    // longest that is still kept whole.
    const std::string longest(kMaxFileNameBytes - 7 - side.suffix.size(), 'N');
    EXPECT_EQ(side.of(longest), ".qvreg-" + longest + side.suffix);
  }
  EXPECT_EQ(LockFileName("TOOLS.INI"), CompanionName("TOOLS.INI", Companion::kLock));
  EXPECT_EQ(NewFileName("TOOLS.INI"), CompanionName("TOOLS.INI", Companion::kNew));
}

TEST(LockProtocol, ALongNameIsShortenedToFitAndStaysApartFromOthers) {
  const std::string a(kMaxFileNameBytes, 'a');
  // Differs from the other name in its last byte alone, which no longer fits, so the part that is
  // kept cannot tell the two apart.
  const std::string b = std::string(kMaxFileNameBytes - 1, 'a') + "b";
  for (const SideName& side : kSideNames) {
    SCOPED_TRACE(side.name);
    EXPECT_LE(side.of(a).size(), kMaxFileNameBytes);
    EXPECT_EQ(side.of(a).rfind(".qvreg-AAAA", 0), 0u);
    EXPECT_NE(side.of(a), side.of(b));
    EXPECT_EQ(side.of(a), side.of(std::string(kMaxFileNameBytes, 'A')));
  }
}

TEST(LockProtocol, AShortenedNameCutsNoCharacter) {
  std::string name;
  while (name.size() < kMaxFileNameBytes) name += "\xE4\xB8\xAD";  // 中
  for (const SideName& side : kSideNames) {
    SCOPED_TRACE(side.name);
    const std::string shortened = side.of(name);
    ASSERT_LE(shortened.size(), kMaxFileNameBytes);
    // Between the kept part and the suffix stand 17 bytes. With ".lock", kept is the size less 7,
    // 17 and 5. As each character here has three bytes, a remainder would mean one was cut.
    const size_t kept = shortened.size() - std::string(".qvreg-").size() - 17 - side.suffix.size();
    EXPECT_EQ(kept % 3, 0u);
    EXPECT_EQ(shortened.substr(7, kept), name.substr(0, kept));
  }
}

}  // namespace
