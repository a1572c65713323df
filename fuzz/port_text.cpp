// The agent's port reader on arbitrary text, as it comes from the command
// line or the environment (UTF-8).  Properties: the answer is a port
// (0-65535), -1 or -2; a port comes without a message, only from its own
// plain decimal form (no sign, blanks or leading zeros); -1 comes with exactly the "missing"
// message and never for a decimal number; -2 comes with exactly the
// "invalid" message and only for a number (a decimal one, possibly signed
// and between blanks, even when too long for an int).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <QByteArray>
#include <QRegularExpression>
#include <QString>

#include "util/commandLine.h"

namespace {

#define CHECK(condition)                                         \
  do {                                                           \
    if (!(condition)) {                                          \
      std::fprintf(stderr, "property failed: %s\n", #condition); \
      std::abort();                                              \
    }                                                            \
  } while (false)

const char kMissing[] =
    "No valid port to listen on was provided, please either use --port argument or set "
    "BRM_KIP_PORT to a valid port number.";
const char kInvalid[] = "A listen port was provided but was invalid.";

std::vector<std::string> gMessages;
void keep(QtMsgType, const QMessageLogContext&, const QString& text) {
  gMessages.push_back(text.toStdString());
}

int read(const QString& value) {
  gMessages.clear();
  return util::readPort(value, kMissing, kInvalid);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  static const bool installed = [] {
    qInstallMessageHandler(keep);
    return true;
  }();
  (void)installed;
  const QString value =
      QString::fromUtf8(QByteArray(reinterpret_cast<const char*>(data), static_cast<int>(size)));
  static const QRegularExpression decimal("^[+-]?[0-9]+$");
  const bool isDecimal = decimal.match(value.trimmed()).hasMatch();
  bool isNumber = false;
  value.toInt(&isNumber, 10);

  const int port = read(value);
  if (port >= 0) {
    CHECK(port <= 65535);
    CHECK(gMessages.empty());
    CHECK(value == QString::number(port));
  } else if (port == -1) {
    CHECK(gMessages.size() == 1 && gMessages[0] == kMissing);
    CHECK(!isDecimal);
  } else {
    CHECK(port == -2);
    CHECK(gMessages.size() == 1 && gMessages[0] == kInvalid);
    CHECK(isDecimal || isNumber);
  }
  return 0;
}
