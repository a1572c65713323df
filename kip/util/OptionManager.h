#pragma once

#include <QString>

#include <atomic>

namespace util {

// Process-wide option store. main() writes it before the HTTP listener
// exists; afterwards it is only read, from any thread, so it needs no lock.
// The two switches also turn the HTTP layer's logging categories on and off
// (util/logCategories.h).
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
  // Atomic so that a switch read on a connection thread is never torn.
  std::atomic<bool> m_verbose{false};
  std::atomic<bool> m_superVerbose{false};
};

}  // namespace util
