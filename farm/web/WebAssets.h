#ifndef FARM_WEB_WEBASSETS_H
#define FARM_WEB_WEBASSETS_H

#include <cstddef>

// The web monitor's pages, style and script modules (farm/web/assets),
// compiled into ztfarm by the build: nothing is fetched, nothing installed.
struct WebAsset {
  const char* name;  // "jobs.html", "jobs.js", ...
  const char* type;  // its Content-Type
  const char* bytes;
  std::size_t size;
};

// The asset of that name; null when there is none.
const WebAsset* webAsset(const char* name);

#endif
