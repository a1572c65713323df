#pragma once

#include <QByteArray>
#include <QtGlobal>

namespace network {

// The records a relay carries, compared after each relay; both give 0 for
// anything that is not JSON of the expected shape.

// Records in the caller's request: the number of '}' in its "data" member
// when that member is a string.
qint64 countSent(const QByteArray& body);

// Records the destination reports: its data.record_count when that is a
// whole number (magnitude at most 9e15).
qint64 countReceived(const QByteArray& reply);

// The same counts, always through a whole JSON document (the counts above
// take a quicker way for plain texts and must agree with these).
qint64 countSentByDocument(const QByteArray& body);
qint64 countReceivedByDocument(const QByteArray& reply);

}  // namespace network
