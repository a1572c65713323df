#pragma once

#include <QLoggingCategory>

namespace util {

// The HTTP layer's debug messages, by the switch that lets them through:
// per-connection and per-request messages (--verbose) and parsing details
// (--super-verbose). Their debug level is on exactly while the option
// store's switch is (util::OptionManager::setVerbose, setSuperVerbose),
// whatever logging rules the environment gives; warnings and errors of the
// HTTP layer use no category and are always written.
const QLoggingCategory& lcVerbose();
const QLoggingCategory& lcSuperVerbose();

}  // namespace util
