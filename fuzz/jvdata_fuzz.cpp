// Any bytes as a "J-V Data" file: decoded as the command line decodes a file, split into
// CSV rows and read as sweeps. Refusals (ValueError) are expected; crashes, hangs,
// out-of-bounds reads, and a sweep whose columns differ in length or hold a number that
// is not finite are not.
#include <QByteArray>
#include <QTextCodec>
#include <QtGlobal>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "base/Errors.h"
#include "storage/JVDataReader.h"

static void dropMessage(QtMsgType, const QMessageLogContext&, const QString&) {}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qInstallMessageHandler(dropMessage);
    sunvexa::setStackCapture(false);  // crashes are wanted here, not traces
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static QTextCodec* const utf8 = QTextCodec::codecForName("UTF-8");
    QTextCodec::ConverterState state;
    const QString text = utf8->toUnicode(reinterpret_cast<const char*>(data), static_cast<int>(size), &state);
    if (state.invalidChars > 0) return 0;
    std::vector<sunvexa::JVSweep> sweeps;
    try {
        sweeps = sunvexa::readJVData(QStringLiteral("fuzz.csv"), sunvexa::readCsv(text));
    } catch (const sunvexa::ValueError&) {
        return 0;
    }
    for (const sunvexa::JVSweep& sweep : sweeps) {
        if (sweep.voltage.size() != sweep.current_density.size()) std::abort();
        for (std::size_t i = 0; i < sweep.voltage.size(); ++i)
            if (!std::isfinite(sweep.voltage[i]) || !std::isfinite(sweep.current_density[i])) std::abort();
    }
    return 0;
}
