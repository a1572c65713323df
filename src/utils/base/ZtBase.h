#ifndef ZT_BASE_H
#define ZT_BASE_H

#include <cstddef>

#include "utils/base/ZtPool.h"

// Root of the library's classes.  Holds no data; every concrete class
// answers its fixed type number through type().
class ZtBase {
 public:
  ZtBase() = default;
  // Copying a ZtBase copies nothing: there is nothing to copy.
  ZtBase(const ZtBase&) {}
  ZtBase& operator=(const ZtBase&) { return *this; }
  virtual ~ZtBase();

  virtual int type() const = 0;

  // Objects of the library are small blocks of the pool (ZtPool.h).
  static void* operator new(std::size_t n) { return ZtPool::allocate(n); }
  static void operator delete(void* p, std::size_t n) { ZtPool::release(p, n); }
};

#endif
