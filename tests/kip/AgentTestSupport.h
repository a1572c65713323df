#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include "support/SkipOutsideCi.h"

// Texts and arguments the tests of the kip agent share, written out by hand
// from the agent's contracts.
namespace agenttest {

// What the agent prints when a start-up setting is missing or invalid.
inline constexpr char kNoServer[] =
    "No valid server address provided, please either use --server argument or set BRM_KIP_SERVER "
    "to a valid server address.";
inline constexpr char kNoServerPort[] =
    "No valid server port provided, please either use --server-port argument or set "
    "BRM_KIP_SERVER_PORT to a valid port number.";
inline constexpr char kBadServerPort[] = "A server port was provided but was invalid.";
inline constexpr char kNoPort[] =
    "No valid port to listen on was provided, please either use --port argument or set "
    "BRM_KIP_PORT to a valid port number.";
inline constexpr char kBadPort[] = "A listen port was provided but was invalid.";

// The authorization value for the signing key "secret".
inline const QByteArray kBearer =
    "Bearer eyJ0eXAiOiAiSldUIiwgImFsZyIgOiAiSFMyNTYifQ.e30."
    "JTs51qZR/rcejWlfTnKfX1VtLaLSXKOpQUGqiqdnV4I";

// Arguments of a serving agent on a port of its choosing that relays over
// plain HTTP to 127.0.0.1:<destinationPort>.
inline QStringList relayArgs(quint16 destinationPort) {
  return {"--port",        "0",
          "--server",      "127.0.0.1",
          "--server-port", QString::number(destinationPort),
          "--no-TLS"};
}

// The log text of one relay: "Relay from <host> <path> (Send:n, Recv:m)".
inline QByteArray relayLine(const QByteArray& host, const QByteArray& path, qint64 sent,
                            qint64 received) {
  return "Relay from " + host + ' ' + path + " (Send:" + QByteArray::number(sent) +
         ", Recv:" + QByteArray::number(received) + ")";
}

}  // namespace agenttest

// Ends a test that cannot make what it needs: a skip with |why| outside CI,
// a failure with it in CI.
#define KIP_CANNOT_TEST(why) SKIP_OUTSIDE_CI() << (why)
