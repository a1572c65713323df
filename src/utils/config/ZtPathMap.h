#ifndef ZT_PATH_MAP_H
#define ZT_PATH_MAP_H

#include "utils/record/ZtFieldTable.h"
#include "utils/record/ZtPack.h"
#include "utils/base/ZtString.h"
#include "utils/record/ZtStringHash.h"
#include "utils/record/ZtStringList.h"

class ZtConfigFile;

// How paths seen on one machine are written on another: an ordered set of
// pairs, each a text to look for (key) and the text to put in its place.
// ZtPath::translate applies a map to a path.
//
// Text form (convert): "[direct]\n", then "key=value\n" per pair in key
// order, nothing quoted.  parse reads the "direct" section of a sectioned
// configuration text (ZtConfigFile), lines before any header included; a
// key read again keeps its place and takes the new value.
//
// Record form (type 154, XML "pathmap"): the map as a string hash record
// under tag 1 (XML "direct_map"), the key order as a string list record
// under tag 2 ("direct_list").  Decoding takes both as they come without
// checking that they agree; keys listed without an entry are passed over.
class ZtPathMap : public ZtPack {
 public:
  ZtPathMap();
  // An empty map, then load(path).
  explicit ZtPathMap(const ZtString& path);
  // Deep copies of both members.
  ZtPathMap(const ZtPathMap& other);
  ZtPathMap& operator=(const ZtPathMap& other);
  ~ZtPathMap() override;
  // Replaces both members by deep copies of other's; a map copied into
  // itself keeps its data.
  void copy(const ZtPathMap& other);

  ZT_RECORD(PathMap)

  // Adds the pairs of section "direct" of the file at path; keys before
  // any header belong to section "default" there and are not taken.  A
  // missing or unreadable file adds nothing.
  void load(const ZtString& path);
  // Adds the pairs of section "direct" of text, keys before any header
  // included.  Nothing is cleared first.
  void parse(const ZtString& text);
  void revert(const ZtString& text);
  // parse of the length bytes at data (nothing for null data or a length
  // of 0 or less).
  void revert(const char* data, int length);
  ZtString convert() const;

  // Stores a copy of value under key, replacing an earlier value; a new
  // key goes to the end of the order, a known one keeps its place.
  // Always true.
  bool addToDirectMap(const ZtString& key, const ZtString& value);

  ZtStringHash& directmap() { return m_directmap; }
  const ZtStringHash& directmap() const { return m_directmap; }
  const ZtStringList& directmap_keys() const { return m_keys; }

  // True when the map holds at least one entry (the key order is not
  // looked at); is_empty is the negation.
  bool valid() const;
  bool is_empty() const;

  ZT_PACK_FIELDS(ZtPathMap, ZtPack)

 private:
  void take(const ZtConfigFile& file);

  ZtStringHash m_directmap;
  ZtStringList m_keys;
};

#endif
