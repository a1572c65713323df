#include "util/OptionManager.h"

namespace util {

OptionManager& OptionManager::me() {
  // Never destroyed: connection threads may still ask for switches while the
  // process ends.
  static OptionManager* const instance = new OptionManager;
  return *instance;
}

void OptionManager::setLogFilename(const QString& name) { me().m_logFilename = name; }
QString OptionManager::logFilename() { return me().m_logFilename; }
void OptionManager::setVerbose(bool on) { me().m_verbose = on; }
bool OptionManager::verbose() { return me().m_verbose; }
void OptionManager::setSuperVerbose(bool on) { me().m_superVerbose = on; }
bool OptionManager::superVerbose() { return me().m_superVerbose; }

}  // namespace util
