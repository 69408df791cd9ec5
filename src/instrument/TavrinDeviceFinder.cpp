/*
 * Builds a map from board number to address by two routes, USB serial first and then the network.
 * On the serial side, ports are picked by USB ids, the remaining ports are probed for the product
 * id, and each candidate is opened to read its serial number. On the network side, a UDP broadcast
 * collects the senders of replies, and each one is opened over TCP for its serial number and
 * product id. Both routes take their ports, opener and time-outs from the finder context and drop
 * potentiostat boards by board type.
 */
#include "instrument/TavrinDeviceFinder.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QRandomGenerator>
#include <QSerialPortInfo>
#include <QTextCodec>
#include <QUdpSocket>
#include <cmath>

#include "base/Defaults.h"
#include "base/Errors.h"
#include "kestrune/Logging.h"
#include "kestrune/SerialConnection.h"

namespace TavrinDeviceFinder {
namespace {

// Enumerates afresh on each call, so one findSMUs run lists the ports three times: twice for the
// USB ids and once for the probe.
QVector<SerialPortEntry> listPorts(const FinderContext& ctx) {
    return ctx.ports ? ctx.ports() : systemSerialPorts();
}

// Strict UTF-8: a probe answer with invalid bytes does not count.
std::optional<QString> strictUtf8(const QByteArray& bytes) {
    QTextCodec* codec = QTextCodec::codecForName("UTF-8");
    QTextCodec::ConverterState state(QTextCodec::ConvertInvalidToNull);
    const QString text = codec->toUnicode(bytes.constData(), bytes.size(), &state);
    // invalidChars counts malformed bytes, and remainingChars catches a character cut off at the
    // end of the data, which can happen because the probe reads a fixed number of bytes.
    if (state.invalidChars > 0 || state.remainingChars > 0) return std::nullopt;
    return text;
}

bool probePort(const QString& address, const QString& productId, const FinderContext& ctx) {
    try {
        std::unique_ptr<kestrune::Connection> conn =
            ctx.instruments.opener ? ctx.instruments.opener(address, 0)
                                   : std::make_unique<kestrune::SerialConnection>(address, 0.1, 0.1);
        if (!conn) return false;
        // Declared after conn, so it is destroyed first and closes the transport while it still
        // exists, on early exits and exceptions too. The catch is needed because an exception
        // leaving a destructor would end the program.
        struct Closer {
            kestrune::Connection* c;
            ~Closer() {
                try {
                    c->close();
                } catch (...) {
                }
            }
        } closer{conn.get()};
        conn->write(QStringLiteral("product id"));
        // Asks for just as many bytes as the expected id has, five for "Q-770", so a matching port
        // need not run into the read time-out and bytes after the id are not compared.
        const auto text = strictUtf8(conn->readUpTo(productId.toUtf8().size()));
        return text && *text == productId;
    } catch (const std::exception& e) {
        qCInfo(lcKestrune, "Probe of %s failed: %s", qUtf8Printable(address), e.what());
        return false;
    }
}

// Two serial-number reads (board number, then board type), as the instrument is asked.
kestrune::SerialFields readSerial(kestrune::Device& dev) {
    // The board number and the other fields come from the first exchange, and only year is
    // replaced by the second. Either read may throw, which makes the caller skip the device.
    kestrune::SerialFields fields = dev.serial();
    fields.year = dev.serial().year;
    return fields;
}

}  // namespace

QVector<SerialPortEntry> systemSerialPorts() {
    QVector<SerialPortEntry> out;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        SerialPortEntry e;
        e.address = info.systemLocation().isEmpty() ? info.portName() : info.systemLocation();
        if (info.hasVendorIdentifier()) e.vendorId = info.vendorIdentifier();
        if (info.hasProductIdentifier()) e.productId = info.productIdentifier();
        out << e;
    }
    // These entries carry no USB ids, so searchTavrinUsbIds passes over them and only the
    // product-id probe can accept them.
    for (const QString& path : sunvexa::Defaults::extraSerialPorts()) out << SerialPortEntry{path, {}, {}};
    return out;
}

FinderContext defaultFinderContext() { return FinderContext(); }

QStringList searchTavrinUsbIds(const QVector<quint16>& pids, const FinderContext& ctx) {
    const QVector<quint16> vids = sunvexa::Defaults::tavrinVids();
    QStringList out;
    // Both ids must be present before they are dereferenced; a port that lacks either one is
    // passed over.
    for (const SerialPortEntry& e : listPorts(ctx))
        if (e.vendorId && e.productId && vids.contains(*e.vendorId) && pids.contains(*e.productId))
            out << e.address;
    return out;
}

// The list is taken by value, so the caller's copy stays as it was. If the ports cannot be listed,
// the addresses passed in are returned without additions.
QStringList searchVemoUsb(const QString& product_id, QStringList address_list, const FinderContext& ctx) {
    QVector<SerialPortEntry> ports;
    try {
        ports = listPorts(ctx);
    } catch (const std::exception& e) {
        qCWarning(lcKestrune, "Listing serial ports failed: %s", e.what());
        return address_list;
    }
    for (const SerialPortEntry& e : ports) {
        // Ports already accepted by their USB ids are not opened for a probe, and an address
        // listed twice is added once.
        if (address_list.contains(e.address)) continue;
        if (probePort(e.address, product_id, ctx)) address_list << e.address;
    }
    return address_list;
}

QStringList searchSmuNetwork(const FinderContext& ctx) {
    QStringList found;
    QUdpSocket socket;
    bool bound = false;
    // The upper bound is exclusive, so ports 6000 to 49999 are tried. A port already in use costs
    // one of the 20 attempts.
    for (int attempt = 0; attempt < 20 && !bound; ++attempt) {
        const auto port = static_cast<quint16>(QRandomGenerator::global()->bounded(6000, 50000));
        bound = socket.bind(QHostAddress::AnyIPv4, port);
    }
    if (!bound) {
        qCWarning(lcKestrune, "Network search: no local port: %s", qUtf8Printable(socket.errorString()));
        return found;
    }
    const QString target =
        ctx.broadcastAddress.isEmpty() ? sunvexa::Defaults::broadcastAddress() : ctx.broadcastAddress;
    // The payload is four bytes long; any other count, including -1 on error, is treated as a
    // failed send.
    if (socket.writeDatagram(QByteArrayLiteral("kest"), QHostAddress(target), ctx.udpPort) != 4) {
        qCWarning(lcKestrune, "Network search: sending to %s failed: %s", qUtf8Printable(target),
                  qUtf8Printable(socket.errorString()));
        return found;
    }
    // Seconds to whole milliseconds: the default 0.1 becomes 100.
    const int windowMs = static_cast<int>(std::lround(ctx.window * 1000.0));
    QElapsedTimer window;
    window.start();
    for (;;) {
        if (!socket.hasPendingDatagrams()) {
            const qint64 left = windowMs - window.elapsed();
            // The left <= 0 test must come first, because waitForReadyRead takes -1 as a wait
            // without limit.
            if (left <= 0 || !socket.waitForReadyRead(static_cast<int>(left))) break;
            if (!socket.hasPendingDatagrams()) continue;
        }
        // Only the sender matters. A datagram longer than four bytes is cut to the buffer and the
        // rest is discarded by the socket.
        char buffer[4];
        QHostAddress sender;
        if (socket.readDatagram(buffer, sizeof buffer, &sender) < 0) continue;
        bool isV4 = false;
        const quint32 v4 = sender.toIPv4Address(&isV4);
        // A sender without an IPv4 form is skipped before the restart, so it does not prolong the
        // search.
        if (!isV4) continue;
        window.restart();  // each reply opens a new quiet window
        found << QHostAddress(v4).toString();
    }
    socket.close();
    return found;
}

QMap<int, QString> findSMUs(const FinderContext& ctx) {
    QMap<int, QString> devices;
    QStringList usb = searchTavrinUsbIds(sunvexa::Defaults::smuPids(), ctx);
    // Potentiostat ids are searched too, because USB ids do not settle the matter here: the board
    // type read from the serial number does.
    usb += searchTavrinUsbIds(sunvexa::Defaults::potentiostatPids(), ctx);
    usb = searchVemoUsb(SMU_PRODUCT_ID, usb, ctx);

    for (const QString& address : usb) {
        try {
            kestrune::Device dev = ctx.instruments.open(address, 0);
            const kestrune::SerialFields fields = readSerial(dev);
            dev.close();
            // insert replaces an existing key, so if board 12 is found here and again on the
            // network, the map ends up with its network address.
            if (!isPotentiostat(fields.year)) devices.insert(fields.board_number, address);
        } catch (const sunvexa::Error& e) {
            // Serial-port failures and unreadable serial numbers leave the port out.
            qCWarning(lcKestrune, "Skipping %s: %s", qUtf8Printable(address), qUtf8Printable(e.message()));
        }
    }

    for (const QString& address : searchSmuNetwork(ctx)) {
        try {
            kestrune::Device dev = ctx.instruments.open(address, ctx.tcpPort);
            const kestrune::SerialFields fields = readSerial(dev);
            const kestrune::Reply product = dev({QStringLiteral("product id")});
            dev.close();
            // The product id is checked here because any host may answer the broadcast; on the
            // serial side a match of USB ids or the probe has already selected the port.
            if (product == kestrune::Reply(SMU_PRODUCT_ID) && !isPotentiostat(fields.year))
                devices.insert(fields.board_number, address);
        } catch (const sunvexa::Error& e) {
            qCWarning(lcKestrune, "Skipping %s: %s", qUtf8Printable(address), qUtf8Printable(e.message()));
        }
    }
    return devices;
}

}  // namespace TavrinDeviceFinder
