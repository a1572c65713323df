#include "common/farm/ZtHistory.h"

#include <cstring>
#include <string>

#include "common/farm/ZtLog.h"

namespace {

// Which lines a reader keeps and which id it sets.
enum class Pick { All, Work, Subjob };

// The integer that the text begins with, as ZtString::integervalue reads
// it.
int integer(const char* p, int n) { return ZtString(p, n).integervalue(); }

bool isWord(const char* p, int n, const char* word) {
  const size_t length = std::strlen(word);
  return static_cast<size_t>(n) == length && std::memcmp(p, word, length) == 0;
}

ZtString historyLine(int jobid, const char* kind, const ZtString& id, const ZtString& text,
                     const ZtString& detail, const ZtTime* stamp = nullptr) {
  ZtTime now;
  if (stamp)
    now = *stamp;
  else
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

}  // namespace

// Reads history files straight into the entries' fields.
struct ZtHistoryReader {
  // Reads the history file at path into list, keeping the lines that pick
  // selects (by name for Work, by number for Subjob).
  static void read(const ZtString& path, Pick pick, const ZtString& name, int number,
                   ZtHistoryList& list) {
    std::string text;
    if (!zt_log_read_file(path, text)) return;
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) {
      const char* lf =
          static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
      const char* stop = lf ? lf : end;
      const char* c = p;
      p = lf ? lf + 1 : end;
      if (c == stop) continue;

      // Field 1 (the local time) is skipped; fields 2 to 5 run to the next
      // TAB; the comment is the rest of the line, TABs included.
      const char* tab =
          static_cast<const char*>(std::memchr(c, '\t', static_cast<size_t>(stop - c)));
      c = tab ? tab + 1 : stop;
      const char* field[4];
      int length[4];
      for (int f = 0; f < 4; ++f) {
        const char* t =
            static_cast<const char*>(std::memchr(c, '\t', static_cast<size_t>(stop - c)));
        const char* e = t ? t : stop;
        field[f] = c;
        length[f] = static_cast<int>(e - c);
        c = t ? t + 1 : stop;
      }
      const bool work = isWord(field[1], length[1], "work");
      const bool subjob = isWord(field[1], length[1], "subjob");
      const char* id = field[3];
      const int idLength = length[3];
      if (pick == Pick::Work &&
          !(work && idLength == name.length() &&
            std::memcmp(id, name.value(), static_cast<size_t>(idLength)) == 0))
        continue;
      if (pick == Pick::Subjob && !((work || subjob) && number == integer(id, idLength))) continue;

      ZtHistory* entry = new ZtHistory;
      entry->m_stamp.value(integer(field[0], length[0]));
      entry->m_jobid = integer(field[2], length[2]);
      if (pick == Pick::Work || (pick == Pick::All && work)) {
        entry->m_workid.copy(id, idLength);
      } else if (pick == Pick::Subjob || subjob) {
        entry->m_subid = integer(id, idLength);
      }
      entry->m_comment.copy(c, static_cast<int>(stop - c));
      list.push(entry);
    }
  }
};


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
  return historyLine(jobid, "job", ZtString("-1"), text, detail);
}

ZtString ZtHistory::data(int jobid, int subid, const ZtString& text, const ZtString& detail) {
  return historyLine(jobid, "subjob", ZtString(subid), text, detail);
}

ZtString ZtHistory::data(int jobid, const ZtString& workname, const ZtString& text,
                         const ZtString& detail) {
  return historyLine(jobid, "work", zt_log_line_text(workname, true), text, detail);
}

ZtString ZtHistory::data(int jobid, const ZtString& workname, const ZtString& text,
                         const ZtString& detail, const ZtTime& stamp) {
  return historyLine(jobid, "work", zt_log_line_text(workname, true), text, detail, &stamp);
}

void ZtHistory::query(const ZtString& dir, int jobid, ZtHistoryList& list) {
  ZtHistoryReader::read(ZtLog::joblogfile(dir, jobid, ZT_LOG_HIST), Pick::All, ZtString(), 0,
                        list);
}

void ZtHistory::query(const ZtString& dir, int jobid, const ZtString& workname,
                      ZtHistoryList& list) {
  // Names are written with CR, LF and TAB as blanks; look for them so.
  ZtHistoryReader::read(ZtLog::joblogfile(dir, jobid, ZT_LOG_HIST), Pick::Work,
                        zt_log_line_text(workname, true), 0, list);
}

void ZtHistory::query(const ZtString& dir, int jobid, int subid, ZtHistoryList& list) {
  ZtHistoryReader::read(ZtLog::joblogfile(dir, jobid, ZT_LOG_HIST), Pick::Subjob, ZtString(),
                        subid, list);
}

void ZtHistory::queryHost(const ZtString& dir, const ZtString& host, ZtHistoryList& list) {
  ZtHistoryReader::read(ZtLog::hostlogfile(dir, host, ZT_LOG_HOST_HIST), Pick::All, ZtString(),
                        0, list);
}
