#ifndef QVREG_MESSAGES_PRINTABLE_H_
#define QVREG_MESSAGES_PRINTABLE_H_

#include <string>
#include <string_view>

namespace messages {

// `text` (UTF-8, from outside: a path, a process's name) with every control character (C0, DEL,
// C1) and every byte that is no part of a UTF-8 character written as \xNN, other characters, of
// any script, as they are: a name from outside must not move the cursor, colour or clear the
// user's terminal, or an installer's log, when a message shows it.
std::string Printable(std::string_view text);

}  // namespace messages

#endif  // QVREG_MESSAGES_PRINTABLE_H_
