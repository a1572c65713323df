#ifndef SLURM_NODE_ENV_H
#define SLURM_NODE_ENV_H

#include <stdlib.h>

#include <fstream>
#include <map>
#include <string>

// The single-node Slurm of `scripts/slurm-node start DIR`, as the tests find
// it: ZT_SLURM_NODE=DIR, and DIR/env, the NAME=VALUE lines (values maybe in
// double quotes) the script writes for clients (SLURM_CONF, ZT_SLURM_PREFIX).
struct SlurmNodeEnv {
  std::string dir;  // empty when no node is up (or its env file says nothing)
  std::map<std::string, std::string> values;

  std::string value(const std::string& name) const {
    auto it = values.find(name);
    return it == values.end() ? std::string() : it->second;
  }

  static SlurmNodeEnv read() {
    SlurmNodeEnv n;
    const char* dir = getenv("ZT_SLURM_NODE");
    if (dir == nullptr || *dir == '\0') return n;
    std::ifstream in(std::string(dir) + "/env");
    std::string line;
    while (std::getline(in, line)) {
      const std::size_t eq = line.find('=');
      if (eq == std::string::npos) continue;
      std::string value = line.substr(eq + 1);
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      n.values[line.substr(0, eq)] = value;
    }
    if (!n.value("SLURM_CONF").empty()) n.dir = dir;
    return n;
  }
};

#endif
