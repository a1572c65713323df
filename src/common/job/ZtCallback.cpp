#include "common/job/ZtCallback.h"

#include "common/job/ZtEvent.h"
#include "utils/record/ZtStringHash.h"
#include "utils/record/ZtStringList.h"
#include "utils/expression/ZtExpression.h"

namespace {

// Language names by code; null where a code has no name of its own.
const char* const kLanguages[] = {nullptr, "perl", "python", "tcl", "zeft", nullptr,
                                  "post",  "mail", "dependency", "auto_wrangling"};
const int kLanguageCount = static_cast<int>(sizeof kLanguages / sizeof kLanguages[0]);

}  // namespace

ZtCallback::ZtCallback()
    : m_id(-1), m_pid(-1), m_language(ZT_CALLBACK_UNKNOWN), m_maximum(-1), m_count(0),
      m_ready("0") {}

ZtCallback::ZtCallback(const ZtCallback& other) : ZtCallback() { copy(other); }

ZtCallback& ZtCallback::operator=(const ZtCallback& other) {
  copy(other);
  return *this;
}

ZtCallback::~ZtCallback() = default;

void ZtCallback::copy(const ZtCallback& other) { fields().copy(*this, other); }

// Tags and kinds are written to the wire: never renumber them.  The time's
// XML name has no underscore, unlike a variable's "last_update".
const ZtFieldTable<ZtCallback>& ZtCallback::fields() {
  static const ZtFieldTable<ZtCallback> t{
      {1, "id", &ZtCallback::m_id},
      {10, "pid", &ZtCallback::m_pid},
      {3, "code", &ZtCallback::m_code},
      {6, "triggers", &ZtCallback::m_triggers},
      {2, "language", &ZtCallback::m_language},
      {5, "max", &ZtCallback::m_maximum},
      {4, "count", &ZtCallback::m_count},
      {9, "user", &ZtCallback::m_user},
      {8, "ready", &ZtCallback::m_ready},
      {11, "lastupdate", &ZtCallback::m_lastupdate},
  };
  return t;
}

ZtString ZtCallback::languagestring() const {
  if (m_language < 0 || m_language >= kLanguageCount || !kLanguages[m_language])
    return ZtString("unknown");
  return ZtString(kLanguages[m_language]);
}

void ZtCallback::languagestring(const ZtString& name) {
  for (int i = 0; i < kLanguageCount; ++i) {
    if (kLanguages[i] && name == ZtString(kLanguages[i])) {
      m_language = i;
      return;
    }
  }
  m_language = ZT_CALLBACK_UNKNOWN;
}

void ZtCallback::triggers(ZtEventList& events) const {
  ZtStringList tokens;
  ZtExpression::callbacktokenize(m_triggers, tokens);
  ZtStringHash distinct;
  for (int i = 0; i < tokens.length(); ++i) {
    const ZtString* t = tokens.get(i);
    if (t && ZtEvent::isvalid(*t)) distinct.set(nullptr, *t);
  }
  for (int i = 0; i < distinct.size(); ++i) {
    const ZtString* key = distinct.slotKey(i);
    if (key) events.push(std::make_unique<ZtEvent>(*key));
  }
}

void ZtCallback::ready(ZtStringHash& states) const {
  const int n = m_ready.length();
  int i = 0;
  while (i < n) {
    int begin = i;
    while (i < n && m_ready.get(i) != ' ') ++i;
    // A record needs its blank and its state byte; a cut-off one is
    // dropped rather than read past the end of the text.
    if (i + 1 >= n) return;
    ZtString key = m_ready.substr(begin, i);
    ZtString* state = new ZtString(m_ready.value() + i + 1, 1);
    states.set(state, key);
    i += 3;  // the blank, the state and the separator
  }
}

int ZtCallback::sid(int n) const {
  if (n < 1 || m_pid < 0) return -1;
  return m_pid % n;
}
