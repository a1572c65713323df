#ifndef ZT_OLDERROR_H
#define ZT_OLDERROR_H

#include "utils/record/ZtFieldTable.h"
#include "utils/record/ZtPack.h"
#include "utils/base/ZtString.h"

// An error in the older free-text form: peers still send it as the content of an error reply, and its text is the whole message.
// Record type 52, XML name "error".
class ZtOldError : public ZtPack {
 public:
  ZtOldError();
  explicit ZtOldError(const ZtString& text);
  ZtOldError(const ZtOldError& other);
  ZtOldError& operator=(const ZtOldError& other);
  void copy(const ZtOldError& other);
  ~ZtOldError() override;

  const ZtString& value() const;
  void value(const ZtString& text);

  ZT_RECORD(OldError)
  ZT_PACK_FIELDS(ZtOldError, ZtPack)

 private:
  ZtString m_text;
};

#endif
