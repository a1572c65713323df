#include "network/recordCount.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <cmath>

namespace network {

// Records in a request: the '}' count of a "data" member that is a string.
qint64 countSent(const QByteArray& body) {
  const QJsonValue data = QJsonDocument::fromJson(body).object().value("data");
  if (!data.isString()) return 0;
  return data.toString().count('}');
}

// Records the destination reports: data.record_count when it is a whole number.
qint64 countReceived(const QByteArray& reply) {
  const QJsonValue count =
      QJsonDocument::fromJson(reply).object().value("data").toObject().value("record_count");
  if (!count.isDouble()) return 0;
  const double value = count.toDouble();
  if (std::floor(value) != value || std::fabs(value) > 9.0e15) return 0;
  return static_cast<qint64>(value);
}

}  // namespace network
