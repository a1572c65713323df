/*
 * Builds callbacks from a sectioned configuration file. load() walks the section names the reader
 * reports, creates a callback on the heap for each section that has both a language and code
 * option, and hands it to the list through push(). Copy, assignment and destruction are the list
 * base's defaults.
 */
#include "common/job/ZtCallbackList.h"

#include "utils/config/ZtConfig.h"
#include "utils/config/ZtConfigFile.h"
#include "utils/record/ZtStringList.h"

ZtCallbackList::ZtCallbackList() = default;
ZtCallbackList::ZtCallbackList(const ZtCallbackList& o) = default;
ZtCallbackList& ZtCallbackList::operator=(const ZtCallbackList& o) = default;
ZtCallbackList::~ZtCallbackList() = default;

void ZtCallbackList::load(const ZtString& path) {
  ZtConfigFile file(path, 0);
  ZtStringList sections;
  file.keys(sections);
  const ZtString kLanguage("language"), kCode("code"), kMax("max");
  for (int i = 0; i < sections.length(); ++i) {
    const ZtString* name = sections.get(i);
    if (!name) continue;
    const ZtConfig* section = file.config(*name);
    if (!section) continue;
    ZtString language = section->option(kLanguage);
    ZtString code = section->option(kCode);
    if (language.length() == 0 || code.length() == 0) continue;
    ZtCallback* cb = new ZtCallback;
    // The section name goes in unchanged as the trigger text, so it is what triggers(events) later
    // tokenizes.
    cb->triggers(*name);
    cb->code(code);
    cb->languagestring(language);
    ZtString max = section->option(kMax);
    // Without a max option the callback keeps its default maximum of -1.
    if (max.length() > 0) cb->maximum(max.integervalue());
    push(cb);
  }
}
