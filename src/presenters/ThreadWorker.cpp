/*
 * Binds the engine's callbacks to signals and turns the outcome of the measurement function into
 * result or error, followed by finished. The constructor fills in the callbacks before run() can
 * hand them to the function. They hold a bare pointer to the signal object, so they must not be
 * called once the worker is gone.
 */
#include "presenters/ThreadWorker.h"

#include <exception>
#include <mutex>

namespace sunvexa {

namespace {
void registerWorkerTypes() {
    // Queued signals need their payload types registered; call_once keeps this to one time even
    // when workers are built on several threads.
    static std::once_flag once;
    std::call_once(once, [] {
        registerRunRecordTypes();
        qRegisterMetaType<CapturedFailure>("sunvexa::CapturedFailure");
    });
}
}  // namespace

WorkerSignals::WorkerSignals(QObject* parent) : QObject(parent) { registerWorkerTypes(); }

Worker::Worker(Function function, SettingsRecord record, Callbacks callbacks)
    : m_function(std::move(function)),
      m_record(std::move(record)),
      m_callbacks(std::move(callbacks)),
      m_signals(new WorkerSignals) {
    // The signal callbacks take the place of any the caller passed under the same names.
    WorkerSignals* s = m_signals;
    m_callbacks.sweep_callback = [s](const SweepRecord& r) { emit s->sweep(r); };
    m_callbacks.sweep_end_callback = [s](const SweepRecord& r) { emit s->sweepEnded(r); };
    m_callbacks.hold_callback = [s](const StabilisedHold& h) { emit s->hold(h); };
    m_callbacks.pass_callback = [s](const LifetimePass& p) { emit s->pass(p); };
    m_callbacks.tracking_callback = [s](const TrackingPoint& p) { emit s->tracked(p); };
    m_callbacks.unit_callback = [s] { emit s->unit(); };
    m_callbacks.message_callback = [s](const QString& m) { emit s->message(m); };
    m_callbacks.switch_callback = [s](int p) { emit s->switch_(p); };
    m_callbacks.next_callback = [s](const SweepLabel& l) { emit s->next_signal(l); };
    m_callbacks.warning_callback = [s](const QString& m) { emit s->warning(m); };
    m_callbacks.gap_callback = [s](const RunGap& g) { emit s->gapEnded(g); };
}

// The pool may destroy the worker on its own thread, so the deletion is left to the thread the
// signal object lives in.
Worker::~Worker() { m_signals->deleteLater(); }

void Worker::run() {
    bool failed = false;
    QVariant value;
    try {
        value = m_function(m_record, m_callbacks);
    } catch (...) {
        failed = true;
        emit m_signals->error(captureException(std::current_exception()));
    }
    // Emitted outside the try block, so an exception from a directly connected slot is not
    // reported as a failed measurement.
    if (!failed) emit m_signals->result(value);
    emit m_signals->finished();
}

}  // namespace sunvexa
