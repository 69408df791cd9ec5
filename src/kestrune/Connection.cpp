/*
 * Supplies fallback bodies for transports that override only part of the interface: they log a
 * critical message instead of throwing, and readUpTo builds on read.
 */
#include "kestrune/Connection.h"

#include "kestrune/Logging.h"

namespace kestrune {

QString Connection::read(bool) {
    qCCritical(lcKestrune, "Method not implemented (%s)", "read");
    return QString();
}

void Connection::write(const QString&) { qCCritical(lcKestrune, "Method not implemented (%s)", "write"); }

QByteArray Connection::readUpTo(int maxBytes) { return read(true).toUtf8().left(maxBytes); }

void Connection::close() { qCCritical(lcKestrune, "Method not implemented (%s)", "close"); }

}  // namespace kestrune
