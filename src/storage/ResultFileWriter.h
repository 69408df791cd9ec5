// The one writer behind every tab's result files. A tab describes its files (names,
// header rows, columns) and this class does the rest the same way for all of them: the
// save-path checks, numbering of taken names (" (2)", " (3)", ...), exclusive creation
// (nothing is ever overwritten), appends that open, write, flush and close on every call,
// the "Settings" sub-folder, and the operator's messages: failures in red through the
// message sink with their traceback logged, "Data saved to <folder>" on success.
//
// Widget-free, so the presenters and the command line write identical files.
#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <vector>

#include "base/Errors.h"
#include "base/LiveSeries.h"
#include "base/RunRecords.h"
#include "base/SettingsRecord.h"
#include "storage/FileFunctions.h"

namespace sunvexa {

class ResultFileWriter {
public:
    // html: rich text (plain texts arrive HTML-escaped); error: show in red.
    using MessageSink = std::function<void(const QString& html, bool error)>;
    using TracebackLogger = std::function<void(const CapturedFailure&)>;

    ResultFileWriter(MessageSink messages, TracebackLogger logTraceback);

    // "Error saving data, see the <log link> for more details."
    static QString savingDataErrorMessage();

    // The free, checked path for fileName in folder: the name itself, or the next
    // numbered one when taken. A refused path is reported (the check's message, red) and
    // gives empty text.
    QString freePath(const QString& folder, const QString& fileName);

    // Writes the table as a new file at the free path for fileName in folder (padding
    // shorter columns). Returns the path written, or empty text after reporting
    // `failMessage` (default: savingDataErrorMessage) and logging the traceback.
    QString writeTable(const QString& folder, const QString& fileName, ColumnTable columns,
                       const QString& failMessage = QString());
    // Writes the table at a path already found free by freePath.
    QString writeTableAt(const QString& path, ColumnTable columns, const QString& failMessage = QString());

    // Writes bytes as a new file at a path found free by freePath (created exclusively,
    // as the tables are). Returns the path written, or empty text after reporting.
    QString writeFileAt(const QString& path, const QByteArray& data, const QString& failMessage = QString());

    // Files already on disk with the very bytes a write would give are taken as written
    // instead of being written again under a numbered name: freePath gives the plain name
    // even when taken, and writeFileAt takes the first of that name and its numbered
    // followers (" (2)", ...) that holds the same bytes. For writing again the files of a
    // save that may have been made already (a run recovered from its journal).
    void takeIdenticalFiles(bool take) { m_takeIdentical = take; }

    // Every file this writer created, in order (the paths actually written).
    const QStringList& writtenPaths() const { return m_written; }
    void forgetWrittenPaths() { m_written.clear(); }

    // Appends rows (equal-length columns) to a file made by writeTable. Returns false
    // after reporting the failure; the run goes on.
    bool appendRows(const QString& path, const ColumnTable& rows, const QString& failMessage = QString());

    // The "Settings" sub-folder of folder, created when missing (folder itself must
    // exist). Empty text after reporting the settings-saving message.
    QString settingsFolder(const QString& folder);

    // "Data saved to <folder>".
    void reportSaved(const QString& folder);
    // A red line; and a red line with the traceback of the exception being handled.
    void error(const QString& html);
    void failure(const QString& html);

    // --- What the tabs' file descriptions share ---
    // The save folder and device label of a record's "SAVE" section.
    static QString saveFolder(const SettingsRecord& record);
    static QString deviceLabel(const SettingsRecord& record);
    // 1 -> "True", anything else "False".
    static QString onOff(long long flag);
    // Switching code to "Automated", "Automated - External", "Manual"; ValueError else.
    static QString switchingText(long long code);
    // "Sampling Rate" of an oversampling code: 2^(code + 7); ValueError outside 0-48.
    static long long samplingRate(long long osrCode);
    // A figure as an engine stored it: an integer (an undetermined figure is the integer
    // 0) stays an integer cell, anything else is written as a double.
    static Cell figureCell(const QVariant& value);
    static Cell figureCell(const Figure& figure) { return figureCell(figure.toVariant()); }

    // The light and temperature columns every tab writes. A whole record's readings as
    // the two columns "Light (lx)" and "Temperature (C)" (Characterisation, Stabilised
    // Current).
    static ColumnTable lightTempColumns(const TempLightRecord& lightTemp);
    // The header of the files that take one timed row a reading: "Time (s)", "Light (lx)",
    // "Temperature (C)" (Lifetime, Max Power Point).
    static const QStringList& lightTempHeaders();
    // One such row from a timed reading (its time, then its first light and temperature
    // values), each value made a cell by `cellOf` (each tab keeps its own form of a missing
    // or odd reading).
    static ColumnTable lightTempRow(const TempLightRecord& reading,
                                    const std::function<Cell(const QVariant&)>& cellOf);
    // The row that marks a gap of the run (the instrument did not answer) in a file of
    // timed rows: the gap's start in the time cell, written as the file's times are, then
    // `cells` - 1 empty cells, so every reader sees a break and no value.
    static QByteArray gapRowBytes(double from, int cells);

private:
    QString orDefault(const QString& failMessage) const;

    MessageSink m_messages;
    TracebackLogger m_logTraceback;
    QStringList m_written;
    bool m_takeIdentical = false;
};

}  // namespace sunvexa
