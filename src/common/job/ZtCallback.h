#ifndef ZT_CALLBACK_H
#define ZT_CALLBACK_H

#include "common/values/ZtTime.h"
#include "utils/base/ZtString.h"
#include "utils/record/ZtFieldTable.h"
#include "utils/record/ZtPack.h"

class ZtEventList;
class ZtStringHash;

// Callback languages.  Written to the wire: never renumber.
enum ZtCallbackLanguage {
  ZT_CALLBACK_PERL = 1,
  ZT_CALLBACK_PYTHON = 2,
  ZT_CALLBACK_TCL = 3,
  ZT_CALLBACK_ZEFT = 4,
  ZT_CALLBACK_UNKNOWN = 5,
  ZT_CALLBACK_POST = 6,
  ZT_CALLBACK_MAIL = 7,
  ZT_CALLBACK_DEPENDENCY = 8,
  ZT_CALLBACK_AUTO_WRANGLING = 9,
};

// Code that runs when events happen (record type 46, XML "callback"): the
// trigger text (an expression over event texts, see ZtEvent), the code, its
// language, a counter with an upper bound, a user and a text of ready
// states.
//
// Record form, in this order: id (tag 1, int; XML "id"), pid (10, int;
// "pid"), code (3, string; "code"), triggers (6, string; "triggers"),
// language (2, int; "language"), maximum (5, int; "max"), count (4, int;
// "count"), user (9, string; "user"), ready (8, string; "ready"), last
// update (11, time; "lastupdate").  Tag 7 is not used.
class ZtCallback : public ZtPack {
 public:
  // id, pid and maximum -1; language 5 ("unknown"); count 0; ready "0";
  // other texts empty; time 0.
  ZtCallback();
  ZtCallback(const ZtCallback& other);
  ZtCallback& operator=(const ZtCallback& other);
  ~ZtCallback() override;
  void copy(const ZtCallback& other);

  ZT_RECORD(Callback)

  int id() const { return m_id; }
  void id(int v) { m_id = v; }
  int pid() const { return m_pid; }
  void pid(int v) { m_pid = v; }
  const ZtString& code() const { return m_code; }
  void code(const ZtString& v) { m_code = v; }
  const ZtString& triggers() const { return m_triggers; }
  void triggers(const ZtString& v) { m_triggers = v; }
  int language() const { return m_language; }
  void language(int v) { m_language = v; }
  int maximum() const { return m_maximum; }
  void maximum(int v) { m_maximum = v; }
  int count() const { return m_count; }
  void count(int v) { m_count = v; }
  const ZtString& user() const { return m_user; }
  void user(const ZtString& v) { m_user = v; }
  const ZtString& ready() const { return m_ready; }
  void ready(const ZtString& v) { m_ready = v; }
  const ZtTime& lastupdate() const { return m_lastupdate; }
  void lastupdate(const ZtTime& t) { m_lastupdate = t; }

  // "perl", "python", "tcl", "zeft", "post", "mail", "dependency",
  // "auto_wrangling" for 1-4 and 6-9; "unknown" otherwise.
  ZtString languagestring() const;
  // Sets the language from its name, compared exactly; any other name
  // gives 5.
  void languagestring(const ZtString& name);

  // Appends to events one event per distinct valid event text among the
  // tokens of the trigger text (ZtExpression::callbacktokenize), in the
  // order of a string hash of those texts.  Other tokens ("and", "(")
  // are passed over.
  void triggers(ZtEventList& events) const;

  // Stores the ready states into states by key, replacing earlier entries
  // of a key.  The ready text is a run of records "<key> <state>" plus one
  // separator byte each, where the key runs to the next blank and the state
  // is one byte.  A record cut short (no blank or no state byte, as in the
  // default "0") stores nothing and ends the reading.
  void ready(ZtStringHash& states) const;

  // pid modulo n; -1 when pid is negative or n is below 1.
  int sid(int n) const;

  ZT_PACK_FIELDS(ZtCallback, ZtPack)

 private:
  int m_id;
  int m_pid;
  ZtString m_code;
  ZtString m_triggers;
  int m_language;
  int m_maximum;
  int m_count;
  ZtString m_user;
  ZtString m_ready;
  ZtTime m_lastupdate;
};

#endif
