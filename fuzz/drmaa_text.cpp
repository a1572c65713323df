// The readers of what DRMAA callers write, on arbitrary bytes: the contact
// string, attribute values with placeholders (directories and file paths),
// time amounts and times, environment entries, the native options string,
// and a whole job template made into a farm job.  The first byte picks the
// reader, the rest is the text.  Properties: a contact read writes back to
// text that reads the same; a time amount is within its bound; a path's
// pieces give back its text; a template whose values were taken makes a
// job or says why, never both.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "DrmaaTemplate.h"
#include "DrmaaText.h"
#include "FuzzParts.h"
#include "common/job/ZtJob.h"
#include "drmaa.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t pick = data[0] % 8;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string why;
  switch (pick) {
    case 0: {
      drmaa::Contact c, again;
      if (!drmaa::readContact(text, c, why)) {
        FUZZ_CHECK(!why.empty());
        return 0;
      }
      FUZZ_CHECK(drmaa::readContact(c.text(), again, why));
      FUZZ_CHECK(again.host == c.host && again.port == c.port);
      break;
    }
    case 1:
    case 2: {
      drmaa::PathRules rules;
      rules.hostPart = rules.workDir = pick == 2;
      drmaa::PathPieces pieces;
      if (!drmaa::readPath(text, rules, pieces, why)) return 0;
      std::string back;
      for (const drmaa::PathPiece& p : pieces)
        back += p.kind == drmaa::PathPiece::Text   ? p.text
                : p.kind == drmaa::PathPiece::Home  ? "$drmaa_hd_ph$"
                : p.kind == drmaa::PathPiece::WorkDir ? "$drmaa_wd_ph$"
                                                    : "$drmaa_incr_ph$";
      FUZZ_CHECK(back == (pick == 2 ? text.substr(text.find(':') + 1) : text));
      break;
    }
    case 3: {
      long long s = -1;
      if (drmaa::readDuration(text, s, why)) FUZZ_CHECK(s >= 0 && s <= 100LL * 366 * 24 * 3600);
      break;
    }
    case 4: {
      long long when = 0;
      drmaa::readTime(text, 1797501600, when, why);
      break;
    }
    case 5: {
      std::string name, value;
      if (drmaa::readEnvEntry(text, name, value, why)) FUZZ_CHECK(!name.empty() && name + "=" + value == text);
      break;
    }
    case 6: {
      drmaa::NativeOptions native;
      if (drmaa::readNativeOptions(text, native, why))
        FUZZ_CHECK(native.retries >= 0 && native.retryDelay >= 0 && native.after.size() <= text.size());
      break;
    }
    case 7: {
      // Attribute values, NUL-separated, set in the order of the names;
      // then the job, single and bulk.
      const std::vector<ZtString> parts = fuzzParts(data + 1, size - 1, 8);
      const char* names[] = {DRMAA_REMOTE_COMMAND, DRMAA_WD,         DRMAA_OUTPUT_PATH, DRMAA_ERROR_PATH,
                             DRMAA_INPUT_PATH,     DRMAA_NATIVE_SPECIFICATION, DRMAA_WCT_HLIMIT, DRMAA_JOB_NAME};
      drmaa::Template t;
      for (size_t i = 0; i < parts.size(); ++i)
        t.set(names[i], std::string(parts[i].value(), static_cast<size_t>(parts[i].length())), why);
      drmaa::Template::Place place;
      place.home = "/home/a";
      place.cwd = "/work";
      place.now = 1797501600;
      for (bool bulk : {false, true}) {
        ZtJob job;
        std::string reason;
        const int code = t.makeJob(place, bulk, 1, 3, 1, job, reason);
        FUZZ_CHECK((code == DRMAA_ERRNO_SUCCESS) == reason.empty());
        if (code == DRMAA_ERRNO_SUCCESS) FUZZ_CHECK(job.agenda().length() == (bulk ? 3 : 1));
      }
      break;
    }
  }
  return 0;
}
