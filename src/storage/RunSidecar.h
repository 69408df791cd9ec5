// The run record beside a run's result files: "<label> Run.json", a small JSON document
// that says what program measured, when, on which instrument, with which settings (each
// with its unit), into which files, and how the run ended. The CSV files stay as they are;
// the sidecar is written once the run's files are (after the run, or after "Save Data"),
// through the shared writer: numbered when taken, created exclusively, never overwritten.
// The document's form is described by resources/schema/run-sidecar.schema.json.
#pragma once

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "base/SettingsRecord.h"
#include "storage/FileFunctions.h"
#include "storage/KeptResultFiles.h"
#include "storage/ResultFileWriter.h"

namespace sunvexa {

// The measurement modes as the sidecar names them (the command line's run commands).
inline const QString SIDECAR_CHARACTERISATION = QStringLiteral("characterisation");
inline const QString SIDECAR_STABILISED = QStringLiteral("stabilised");
inline const QString SIDECAR_LIFETIME = QStringLiteral("lifetime");
inline const QString SIDECAR_MAX_POWER_POINT = QStringLiteral("max-power-point");

// "<label> Run.json".
QString runRecordFileName(const QString& label);
// "Error saving the run record, see the <log link> for more details."
QString runRecordSavingErrorMessage();
// Local time with its offset from UTC: "2024-05-17T14:03:09.250+02:00".
QString isoTime(const QDateTime& time);
// "Voltage (V)" -> {"Voltage", "V"}; a name without a trailing unit has an empty one.
std::pair<QString, QString> splitUnit(const QString& header);

struct RunSidecar {
    // Running: the record written at the start, until the run ends. Interrupted: a run
    // that never reached its end (the program or the computer stopped), its result files
    // written afterwards from its journal.
    enum class Ending {
        Completed,
        CompletedWithFaults,
        Stopped,
        Fault,
        Running,
        Interrupted,
        CompletedWithGaps
    };

    QString mode;  // one of the SIDECAR_ names
    // Where the result files went: the save folder and device label of the save (the
    // record's own "SAVE" section when left empty).
    QString folder;
    QString label;
    QDateTime started;
    QDateTime ended;
    QString address;
    std::optional<long long> serialNumber;  // the board number, when discovery knows it
    std::optional<long long> riserId;       // when a riser board answered
    // The settings file's rows ("Voltage (V)" | -0.5) and the record of the run.
    ColumnTable settings;
    SettingsRecord record;
    QStringList files;  // absolute paths of the result files written
    Ending ending = Ending::Completed;
    QString faultMessage;
    // Points without a reading, per sweep label (the models' UnreadPoints); the document
    // lists them only when there are some.
    struct Unread {
        QString sweep;
        int count = 0;
        std::vector<double> voltages;
    };
    std::vector<Unread> unread;
    // Passes a fault ended early while the run went on (the models' FaultedPass).
    struct FaultedPass {
        double time = 0.0;
        QString text;
    };
    std::vector<FaultedPass> faultedPasses;
    // The drop-outs the run rode through (the models' RunGap); listed when there are some.
    struct Gap {
        double from = 0.0;
        double to = 0.0;
        QString cause;
    };
    std::vector<Gap> gaps;
    // The folder the results went to because the save folder could not take them (the
    // record is written there too); empty when they went where asked.
    QString fallbackFolder;
    // What the saving of files written while the run went on went through; the document
    // says it only when something went wrong (a result written late or not at all, a
    // file written again).
    SaveHistory saving;
    // The stability figures of each pixel label (lifetime, max-power-point runs), as the
    // document holds them; listed only when there are some.
    QJsonArray stability;
    // The run's journal (absolute path), named by the record of a run under way or
    // interrupted; empty: not listed.
    QString journal;

    // How a run ended, from an engine's outcome record (isFault, isStopped, message and
    // cause, as the models' RunOutcome has them).
    template <typename Outcome>
    void setEnding(const Outcome& outcome) {
        ending = outcome.isFault()               ? Ending::Fault
                 : outcome.isStopped()           ? Ending::Stopped
                 : outcome.completedWithFaults() ? Ending::CompletedWithFaults
                 : outcome.completedWithGaps()   ? Ending::CompletedWithGaps
                                                 : Ending::Completed;
        faultMessage = outcome.isFault()               ? outcome.text()
                       : outcome.completedWithFaults() ? outcome.faultedPassesText()
                       : outcome.completedWithGaps()   ? outcome.gapsText()
                                                       : QString();
        gaps.clear();
        for (const auto& g : outcome.gaps) gaps.push_back(Gap{g.from, g.to, g.cause});
        unread.clear();
        for (const auto& u : outcome.unread) unread.push_back(Unread{u.sweep, u.count, u.voltages});
        faultedPasses.clear();
        for (const auto& p : outcome.faultedPasses) faultedPasses.push_back(FaultedPass{p.time, p.text});
    }

    // The document; file paths are given relative to the save folder ("/" separators).
    QJsonObject toJson() const;
    // The document's list of gaps ("ending"."gaps").
    static QJsonArray gapsJson(const std::vector<Gap>& gaps);

    // Writes the document beside the files, in the save folder under the device label. Returns the path
    // written, or empty text after a red message (through the writer) when it could not be.
    QString write(ResultFileWriter& writer) const;
    // Writes the document over an earlier record of the same run at `path` (the one made
    // at its start), whole or not at all. Returns the path, or empty text after a red
    // message.
    QString writeOver(const QString& path, ResultFileWriter& writer) const;

    // Where the record goes: the fallback folder when there is one, else `folder`, else
    // the record's "SAVE" directory.
    QString saveFolder() const;

private:
    QString deviceLabel() const;
};

// How the document names an ending: "completed", "completed with faults", "completed
// with gaps", "stopped", "fault", "running", "interrupted".
QString endingText(RunSidecar::Ending ending);

}  // namespace sunvexa
