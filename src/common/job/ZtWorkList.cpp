/*
 * Implements copying and moving of the work list: the base list handles the items, then the status
 * and tally are copied as values.
 */
#include "common/job/ZtWorkList.h"

#include <utility>

ZtWorkList::ZtWorkList() = default;

ZtWorkList::ZtWorkList(const ZtWorkList& o)
    : ZtList<ZtWork>(o), m_status(o.m_status), m_tally(o.m_tally) {}

ZtWorkList& ZtWorkList::operator=(const ZtWorkList& o) {
  if (this != &o) {
    ZtList<ZtWork>::operator=(o);
    m_status = o.m_status;
    m_tally = o.m_tally;
  }
  return *this;
}

// Reading o's status and tally after the move is sound: only o's base part was moved from.
ZtWorkList::ZtWorkList(ZtWorkList&& o) noexcept
    : ZtList<ZtWork>(std::move(o)), m_status(o.m_status), m_tally(o.m_tally) {}

ZtWorkList& ZtWorkList::operator=(ZtWorkList&& o) noexcept {
  if (this != &o) {
    ZtList<ZtWork>::operator=(std::move(o));
    m_status = o.m_status;
    m_tally = o.m_tally;
  }
  return *this;
}

ZtWorkList::~ZtWorkList() = default;
