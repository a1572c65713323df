// Work items' parts of the job processes' logs, read where they lie (see
// FarmItemLogs.h).
#include "FarmItemLogs.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace {

// The log is read for runs a piece of this size at a time.
constexpr size_t kPiece = 1 << 20;

}  // namespace

size_t FarmItemLogs::readAt(int fd, long long from, long long to, std::vector<char>& buffer, size_t at) {
  const size_t want = to > from ? static_cast<size_t>(to - from) : 0;
  if (buffer.size() < at + want) buffer.resize(at + want);
  size_t got = 0;
  while (got < want) {
    const ssize_t n =
        pread(fd, buffer.data() + at + got, want - got, static_cast<off_t>(from + static_cast<long long>(got)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  m_bytesRead += got;
  return got;
}

FarmItemLogs::Log& FarmItemLogs::log(const std::string& path, dev_t dev, ino_t ino, long long size) {
  auto it = std::find_if(m_logs.begin(), m_logs.end(), [&](const Log& l) { return l.path == path; });
  if (it == m_logs.end()) {
    m_logs.emplace_front();
    if (m_logs.size() > kKept) m_logs.pop_back();
  } else if (it != m_logs.begin()) {
    m_logs.splice(m_logs.begin(), m_logs, it);
  }
  Log& l = m_logs.front();
  if (l.path != path || l.dev != dev || l.ino != ino || l.runs.taken() > size) {
    l.path = path;
    l.dev = dev;
    l.ino = ino;
    l.runs.clear();
  }
  return l;
}

std::string_view FarmItemLogs::read(const std::string& path, const std::string& work, long long pos,
                                    long long len) {
  if (pos < 0 || len <= 0) return {};
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return {};
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return {};
  }
  const long long size = static_cast<long long>(st.st_size);
  Log& l = log(path, st.st_dev, st.st_ino, size);
  std::vector<char> again;
  const ZtLogRuns::Reread reread = [&](long long from, long long to, std::string& text) {
    const size_t got = readAt(fd, from, to, again);
    text.assign(again.data(), got);
    return got == static_cast<size_t>(to - from);
  };
  // Runs are looked for only as far as the slice asked for needs: a
  // follower that reads on from where it was reads each byte once, and
  // what this look read is kept for the slice (most often, the slice).
  m_seenBytes = 0;
  long long seenFrom = l.runs.taken();
  const long long want = pos + len;
  while (l.runs.taken() < size && ZtLogRuns::length(l.runs.part(work, reread)) < want) {
    const long long from = l.runs.taken();
    // At most the slice and a piece are kept.
    if (m_seenBytes + kPiece > static_cast<size_t>(len) + kPiece) {
      seenFrom += static_cast<long long>(m_seenBytes);
      m_seenBytes = 0;
    }
    const size_t got = readAt(fd, from, std::min(size, from + static_cast<long long>(kPiece)), m_seen, m_seenBytes);
    if (got == 0) break;
    l.runs.take(m_seen.data() + m_seenBytes, got, reread);
    m_seenBytes += got;
  }
  // The slice, from the part's extents: where it was read already when it
  // is one stretch of that, else read (again) into a buffer of its own.
  const ZtLogRuns::Extents part = l.runs.part(work, reread);
  std::vector<std::pair<long long, long long>> slice;
  long long skip = pos, left = len;
  for (const auto& e : part) {
    const long long n = e.second - e.first;
    if (skip >= n) {
      skip -= n;
      continue;
    }
    const long long from = e.first + skip, to = std::min(e.second, from + left);
    skip = 0;
    slice.emplace_back(from, to);
    left -= to - from;
    if (left <= 0) break;
  }
  std::string_view out;
  if (slice.size() == 1 && slice[0].first >= seenFrom &&
      slice[0].second <= seenFrom + static_cast<long long>(m_seenBytes)) {
    out = std::string_view(m_seen.data() + (slice[0].first - seenFrom),
                           static_cast<size_t>(slice[0].second - slice[0].first));
  } else {
    size_t at = 0;
    for (const auto& s : slice) {
      const size_t got = readAt(fd, s.first, s.second, m_slice, at);
      at += got;
      if (got < static_cast<size_t>(s.second - s.first)) break;
    }
    out = std::string_view(m_slice.data(), at);
  }
  close(fd);
  return out;
}
