// Wine virtualizes no program's writes: the IDE under Wine reads the file the Linux build edits.
#include "toolsini/other_copies.h"

namespace toolsini {

std::vector<Text> OtherCopiesTheIdeMayRead(const Text&) { return {}; }

}  // namespace toolsini
