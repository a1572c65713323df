#ifndef ZT_STREAM_DECODER_H
#define ZT_STREAM_DECODER_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// One stream frame (see ZtFrame.h) taken in whatever pieces the bytes
// arrive in, apart from any socket: a reader that waits for nothing feeds
// it what each read gave and asks whether the frame is whole.  It never
// takes a byte beyond the frame's end, and it holds no more than the bytes
// it was given: a peer that states a large length costs nothing until it
// sends the bytes.  The header is judged field by field as soon as each
// field is in, with the numbers a connection's receive gives.
class ZtStreamDecoder {
 public:
  enum class State { Header, Body, Whole, Failed };

  // Accepts frames whose inflated body is at most maxLength bytes.
  explicit ZtStreamDecoder(int64_t maxLength);

  // Takes up to n bytes at data; answers how many were taken (all of them
  // until the frame is whole, none once it is whole or failed).
  size_t feed(const char* data, size_t n);
  // The stream ended: a frame not yet whole fails with 16 (nothing came),
  // 19 (the header was cut short) or 41 (the body was).
  void end();

  State state() const { return m_state; }
  bool whole() const { return m_state == State::Whole; }
  bool failed() const { return m_state == State::Failed; }
  // The error number of a failed frame (0 otherwise): 18 a marker other
  // than 2 (marker() holds it), 20 a length of 0 or below, 14 a length
  // beyond the limit or a body that could not be held, 16, 19 or 41 from
  // end().
  int error() const { return m_error; }
  int marker() const { return m_header[0]; }
  // Bytes taken so far, header included.
  size_t taken() const { return m_taken; }
  // Bytes still wanted before the frame is whole (at least 1 while the
  // header is incomplete; 0 when whole or failed).
  size_t wanted() const;
  // Set once their header bytes are in.
  int compressedLength() const { return m_compressed; }
  int length() const { return m_length; }

  // The body of a whole frame inflated into a new array of length() bytes;
  // null (error 21 set) when it does not inflate to exactly that.  The
  // compressed bytes are let go either way.
  std::unique_ptr<char[]> inflate();

  // Requests of a capped decoder (capped(true), as a server's are) are
  // looked through, as they inflate, for lists (ZtListCut.h) of the types
  // given here whose stated count is above most.  A body that holds one is
  // handed out without those lists' elements (length() is then its
  // shorter length, and cutList() the largest count stated), so the peer
  // is answered without the process holding what it stated: its body may
  // state up to ZtCompress::kMaxInflated bytes, and fails with 14 only
  // when what is left of it is still beyond the limit.  Set once, before
  // any capped decoder is made; most 0 or below: nothing is looked for.
  static void capLists(std::vector<int> listTypes, long long most);
  void capped(bool on) { m_capped = on; }
  long long cutList() const { return m_cut; }

 private:
  void fail(int number);

  int64_t m_max;
  State m_state = State::Header;
  int m_error = 0;
  unsigned char m_header[9] = {};
  int m_got = 0;  // header bytes in
  int m_compressed = 0;
  int m_length = 0;
  std::string m_body;
  size_t m_taken = 0;
  bool m_capped = false;
  long long m_cut = 0;
};

// A stream frame of the n bytes at data (compressed as a connection's send
// compresses them) appended to out.  False when they could not be
// compressed or held (out is then unchanged).
bool zt_stream_frame(const char* data, int n, std::string& out);

#endif
