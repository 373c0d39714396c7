#ifndef QVREG_TOOLSINI_PROFILE_RENDER_H_
#define QVREG_TOOLSINI_PROFILE_RENDER_H_

// A file's bytes with the writes held for it, as if the platform's writer
// (WritePrivateProfileStringW) had made each of them in turn: every byte outside a replaced value
// or an added line stays where it was. Pure.

#include <string>
#include <string_view>
#include <vector>

#include "toolsini/store/file_tail.h"
#include "toolsini/store/profile_edits.h"
#include "toolsini/store/profile_text.h"

namespace toolsini {

// The rendered file as pieces to be written one after another, which spares a copy of a large
// file: each lies in text.bytes() or in `texts` (cleared first), and holds while both stay as
// they are. `tail` is AnalyseTail(text). One piece, the whole file, where `edits` is empty.
std::vector<std::string_view> RenderPieces(const ProfileText& text, const FileTail& tail,
                                           const ProfileEdits& edits, std::string* texts);

}  // namespace toolsini

#endif  // QVREG_TOOLSINI_PROFILE_RENDER_H_
