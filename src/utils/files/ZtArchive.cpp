#include "utils/files/ZtArchive.h"

#include <sys/stat.h>

#include <cstdio>

#include "utils/files/ZtFile.h"

namespace {

// Writes the record's buffer to the open file and closes it.  The byte
// count, or 0 when any write, the flush or the close failed.
int writeAndClose(FILE* f, ZtPack& record) {
  int n = record.packSize();
  // Secrets are for the owner's eyes only; an existing file loses any
  // wider access before they are written into it.
  if (record._holdsSecret() && fchmod(fileno(f), S_IRUSR | S_IWUSR) != 0) n = 0;
  bool ok = n > 0 && fwrite(record.packContents(), 1, static_cast<size_t>(n), f) ==
                         static_cast<size_t>(n);
  if (fflush(f) != 0) ok = false;
  if (fclose(f) != 0) ok = false;
  record._clear();
  return ok ? n : 0;
}

}  // namespace

// The record is encoded before the file is opened: a record that cannot
// be encoded leaves an existing file as it was.
int ZtArchive::archive(ZtPack& record, const ZtString& path) {
  if (!record.pack()) {
    record._clear();
    return 0;
  }
  FILE* f = fopen(path.value(), "wbe");
  if (f == nullptr) {
    record._clear();
    return 0;
  }
  return writeAndClose(f, record);
}

int ZtArchive::archiveXML(ZtPack& record, const ZtString& path) {
  // An empty text is a refusal: a text field XML cannot carry, or a size
  // past the buffer's limit.
  record.packXML();
  if (record.packSize() == 0) {
    record._clear();
    return 0;
  }
  FILE* f = fopen(path.value(), "we");
  if (f == nullptr) {
    record._clear();
    return 0;
  }
  return writeAndClose(f, record);
}

int ZtArchive::recover(ZtPack& record, const ZtString& path) {
  if (!ZtFile::exists(path)) return 0;
  // A secure record's archive holds its secrets: it is read into a string
  // that wipes every buffer it outgrows or releases.
  ZtString bytes;
  if (record.secure()) bytes.secure(1);
  ZtFile::load(path, bytes);
  if (record.unpack(bytes.value(), bytes.length()) != 0) return 0;
  return bytes.length();
}

int ZtArchive::recoverXML(ZtPack& record, const ZtString& path) {
  if (!ZtFile::exists(path)) return 0;
  // The archive holds two top-level elements (version and object); one
  // enclosing element makes it a document.
  // A secure record's archive holds its secrets: it is read into a string
  // that wipes every buffer it outgrows or releases.
  ZtString text, loaded;
  if (record.secure()) {
    text.secure(1);
    loaded.secure(1);
  }
  ZtFile::load(path, loaded);
  text += "<pack>\n";
  text += loaded;
  text += "\n</pack>";
  if (record.unpackXML(text.value(), text.length()) != 0) return 0;
  return text.length();
}

// The record members are defined here rather than with the record base,
// which stays below the files layer.
int ZtPack::archive(const ZtString& path) { return ZtArchive::archive(*this, path); }
int ZtPack::archiveXML(const ZtString& path) { return ZtArchive::archiveXML(*this, path); }
int ZtPack::recover(const ZtString& path) { return ZtArchive::recover(*this, path); }
int ZtPack::recoverXML(const ZtString& path) { return ZtArchive::recoverXML(*this, path); }
