// The table of ztfarm's backends: a new one is its folder under farm/ and
// one row here.
#include "Backend.h"
#include "slurm/SlurmBackend.h"

namespace {

// The farm's own job processes on this host: no runner.
const Backend kLocal{"local", "its own job processes, the default", "", "", {}, "", nullptr};

}  // namespace

const std::vector<const Backend*>& backends() {
  static const std::vector<const Backend*> table{&kLocal, &slurmBackend()};
  return table;
}
