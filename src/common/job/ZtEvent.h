#ifndef ZT_EVENT_H
#define ZT_EVENT_H

#include "utils/base/ZtString.h"
#include "utils/record/ZtFieldTable.h"
#include "utils/record/ZtPack.h"
#include "utils/record/ZtList.h"

// Event categories.  Written to the wire and into event texts: never
// renumber.
enum ZtEventCategory {
  ZT_EVENT_JOB = 0,
  ZT_EVENT_SUBJOB = 1,
  ZT_EVENT_WORK = 2,
  ZT_EVENT_UNKNOWN = 4,
  ZT_EVENT_VARIABLE = 5,
  ZT_EVENT_CLIENT = 6,
  ZT_EVENT_TIME = 8,
  ZT_EVENT_REPEAT = 16,
  ZT_EVENT_HOST = 32,
  ZT_EVENT_GLOBAL = 128,
  ZT_EVENT_GLOBALTIME = 136,
  ZT_EVENT_GLOBALREPEAT = 152,
};

// Something that happens in the farm and that a callback can wait for
// (record type 16, XML "event"): a name (the happening, such as "done"), a
// category and the label and ids that pick out the thing concerned.
//
// Record form, in this order: category (tag 1, int; XML "category"), label
// (11, string; "label"), job id (2, int; "job_id"), instance (3, int;
// "sub_id"), text id (4, string; "text_id"), name (8, string; "name"),
// extra (7, string; "extra"), start (5, int; "start"), interval (6, int;
// "interval"), flag (9, int; "flag"), callback (10, int; "callback"), pid
// (12, int; "pid"), id (13, int; "id").  pgrp is local: it never travels
// and is never copied.
//
// Text form: the name, then "-" and the category's word and parts, e.g.
// "done-job-render", "done-subjob-render-3", "done-work-render-frame-0012",
// "tick-repeat-clock-100-60", "tick-globaltime-100".  Since "-" separates
// the words, a label or name holding "-" does not read back, and a negative
// number such as the instance -1 ("done-subjob-render--1") reads back as an
// empty word: 0, or -2 ("*", every instance) for the instance.
class ZtEvent : public ZtPack {
 public:
  // Category unknown (4); job id, instance, interval, callback, pid and
  // pgrp -1; start, flag and id 0; empty texts.
  ZtEvent();
  // A job event: category job.
  ZtEvent(int jobid, const ZtString& name);
  // An instance event: category subjob.
  ZtEvent(int jobid, int subid, const ZtString& name);
  // A work-item event: category work; workid is the item's name.
  ZtEvent(int jobid, const ZtString& workid, const ZtString& name);
  // The defaults, then fullname(text).
  explicit ZtEvent(const ZtString& text);
  // Copies every serialised field; the copy's pgrp is -1.
  ZtEvent(const ZtEvent& other);
  // Copies every serialised field; pgrp stays.
  ZtEvent& operator=(const ZtEvent& other);
  ~ZtEvent() override;
  void copy(const ZtEvent& other);

  ZT_RECORD(Event)

  // --- text form
  // The written form (see above); for a category without a word, the name
  // and "-".
  ZtString fullname() const;
  // Reads a text form into this event: sets the name, the category and the
  // fields the category names; every other field keeps its value (job id,
  // pid and id are never set).  Missing words read as empty.
  void fullname(const ZtString& text);
  // The name, "-", and "job-<jobid>", "subjob-<jobid>-<subid>",
  // "work-<jobid>-<text id>" or "client-<jobid>"; nothing after the "-" for
  // other categories.
  ZtString effectivename() const;
  // True when the second "-" separated word of text is a category word
  // (compared exactly).  "host" is not one.
  static bool isvalid(const ZtString& text);

  // --- category
  // The category's word; "unknown" for 4, 32 and every code not listed.
  ZtString categorystring() const;
  // Sets the category from its word; any other word gives 4.
  void categorystring(const ZtString& word);
  // The category's bit (job 0x1, subjob 0x2, work 0x4, variable 0x20,
  // client 0x40, time 0x80, repeat 0x100, global 0x400, globaltime 0x800,
  // globalrepeat 0x1000); 0 for any other code.
  int categorybit() const;
  // Category 128 or above (signed).
  bool isglobal() const;

  // --- instance
  // "*" for -2, else the decimal number.
  ZtString subidstring() const;
  // "*" or "" gives -2; any other text its leading integer (0 when none).
  void subidstring(const ZtString& text);

  // pid modulo n; -1 when pid is negative or n is below 1.
  int sid(int n) const;

  // --- fields
  int category() const { return m_category; }
  void category(int v) { m_category = v; }
  const ZtString& label() const { return m_label; }
  void label(const ZtString& v) { m_label = v; }
  int jobid() const { return m_jobid; }
  void jobid(int v) { m_jobid = v; }
  int subid() const { return m_subid; }
  void subid(int v) { m_subid = v; }
  // One text field under three names: the work item's name (category
  // work), the variable id (variable) or the host id (host).
  const ZtString& workid() const { return m_textid; }
  void workid(const ZtString& v) { m_textid = v; }
  const ZtString& varid() const { return m_textid; }
  void varid(const ZtString& v) { m_textid = v; }
  const ZtString& hostid() const { return m_textid; }
  void hostid(const ZtString& v) { m_textid = v; }
  const ZtString& name() const { return m_name; }
  void name(const ZtString& v) { m_name = v; }
  const ZtString& extra() const { return m_extra; }
  void extra(const ZtString& v) { m_extra = v; }
  int start() const { return m_start; }
  void start(int v) { m_start = v; }
  int interval() const { return m_interval; }
  void interval(int v) { m_interval = v; }
  int flag() const { return m_flag; }
  void flag(int v) { m_flag = v; }
  int callback() const { return m_callback; }
  void callback(int v) { m_callback = v; }
  int pid() const { return m_pid; }
  void pid(int v) { m_pid = v; }
  int id() const { return m_id; }
  void id(int v) { m_id = v; }
  int pgrp() const { return m_pgrp; }
  void pgrp(int v) { m_pgrp = v; }

  ZT_PACK_FIELDS(ZtEvent, ZtPack)

 private:
  int m_category;
  ZtString m_label;
  int m_jobid;
  int m_subid;
  ZtString m_textid;
  ZtString m_name;
  ZtString m_extra;
  int m_start;
  int m_interval;
  int m_flag;
  int m_callback;
  int m_pid;
  int m_id;
  int m_pgrp;  // local
};

// An ordered list of owned events (type 17, XML "event_list").
ZT_RECORD_LIST(EventList, ZtEvent)

#endif
