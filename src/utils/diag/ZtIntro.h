#ifndef ZT_INTRO_H
#define ZT_INTRO_H

#include "utils/record/ZtFieldTable.h"
#include "utils/record/ZtPack.h"
#include "utils/base/ZtString.h"

// The text with which a peer answers a ping.
// Record type 170, XML name "intro".
class ZtIntro : public ZtPack {
 public:
  ZtIntro();
  explicit ZtIntro(const ZtString& text);
  ZtIntro(const ZtIntro& other);
  ZtIntro& operator=(const ZtIntro& other);
  void copy(const ZtIntro& other);
  ~ZtIntro() override;

  const ZtString& value() const;
  void value(const ZtString& text);

  ZT_RECORD(Intro)
  ZT_PACK_FIELDS(ZtIntro, ZtPack)

 private:
  ZtString m_text;
};

#endif
