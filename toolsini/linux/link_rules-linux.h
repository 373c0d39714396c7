#ifndef QVREG_TOOLSINI_LINK_RULES_LINUX_H_
#define QVREG_TOOLSINI_LINK_RULES_LINUX_H_

#include <sys/stat.h>

#include <string>

// Which links a run may be led through: the kernel's strictest rules for following symbolic links
// and making hard links (protected_symlinks, protected_hardlinks), held by the tool itself
// whatever the kernel is told, since a name in a directory that others may write may have been
// put there to aim a run at a file of the runner's.

namespace toolsini {

// The kernel's protected_symlinks rule: in a directory that others may write, only a link of
// the runner's or of the directory's owner is followed, since anyone else's may have been put
// there to aim the run at a file of the runner's. A link with other hard links may have been
// linked there by anyone who may write the directory, whatever its owner: it is taken for the
// directory owner's where only that owner may, and not followed where more may. `owner` gets
// whose link it is taken for, which the followed links' target must then belong to (or the
// runner must be). False with the reason where it is not followed.
bool MayFollow(int folder, const struct stat& link, const std::string& link_path, uid_t* owner,
               std::string* error);

// A hard link to a file can be made by whoever owns it or may read and write it
// (protected_hardlinks), and by anyone where the kernel is told not to check: in a directory
// that others may write, a file with other names is taken only where each of them could have
// made its name there under that rule, so that no one can aim a run at a file they may not
// change.
bool OthersMayHaveLinked(const struct stat& folder, const struct stat& file);

// Whether anyone besides the runner may write the directory `folder` (its owner where that is
// someone else, its group, everyone), and so may have put any name there.
bool OthersMayWrite(const struct stat& folder);

}  // namespace toolsini

#endif  // QVREG_TOOLSINI_LINK_RULES_LINUX_H_
