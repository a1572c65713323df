/*
 * Maps events to and from their dash-separated text form, and maps categories to their words and
 * bits. One category table serves both directions: byCode turns a code into its word and bit, and
 * codeOf turns a word back into a code. The Words reader splits a text for fullname(text) and
 * isvalid. fullname() writes the label where effectivename() writes the job id, so only fullname()
 * has a matching reader.
 */
#include "common/job/ZtEvent.h"

namespace {

// One row per category that has a word: the wire code, the text word and the bit that
// categorybit() reports. Host and unknown have no row, so they map to "unknown" and bit 0.
struct Category {
  int code;
  const char* word;
  int bit;
};

// The category words in the order the parser tries them.
const Category kCategories[] = {
    {ZT_EVENT_SUBJOB, "subjob", 0x2},
    {ZT_EVENT_WORK, "work", 0x4},
    {ZT_EVENT_JOB, "job", 0x1},
    {ZT_EVENT_CLIENT, "client", 0x40},
    {ZT_EVENT_TIME, "time", 0x80},
    {ZT_EVENT_VARIABLE, "variable", 0x20},
    {ZT_EVENT_REPEAT, "repeat", 0x100},
    {ZT_EVENT_GLOBAL, "global", 0x400},
    {ZT_EVENT_GLOBALTIME, "globaltime", 0x800},
    {ZT_EVENT_GLOBALREPEAT, "globalrepeat", 0x1000},
};

const Category* byCode(int code) {
  for (const Category& c : kCategories)
    if (c.code == code) return &c;
  return nullptr;
}

// The comparison is of whole words, so "global" never matches "globaltime" whatever the table
// order.
int codeOf(const ZtString& word) {
  for (const Category& c : kCategories)
    if (word == ZtString(c.word)) return c.code;
  return ZT_EVENT_UNKNOWN;
}

// Reads an event text word by word: a word runs to the next "-" or the end,
// and the "-" after it is passed over.  Never reads past the end.
class Words {
 public:
  explicit Words(const ZtString& text) : m_text(text) {}
  // On "done-job-render", the first call returns "done" and leaves m_pos at 5, the second "job" at
  // 9, and the third "render" at the end. Any further call returns an empty word.
  ZtString next() {
    int n = m_text.length();
    int begin = m_pos;
    while (m_pos < n && m_text.get(m_pos) != '-') ++m_pos;
    ZtString w = m_text.substr(begin, m_pos);
    if (m_pos < n) ++m_pos;
    return w;
  }
  // Takes everything after the current position, dashes included, and exhausts the reader. After
  // "done-work-render-", "frame-0012" stays whole.
  ZtString rest() {
    ZtString w = m_text.substr(m_pos, m_text.length());
    m_pos = m_text.length();
    return w;
  }

 private:
  // Only a reference is kept, so the text must outlive the reader. fullname(text) and isvalid keep
  // the reader inside the call.
  const ZtString& m_text;
  int m_pos = 0;
};

}  // namespace

ZtEvent::ZtEvent()
    : m_category(ZT_EVENT_UNKNOWN), m_jobid(-1), m_subid(-1), m_start(0), m_interval(-1),
      m_flag(0), m_callback(-1), m_pid(-1), m_id(0), m_pgrp(-1) {}

ZtEvent::ZtEvent(int jobid, const ZtString& name) : ZtEvent() {
  m_category = ZT_EVENT_JOB;
  m_jobid = jobid;
  m_name = name;
}

ZtEvent::ZtEvent(int jobid, int subid, const ZtString& name) : ZtEvent() {
  m_category = ZT_EVENT_SUBJOB;
  m_jobid = jobid;
  m_subid = subid;
  m_name = name;
}

ZtEvent::ZtEvent(int jobid, const ZtString& workid, const ZtString& name) : ZtEvent() {
  m_category = ZT_EVENT_WORK;
  m_jobid = jobid;
  m_textid = workid;
  m_name = name;
}

ZtEvent::ZtEvent(const ZtString& text) : ZtEvent() { fullname(text); }

ZtEvent::ZtEvent(const ZtEvent& other) : ZtEvent() { copy(other); }

ZtEvent& ZtEvent::operator=(const ZtEvent& other) {
  copy(other);
  return *this;
}

ZtEvent::~ZtEvent() = default;

void ZtEvent::copy(const ZtEvent& other) { fields().copy(*this, other); }

// Tags and kinds are written to the wire: never renumber them.  The encode
// order is not the tag order.
const ZtFieldTable<ZtEvent>& ZtEvent::fields() {
  static const ZtFieldTable<ZtEvent> t{
      {1, "category", &ZtEvent::m_category},
      {11, "label", &ZtEvent::m_label},
      {2, "job_id", &ZtEvent::m_jobid},
      {3, "sub_id", &ZtEvent::m_subid},
      {4, "text_id", &ZtEvent::m_textid},
      {8, "name", &ZtEvent::m_name},
      {7, "extra", &ZtEvent::m_extra},
      {5, "start", &ZtEvent::m_start},
      {6, "interval", &ZtEvent::m_interval},
      {9, "flag", &ZtEvent::m_flag},
      {10, "callback", &ZtEvent::m_callback},
      {12, "pid", &ZtEvent::m_pid},
      {13, "id", &ZtEvent::m_id},
  };
  return t;
}

ZtString ZtEvent::fullname() const {
  // For name "tick", category repeat, label "clock", start 100 and interval 60, this yields
  // "tick-repeat-clock-100-60".
  ZtString s = m_name;
  s += '-';
  switch (m_category) {
    case ZT_EVENT_JOB:
      s += "job-";
      s += m_label;
      break;
    case ZT_EVENT_SUBJOB:
      s += "subjob-";
      s += m_label;
      s += '-';
      s += subidstring();
      break;
    case ZT_EVENT_WORK:
      s += "work-";
      s += m_label;
      s += '-';
      s += m_textid;
      break;
    case ZT_EVENT_VARIABLE:
      s += "variable-";
      s += m_label;
      s += '-';
      s += m_textid;
      break;
    case ZT_EVENT_CLIENT:
      s += "client-";
      s += m_label;
      break;
    case ZT_EVENT_TIME:
      s += "time-";
      s += m_label;
      s += '-';
      s += m_start;
      break;
    case ZT_EVENT_REPEAT:
      s += "repeat-";
      s += m_label;
      s += '-';
      s += m_start;
      s += '-';
      s += m_interval;
      break;
    // Host texts carry the word "host", which codeOf does not know, so they read back with
    // category unknown.
    case ZT_EVENT_HOST:
      s += "host-";
      s += m_label;
      s += '-';
      s += m_textid;
      break;
    case ZT_EVENT_GLOBAL:
      // Global has no parts after its word, so "x-global" reads back with only the name and
      // category set.
      s += "global";
      break;
    case ZT_EVENT_GLOBALTIME:
      s += "globaltime-";
      s += m_start;
      break;
    case ZT_EVENT_GLOBALREPEAT:
      s += "globalrepeat-";
      s += m_start;
      s += '-';
      s += m_interval;
      break;
    default:
      break;
  }
  return s;
}

void ZtEvent::fullname(const ZtString& text) {
  Words w(text);
  m_name = w.next();
  categorystring(w.next());
  // The category is read first because it decides which words follow. Each case takes words in the
  // order fullname() writes them, so changing one side breaks the round trip.
  switch (m_category) {
    case ZT_EVENT_JOB:
    case ZT_EVENT_CLIENT:
      m_label = w.next();
      break;
    case ZT_EVENT_SUBJOB:
      m_label = w.next();
      subidstring(w.next());
      break;
    case ZT_EVENT_WORK:
      // A work item's name keeps its dashes.
      m_label = w.next();
      m_textid = w.rest();
      break;
    case ZT_EVENT_VARIABLE:
      m_label = w.next();
      m_textid = w.next();
      break;
    case ZT_EVENT_TIME:
      m_label = w.next();
      m_start = w.next().integervalue();
      break;
    case ZT_EVENT_REPEAT:
      m_label = w.next();
      m_start = w.next().integervalue();
      m_interval = w.next().integervalue();
      break;
    // Global categories carry no label, so the word after the category is already the start.
    case ZT_EVENT_GLOBALTIME:
      m_start = w.next().integervalue();
      break;
    case ZT_EVENT_GLOBALREPEAT:
      m_start = w.next().integervalue();
      m_interval = w.next().integervalue();
      break;
    // Unknown words, host and global set nothing beyond the name and category.
    default:
      break;
  }
}

ZtString ZtEvent::effectivename() const {
  ZtString s = m_name;
  s += '-';
  switch (m_category) {
    // With name "done", job id 7 and category job this gives "done-job-7". With subid -2 under
    // subjob it gives "done-subjob-7-*".
    case ZT_EVENT_JOB:
      s += "job-";
      s += m_jobid;
      break;
    case ZT_EVENT_SUBJOB:
      s += "subjob-";
      s += m_jobid;
      s += '-';
      s += subidstring();
      break;
    case ZT_EVENT_WORK:
      s += "work-";
      s += m_jobid;
      s += '-';
      s += m_textid;
      break;
    case ZT_EVENT_CLIENT:
      s += "client-";
      s += m_jobid;
      break;
    default:
      break;
  }
  return s;
}

bool ZtEvent::isvalid(const ZtString& text) {
  Words w(text);
  // Only the second word is checked. "done-job" passes; "done-host-x" fails, and so does "job",
  // whose second word is empty.
  w.next();
  return codeOf(w.next()) != ZT_EVENT_UNKNOWN;
}

ZtString ZtEvent::categorystring() const {
  const Category* c = byCode(m_category);
  return ZtString(c ? c->word : "unknown");
}

void ZtEvent::categorystring(const ZtString& word) { m_category = codeOf(word); }

int ZtEvent::categorybit() const {
  const Category* c = byCode(m_category);
  return c ? c->bit : 0;
}

// This relies on 128, 136 and 152 being the largest codes: any code from 128 up counts as global.
bool ZtEvent::isglobal() const { return m_category >= ZT_EVENT_GLOBAL; }

ZtString ZtEvent::subidstring() const {
  if (m_subid == -2) return ZtString("*");
  return ZtString(m_subid);
}

void ZtEvent::subidstring(const ZtString& text) {
  // An empty text counts as every instance, so "done-subjob-render" with no instance word gives
  // -2.
  if (text.length() == 0 || text == ZtString("*")) {
    m_subid = -2;
  } else {
    m_subid = text.integervalue();
  }
}

int ZtEvent::sid(int n) const {
  // This spreads events over n slots by pid: pid 17 with n 4 gives 1.
  if (n < 1 || m_pid < 0) return -1;
  return m_pid % n;
}
