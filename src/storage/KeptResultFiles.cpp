/*
 * Keeps each file of a run as bytes in memory together with a count of how many of them are on
 * disk, and closes the gap between the two at every sync. startRun comes first, because it drops
 * the files, the queue of finished ones and the history; files are then declared, and later calls
 * refer to them by number. append and finish change memory only, while sync and saveEverything go
 * through putAll, which calls put for one file after another and then frees finished files over
 * the budget. Failures are caught on the way, turned into messages and kept in the history by
 * noteOutcome. moveTo and adopt write nothing themselves: they change what counts as being on
 * disk, and the next sync acts on that.
 */
#include "storage/KeptResultFiles.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <exception>
#include <utility>

#include "base/Errors.h"
#include "storage/FileFunctions.h"
#include "storage/FilePathCheck.h"
#include "storage/SettingsProfiles.h"

namespace sunvexa {

KeptResultFiles::KeptResultFiles(ResultFileWriter::MessageSink messages,
                                 ResultFileWriter::TracebackLogger logTraceback, qint64 finishedBudget)
    : m_writer(std::move(messages), std::move(logTraceback)), m_finishedBudget(finishedBudget) {}

// Everything is cleared together because the queue of finished files holds indexes into m_files.
// File numbers handed out for the previous run mean nothing after this call.
void KeptResultFiles::startRun(const QString& folder, const QString& label) {
    m_folder = folder;
    m_label = label;
    m_files.clear();
    m_folders.clear();
    m_results = 0;
    m_newResultPass = -1;
    m_checkEveryFile = false;
    m_history = SaveHistory();
    m_finished.clear();
    m_finishedBytes = 0;
}

int KeptResultFiles::addFile(const QString& subfolder, const QString& name, bool labelled,
                             const QByteArray& bytes) {
    File f;
    f.subfolder = subfolder;
    f.name = name;
    f.labelled = labelled;
    f.bytes = bytes;
    m_files.push_back(std::move(f));
    // The number is the index in m_files. It holds for the whole run, since files are only ever
    // added until startRun clears the list.
    return static_cast<int>(m_files.size()) - 1;
}

int KeptResultFiles::addTable(const QString& subfolder, const QString& name,
                              const std::function<ColumnTable()>& table, bool report) {
    try {
        ColumnTable columns = table();
        padColumns(columns);
        return addFile(subfolder, name, true, csvBytes(columns));
    } catch (const std::exception&) {
        if (report) m_writer.failure(savingSettingsErrorMessage());
        // append, finish and path all accept -1 and do nothing with it, so a caller may go on
        // using the number of a table that failed.
        return -1;
    }
}

bool KeptResultFiles::checkSaveFields(const SettingsSection& save) {
    try {
        // The qualifier is needed: the member of the same name hides the free function, and
        // without it the method would call itself.
        sunvexa::checkSaveFields(save);
        return true;
    } catch (const Error& e) {
        startRun(QString(), QString());
        m_writer.failure(e.message().toHtmlEscaped());
        return false;
    }
}

void KeptResultFiles::append(int file, const QByteArray& bytes) {
    // Bytes for an unknown number or a finished file are dropped without a message.
    if (file >= 0 && file < static_cast<int>(m_files.size()) && !m_files[file].finished)
        m_files[file].bytes += bytes;
}

// Only queues the file; its bytes leave memory at the end of a later putAll. A second call returns
// early, so a file is never counted twice in m_finishedBytes.
void KeptResultFiles::finish(int file) {
    if (file < 0 || file >= static_cast<int>(m_files.size()) || m_files[file].finished) return;
    m_files[file].finished = true;
    m_files[file].bytes.squeeze();  // no room kept for rows that will not come
    m_finished.push_back(file);
    m_finishedBytes += m_files[file].bytes.size();
}

void KeptResultFiles::releaseOverBudget() {
    // With the default budget of 32 MiB and four finished files of 10 MiB each, the total of 40 is
    // over, the oldest is released, and the loop stops at 30.
    while (m_finishedBytes > m_finishedBudget && !m_finished.empty()) {
        File& f = m_files[m_finished.front()];
        // Oldest first: a file not on disk yet holds back the ones after it.
        if (pending(f)) return;
        m_finished.pop_front();
        m_finishedBytes -= f.bytes.size();
        // Only a file read back whole leaves memory; any other stays (outside the budget).
        QFile file(f.path);
        if (!file.open(QIODevice::ReadOnly) || file.readAll() != f.bytes) continue;
        // Size and checksum are taken before the bytes are cleared, as they are all that can later
        // prove the copy unchanged. The copy's place is kept apart from the path because moveTo
        // clears the path, and the content must still be found at the old place.
        f.size = f.bytes.size();
        f.checksum = QCryptographicHash::hash(f.bytes, QCryptographicHash::Sha256);
        f.copy = f.path;
        f.released = true;
        f.bytes = QByteArray();
    }
}

std::optional<QByteArray> KeptResultFiles::wholeBytes(File& f) {
    if (!f.released) return f.bytes;
    QFile file(f.copy);
    if (file.open(QIODevice::ReadOnly)) {
        // One byte more than expected is asked for, so a file that has grown is noticed without
        // being read whole. With a size of 1000, a file of 1500 bytes gives 1001 and is refused.
        const QByteArray disk = file.read(f.size + 1);
        if (disk.size() == f.size && QCryptographicHash::hash(disk, QCryptographicHash::Sha256) == f.checksum)
            return disk;
    }
    // Never written again short or from other bytes: the journal has its points.
    f.lost = true;
    m_history.lost << f.copy;
    m_writer.failure(QStringLiteral("%1 is gone or changed and is not written again: its points are in the "
                                    "run's journal.")
                         .arg(f.copy.toHtmlEscaped()));
    return std::nullopt;
}

void KeptResultFiles::resultArrived(int pass) {
    ++m_results;
    m_newResultPass = pass;
}

QString KeptResultFiles::folderOf(const File& f) const {
    return f.subfolder.isEmpty() ? m_folder : QDir(m_folder).filePath(f.subfolder);
}

QString KeptResultFiles::freePath(const File& f) const {
    // The path check runs on the name checkExisting returns, which need not be the one asked for.
    const QString path = checkExisting(QDir(folderOf(f)).filePath(f.labelled ? m_label + f.name : f.name));
    validFullPathCheck(path);
    return path;
}

void KeptResultFiles::ensureFolder(const QString& subfolder, Attempt& attempt) const {
    // The save folder is waited for, never made: it may be a disk or share not there yet.
    if (m_folder.isEmpty() || !QFileInfo(m_folder).isDir())
        throw FileError(QStringLiteral("The save folder %1 is not there").arg(m_folder));
    if (subfolder.isEmpty()) return;
    const QString path = QDir(m_folder).filePath(subfolder);
    if (QFileInfo(path).isDir()) return;
    // Set before the attempt to make the folder, so that putAll goes on to look at the other files
    // even when this one then succeeds.
    attempt.foundMissing = true;
    if (!QDir(m_folder).mkdir(subfolder)) throw FileError(QStringLiteral("Cannot create the folder ") + path);
}

void KeptResultFiles::put(File& f, Attempt& attempt) {
    if (f.lost) return;
    ensureFolder(f.subfolder, attempt);
    const bool again = !f.path.isEmpty();
    if (again) {
        const QFileInfo info(f.path);
        if (info.isFile() && info.size() == f.onDisk) {
            f.seen = true;
            // Only the tail is added: with 100 bytes on disk and 130 in memory, the last 30 go
            // out. The count moves on only after the append returns, so if a failed append leaves
            // part of the tail behind, the length no longer matches and the next attempt writes
            // the whole file.
            if (f.onDisk < f.bytes.size())
                appendToExistingFile(f.bytes.mid(static_cast<int>(f.onDisk)), f.path);
            f.onDisk = f.bytes.size();
            return;
        }
        // Gone, or no longer what this run wrote: the whole file again, under its own name
        // when that is free, else the next numbered one (nothing is overwritten).
        attempt.foundMissing = true;
        f.onDisk = 0;
    }
    const std::optional<QByteArray> bytes = wholeBytes(f);
    if (!bytes) return;
    // The path is taken from what writeNewFile returns, since the file may end up under another
    // name than the one passed in.
    f.path = writeNewFile(*bytes, again ? f.path : freePath(f));
    f.onDisk = bytes->size();
    f.seen = true;
    if (f.released) f.copy = f.path;
    if (again && !m_history.rewritten.contains(f.path)) m_history.rewritten << f.path;
}

bool KeptResultFiles::create(int file, const QString& failMessage) {
    // The number must be a valid one: at() throws for the -1 of a failed addTable, and this is
    // outside the try blocks.
    File& f = m_files.at(file);
    Attempt attempt;
    QString path;
    try {
        // The save folder itself is the path check's to refuse.
        if (!f.subfolder.isEmpty()) ensureFolder(f.subfolder, attempt);
    } catch (const std::exception&) {
        m_writer.failure(failMessage);
        return false;
    }
    try {
        path = freePath(f);
    } catch (const Error& e) {
        m_writer.failure(e.message().toHtmlEscaped());
        return false;
    }
    try {
        f.path = writeNewFile(f.bytes, path);
        f.onDisk = f.bytes.size();
        f.seen = true;
        return true;
    } catch (const std::exception&) {
        // The path stays empty after a failure here, so the file is still pending and the next
        // sync tries it again.
        m_writer.failure(failMessage);
        return false;
    }
}

bool KeptResultFiles::createFolder(const QString& subfolder, const QString& failMessage) {
    addFolder(subfolder);
    Attempt attempt;
    try {
        // A file under the folder's name is no folder.
        ensureFolder(subfolder, attempt);
        return true;
    } catch (const std::exception&) {
        m_writer.failure(failMessage);
        return false;
    }
}

void KeptResultFiles::putReporting(File& f, Attempt& attempt, const QString& failMessage) {
    try {
        put(f, attempt);
    } catch (const std::exception&) {
        f.seen = false;  // not on disk as far as can be told: written again when it can be
        if (!attempt.failed) m_writer.failure(failMessage);
        attempt.failed = true;
    }
}

bool KeptResultFiles::putAll(bool everyFile) {
    Attempt attempt;
    const QString message = ResultFileWriter::savingDataErrorMessage();
    for (File& f : m_files)
        if (pending(f)) putReporting(f, attempt, message);
    // Something was missing: what else went with it is looked for too.
    if (everyFile || m_checkEveryFile || attempt.failed || attempt.foundMissing) {
        for (File& f : m_files)
            if (!pending(f)) putReporting(f, attempt, message);
        for (const QString& folder : m_folders) {
            try {
                ensureFolder(folder, attempt);
            } catch (const std::exception&) {
                if (!attempt.failed) m_writer.failure(message);
                attempt.failed = true;
            }
        }
    }
    // While anything fails, every file is looked at each time.
    m_checkEveryFile = attempt.failed;
    releaseOverBudget();
    return !attempt.failed;
}

bool KeptResultFiles::noteOutcome(bool ok) {
    const bool open = !m_history.late.empty() && !m_history.late.back().written.isValid();
    // Taken and reset whatever the outcome, so a result is counted at one sync only and repeated
    // failures do not count it again.
    const int pass = std::exchange(m_newResultPass, -1);
    if (ok) {
        if (open) m_history.late.back().written = now();
        return open;
    }
    // One entry covers a whole stretch. If pass 3 fails, a retry fails and pass 4 fails, the entry
    // has 2 results and passes 3 and 4; the next success stamps its written time and returns true.
    if (!open) m_history.late.push_back(SaveHistory::Late{now(), QDateTime(), 0, {}});
    SaveHistory::Late& late = m_history.late.back();
    if (pass >= 0) {
        ++late.results;
        if (pass > 0) late.passes.push_back(pass);
    }
    return false;
}

bool KeptResultFiles::sync(bool everyFile) {
    const bool ok = putAll(everyFile);
    // An ordinary successful sync says nothing; the message appears only when a stretch of
    // failures has just ended.
    if (noteOutcome(ok)) m_writer.reportSaved(m_folder);
    return ok;
}

bool KeptResultFiles::saveEverything() {
    const bool ok = putAll(true);
    // The return value is not needed here, because a successful full save is always announced, but
    // the call must still be made to close an open stretch.
    noteOutcome(ok);
    if (ok) m_writer.reportSaved(m_folder);
    return ok;
}

void KeptResultFiles::moveTo(const QString& folder, const QString& label) {
    if (folder == m_folder && label == m_label) return;
    m_folder = folder;
    m_label = label;
    for (File& f : m_files) {
        // Clearing the path makes put treat the file as never written, so it picks a free name in
        // the new folder and does not list the file as rewritten. Files at the old place are left
        // there.
        f.path.clear();
        f.onDisk = 0;
        f.seen = false;
    }
    // A new set of files: none of them was written again.
    m_history.rewritten.clear();
}

namespace {

// "name.csv" itself, or numbered from it as a taken name is ("name (2).csv").
bool namedAfter(const QString& fileName, const QString& name) {
    if (fileName == name) return true;
    const QFileInfo given(name);
    // For "A.csv" the fixed parts are "A (" and ").csv", so "A (2).csv" leaves "2" and matches,
    // while "A ().csv" and "A (x).csv" leave no number and do not.
    const QString stem = given.completeBaseName() + QStringLiteral(" (");
    const QString end =
        given.suffix().isEmpty() ? QStringLiteral(")") : QStringLiteral(").") + given.suffix();
    if (!fileName.startsWith(stem) || !fileName.endsWith(end)) return false;
    bool number = false;
    fileName.mid(stem.size(), fileName.size() - stem.size() - end.size()).toInt(&number);
    return number;
}

}  // namespace

void KeptResultFiles::adopt(const QStringList& candidates) {
    QStringList left = candidates;
    for (File& f : m_files) {
        const QString folder = QDir(folderOf(f)).absolutePath();
        const QString name = f.labelled ? m_label + f.name : f.name;
        for (int i = 0; i < left.size(); ++i) {
            const QFileInfo info(left[i]);
            if (info.absolutePath() != folder || !namedAfter(info.fileName(), name)) continue;
            QFile file(left[i]);
            if (!file.open(QIODevice::ReadOnly)) continue;
            const QByteArray disk = file.readAll();
            // One content must be the beginning of the other. With 500 bytes in memory and 300
            // matching on disk, the next sync appends 200; with 520 on disk, the longer content
            // replaces the one in memory.
            if (!f.bytes.startsWith(disk) && !disk.startsWith(f.bytes)) continue;
            if (disk.size() > f.bytes.size()) f.bytes = disk;
            f.path = info.absoluteFilePath();
            f.onDisk = disk.size();
            f.seen = true;
            // A candidate taken by one file is withdrawn, so two files never share a path.
            left.removeAt(i);
            break;
        }
    }
}

bool KeptResultFiles::complete() const {
    for (const File& f : m_files)
        if (pending(f)) return false;
    // After a failed putAll the flag stays set, which also covers a sub-folder that could not be
    // made and belongs to no pending file.
    return !m_checkEveryFile;
}

QStringList KeptResultFiles::pathsOnDisk() const {
    QStringList paths;
    // Lost files are left out explicitly, as pending is false for them too.
    for (const File& f : m_files)
        if (!pending(f) && !f.lost) paths << f.path;
    return paths;
}

QString KeptResultFiles::path(int file) const {
    return file >= 0 && file < static_cast<int>(m_files.size()) ? m_files[file].path : QString();
}

SaveHistory KeptResultFiles::history() const {
    SaveHistory history = m_history;
    // Worked out at the time of the call; the flag in m_history itself is not kept up to date.
    history.complete = complete() && history.lost.isEmpty();
    return history;
}

}  // namespace sunvexa
