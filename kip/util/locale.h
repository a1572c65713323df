#pragma once

namespace util {

// Makes the locale the environment selects one whose character type is
// UTF-8, before Qt reads it. When LC_ALL, LC_CTYPE and LANG already select
// a UTF-8 character type, nothing changes. Otherwise the environment is
// rewritten so that every category keeps the locale it had and the character
// type becomes that locale with ".UTF-8" (de_DE.ISO-8859-1 -> de_DE.UTF-8),
// or C.UTF-8 when no such locale is installed: LC_ALL is removed and each
// LC_<category> is set. Nothing changes when neither is installed.
// Call it at the start of main, before any thread exists.
void chooseUtf8CharacterType();

}  // namespace util
