#ifndef BACKEND_H
#define BACKEND_H

#include <errno.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "WorkRunner.h"

// A place ztfarm's work may run, picked with --backend NAME: one row of the
// table that backends() gives (Backends.cpp, in the program).  A backend
// other than the farm's own job processes is a folder of its own under farm/
// (its WorkRunner and what that needs) and its row; the farm itself knows
// only the WorkRunner the row makes.
struct Backend {
  // An option that goes with this backend alone ("--partition").
  struct Option {
    const char* name;
    bool joined;  // also taken as --NAME=VALUE (for a value that starts with dashes)
  };
  // The backend's options as given, name and value, in order.
  using Given = std::vector<std::pair<std::string, std::string>>;

  const char* name;      // --backend NAME
  const char* what;      // what it is, in the usage ("each job's items as ...")
  const char* synopsis;  // its options in the usage's synopsis (empty: none)
  const char* help;      // its options' lines in the usage, each ending in "\n"
  std::vector<Option> options;
  const char* optionList;  // its options as a refusal names them
  // Makes the runner for a farm whose data folder is data and finds it
  // working; null with why set (a line after "ztfarm: ") when it cannot.
  // Null for the farm's own job processes on this host.
  std::shared_ptr<WorkRunner> (*make)(const Given& given, const std::string& data, std::string& why);
};

// Every backend, the default (the farm's own job processes) first.
const std::vector<const Backend*>& backends();

// Makes the folder and those above it, owner-only; false with errno set
// when it is not a folder at the end.  The data folder and a backend's own
// folders are made so.
inline bool makeOwnerFolders(const std::string& path) {
  for (size_t i = 1; i <= path.size(); ++i)
    if (i == path.size() || path[i] == '/') mkdir(path.substr(0, i).c_str(), 0700);
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    return false;
  }
  return true;
}

#endif
