#ifndef FARM_INTERNAL_H
#define FARM_INTERNAL_H

// What Farm's source files share: the farm, the answers built from packed
// records (FarmListing.h) and the small helpers of every part
// (FarmCommon.h).  A part that does not need the farm itself includes
// those two alone.  Not for use outside farm/.

#include "Farm.h"
#include "FarmCommon.h"
#include "FarmListing.h"

#endif
