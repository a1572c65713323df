/*
 * Assembles one stream frame from pieces. feed() fills the 9-byte header one byte at a time,
 * checking each field with ZtFrame::checkStreamHeader, then copies body bytes until the compressed
 * length is reached. end() turns an unfinished frame into a failure, and inflate() turns a whole
 * one into its uncompressed body. The cap set by capLists() is process-wide state read by every
 * capped decoder: it widens the stated length a header may give, and it lets inflate() drop
 * oversized lists through ZtListCut. fail() is the only way into Failed and frees the body.
 */
#include "utils/transport/ZtStreamDecoder.h"

#include <algorithm>
#include <new>

#include "utils/diag/ZtErrorNumbers.h"
#include "utils/record/ZtListCut.h"
#include "utils/text/ZtCompress.h"
#include "utils/transport/ZtFrame.h"

namespace {

// Shared by every decoder in the process; most 0 or below disables the cap.
struct ListCap {
  std::vector<int> types;
  long long most = 0;
};

ListCap& listCap() {
  static ListCap cap;
  return cap;
}

// A list of more elements than the limit takes at least an item head, a
// type and a length for each: a smaller body cannot hold one, and is not
// looked through.
constexpr long long kLeastElement = 12;

}  // namespace

ZtStreamDecoder::ZtStreamDecoder(int64_t maxLength) : m_max(maxLength) {}

void ZtStreamDecoder::capLists(std::vector<int> listTypes, long long most) {
  listCap().types = std::move(listTypes);
  listCap().most = most;
}

// Swapping with an empty string gives the body's storage back, which clear() need not do.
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
  // Taking the header byte by byte lets a bad marker fail after 1 byte and a bad length after 5 or
  // 9 bytes, without waiting for the rest.
  while (used < n && m_state == State::Header) {
    m_header[m_got++] = static_cast<unsigned char>(data[used++]);
    // With the cap active, the stated length may reach ZtCompress::kMaxInflated instead of m_max,
    // since inflate() may cut the body down.
    const bool cap = m_capped && listCap().most > 0;
    const int bad = ZtFrame::checkStreamHeader(m_header, m_got, m_max, m_compressed, m_length,
                                               cap ? ZtCompress::kMaxInflated : -1);
    if (bad != 0) {
      fail(bad);
      break;
    }
    if (m_got == ZtFrame::kStreamHeader) m_state = State::Body;
  }
  if (m_state == State::Body && used < n) {
    // Taking no more than wanted() leaves the bytes of a following frame with the caller.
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
  // A stream ending after 4 header bytes fails with TcpLength; one ending before any byte fails
  // with TcpBlank.
  if (m_state == State::Header)
    fail(m_got == 0 ? ZtErr::TcpBlank : ZtErr::TcpLength);
  else
    fail(ZtErr::TcpShortBody);
}

std::unique_ptr<char[]> ZtStreamDecoder::inflate() {
  if (m_state != State::Whole) return nullptr;
  const ListCap& cap = listCap();
  // The look-through runs only when the stated length could hold more than most elements or
  // exceeds m_max; with most 1000, a body stating at most 12000 bytes and within m_max inflates
  // directly.
  if (m_capped && cap.most > 0 && (m_length > cap.most * kLeastElement || m_length > m_max)) {
    // Looked through as it inflates, holding a piece at a time; cut only
    // when there is a list to cut.
    ZtListCut look(cap.types, cap.most, nullptr);
    look.begin(m_length);
    if (!ZtCompress::inflateEach(m_body.data(), m_compressed, m_length,
                                 [&look](const char* p, size_t n) { look.feed(p, n); })) {
      fail(ZtErr::Uncompress);
      return nullptr;
    }
    // A second inflation does the cutting, so only what is left after the cut is ever held whole.
    if (look.cut()) {
      std::string left;
      ZtListCut cut(cap.types, cap.most, &left);
      cut.begin(m_length);
      try {
        ZtCompress::inflateEach(m_body.data(), m_compressed, m_length,
                                [&cut](const char* p, size_t n) { cut.feed(p, n); });
      } catch (const std::bad_alloc&) {
        fail(ZtErr::NoMemory);
        return nullptr;
      }
      std::string().swap(m_body);
      if (left.empty() || static_cast<int64_t>(left.size()) > m_max) {
        fail(ZtErr::NoMemory);
        return nullptr;
      }
      std::unique_ptr<char[]> out(new (std::nothrow) char[left.size()]);
      if (!out) {
        fail(ZtErr::NoMemory);
        return nullptr;
      }
      std::copy(left.begin(), left.end(), out.get());
      m_length = static_cast<int>(left.size());
      m_cut = cut.largest();
      return out;
    }
    // No list to cut, yet the stated length is above m_max: refused before inflating.
    if (m_length > m_max) {
      fail(ZtErr::NoMemory);
      return nullptr;
    }
  }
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
    // Reserving first means a bad_alloc can only come before anything is appended, which keeps out
    // unchanged.
    out.reserve(out.size() + sizeof header + static_cast<size_t>(compressed));
    out.append(reinterpret_cast<const char*>(header), sizeof header);
    out.append(body.get(), static_cast<size_t>(compressed));
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}
