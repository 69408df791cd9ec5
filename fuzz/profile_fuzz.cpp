// Any bytes as a settings profile: the INI reader, then the Characterisation restore onto
// the panels' defaults, and the record written back as INI and read again. Refusals
// (ValueError) are expected; crashes, hangs, out-of-bounds reads and a record that does
// not read back as written are not.
#include <QByteArray>
#include <QtGlobal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "base/Errors.h"
#include "storage/IniFormat.h"
#include "storage/ProfileRestore.h"

static void dropMessage(QtMsgType, const QMessageLogContext&, const QString&) {}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qInstallMessageHandler(dropMessage);
    sunvexa::setStackCapture(false);  // crashes are wanted here, not traces
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<int>(size));
    sunvexa::TextRecord stored;
    try {
        stored = sunvexa::ini::read(bytes);
    } catch (const sunvexa::ValueError&) {
        return 0;
    }
    sunvexa::SettingsRecord record = sunvexa::ProfileRestore::defaultCharacterisationRecord();
    try {
        sunvexa::ProfileRestore::restoreCharacterisation(record, stored);
    } catch (const sunvexa::ValueError&) {
        return 0;
    }
    // A restored record is what the program writes as "Last Used": it must read back.
    const QByteArray written = sunvexa::ini::write(sunvexa::TextRecord::fromSettings(record));
    try {
        sunvexa::ini::read(written);
    } catch (const sunvexa::ValueError&) {
        std::abort();
    }
    return 0;
}
