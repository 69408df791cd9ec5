// Runs a measurement function on a pool thread and reports through Qt signals.
//
// A presenter creates a Worker on the interface thread with the engine's measurement
// function and the settings record, connects to worker->signals_() and starts it on the
// shared QThreadPool. The worker calls the function with the record and the
// callbacks, each of which emits one of the signals; it then emits result (normal end)
// or error (any exception, captured with its trace), and always finished last. Signals
// emitted on the pool thread reach receivers on the interface thread queued, in the
// order of emission. Payloads are O(1) snapshots (util/LiveSeries.h) that never change
// after emission.
#pragma once

#include <QObject>
#include <QRunnable>
#include <QString>
#include <QVariant>
#include <functional>
#include <type_traits>
#include <utility>

#include "base/Errors.h"
#include "base/LiveSeries.h"
#include "base/SettingsRecord.h"
#include "models/Callbacks.h"

Q_DECLARE_METATYPE(sunvexa::CapturedFailure)

namespace sunvexa {

class WorkerSignals : public QObject {
    Q_OBJECT
public:
    explicit WorkerSignals(QObject* parent = nullptr);

signals:
    void finished();
    void error(const sunvexa::CapturedFailure& failure);
    void result(const QVariant& value);
    void sweep(const sunvexa::SweepRecord& sweep);       // sweep_callback
    void sweepEnded(const sunvexa::SweepRecord& sweep);  // sweep_end_callback
    void hold(const sunvexa::StabilisedHold& hold);      // hold_callback
    void pass(const sunvexa::LifetimePass& pass);        // pass_callback
    void tracked(const sunvexa::TrackingPoint& point);   // tracking_callback
    void unit();                                         // unit_callback
    void message(const QString& text);                   // message_callback
    // switch_callback. Named switch_ because switch is a C++ keyword.
    void switch_(int pixel);
    void next_signal(const sunvexa::SweepLabel& label);  // next_callback
    void warning(const QString& text);                   // warning_callback
    void gapEnded(const sunvexa::RunGap& gap);           // gap_callback
};

class Worker : public QRunnable {
public:
    using Function = std::function<QVariant(const SettingsRecord&, const Callbacks&)>;

    // callbacks: the caller's own callbacks; the signal callbacks replace them.
    Worker(Function function, SettingsRecord record, Callbacks callbacks = {});

    // Any callable f(record, callbacks); a void or non-QVariant result is wrapped
    // (void gives a null QVariant, anything else QVariant::fromValue).
    template <typename F>
    Worker(F function, SettingsRecord record, Callbacks callbacks = {})
        : Worker(wrap(std::move(function)), std::move(record), std::move(callbacks)) {}

    ~Worker() override;

    // The signal set, created with the worker on the creating thread. It is released with
    // deleteLater() when the worker is destroyed, after the queued deliveries.
    WorkerSignals* signals_() const { return m_signals; }
    const Callbacks& callbacks() const { return m_callbacks; }

    void run() override;

private:
    template <typename F>
    static Function wrap(F f) {
        using R = std::invoke_result_t<F, const SettingsRecord&, const Callbacks&>;
        return [f = std::move(f)](const SettingsRecord& r, const Callbacks& c) -> QVariant {
            if constexpr (std::is_void<R>::value) {
                f(r, c);
                return QVariant();
            } else if constexpr (std::is_same<std::decay_t<R>, QVariant>::value) {
                return f(r, c);
            } else {
                return QVariant::fromValue(f(r, c));
            }
        };
    }

    Function m_function;
    SettingsRecord m_record;
    Callbacks m_callbacks;
    WorkerSignals* m_signals;
};

}  // namespace sunvexa
