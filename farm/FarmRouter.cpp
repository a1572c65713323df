// The served table and the order in which a request passes it: its row,
// the caller served at all, the place's own check, the jobs it names,
// the door's judgement of the row's need, the handler.
#include "FarmRouter.h"

#include <string>

#include "FarmCommon.h"
#include "common/job/ZtCommand.h"
#include "common/job/ZtJobId.h"
#include "common/job/ZtWorkId.h"
#include "common/messaging/ZtMessage.h"
#include "common/messaging/ZtMessageTags.h"

using farm::answerRefusal;
using farm::logLine;

void FarmRouter::add(Row row) {
  for (Row& r : m_rows) {
    if (r.tag == row.tag && r.via == row.via) {
      r = std::move(row);
      return;
    }
  }
  m_rows.push_back(std::move(row));
}

void FarmRouter::guard(FarmVia via, std::function<bool(FarmRequest&)> check) {
  m_guards[static_cast<int>(via)] = std::move(check);
}

const FarmRouter::Row* FarmRouter::find(int tag, FarmVia via) const {
  for (const Row& r : m_rows)
    if (r.tag == tag && r.via == via) return &r;
  return nullptr;
}

bool FarmRouter::resolve(const Row& row, FarmRequest& request, std::string& error) const {
  request.jobs.clear();
  if (row.names == Names::None) return true;
  // Without a command the handler says what the request lacks.
  const ZtCommand* cmd = dynamic_cast<const ZtCommand*>(request.message.content());
  if (!cmd) return true;
  if (row.names == Names::Command) {
    request.jobs = m_select(*cmd, error);
    return error.empty();
  }
  for (int i = 0; i < cmd->workids().length(); ++i)
    if (const ZtWorkId* w = cmd->workids().get(i)) request.jobs.push_back(w->id());
  if (row.names == Names::Logs)
    for (int i = 0; i < cmd->jobids().length(); ++i)
      if (const ZtJobId* j = cmd->jobids().get(i)) request.jobs.push_back(j->id());
  return true;
}

bool FarmRouter::admits(FarmRequest& request) {
  const Row* row = find(request.tag, request.via);
  if (!row) {
    refuse(request);
    return false;
  }
  // Discovery by datagram is anyone's: no caller is known there.
  if (request.via == FarmVia::Datagram) return true;
  if (!m_door.serves(request)) return false;
  const auto& guard = m_guards[static_cast<int>(request.via)];
  if (guard && !guard(request)) return false;
  std::string error;
  if (!resolve(*row, request, error)) {
    farm::answerError(request.answer, error);
    return false;
  }
  return m_door.admits(request, row->need, row->bit);
}

bool FarmRouter::serve(FarmRequest& request) {
  if (request.via == FarmVia::Datagram) {
    // By datagram only discovery is answered, and only for this farm's
    // domain: nothing else is answered at all.
    const Row* row = find(request.tag, request.via);
    if (!row) return false;
    row->handler(request);
    return request.answer.tag() == ZT_MSG_ACK;
  }
  if (!admits(request)) return true;
  find(request.tag, request.via)->handler(request);
  return true;
}

void FarmRouter::refuse(FarmRequest& request) {
  const bool worker = request.via == FarmVia::Worker;
  const ZtMessageTagRow* named = zt_message_tag(request.tag);
  // Replies and what only a waiting client or another command carries are
  // no requests anyone serves.
  if (named && (named->peer == ZtTagPeer::Reply || named->peer == ZtTagPeer::Mediator ||
                named->peer == ZtTagPeer::Unsent))
    named = nullptr;
  const std::string who = worker ? "ztfarm's worker" : "ztfarm";
  const std::string why = named ? who + " does not serve " + std::string(named->name) + " (tag " +
                                      std::to_string(request.tag) + ")"
                                : who + " knows no request of tag " + std::to_string(request.tag);
  if (m_refusedTags.insert(worker ? -1 - request.tag : request.tag).second)
    logLine("refused: " + FarmDoor::who(request.caller) + ": " + why + " (from " +
            request.message.address().stringvalue().str() + "; logged once per tag)");
  answerRefusal(request.answer, why);
}
