#ifndef ZT_REFERENCE_H
#define ZT_REFERENCE_H

#include "utils/record/ZtPack.h"
#include "utils/base/ZtString.h"

// The resolver through which a program supplies the values of the names
// in its expressions.  A program derives from it, answers isvalid and
// isvariable, and overrides value where a name is not its own value.
//
// Expression nodes share one resolver and count themselves as its holders:
// a node that takes it calls increment(); a node that goes calls
// decrement() and deletes the resolver once count() is below 1.  A resolver
// never handed to a node is its creator's to delete.
//
// A reference is a record (type 180, XML "reference") with no fields: it
// packs as an empty record and decodes nothing.
class ZtReference : public ZtPack {
 public:
  // No holders.
  ZtReference();
  // A copy starts with no holders.
  ZtReference(const ZtReference& o);
  // Copies nothing: the holder count stays that of this resolver.
  ZtReference& operator=(const ZtReference& o);
  ~ZtReference() override;

  ZT_RECORD(Reference)
  void encode() override;                // writes nothing
  void decode() override;                // reads nothing
  void encodeXML() override;
  void decodeXML() override;

  // Sets out to the value of name.  The base answers the name itself.
  virtual void value(const ZtString& name, ZtString& out);
  // Whether the resolver can answer name.
  virtual bool isvalid(const ZtString& name) = 0;
  // Whether name is a variable.
  virtual bool isvariable(const ZtString& name) = 0;

  void increment();
  // Deletes nothing; the holder that brings the count below 1 deletes.
  void decrement();
  int count() const;

 private:
  int m_count;
};

#endif
