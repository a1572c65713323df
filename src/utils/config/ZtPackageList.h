#ifndef ZT_PACKAGE_LIST_H
#define ZT_PACKAGE_LIST_H

#include "utils/base/ZtBaseList.h"

class ZtPackage;

// The children of a package node: a plain owning list of ZtPackage
// elements, with no type number and no record form.  Include ZtPackage.h
// to work with the elements.
class ZtPackageList : public ZtBaseList<ZtPackage> {
 public:
  ZtPackageList();
  // Deep copies of o's elements, in order.
  ZtPackageList(const ZtPackageList& o);
  ZtPackageList& operator=(const ZtPackageList& o);
  ZtPackageList(ZtPackageList&& o) noexcept = default;
  ZtPackageList& operator=(ZtPackageList&& o) noexcept = default;
  // Deletes the elements.
  ~ZtPackageList() override;
};

#endif
