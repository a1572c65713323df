#ifndef ZT_COMPRESS_H
#define ZT_COMPRESS_H

#include "utils/base/ZtBase.h"

// zlib-format compression of message bodies: zlib itself for bodies below
// 1 KiB, libdeflate (the same stream format, faster) from 1 KiB up, at a
// level chosen by the body's size so that no stream comes out more than a
// few per cent larger than zlib's default level makes it.  Only
// the two static operations are used; the class has no instances.
class ZtCompress : public ZtBase {
 public:
  // Largest size, in bytes, that uncompact accepts as the inflated size a
  // peer states: twice it must still fit in a signed 32-bit value.
  static const int kMaxInflated = 0x3fffffff;

  // Deflates size bytes at data (zlib stream format, default level) into a
  // new array and sets length to the compressed size.  On failure sets
  // length to 0 and answers null.  The caller releases the array with
  // delete[].
  static char* compact(int& length, char* data, int size);

  // Inflates size bytes of zlib data into a new array of length bytes, where
  // length is the inflated size the caller was told (by a frame header).
  // Answers null unless the data inflates to exactly length bytes, or when
  // length is negative or above kMaxInflated.  length is not changed.  The
  // caller releases the array with delete[].
  static char* uncompact(int& length, char* data, int size);
};

#endif
