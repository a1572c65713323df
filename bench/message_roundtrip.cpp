// Benchmark of a message round trip over loopback: the client packs a
// message, sends it as one compressed stream frame, and a server thread
// receives, inflates and decodes it, packs it again and sends it back,
// where the client receives, inflates and decodes the reply.  The floor,
// measured in the same run, is a raw TCP echo of the same packed bytes:
// one write and reads until they are all back, on each side.  Two
// messages: an envelope without content, and one carrying a job with 100
// work items.  After the runs a summary gives, per message, the packed and
// compressed sizes, µs per round trip and the ratio to the echo.
//
// Beside it, the body's compression alone: ZtCompress::compact and
// uncompact of the packed bytes against zlib's one-shot compress (default
// level) and uncompress of the same bytes, the floor for size and time;
// and the envelope codec alone (pack, and unpack into a fresh message), so
// that a round trip splits into compression, codec and the rest.
//
// Last, the job's body through libdeflate at each of its levels 1 to 9
// (deflate and inflate, stream size beside zlib's), and per message the
// least a round trip can take: the echo plus codec and compression, at
// the levels in use and (the job) at the fastest level.
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <zlib.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "BenchSummary.h"
#include "BenchWork.h"
#include "common/job/ZtJob.h"
#include "common/messaging/ZtMessage.h"
#include "utils/base/ZtString.h"
#include "utils/text/ZtCompress.h"
#include "utils/transport/ZtConnection.h"

namespace {

const int kWorkItems = 100;

using bench::work;

// A job as a submission carries it: most fields set, 100 work items.
ZtJob* filledJob() {
  ZtJob* j = new ZtJob;
  j->id(100000);
  j->priority(50);
  j->pgrp(100000);
  j->user(ZtString("alice"));
  j->domain(ZtString("studio"));
  j->status(ZtStatus(ZtString("running")));
  j->name(ZtString("shot_1"));
  j->cpus(8);
  j->max_cpus(16);
  j->todo(kWorkItems);
  j->cluster(ZtString("/fx/lighting"));
  j->requirements(ZtString("host.os=linux"));
  j->reservations(ZtString("host.processors=1+,host.memory=4096"));
  j->data(ZtString("(cmd=(render -f ${QB_FRAME_NUMBER}))"));
  j->prototype(ZtString("cmdrange"));
  j->logpath(ZtString("/var/log/farm"));
  j->timesubmit(ZtTime(788900000));
  j->timestart(ZtTime(788990000));
  j->flags(0x20);
  j->account(ZtString("show/seq"));
  j->env().set(ZtString("PATH"), ZtString("/usr/bin:/bin"));
  j->env().set(ZtString("HOME"), ZtString("/home/alice"));
  j->kind(ZtString("render"));
  j->pathmap().addToDirectMap(ZtString("/mnt/proj"), ZtString("P:"));
  for (int w = 0; w < kWorkItems; ++w) j->agenda().push(work(100000, w));
  return j;
}

// The message of a benchmark: 0 an envelope without content, 1 one that
// carries a job.  The message deletes its content with itself.
std::unique_ptr<ZtMessage> message(int kind) {
  std::unique_ptr<ZtMessage> m(new ZtMessage(kind == 0 ? static_cast<int>(ZT_MSG_TIME) : static_cast<int>(ZT_MSG_ACK)));
  m->user(ZtString("alice"));
  m->domain(ZtString("studio"));
  m->macaddress(ZtMacAddress(ZtString("02:00:00:00:00:0A")));
  if (kind == 1) m->content(filledJob());
  return m;
}

const char* kindName(int kind) { return kind == 0 ? "empty envelope" : "job, 100 work items"; }

// The packed bytes of a message kind, made once.
const std::string& packed(int kind) {
  static std::map<int, std::string> cache;
  auto it = cache.find(kind);
  if (it != cache.end()) return it->second;
  std::unique_ptr<ZtMessage> m = message(kind);
  if (!m->pack()) std::abort();
  return cache.emplace(kind, std::string(m->packContents(), static_cast<size_t>(m->packSize())))
      .first->second;
}

int compressedSize(int kind) {
  const std::string& p = packed(kind);
  int n = 0;
  std::unique_ptr<char[]> z(ZtCompress::compact(n, const_cast<char*>(p.data()), static_cast<int>(p.size())));
  return n;
}

// A connected pair of TCP sockets on 127.0.0.1.
struct Loopback {
  int client = -1, server = -1;
  Loopback() {
    int l = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a;
    std::memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (l < 0 || bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(l, 1) != 0 ||
        getsockname(l, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      std::abort();
    client = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) std::abort();
    server = accept(l, nullptr, nullptr);
    if (server < 0) std::abort();
    close(l);
  }
};

bool writeAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool readAll(int fd, char* p, size_t n) {
  while (n > 0) {
    ssize_t r = ::read(fd, p, n);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

// zlib's compress at its default level, as the wire format was first
// written.
std::string zlibDeflated(const std::string& in) {
  uLongf n = compressBound(static_cast<uLong>(in.size()));
  std::string out(n, '\0');
  if (compress(reinterpret_cast<Bytef*>(&out[0]), &n, reinterpret_cast<const Bytef*>(in.data()),
               static_cast<uLong>(in.size())) != Z_OK)
    std::abort();
  out.resize(n);
  return out;
}

// The floor of the body's compression: zlib at its default level, deflate
// and inflate of the packed bytes, each stream made once and reset for
// every round (zlib's one-shot calls would also build and free their state
// every time, which costs far more than the work on this machine).
void BM_zlib(benchmark::State& state) {
  const std::string& in = packed(static_cast<int>(state.range(0)));
  std::string out(compressBound(static_cast<uLong>(in.size())), '\0');
  std::string back(in.size(), '\0');
  z_stream d, f;
  std::memset(&d, 0, sizeof d);
  std::memset(&f, 0, sizeof f);
  if (deflateInit(&d, Z_DEFAULT_COMPRESSION) != Z_OK || inflateInit(&f) != Z_OK) std::abort();
  for (auto _ : state) {
    deflateReset(&d);
    d.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    d.avail_in = static_cast<uInt>(in.size());
    d.next_out = reinterpret_cast<Bytef*>(&out[0]);
    d.avail_out = static_cast<uInt>(out.size());
    if (deflate(&d, Z_FINISH) != Z_STREAM_END) std::abort();
    inflateReset(&f);
    f.next_in = reinterpret_cast<Bytef*>(&out[0]);
    f.avail_in = static_cast<uInt>(d.total_out);
    f.next_out = reinterpret_cast<Bytef*>(&back[0]);
    f.avail_out = static_cast<uInt>(back.size());
    if (inflate(&f, Z_FINISH) != Z_STREAM_END || f.total_out != in.size()) std::abort();
    benchmark::DoNotOptimize(back.data());
  }
  deflateEnd(&d);
  inflateEnd(&f);
}

// What the transport does with the body: compact and uncompact.
void BM_compact(benchmark::State& state) {
  const std::string& in = packed(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    int n = 0;
    std::unique_ptr<char[]> z(ZtCompress::compact(n, const_cast<char*>(in.data()), static_cast<int>(in.size())));
    int length = static_cast<int>(in.size());
    std::unique_ptr<char[]> back(ZtCompress::uncompact(length, z.get(), n));
    if (!back) std::abort();
    benchmark::DoNotOptimize(back.get());
  }
}

// libdeflate at one level on the body: deflate, then inflate into a buffer
// of the known size, as the transport does it.
size_t levelDeflated(const std::string& in, int level, std::string& out) {
  libdeflate_compressor* c = libdeflate_alloc_compressor(level);
  if (!c) std::abort();
  out.resize(libdeflate_zlib_compress_bound(c, in.size()));
  const size_t n = libdeflate_zlib_compress(c, in.data(), in.size(), &out[0], out.size());
  libdeflate_free_compressor(c);
  if (n == 0) std::abort();
  return n;
}

void BM_level(benchmark::State& state) {
  const std::string& in = packed(static_cast<int>(state.range(0)));
  const int level = static_cast<int>(state.range(1));
  libdeflate_compressor* c = libdeflate_alloc_compressor(level);
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  if (!c || !d) std::abort();
  std::string out(libdeflate_zlib_compress_bound(c, in.size()), '\0');
  std::string back(in.size(), '\0');
  for (auto _ : state) {
    const size_t n = libdeflate_zlib_compress(c, in.data(), in.size(), &out[0], out.size());
    if (n == 0 || libdeflate_zlib_decompress(d, out.data(), n, &back[0], back.size(), nullptr) !=
                      LIBDEFLATE_SUCCESS)
      std::abort();
    benchmark::DoNotOptimize(back.data());
  }
  libdeflate_free_compressor(c);
  libdeflate_free_decompressor(d);
  if (back != in) std::abort();
}

// The envelope codec of one frame: the sender's pack and the receiver's
// unpack into a fresh message (the content registry builds the content).
void BM_codec(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  std::unique_ptr<ZtMessage> out = message(kind);
  for (auto _ : state) {
    if (!out->pack()) std::abort();
    ZtMessage in;
    if (in.unpack(out->packContents(), out->packSize()) != 0) std::abort();
    benchmark::DoNotOptimize(in.content());
  }
}

void BM_echo(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  const std::string& bytes = packed(kind);
  Loopback link;
  std::thread server([&link, n = bytes.size()] {
    std::string buf(n, '\0');
    while (readAll(link.server, &buf[0], n) && writeAll(link.server, buf.data(), n)) {
    }
    close(link.server);
  });
  std::string back(bytes.size(), '\0');
  for (auto _ : state) {
    if (!writeAll(link.client, bytes.data(), bytes.size()) ||
        !readAll(link.client, &back[0], back.size()))
      std::abort();
    benchmark::DoNotOptimize(back.data());
  }
  close(link.client);
  server.join();
  if (back != bytes) std::abort();
  state.counters["bytes"] = static_cast<double>(bytes.size());
}

void BM_roundtrip(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  Loopback link;
  // The server side: receive, inflate, decode, pack again, send back.
  std::thread server([&link] {
    ZtConnection c(link.server, ZT_TRANSPORT_TCP, 30000);
    for (;;) {
      int length = 0;
      char* got = c.receive(length);
      if (got == nullptr) break;
      ZtMessage m;
      int rc = m.unpack(got, length);
      delete[] got;
      if (rc != 0 || !m.pack() || c.send(m.packContents(), m.packSize()) < 0) break;
    }
  });
  ZtConnection client(link.client, ZT_TRANSPORT_TCP, 30000);
  std::unique_ptr<ZtMessage> out = message(kind);
  bool checked = false;
  for (auto _ : state) {
    if (!out->pack() || client.send(out->packContents(), out->packSize()) < 0) std::abort();
    int length = 0;
    std::unique_ptr<char[]> got(client.receive(length));
    if (!got) std::abort();
    ZtMessage in;
    if (in.unpack(got.get(), length) != 0) std::abort();
    if (!checked) {
      // The reply must be the message sent, or the figures mean nothing.
      if (!in.pack() || std::string(in.packContents(), static_cast<size_t>(in.packSize())) !=
                            packed(kind)) {
        std::fprintf(stderr, "message_roundtrip: the reply differs from the message sent\n");
        std::abort();
      }
      checked = true;
    }
    benchmark::DoNotOptimize(in.content());
  }
  client.release();
  server.join();
  state.counters["bytes"] = static_cast<double>(packed(kind).size());
}

// The summary: per message, µs per round trip beside the raw echo (wall
// time: a round trip is mostly waiting for the other side).
class Summary : public bench::SummaryReporter {
 public:
  Summary() : bench::SummaryReporter(Clock::Wall) {}

 private:
  void summary() override {
    std::printf("\n%-20s %8s %10s %10s %13s %8s\n", "message", "bytes", "compressed",
                "echo us", "roundtrip us", "x echo");
    for (const auto& entry : times()) {
      const std::vector<long>& args = entry.first;
      if (args.size() != 1) continue;
      const int kind = static_cast<int>(args[0]);
      const double echo = ns("echo", args) / 1e3;
      const double trip = ns("roundtrip", args) / 1e3;
      std::printf("%-20s %8zu %10d %10.1f %13.1f %8.2f\n", kindName(kind), packed(kind).size(),
                  compressedSize(kind), echo, trip, echo > 0 ? trip / echo : 0.0);
    }
    std::printf("\n%-20s %8s %8s %8s %10s %10s %8s\n", "body compression", "zlib B", "ours B", "x size",
                "zlib us", "ours us", "x time");
    for (const auto& entry : times()) {
      const std::vector<long>& args = entry.first;
      if (args.size() != 1) continue;
      const int kind = static_cast<int>(args[0]);
      const double zlibBytes = static_cast<double>(zlibDeflated(packed(kind)).size());
      const double zlibUs = ns("zlib", args) / 1e3;
      const double oursUs = ns("compact", args) / 1e3;
      std::printf("%-20s %8.0f %8d %8.3f %10.1f %10.1f %8.2f\n", kindName(kind), zlibBytes, compressedSize(kind),
                  compressedSize(kind) / zlibBytes, zlibUs, oursUs, zlibUs > 0 ? oursUs / zlibUs : 0.0);
    }
    // A round trip moves two frames: each is packed, deflated, inflated and
    // unpacked once.  What is left is the transport and the waits.  The
    // two computing parts are taken as CPU time: on a shared machine their
    // wall time also holds what other processes had of the core.
    std::printf("\n%-20s %10s %12s %12s %10s %10s\n", "per round trip, us", "roundtrip", "compression", "codec",
                "rest", "echo");
    for (const auto& entry : times()) {
      const std::vector<long>& args = entry.first;
      if (args.size() != 1) continue;
      const int kind = static_cast<int>(args[0]);
      const double trip = ns("roundtrip", args) / 1e3;
      const double compression = 2 * cpuNs("compact", args) / 1e3;
      const double codec = 2 * cpuNs("codec", args) / 1e3;
      std::printf("%-20s %10.1f %7.1f %3.0f%% %7.1f %3.0f%% %10.1f %10.1f\n", kindName(kind), trip, compression,
                  trip > 0 ? 100 * compression / trip : 0.0, codec, trip > 0 ? 100 * codec / trip : 0.0,
                  trip - compression - codec, ns("echo", args) / 1e3);
    }
    // The job's body at each level (CPU time of a deflate and an inflate).
    const std::string& body = packed(1);
    const double zlibBytes = static_cast<double>(zlibDeflated(body).size());
    std::printf("\n%-20s %8s %8s %10s\n", "job body, libdeflate", "bytes", "x zlib", "us");
    double fastest = 0;
    for (int level = 1; level <= 9; ++level) {
      const double us = cpuNs("level", {1, level}) / 1e3;
      if (us <= 0) continue;
      if (fastest <= 0) fastest = us;
      std::string out;
      const size_t n = levelDeflated(body, level, out);
      std::printf("%-20s %8zu %8.3f %10.1f\n", ("level " + std::to_string(level)).c_str(), n, n / zlibBytes, us);
    }
    // The least a round trip can take when the transport costs no more
    // than the echo: the echo, plus the work on the path that the echo does
    // not do (two deflates and inflates, two packs and unpacks, as CPU
    // time).  For the job also with the fastest level, which breaks the
    // size rule, and with the codec alone.
    std::printf("\n%-44s %8s %8s %8s\n", "least round trip: echo + work on the path", "us", "x echo", "goal");
    for (const auto& entry : times()) {
      const std::vector<long>& args = entry.first;
      if (args.size() != 1) continue;
      const int kind = static_cast<int>(args[0]);
      const double echo = ns("echo", args) / 1e3;
      const double codec = 2 * cpuNs("codec", args) / 1e3;
      const double compression = 2 * cpuNs("compact", args) / 1e3;
      if (echo <= 0 || codec <= 0 || compression <= 0) continue;
      const double goal = kind == 0 ? 1.3 : 4.0;
      const std::string name = kindName(kind);
      std::printf("%-44s %8.1f %8.2f %8.1f\n", (name + ", as sent").c_str(), echo + codec + compression,
                  (echo + codec + compression) / echo, goal);
      if (kind != 1) continue;
      if (fastest > 0)
        std::printf("%-44s %8.1f %8.2f %8.1f\n", (name + ", level 1").c_str(), echo + codec + 2 * fastest,
                    (echo + codec + 2 * fastest) / echo, goal);
      std::printf("%-44s %8.1f %8.2f %8.1f\n", (name + ", codec alone").c_str(), echo + codec,
                  (echo + codec) / echo, goal);
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  ZtConnection::init();
  for (int kind : {0, 1}) {
    benchmark::RegisterBenchmark("BM_echo", BM_echo)->Arg(kind)->UseRealTime()->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_roundtrip", BM_roundtrip)
        ->Arg(kind)
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_zlib", BM_zlib)->Arg(kind)->UseRealTime()->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_compact", BM_compact)->Arg(kind)->UseRealTime()->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_codec", BM_codec)->Arg(kind)->UseRealTime()->Unit(benchmark::kMicrosecond);
  }
  for (int level = 1; level <= 9; ++level)
    benchmark::RegisterBenchmark("BM_level", BM_level)->Args({1, level})->Unit(benchmark::kMicrosecond);
  Summary reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
