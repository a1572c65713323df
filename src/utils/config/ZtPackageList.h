#ifndef ZT_PACKAGE_LIST_H
#define ZT_PACKAGE_LIST_H

#include "utils/base/ZtBaseList.h"

class ZtPackage;

// The children of a package node: a plain owning list of ZtPackage
// elements (deep copies, moves, deleting its elements when it goes), with
// no type number and no record form.  Include ZtPackage.h to work with the
// elements: making, copying or destroying a list needs the whole class.
class ZtPackageList : public ZtBaseList<ZtPackage> {};

#endif
