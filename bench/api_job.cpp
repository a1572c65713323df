// Benchmarks of the job process's local paths, each beside its floor in
// the same run:
//   BM_ztsystem        one command through the command runner (fork, the
//                      runner's lines, exec of /bin/sh -c true, wait, the
//                      exit code into the environment) — floor BM_spawn,
//                      fork, exec of the same shell and command, wait;
//   BM_decode/n        a package text of n named scalars made readable
//                      (ztdecodepackage) — floor BM_expand/n, the same
//                      text read and written back in compact form by the
//                      package functions;
//   BM_decode_deep     a package text nested 200 levels deep, the same way
//                      — floor BM_expand_deep.
// The runner's own lines go to /dev/null for the run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "api/ZtApiJob.h"
#include "package/zt_package.h"

namespace {

// Standard output and error sent to /dev/null while it lives.
struct Quiet {
  Quiet() {
    std::fflush(nullptr);
    out = dup(1);
    err = dup(2);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    close(null);
  }
  ~Quiet() {
    std::fflush(nullptr);
    dup2(out, 1);
    dup2(err, 2);
    close(out);
    close(err);
  }
  int out, err;
};

void BM_ztsystem(benchmark::State& state) {
  Quiet quiet;
  for (auto _ : state) {
    if (ztsystem(ZtString("true")) != 0) state.SkipWithError("command failed");
  }
}
BENCHMARK(BM_ztsystem)->UseRealTime();

void BM_spawn(benchmark::State& state) {
  for (auto _ : state) {
    pid_t pid = fork();
    if (pid == 0) {
      execl("/bin/sh", "sh", "-c", "true", static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (status != 0) state.SkipWithError("command failed");
  }
}
BENCHMARK(BM_spawn)->UseRealTime();

std::string wide(int n) {
  std::string text = "(=";
  for (int i = 0; i < n; ++i) text += "(name" + std::to_string(i) + "=value" + std::to_string(i) + ")";
  return text + ")";
}

std::string deep(int levels) {
  std::string text;
  for (int i = 0; i < levels; ++i) text += "(level=";
  text += "(leaf=x)";
  for (int i = 0; i < levels; ++i) text += ")";
  return text;
}

void decode(benchmark::State& state, const std::string& text) {
  const ZtString input(text.c_str());
  for (auto _ : state) {
    ZtString out = ztdecodepackage(input);
    benchmark::DoNotOptimize(out.length());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

void expand(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    _zt_package_pack* root = zt_package_expand(text.c_str());
    const char* out = zt_package_compact(root);
    benchmark::DoNotOptimize(out);
    zt_package_destroy(root);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

void BM_decode(benchmark::State& state) { decode(state, wide(static_cast<int>(state.range(0)))); }
BENCHMARK(BM_decode)->Arg(100)->Arg(10000);
void BM_expand(benchmark::State& state) { expand(state, wide(static_cast<int>(state.range(0)))); }
BENCHMARK(BM_expand)->Arg(100)->Arg(10000);
void BM_decode_deep(benchmark::State& state) { decode(state, deep(200)); }
BENCHMARK(BM_decode_deep);
void BM_expand_deep(benchmark::State& state) { expand(state, deep(200)); }
BENCHMARK(BM_expand_deep);

}  // namespace

BENCHMARK_MAIN();
