#include "common/job/ZtJobBriefList.h"

#include <vector>

namespace ZtJobBriefList_cpp {

// The rows of ZtJob's field table that a listing reads, by XML name.
const char* const kRead[] = {"id",          "priority",   "user",          "name", "status",
                             "time_submit", "time_start", "time_complete", "data", "agenda",
                             "reason"};

// By tag: whether the listing reads it.
std::vector<bool> readTags() {
  std::vector<bool> tags;
  for (const auto& row : ZtJob::fields().rows()) {
    if (row.tag() < 0) continue;
    bool wanted = false;
    for (const char* name : kRead)
      if (row.name() == name) wanted = true;
    if (!wanted) continue;
    if (static_cast<size_t>(row.tag()) >= tags.size()) tags.resize(static_cast<size_t>(row.tag()) + 1);
    tags[static_cast<size_t>(row.tag())] = true;
  }
  return tags;
}

}  // namespace ZtJobBriefList_cpp

ZtJobBriefList::ZtJobBriefList(Sink sink) : m_sink(std::move(sink)), m_job(std::make_unique<Job>()) {}

ZtJobBriefList::~ZtJobBriefList() = default;

bool ZtJobBriefList::read(int tag) {
  static const std::vector<bool> tags = ZtJobBriefList_cpp::readTags();
  return tag >= 0 && static_cast<size_t>(tag) < tags.size() && tags[static_cast<size_t>(tag)];
}

// The element loop of ZtList<ZtJob>::decode, with each element read into
// the one job and handed on instead of kept.
void ZtJobBriefList::decode() {
  int count = 0;
  restore(1, count);
  for (int i = 0; i < count && _readtag(); ++i) {
    Job& job = *m_job;
    job.reset();
    bool wrongType = false;
    const ZtPackCursor* in = _cursor();
    if (in && !in->taken && in->tag == 10 && in->kind == ZT_PACK_OBJECT) {
      wrongType = in->left >= 8 && _rc_int32(in->at) != job.ZtJob::type();
      _takeRecord(job);
    }
    ++m_count;
    if (m_sink) m_sink(job);
    if (wrongType) {
      _drop();
      return;
    }
    _yank();
  }
}

void ZtJobBriefList::Job::reset() {
  id(1);
  priority(-1);
  if (user().length() > 0) user(ZtString());
  if (name().length() > 0) name(ZtString());
  status(ZtStatus());
  timesubmit(ZtTime());
  timestart(ZtTime());
  timecomplete(ZtTime());
  if (data().length() > 0) data(ZtString());
  if (reason().length() > 0) reason(ZtString());
  agenda().clear();
}

// Items of the rows read go to the table's decoding, as in a full job;
// the rest are passed over unread.
void ZtJobBriefList::Job::_decodeItems() {
  const ZtFieldTable<ZtJob>& table = ZtJob::fields();
  while (_readtag()) {
    if (read(currentTag())) table.decode(*this);
    _yank();
  }
}
