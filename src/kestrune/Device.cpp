/*
 * Carries a command from words to reply: select collects words, invoke joins them with its
 * arguments, command pauses, writes and reads on the first transport, and formatReply shapes the
 * answer. The handle owns its transports and closes them when it is destroyed or assigned over.
 * Reading the serial number uses the same path with raw text, then splits the number into bit
 * fields.
 */
#include "kestrune/Device.h"

#include <QStringList>

#include "base/Clock.h"
#include "base/Errors.h"
#include "base/TextForms.h"
#include "kestrune/Logging.h"

namespace kestrune {

QString Arg::toText() const {
    return std::visit(
        [](const auto& v) -> QString {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, QString>)
                return v;
            else if constexpr (std::is_same_v<T, long long>)
                return sunvexa::text::formatInt(v);
            else if constexpr (std::is_same_v<T, double>)
                return sunvexa::text::formatDouble(v);
            else
                return sunvexa::text::formatBool(v);
        },
        m_value);
}

Device::Device(std::unique_ptr<Connection> connection, sunvexa::Clock* clock) : m_clock(clock) {
    ensureLogLevel();
    // A null transport is not stored, here or in add_connection, so command can dereference the
    // first entry once the list is not empty.
    if (connection) m_connections.push_back(std::move(connection));
}

Device::~Device() { close(); }

Device::Device(Device&& other) noexcept
    : m_connections(std::move(other.m_connections)),
      m_selection(std::move(other.m_selection)),
      m_clock(other.m_clock) {
    // Leaves the source without transports, so its destructor cannot close those that now belong
    // to this handle.
    other.m_connections.clear();
}

Device& Device::operator=(Device&& other) noexcept {
    // Without this test, assigning a handle to itself would close its transports and then clear
    // the list.
    if (this != &other) {
        close();
        m_connections = std::move(other.m_connections);
        other.m_connections.clear();
        m_selection = std::move(other.m_selection);
        m_clock = other.m_clock;
    }
    return *this;
}

Device& Device::select(const Arg& word) {
    m_selection.push_back(word.toText());
    return *this;
}

Reply Device::invoke(const std::vector<Arg>& args, const InvokeOptions& options) {
    QStringList words;
    words.reserve(static_cast<int>(m_selection.size() + args.size()));
    for (const QString& w : m_selection) words << w;
    for (const Arg& a : args) words << a.toText();
    // Emptied before sending, so a failed exchange leaves no stale words behind.
    m_selection.clear();
    // With "smu1" selected and "measure" as argument, the text becomes "smu1 measure".
    const QString cmd = words.join(QLatin1Char(' '));
    const std::optional<QString> raw = command(cmd, options.response, options.sleep_time);
    if (options.response) return formatReply(raw, options.format);
    // When no response is asked for, the requested format is not applied; without a transport the
    // reply is absent.
    return raw ? Reply(*raw) : Reply();
}

std::optional<QString> Device::command(const QString& cmd, bool returns, std::optional<double> sleep_time) {
    // The pause comes before the connection check, so it is taken even when nothing can be sent.
    if (sleep_time) clock().sleep(*sleep_time);
    if (m_connections.empty()) {
        qCCritical(lcKestrune,
                   "Can't send command '%s'                because there are no open connections'",
                   qUtf8Printable(cmd));
        qCCritical(lcKestrune, "Can't send command '%s'            because there are no open connections",
                   qUtf8Printable(cmd));
        return std::nullopt;
    }
    qCDebug(lcKestrune, "Sending command '%s'", qUtf8Printable(cmd));
    Connection& conn = *m_connections.front();
    conn.write(cmd);
    // Called even when no reply is wanted; the flag only tells the transport whether to wait for
    // one.
    QString reply = conn.read(returns);
    qCDebug(lcKestrune, "Reply '%s'", qUtf8Printable(reply));
    return reply;
}

void Device::close() {
    // Each transport has its own try, so one that fails does not keep the rest open. They stay in
    // the list after closing, so the destructor closes them again after an explicit close, and
    // transports must tolerate that.
    for (auto& c : m_connections) {
        try {
            c->close();
        } catch (const std::exception& e) {
            qCWarning(lcKestrune, "Closing a connection failed: %s", e.what());
        }
    }
}

Connection* Device::connection() const {
    return m_connections.empty() ? nullptr : m_connections.front().get();
}

void Device::add_connection(std::unique_ptr<Connection> connection) {
    if (connection) m_connections.push_back(std::move(connection));
}

sunvexa::Clock& Device::clock() const { return m_clock ? *m_clock : sunvexa::systemClock(); }

SerialFields Device::serial() {
    InvokeOptions options;
    // The digits must arrive as text, since they are parsed as hexadecimal below.
    options.format = QString();  // raw text
    const Reply reply = invoke({Arg(QStringLiteral("serial"))}, options);
    if (reply.isAbsent())
        throw sunvexa::ValueError(QStringLiteral("No serial number: there are no open connections"));
    const QString text = reply.text().trimmed();
    // Hexadecimal digits only; the low 64 bits are kept (the fields use the low 48).
    const QString& digits = text;
    if (digits.isEmpty())
        throw sunvexa::ValueError(QStringLiteral("invalid serial number reply: '%1'").arg(reply.text()));
    std::uint64_t value = 0;
    for (const QChar c : digits) {
        const int d = QStringLiteral("0123456789abcdef").indexOf(c.toLower());
        if (d < 0 || c.unicode() > 127)
            throw sunvexa::ValueError(QStringLiteral("invalid serial number reply: '%1'").arg(reply.text()));
        // Each digit shifts the earlier ones up by four bits: "1f" gives 1, then 16 + 15 = 31.
        value = (value << 4) | static_cast<std::uint64_t>(d);
    }
    return serialFields(value);
}

// From the low end the fields take 16, 6, 8, 8 and 10 bits, 48 in all, and higher bits are
// ignored. For example, 0x10C50007 gives board number 7, week 5 and year 67, with model and
// product 0.
SerialFields serialFields(std::uint64_t value) {
    SerialFields f;
    f.board_number = static_cast<int>(value & 0xFFFFu);
    f.week = static_cast<int>((value >> 16) & 0x3Fu);
    f.year = static_cast<int>((value >> 22) & 0xFFu);
    f.model = static_cast<int>((value >> 30) & 0xFFu);
    f.product = static_cast<int>((value >> 38) & 0x3FFu);
    return f;
}

}  // namespace kestrune
