/*
 * Builds a value kind from its text: the first run of non-white bytes is the class word, makeValue
 * maps it to a new object, and the first token after that run configures the object.
 */
#include <cstring>

#include "utils/expression/ZtExpression.h"
#include "common/values/ZtLoadMonitor.h"
#include "common/values/ZtScreenSaver.h"
#include "utils/record/ZtStringList.h"
#include "common/values/ZtValue.h"
#include "common/values/ZtWatchDog.h"
#include "common/values/ZtWeekCalendar.h"

namespace {

// Form feed and vertical tab are not white here, so they become part of the class word.
bool isValueWhite(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

ZtValue* makeValue(const ZtString& word) {
  const char* w = word.value();
  if (std::strcmp(w, "value") == 0) return new ZtValue();
  if (std::strcmp(w, "weekcalendar") == 0) return new ZtWeekCalendar();
  if (std::strcmp(w, "loadmonitor") == 0) return new ZtLoadMonitor();
  if (std::strcmp(w, "watchdog") == 0) return new ZtWatchDog();
  if (std::strcmp(w, "screensaver") == 0) return new ZtScreenSaver();
  return nullptr;
}

}  // namespace

ZtValue* parsevalue(const ZtString& text) {
  const char* p = text.value();
  const int n = text.length();
  int start = 0;
  while (start < n && isValueWhite(p[start])) ++start;
  int end = start;
  while (end < n && !isValueWhite(p[end])) ++end;

  // The class word is compared whole: a NUL inside it makes it no word.
  ZtString word(p + start, end - start);
  // E.g. the bytes "value\0x" have length 7 but strlen 5, so they are refused instead of read as
  // "value".
  if (static_cast<int>(std::strlen(word.value())) != word.length()) return nullptr;
  ZtValue* v = makeValue(word);
  if (!v) return nullptr;

  ZtStringList tokens;
  ZtExpression::valuetokenize(text.substr(end, n), tokens);
  // Tokens after the first are dropped; a blank argument leaves the kind's constructor defaults.
  if (tokens.length() > 0 && tokens.get(0)) v->parse(*tokens.get(0));
  return v;
}
