/*
 * Each run gets its own watch, which the session feeds through a sink, while a single-shot timer
 * limits how often the figures are drawn. begin() comes first, changed() follows as reports
 * arrive, and finish() stops the timer and draws the last figures. The closures handed out by
 * begin() share ownership of the watch, so they stay valid after a later begin() has replaced it.
 */
#include "presenters/StabilityDisplay.h"

#include "base/Errors.h"
#include "run/RunJournal.h"
#include "ui/TimeMarks.h"
#include "views/StabilityTable.h"

namespace sunvexa {

namespace {
constexpr int kRefreshMs = 500;
}

StabilityDisplay::StabilityDisplay(StabilityTable* table, TimeMarks* marks,
                                   run::StabilityWatch::Source source, QObject* parent)
    : QObject(parent), m_table(table), m_marks(marks), m_source(source) {
    m_timer.setSingleShot(true);
    m_timer.setInterval(kRefreshMs);
    connect(&m_timer, &QTimer::timeout, this, &StabilityDisplay::refresh);
    // A watch exists from construction on, so refresh() needs no null check before the first
    // begin().
    m_watch = std::make_unique<run::StabilityWatch>(source);
    refresh();
}

std::function<void()> StabilityDisplay::begin(const SettingsRecord& record, run::RunSession& session,
                                              const run::JournalReading* before) {
    m_timer.stop();
    m_record = record;
    m_watch = run::StabilityWatch::forRun(m_source, record);
    session.addSink(m_watch->sink());
    session.addRecordPart([watch = m_watch](RunSidecar& sidecar) { sidecar.stability = watch->toJson(); });
    refresh();
    if (!before) return {};
    return [watch = m_watch, journal = *before] { journal.replay(watch->sink(), nullptr); };
}

void StabilityDisplay::changed() {
    // A running timer is left alone: restarting it here would put the redraw off for as long as
    // reports come faster than every 500 ms.
    if (!m_timer.isActive()) m_timer.start();
}

QStringList StabilityDisplay::finish(bool autoSave, const std::function<void(const QString&)>& failed) {
    m_timer.stop();
    refresh();
    if (!autoSave) return {};
    try {
        if (const auto path = m_watch->writeSummary(m_record)) return {*path};
    } catch (const Error& e) {
        failed(QStringLiteral("Error saving the stability summary: ") + e.message());
    }
    return {};
}

void StabilityDisplay::refresh() {
    const auto figures = m_watch->figures();
    if (m_table) m_table->showFigures(m_watch->displayHeaders(), m_watch->displayRows(figures));
    if (m_marks) m_marks->setMarks(m_watch->crossingMarks(figures));
}

}  // namespace sunvexa
