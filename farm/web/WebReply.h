#ifndef FARM_WEB_WEBREPLY_H
#define FARM_WEB_WEBREPLY_H

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "web/FarmWeb.h"

// What a route of the web monitor answers: a status, a body and its type;
// or, for the live updates, a stream.
struct FarmWeb::Reply {
  int status = 200;
  std::string type = "application/json";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  bool events = false;  // the live updates' stream
  std::shared_ptr<LogFollow> follow;  // with events: an item's log followed

  static Reply json(int status, const nlohmann::json& j) {
    Reply r;
    r.status = status;
    r.body = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return r;
  }
  static Reply error(int status, const std::string& text) { return json(status, {{"error", text}}); }
};

#endif
