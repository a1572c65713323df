// The readers that take their input from a file, fed through a temporary
// file: ZtFile::load and loadpos, the archive readers recover and
// recoverXML (on a file record and a string hash), ZtConfig::load and
// loadtemplate, and the path map's load.
// Properties: load gives the file's bytes; loadpos of a part gives exactly
// that part; a configuration loaded from the file holds what parsing the
// same text gives; loadtemplate writes what usetemplate writes for the
// same text; a recovered record archives to bytes that recover again to
// a record with the same binary form.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "FuzzParts.h"
#include "utils/config/ZtConfig.h"
#include "utils/config/ZtPathMap.h"
#include "utils/files/ZtFile.h"
#include "utils/record/ZtStringHash.h"
#include "utils/record/ZtStringList.h"

namespace {

const std::string& folder() {
  static const std::string dir = [] {
    char tmpl[] = "/tmp/zt-fuzz-files-XXXXXX";
    const char* made = mkdtemp(tmpl);
    if (!made) std::abort();
    return std::string(made);
  }();
  return dir;
}

void writeFile(const std::string& path, const char* bytes, size_t n) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  if (n) std::fwrite(bytes, 1, n, f);
  std::fclose(f);
}

ZtString binaryForm(ZtPack& r) {
  ZtString out("");
  if (r.pack() && r.packSize() > 0) out = ZtString(r.packContents(), r.packSize());
  return out;
}

bool same(ZtFile& a, ZtFile& b) { return sameBytes(binaryForm(a), binaryForm(b)); }

// A hash's order depends on its growth history, so entries are compared.
bool same(const ZtStringHash& a, const ZtStringHash& b) {
  if (a.length() != b.length()) return false;
  for (int i = 0; i < a.size(); ++i) {
    const ZtString* k = a.slotKey(i);
    if (!k) continue;
    const ZtString* va = a.get(*k);
    const ZtString* vb = b.get(*k);
    if ((va == nullptr) != (vb == nullptr) || (va && !sameBytes(*va, *vb))) return false;
  }
  return true;
}

// Recovering, archiving again and recovering that gives the same record.
template <class R>
void checkArchiveRoundTrip(R& first, bool xml, const std::string& again) {
  const ZtString p(again.c_str());
  int written = xml ? first.archiveXML(p) : first.archive(p);
  FUZZ_CHECK(written > 0);
  R second;
  FUZZ_CHECK((xml ? second.recoverXML(p) : second.recover(p)) > 0);
  FUZZ_CHECK(same(first, second));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 16384) return 0;
  const std::string path = folder() + "/input";
  const std::string again = folder() + "/again";
  const char* bytes = reinterpret_cast<const char*>(data);
  writeFile(path, bytes, size);
  const ZtString zpath(path.c_str());
  const ZtString text(bytes, static_cast<int>(size));

  FUZZ_CHECK(sameBytes(ZtFile::load(zpath), text));
  const int half = static_cast<int>(size / 2);
  ZtString part;
  FUZZ_CHECK(ZtFile::loadpos(zpath, half, static_cast<int>(size) - half, part) ==
             static_cast<int>(size));
  FUZZ_CHECK(sameBytes(part, text.substr(half, text.length())));
  ZtString tail;
  (void)ZtFile::loadpos(zpath, -half, tail);
  ZtString past;
  FUZZ_CHECK(ZtFile::loadpos(zpath, 0, static_cast<int>(size) + 1, past) == -1);

  ZtConfig loaded;
  loaded.load(zpath);
  FUZZ_CHECK(loaded.valid());
  ZtConfig parsed;
  parsed.parse(text);
  ZtString a, b;
  FUZZ_CHECK(loaded.convert(a) == parsed.convert(b));
  FUZZ_CHECK(sameBytes(a, b));
  ZtString fromFile, fromText;
  FUZZ_CHECK(parsed.loadtemplate(zpath, fromFile) == parsed.usetemplate(text, fromText));
  FUZZ_CHECK(sameBytes(fromFile, fromText));

  ZtPathMap map;
  map.load(zpath);
  (void)map.convert();

  ZtFile fileRecord;
  if (fileRecord.recover(zpath) > 0) checkArchiveRoundTrip(fileRecord, false, again);
  ZtFile fileXml;
  if (fileXml.recoverXML(zpath) > 0) checkArchiveRoundTrip(fileXml, true, again);
  ZtStringHash hash;
  if (hash.recover(zpath) > 0) checkArchiveRoundTrip(hash, false, again);
  ZtStringHash hashXml;
  if (hashXml.recoverXML(zpath) > 0) checkArchiveRoundTrip(hashXml, true, again);
  return 0;
}
