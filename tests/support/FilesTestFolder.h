#ifndef FILES_TEST_FOLDER_H
#define FILES_TEST_FOLDER_H

#include <ftw.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>

// A fresh folder under the temporary directory, removed with everything in
// it (links unlinked, never followed) when the object goes away.
class FilesTestFolder {
 public:
  FilesTestFolder() {
    const char* base = getenv("TMPDIR");
    std::string templ = std::string(base && *base ? base : "/tmp") + "/zt-files-XXXXXX";
    if (mkdtemp(&templ[0]) != nullptr) m_path = templ;
  }
  ~FilesTestFolder() {
    if (!m_path.empty())
      nftw(m_path.c_str(), removeOne, 16, FTW_DEPTH | FTW_PHYS);
  }
  FilesTestFolder(const FilesTestFolder&) = delete;
  FilesTestFolder& operator=(const FilesTestFolder&) = delete;

  const std::string& path() const { return m_path; }
  std::string operator/(const std::string& name) const { return m_path + "/" + name; }

  // Writes bytes to a file in the folder and answers its path.
  std::string write(const std::string& name, const std::string& bytes) const {
    std::string p = *this / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }

  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  static int removeOne(const char* p, const struct stat*, int, struct FTW*) {
    ::remove(p);
    return 0;
  }

  std::string m_path;
};

#endif
