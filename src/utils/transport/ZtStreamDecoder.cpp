#include "utils/transport/ZtStreamDecoder.h"

#include <algorithm>
#include <new>

#include "utils/diag/ZtErrorNumbers.h"
#include "utils/text/ZtCompress.h"
#include "utils/transport/ZtFrame.h"

ZtStreamDecoder::ZtStreamDecoder(int64_t maxLength) : m_max(maxLength) {}

void ZtStreamDecoder::fail(int number) {
  m_state = State::Failed;
  m_error = number;
  std::string().swap(m_body);
}

size_t ZtStreamDecoder::wanted() const {
  switch (m_state) {
    case State::Header: return static_cast<size_t>(ZtFrame::kStreamHeader - m_got);
    case State::Body: return static_cast<size_t>(m_compressed) - m_body.size();
    default: return 0;
  }
}

size_t ZtStreamDecoder::feed(const char* data, size_t n) {
  size_t used = 0;
  while (used < n && m_state == State::Header) {
    m_header[m_got++] = static_cast<unsigned char>(data[used++]);
    const int bad = ZtFrame::checkStreamHeader(m_header, m_got, m_max, m_compressed, m_length);
    if (bad != 0) {
      fail(bad);
      break;
    }
    if (m_got == ZtFrame::kStreamHeader) m_state = State::Body;
  }
  if (m_state == State::Body && used < n) {
    const size_t take = std::min(n - used, wanted());
    try {
      // Room grows with what arrived, never past the stated length.
      const size_t need = m_body.size() + take;
      if (need > m_body.capacity())
        m_body.reserve(std::min(static_cast<size_t>(m_compressed), std::max(need, 2 * m_body.capacity())));
      m_body.append(data + used, take);
    } catch (const std::bad_alloc&) {
      fail(ZtErr::NoMemory);
      m_taken += used;
      return used;
    }
    used += take;
  }
  if (m_state == State::Body && m_body.size() == static_cast<size_t>(m_compressed)) m_state = State::Whole;
  m_taken += used;
  return used;
}

void ZtStreamDecoder::end() {
  if (m_state == State::Whole || m_state == State::Failed) return;
  if (m_state == State::Header)
    fail(m_got == 0 ? ZtErr::TcpBlank : ZtErr::TcpLength);
  else
    fail(ZtErr::TcpShortBody);
}

std::unique_ptr<char[]> ZtStreamDecoder::inflate() {
  if (m_state != State::Whole) return nullptr;
  int size = m_length;
  std::unique_ptr<char[]> out(ZtCompress::uncompact(size, &m_body[0], m_compressed));
  std::string().swap(m_body);
  if (!out) fail(ZtErr::Uncompress);
  return out;
}

bool zt_stream_frame(const char* data, int n, std::string& out) {
  int compressed = 0;
  std::unique_ptr<char[]> body(ZtCompress::compact(compressed, const_cast<char*>(data), n));
  if (!body) return false;
  unsigned char header[ZtFrame::kStreamHeader];
  ZtFrame::streamHeader(header, compressed, n);
  try {
    out.reserve(out.size() + sizeof header + static_cast<size_t>(compressed));
    out.append(reinterpret_cast<const char*>(header), sizeof header);
    out.append(body.get(), static_cast<size_t>(compressed));
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}
