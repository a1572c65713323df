// A submission that states more work items than ztfarm's --max-items, sent
// by a raw client on a socket of its own: ztfarm answers it from the
// stated count, without making (or inflating whole) what was stated, and
// goes on answering.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/ZtApi.h"
#include "api/ZtApiSubmit.h"
#include "common/job/ZtJob.h"
#include "common/job/ZtJobList.h"
#include "common/job/ZtQuery.h"
#include "common/job/ZtWork.h"
#include "common/messaging/ZtClient.h"
#include "common/messaging/ZtMessage.h"
#include "common/messaging/ZtMessageTags.h"
#include "support/FarmFixture.h"
#include "support/FarmJobs.h"
#include "support/SocketTestTools.h"
#include "utils/diag/ZtError.h"

namespace farm_stated_items_test {

namespace {

using Clock = std::chrono::steady_clock;

void putInt32(std::string& b, size_t at, uint32_t v) {
  b[at] = static_cast<char>(v >> 24);
  b[at + 1] = static_cast<char>(v >> 16);
  b[at + 2] = static_cast<char>(v >> 8);
  b[at + 3] = static_cast<char>(v);
}

uint32_t getInt32(const std::string& b, size_t at) {
  const auto* u = reinterpret_cast<const unsigned char*>(b.data() + at);
  return (uint32_t(u[0]) << 24) | (uint32_t(u[1]) << 16) | (uint32_t(u[2]) << 8) | u[3];
}

// The item head of the first nested record under tag (of the given type)
// among the items from `from` to `end`; npos when there is none.  Items:
// a 16-bit tag, a 16-bit kind, the value (kind 4: type, length, items).
size_t nestedAt(const std::string& b, size_t from, size_t end, int tag, int type) {
  static const int kFixed[] = {0, 4, 1, -1, -1, 4, 1, 8};
  for (size_t at = from; at + 4 <= end;) {
    const int t = (static_cast<unsigned char>(b[at]) << 8) | static_cast<unsigned char>(b[at + 1]);
    const int kind = (static_cast<unsigned char>(b[at + 2]) << 8) | static_cast<unsigned char>(b[at + 3]);
    if (kind < 1 || kind > 7) return std::string::npos;
    if (kind == 4) {
      if (t == tag && static_cast<int>(getInt32(b, at + 4)) == type) return at;
      at += 12 + getInt32(b, at + 8);
    } else if (kind == 3) {
      at += 8 + getInt32(b, at + 4);
    } else {
      at += 4 + static_cast<size_t>(kFixed[kind]);
    }
  }
  return std::string::npos;
}

// A submission of one job named "big" whose agenda states `items` items
// and holds them, each as the library packs an item named by seven digits:
// one packed with a single item, its item repeated with each name written
// in, and the lengths around it grown to match.  Deflated as it is made,
// so that not even this client holds the whole body; `inflated` is its
// length.
bool bigSubmission(int items, std::string& deflated, long long& inflated) {
  ZtJob* job = farm_jobs::cmdlineJob("big", "true", 0);
  auto* w = new ZtWork;
  w->name(ZtString("0000000"));
  job->agenda().push(w);
  auto* jobs = new ZtJobList;
  jobs->push(job);
  ZtMessage message(ZT_MSG_SUBMIT);
  message.user(ztcurrentuser());
  message.content(jobs);
  if (!message.pack()) return false;
  std::string body(message.packContents(), static_cast<size_t>(message.packSize()));
  // Content (tag 3) > job list element (tag 10, a job: 3) > agenda (tag
  // 11, a work list: 15) > the item (tag 10, a work item: 14).
  const size_t content = nestedAt(body, 4, body.size(), 3, ZtJobList().type());
  if (content == std::string::npos) return false;
  const size_t jobAt = nestedAt(body, content + 12, content + 12 + getInt32(body, content + 8), 10, ZtJob().type());
  if (jobAt == std::string::npos) return false;
  const size_t agenda = nestedAt(body, jobAt + 12, jobAt + 12 + getInt32(body, jobAt + 8), 11, 15);
  if (agenda == std::string::npos) return false;
  // The agenda's items: its count (tag 1, an int), then the one item.
  const size_t count = agenda + 12;
  if (getInt32(body, count) != 0x00010001u || getInt32(body, count + 4) != 1) return false;
  const size_t itemFrom = count + 8, itemTo = agenda + 12 + getInt32(body, agenda + 8);
  const std::string item = body.substr(itemFrom, itemTo - itemFrom);
  const size_t nameAt = item.find("0000000");
  if (nameAt == std::string::npos) return false;
  const uint32_t more = static_cast<uint32_t>(item.size()) * static_cast<uint32_t>(items - 1);
  for (size_t lengthAt : {content + 8, jobAt + 8, agenda + 8}) putInt32(body, lengthAt, getInt32(body, lengthAt) + more);
  putInt32(body, count + 4, static_cast<uint32_t>(items));
  inflated = static_cast<long long>(body.size()) + more;

  z_stream z{};
  if (deflateInit(&z, 1) != Z_OK) return false;
  deflated.clear();
  std::string out(1 << 20, '\0');
  auto put = [&](const std::string& in, int flush) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    do {
      z.next_out = reinterpret_cast<Bytef*>(&out[0]);
      z.avail_out = static_cast<uInt>(out.size());
      deflate(&z, flush);
      deflated.append(out.data(), out.size() - z.avail_out);
    } while (z.avail_out == 0);
  };
  put(body.substr(0, itemFrom), Z_NO_FLUSH);
  std::string batch;
  for (int i = 1; i <= items; ++i) {
    std::string one = item;
    char name[16];
    std::snprintf(name, sizeof name, "%07d", i % 10000000);
    one.replace(nameAt, 7, name, 7);
    batch += one;
    if (batch.size() > (1 << 20)) {
      put(batch, Z_NO_FLUSH);
      batch.clear();
    }
  }
  put(batch, Z_NO_FLUSH);
  put(body.substr(itemTo), Z_FINISH);
  deflateEnd(&z);
  return true;
}

// Sends the frame (marker 2, the deflated and the inflated length, the
// body) and reads the answer's frame; the answer's message, or tag -1 when
// none came within the time (the connection reset, or closed unanswered).
struct Answer {
  int tag = -1;
  std::string error;  // the refusal's text
};

Answer converse(int port, const std::string& deflated, long long inflated, int seconds) {
  Answer a;
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return a;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const auto until = Clock::now() + std::chrono::seconds(seconds);
  std::string frame(9, '\0');
  frame[0] = 2;
  putInt32(frame, 1, static_cast<uint32_t>(deflated.size()));
  putInt32(frame, 5, static_cast<uint32_t>(inflated));
  frame += deflated;
  std::string got;
  if (connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
    size_t sent = 0;
    bool open = true;
    while (open && Clock::now() < until) {
      pollfd p{s, static_cast<short>(POLLIN | (sent < frame.size() ? POLLOUT : 0)), 0};
      if (poll(&p, 1, 200) <= 0) continue;
      if ((p.revents & POLLOUT) && sent < frame.size()) {
        const ssize_t n = send(s, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) sent += static_cast<size_t>(n);
        else if (n < 0 && errno != EAGAIN && errno != EINTR) open = false;
      }
      if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
        char buf[65536];
        const ssize_t n = recv(s, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) got.append(buf, static_cast<size_t>(n));
        else if (n == 0 || (errno != EAGAIN && errno != EINTR)) open = false;
      }
      if (got.size() >= 9 && got.size() >= 9 + getInt32(got, 1)) break;
    }
  }
  close(s);
  if (got.size() < 9 || got[0] != 2 || got.size() < 9 + getInt32(got, 1)) return a;
  uLongf length = getInt32(got, 5);
  std::string body(length, '\0');
  if (uncompress(reinterpret_cast<Bytef*>(&body[0]), &length, reinterpret_cast<const Bytef*>(got.data() + 9),
                 getInt32(got, 1)) != Z_OK)
    return a;
  ZtMessage reply;
  if (reply.unpack(body.data(), static_cast<int>(length)) != 0) return a;
  a.tag = reply.tag();
  if (const ZtError* e = reply.contentAs<ZtError>()) a.error = e->value().str();
  return a;
}

bool pinged(int port) {
  ZtClient client;
  ZtMessage request(ZT_MSG_PING), reply;
  return client.converse(ZtString("127.0.0.1"), port, request, reply) && reply.tag() == ZT_MSG_ACK;
}

}  // namespace

class FarmStatedItems : public FarmFixture {};

// However many items a submission states, one beyond --max-items is
// refused with the words zt shows, ztfarm's peak memory grows by what its
// compressed bytes take and not by what they state (a million items
// decoded took 850 MB more; two million, beyond the largest body ztfarm
// inflates, closed the connection unanswered and unlogged), each refusal
// is logged, pings are answered after each, and a job at the limit is
// still taken whole.
TEST_F(FarmStatedItems, TooManyStatedItemsAreRefusedFromTheirCount) {
  // The sanitizer's quarantine of freed memory (the bodies received) is
  // none of ztfarm's own.
  ASSERT_TRUE(startFarmSmallQuarantine(1, {"--max-items", "1000"}));
  const std::string pid = std::to_string(farm->pid());
  const long before = socktest::statusKb(pid, "VmHWM");
  ASSERT_GT(before, 0);
  struct Case {
    int items;
    bool taken;
  };
  const Case kCases[] = {{1001, false}, {1000000, false}, {2000000, false}, {1000, true}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.items);
    std::string deflated;
    long long inflated = 0;
    ASSERT_TRUE(bigSubmission(c.items, deflated, inflated));
    const Answer a = converse(farm->port(), deflated, inflated, 120);
    if (c.taken) {
      EXPECT_EQ(a.tag, ZT_MSG_ACK) << a.error;
    } else {
      EXPECT_EQ(a.tag, ZT_MSG_ERROR) << inflated << " bytes stated";
      EXPECT_EQ(a.error, "job \"big\" has " + std::to_string(c.items) +
                             " work items; ztfarm takes at most 1000 per job (its --max-items): nothing was "
                             "submitted");
    }
    EXPECT_TRUE(pinged(farm->port()));
  }
  const long after = socktest::statusKb(pid, "VmHWM");
  EXPECT_LT(after - before, 64 * 1024) << "VmHWM " << before << " kB before, " << after << " kB after";
  // Only the job at the limit was kept, whole.
  ZtQuery all;
  ZtJobList found;
  ASSERT_TRUE(ztjobinfo(all, found));
  ASSERT_EQ(found.length(), 1);
  EXPECT_EQ(found.get(0)->agenda().length(), 1000);
  const std::string log = farm->log();
  for (const char* n : {"1001", "1000000", "2000000"})
    EXPECT_NE(log.find(std::string("refused a submission from 127.0.0.1: job \"big\" has ") + n), std::string::npos)
        << log;
}

}  // namespace farm_stated_items_test
