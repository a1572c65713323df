#include "util/locale.h"

#include <clocale>
#include <cstdlib>
#include <string>

#include <langinfo.h>
#include <strings.h>

namespace util {

namespace {

// Qt reads and writes the system's texts (file names, environment values,
// arguments) as UTF-8, and from Qt 6.8 on it switches a locale whose
// character type is not UTF-8 to one that is, with a four-line warning on
// standard error. Services started without LANG (systemd's default) and
// minimal systems run under the C locale, so every start would print it.
// Choosing the UTF-8 character type here, the same one Qt would choose, gives
// the agent the same locale on every Qt release and keeps standard error to
// the agent's own lines.

struct Category {
  int id;
  const char* name;
};

// Every category but LC_CTYPE, which is the one chosen here.
const Category kOtherCategories[] = {
    {LC_NUMERIC, "LC_NUMERIC"},
    {LC_TIME, "LC_TIME"},
    {LC_COLLATE, "LC_COLLATE"},
    {LC_MONETARY, "LC_MONETARY"},
    {LC_MESSAGES, "LC_MESSAGES"},
#ifdef LC_PAPER
    {LC_PAPER, "LC_PAPER"},
#endif
#ifdef LC_NAME
    {LC_NAME, "LC_NAME"},
#endif
#ifdef LC_ADDRESS
    {LC_ADDRESS, "LC_ADDRESS"},
#endif
#ifdef LC_TELEPHONE
    {LC_TELEPHONE, "LC_TELEPHONE"},
#endif
#ifdef LC_MEASUREMENT
    {LC_MEASUREMENT, "LC_MEASUREMENT"},
#endif
#ifdef LC_IDENTIFICATION
    {LC_IDENTIFICATION, "LC_IDENTIFICATION"},
#endif
};

bool characterTypeIsUtf8() {
  const char* codeset = nl_langinfo(CODESET);
  return strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "utf8") == 0;
}

}  // namespace

void chooseUtf8CharacterType() {
  // When a variable names a locale that is not installed, the whole call
  // fails and every category stays "C", as it will for Qt.
  std::setlocale(LC_ALL, "");
  if (characterTypeIsUtf8()) return;

  std::string wanted = std::setlocale(LC_CTYPE, nullptr);
  wanted = wanted.substr(0, wanted.find_first_of(".@")) + ".UTF-8";
  std::string chosen;
  for (const std::string& candidate : {wanted, std::string("C.UTF-8")}) {
    if (const char* set = std::setlocale(LC_CTYPE, candidate.c_str())) {
      chosen = set;
      break;
    }
  }
  if (chosen.empty()) return;

  for (const Category& category : kOtherCategories)
    setenv(category.name, std::setlocale(category.id, nullptr), 1);
  setenv("LC_CTYPE", chosen.c_str(), 1);
  unsetenv("LC_ALL");
}

}  // namespace util
