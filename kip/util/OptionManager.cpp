#include "util/OptionManager.h"

#include "util/logCategories.h"

namespace util {

namespace {

// The categories' debug level is set here only, from the switches, so that
// logging rules from the environment cannot open or close it.
QLoggingCategory& category(const char* name, bool on) {
  auto* made = new QLoggingCategory(name, QtWarningMsg);
  made->setEnabled(QtDebugMsg, on);
  return *made;
}

// Never destroyed, like the option store: connection threads may still log
// while the process ends.
QLoggingCategory& verboseCategory() {
  static QLoggingCategory& c = category("kip.http.verbose", OptionManager::verbose());
  return c;
}

QLoggingCategory& superVerboseCategory() {
  static QLoggingCategory& c = category("kip.http.superverbose", OptionManager::superVerbose());
  return c;
}

}  // namespace

const QLoggingCategory& lcVerbose() { return verboseCategory(); }
const QLoggingCategory& lcSuperVerbose() { return superVerboseCategory(); }

OptionManager& OptionManager::me() {
  // Never destroyed: connection threads may still ask for switches while the
  // process ends.
  static OptionManager* const instance = new OptionManager;
  return *instance;
}

void OptionManager::setLogFilename(const QString& name) { me().m_logFilename = name; }
QString OptionManager::logFilename() { return me().m_logFilename; }
void OptionManager::setVerbose(bool on) {
  me().m_verbose = on;
  verboseCategory().setEnabled(QtDebugMsg, on);
}
bool OptionManager::verbose() { return me().m_verbose; }
void OptionManager::setSuperVerbose(bool on) {
  me().m_superVerbose = on;
  superVerboseCategory().setEnabled(QtDebugMsg, on);
}
bool OptionManager::superVerbose() { return me().m_superVerbose; }

}  // namespace util
