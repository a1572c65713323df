#pragma once

#include <QString>

namespace util {

// Process-wide option store. main() writes it before the HTTP listener
// exists; afterwards it is only read, from any thread, so it needs no lock.
class OptionManager {
 public:
  static OptionManager& me();

  static void setLogFilename(const QString& name);
  static QString logFilename();
  static void setVerbose(bool on);
  static bool verbose();
  static void setSuperVerbose(bool on);
  static bool superVerbose();

 private:
  OptionManager() = default;

  QString m_logFilename;
  bool m_verbose = false;
  bool m_superVerbose = false;
};

}  // namespace util
