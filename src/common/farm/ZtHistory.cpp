#include "common/farm/ZtHistory.h"

#include <cstring>

#include "common/farm/ZtHistoryList.h"
#include "common/farm/ZtLog.h"
#include "utils/files/ZtFile.h"

namespace {

// Which lines a reader keeps and which id it sets.
enum class Pick { All, Work, Subjob };

bool is(const char* p, int n, const char* word) {
  return static_cast<size_t>(n) == std::strlen(word) && std::memcmp(p, word, static_cast<size_t>(n)) == 0;
}

ZtString line(int jobid, const char* kind, const ZtString& id, const ZtString& text,
              const ZtString& detail) {
  ZtTime now;
  now.setToNow();
  ZtString out("[");
  out += now.ascii();
  out += "]\t";
  out += now.value();
  out += '\t';
  out += kind;
  out += '\t';
  out += jobid;
  out += '\t';
  out += id;
  out += '\t';
  out += zt_log_line_text(text, false);
  out += " (";
  out += zt_log_line_text(detail, false);
  out += ")\n";
  return out;
}

// Reads the history file at path into list, keeping the lines that pick
// selects (by name for Work, by number for Subjob).
void read(const ZtString& path, Pick pick, const ZtString& name, int number,
          ZtHistoryList& list) {
  if (path.length() == 0) return;
  ZtString text;
  if (!ZtFile::load(path, text)) return;
  const char* p = text.value();
  const char* end = p + text.length();
  while (p < end) {
    const char* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    const char* stop = lf ? lf : end;
    const char* c = p;
    p = lf ? lf + 1 : end;
    if (c == stop) continue;

    // Field 1 (the local time) is skipped; fields 2 to 5 run to the next
    // TAB; the comment is the rest of the line, TABs included.
    const char* tab = static_cast<const char*>(std::memchr(c, '\t', static_cast<size_t>(stop - c)));
    c = tab ? tab + 1 : stop;
    const char* field[4];
    int length[4];
    for (int f = 0; f < 4; ++f) {
      const char* t = static_cast<const char*>(std::memchr(c, '\t', static_cast<size_t>(stop - c)));
      const char* e = t ? t : stop;
      field[f] = c;
      length[f] = static_cast<int>(e - c);
      c = t ? t + 1 : stop;
    }
    const char* kind = field[1];
    const int kindLength = length[1];
    const bool work = is(kind, kindLength, "work");
    const bool subjob = is(kind, kindLength, "subjob");
    const ZtString id(field[3], length[3]);
    if (pick == Pick::Work && !(work && id == name)) continue;
    if (pick == Pick::Subjob && !((work || subjob) && id.integervalue() == number)) continue;

    ZtHistory* entry = new ZtHistory;
    entry->stamp(ZtTime(ZtString(field[0], length[0]).integervalue()));
    entry->jobid(ZtString(field[2], length[2]).integervalue());
    if (pick == Pick::Work || (pick == Pick::All && work)) {
      entry->workid(id);
    } else if (pick == Pick::Subjob || subjob) {
      entry->subid(id.integervalue());
    }
    entry->comment(ZtString(c, static_cast<int>(stop - c)));
    list.push(entry);
  }
}

}  // namespace

// Tags and kinds are written to the wire: never renumber them.  The stamp
// travels before the comment; the work id is not copied.
const ZtFieldTable<ZtHistory>& ZtHistory::fields() {
  static const ZtFieldTable<ZtHistory> t{
      {1, "job_id", &ZtHistory::m_jobid},
      {2, "sub_id", &ZtHistory::m_subid},
      {4, "stamp", &ZtHistory::m_stamp},
      {3, "comment", &ZtHistory::m_comment},
      {5, "work_id", &ZtHistory::m_workid, ZT_FIELD_NOCOPY},
  };
  return t;
}

ZtHistory::ZtHistory() : m_jobid(-1), m_subid(-1) {}

ZtHistory::ZtHistory(const ZtHistory& o) : ZtHistory() { copy(o); }

ZtHistory::~ZtHistory() = default;

ZtHistory& ZtHistory::operator=(const ZtHistory& o) {
  if (this != &o) copy(o);
  return *this;
}

void ZtHistory::copy(const ZtHistory& o) { fields().copy(*this, o); }

ZtString ZtHistory::data(int jobid, const ZtString& text, const ZtString& detail) {
  return line(jobid, "job", ZtString("-1"), text, detail);
}

ZtString ZtHistory::data(int jobid, int subid, const ZtString& text, const ZtString& detail) {
  return line(jobid, "subjob", ZtString(subid), text, detail);
}

ZtString ZtHistory::data(int jobid, const ZtString& workname, const ZtString& text,
                         const ZtString& detail) {
  return line(jobid, "work", zt_log_line_text(workname, true), text, detail);
}

void ZtHistory::query(const ZtString& dir, int jobid, ZtHistoryList& list) {
  read(ZtLog::joblogfile(dir, jobid, ZT_LOG_HIST), Pick::All, ZtString(), 0, list);
}

void ZtHistory::query(const ZtString& dir, int jobid, const ZtString& workname,
                      ZtHistoryList& list) {
  // Names are written with CR, LF and TAB as blanks; look for them so.
  read(ZtLog::joblogfile(dir, jobid, ZT_LOG_HIST), Pick::Work, zt_log_line_text(workname, true), 0,
       list);
}

void ZtHistory::query(const ZtString& dir, int jobid, int subid, ZtHistoryList& list) {
  read(ZtLog::joblogfile(dir, jobid, ZT_LOG_HIST), Pick::Subjob, ZtString(), subid, list);
}

void ZtHistory::queryHost(const ZtString& dir, const ZtString& host, ZtHistoryList& list) {
  read(ZtLog::hostlogfile(dir, host, ZT_LOG_HOST_HIST), Pick::All, ZtString(), 0, list);
}
