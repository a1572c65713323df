#ifndef ZT_BASE_H
#define ZT_BASE_H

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
};

#endif
