#include "utils/record/ZtListCut.h"

#include <algorithm>
#include <utility>

#include "utils/record/ZtPack.h"

ZtListCut::ZtListCut(std::vector<int> listTypes, long long most, std::string* out)
    : m_types(std::move(listTypes)), m_most(most), m_out(out) {
  begin(0);
}

void ZtListCut::begin(long long total) {
  m_total = total < 0 ? 0 : total;
  m_at = 0;
  m_open.clear();
  // The record the form holds; it has no length field of its own.
  m_open.push_back(Open{m_total, 0, 0, false});
  m_largest = 0;
  m_have = 0;
  if (m_total >= 4) {
    m_want = Want::Version;
    m_need = 4;
  } else {
    passRest();
  }
}

long long ZtListCut::left() const { return m_open.back().end - m_at; }

void ZtListCut::emit(const char* bytes, size_t n) {
  if (m_out && n > 0) m_out->append(bytes, n);
}

void ZtListCut::wantBytes(Want want, int n) {
  m_want = want;
  m_need = n;
  m_have = 0;
}

// Everything to the end of the innermost record goes out as it came (past
// the form's end too, should more bytes come than were stated).
void ZtListCut::passRest() {
  m_want = Want::Pass;
  m_run = m_open.size() == 1 && m_at >= m_total ? -1 : left();
}

void ZtListCut::close() {
  const Open done = m_open.back();
  m_open.pop_back();
  if (!m_out) return;
  const size_t length = m_out->size() - done.itemsAt;
  const unsigned long v = static_cast<unsigned long>(length);
  char* p = &(*m_out)[done.lengthAt];
  p[0] = static_cast<char>((v >> 24) & 0xFF);
  p[1] = static_cast<char>((v >> 16) & 0xFF);
  p[2] = static_cast<char>((v >> 8) & 0xFF);
  p[3] = static_cast<char>(v & 0xFF);
}

void ZtListCut::feed(const char* bytes, size_t n) {
  size_t at = 0;
  while (at < n) step(bytes, n, at);
}

void ZtListCut::step(const char* bytes, size_t n, size_t& at) {
  if (m_want == Want::Pass || m_want == Want::Drop) {
    size_t take = n - at;
    if (m_run >= 0) take = static_cast<size_t>(std::min<long long>(m_run, static_cast<long long>(take)));
    if (m_want == Want::Pass) emit(bytes + at, take);
    at += take;
    m_at += static_cast<long long>(take);
    if (m_run < 0) return;
    m_run -= static_cast<long long>(take);
    if (m_run > 0) return;
  } else {
    const size_t take = std::min(n - at, static_cast<size_t>(m_need - m_have));
    std::copy(bytes + at, bytes + at + take, m_part + m_have);
    emit(bytes + at, take);
    at += take;
    m_at += static_cast<long long>(take);
    m_have += static_cast<int>(take);
    if (m_have < m_need) return;
    switch (m_want) {
      case Want::Head: {
        m_tag = _rc_int16(m_part);
        const int kind = _rc_int16(m_part + 2);
        const long long room = left();
        long long size = -1;  // a value of fixed size
        switch (kind) {
          case ZT_PACK_INT:
            if (m_open.back().list && m_tag == 1 && room >= 4) return wantBytes(Want::Int, 4);
            size = 4;
            break;
          case ZT_PACK_CHAR:
          case ZT_PACK_BYTE: size = 1; break;
          case ZT_PACK_FLOAT: size = 4; break;
          case ZT_PACK_LONG: size = 8; break;
          case ZT_PACK_STRING:
            if (room >= 4) return wantBytes(Want::StringLength, 4);
            break;
          case ZT_PACK_OBJECT:
            if (room >= 8) return wantBytes(Want::Nested, 8);
            break;
          default: break;
        }
        if (size < 0 || size > room) {
          passRest();
        } else {
          m_want = Want::Pass;
          m_run = size;
        }
        if (m_run != 0) return;
        break;
      }
      case Want::Int: {
        const long long count = _rc_int32(m_part);
        m_largest = std::max(m_largest, count);
        if (count > m_most) {
          // The elements that follow are left out, and so is whatever
          // else the list holds after its count.
          m_open.back().dropping = true;
        }
        break;
      }
      case Want::StringLength: {
        const long long length = _rc_int32(m_part);
        if (length < 0 || length > left()) {
          passRest();
        } else {
          m_want = Want::Pass;
          m_run = length;
        }
        if (m_run != 0) return;
        break;
      }
      case Want::Nested: {
        const int type = _rc_int32(m_part);
        const long long length = _rc_int32(m_part + 4);
        // What the decoder drops or does not go into is passed on as it is.
        if (length < 0 || length > left() || m_open.size() > static_cast<size_t>(ZT_PACK_MAX_NESTING) + 1) {
          passRest();
          if (m_run != 0) return;
          break;
        }
        Open nested{m_at + length, m_out ? m_out->size() - 4 : 0, m_out ? m_out->size() : 0,
                    std::find(m_types.begin(), m_types.end(), type) != m_types.end()};
        m_open.push_back(nested);
        break;
      }
      default: break;  // the version word
    }
  }
  // What comes next at m_at: records that ended are closed first.
  while (m_open.size() > 1 && m_at >= m_open.back().end) close();
  if (m_open.back().dropping) {
    // Still bytes of it left (else it was closed above).
    m_want = Want::Drop;
    m_run = left();
    return;
  }
  if (left() >= 4)
    wantBytes(Want::Head, 4);
  else
    passRest();
}
