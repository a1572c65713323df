#ifndef FARM_ROUTER_H
#define FARM_ROUTER_H

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "FarmDoor.h"
#include "FarmRequest.h"

class ZtCommand;

// The requests ztfarm serves, in one table: each part of the farm (its
// queries and submissions, the job commands, the callbacks, the rights,
// the worker port, the web monitor) adds its own rows, and every request,
// whichever way it came in, is served through serve(): the row of its tag
// and place is found, the door judges the caller against the row's need
// with the jobs the request names resolved once, and only then the row's
// handler runs, with the same request.  A tag without a row is refused,
// so that a request served later cannot go unchecked.
class FarmRouter {
 public:
  // Which jobs a row's requests name: read before the door judges, handed
  // to the handler in FarmRequest::jobs.
  enum class Names {
    None,
    Command,    // a command's job ids, else the jobs its filters select
    WorkItems,  // the jobs of a work command's item ids
    Logs,       // the jobs of a log request's item ids and job ids
  };
  using Handler = std::function<void(FarmRequest& request)>;
  struct Row {
    int tag = 0;
    FarmVia via = FarmVia::Stream;
    FarmNeed need = FarmNeed::Admin;
    int bit = 0;  // the permission bit the need names, where it names one
    Names names = Names::None;
    Handler handler;
  };
  // The jobs a command's filters select (the farm's own reading of them);
  // a filter it cannot read sets error.
  using Select = std::function<std::vector<int>(const ZtCommand& command, std::string& error)>;

  FarmRouter(FarmDoor& door, Select select) : m_door(door), m_select(std::move(select)) {}
  FarmRouter(const FarmRouter&) = delete;
  FarmRouter& operator=(const FarmRouter&) = delete;

  // Adds a row; a row of the same tag and place replaces it.
  void add(Row row);
  // What a place checks before the door, where it has its own rule (the
  // worker port: a job process asks about its own account's jobs only);
  // false: refused, the answer given.
  void guard(FarmVia via, std::function<bool(FarmRequest& request)> check);

  // Serves the request into its answer; false when no answer is to be
  // sent (a datagram that is no discovery).
  bool serve(FarmRequest& request);
  // The door's judgement alone, for what is served elsewhere from the
  // same rows (the web monitor's own view of the jobs): whether the
  // request's caller may have it; refused, the answer says why.
  bool admits(FarmRequest& request);

  const std::vector<Row>& rows() const { return m_rows; }

 private:
  const Row* find(int tag, FarmVia via) const;
  // Fills request.jobs as the row names them; false with error when the
  // request's filters do not read.
  bool resolve(const Row& row, FarmRequest& request, std::string& error) const;
  // The tag has no row here: refused, logged once per tag and place.
  void refuse(FarmRequest& request);

  FarmDoor& m_door;
  Select m_select;
  std::vector<Row> m_rows;
  std::function<bool(FarmRequest&)> m_guards[3];  // by FarmVia
  std::set<int> m_refusedTags;
};

#endif
