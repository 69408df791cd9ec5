// What every measurement tab's view is to its presenter and to the profile flow: the
// operator's signals (start, stop, profiles, folder, address), the start lockout, the
// address and riser controls, the message log, the "Change Pixel" prompt and the error
// box. Each tab's view derives from it and adds its panels and plots.
#pragma once

#include <QMap>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <optional>

#include "storage/SettingsProfiles.h"

namespace sunvexa {

class MeasurementView : public QWidget, public ProfileView {
    Q_OBJECT
public:
    explicit MeasurementView(QWidget* parent = nullptr);

    // ProfileView: the log line, and the two questions as modal dialogs.
    void showMessage(const QString& html, bool error) override;
    std::optional<QString> askText(const QString& title, const QString& prompt) override;
    bool askYesNo(const QString& title, const QString& text) override;

    // Start lockout: start, profile controls and the panels; Abort stays usable.
    virtual void enableUI(bool enabled) = 0;
    // Refills the address box (board number to address).
    virtual void setAddresses(const QMap<int, QString>& devices) = 0;
    // Adapts the pixel controls to the riser board (0: none answered).
    virtual void setRiserPixels(int riserId) = 0;
    virtual void setDirectory(const QString& directory) = 0;
    // A line in the message log; printError draws it red.
    virtual void printMessage(const QString& text) = 0;
    virtual void printError(const QString& text) = 0;

    // The modal "Change Pixel" prompt ("Connect to pixel N"); returns when it is closed
    // (any way, also by closeSwitchDialog).
    virtual void showSwitchDialog(int pixel);
    void closeSwitchDialog();
    // A new non-modal error box replacing the previous one; logs the failure.
    virtual void showErrorDialog(const QString& kind, const QString& value,
                                 const std::optional<QString>& traceback = std::nullopt);

    QMessageBox* pixel_switch_dialog;
    QPointer<QMessageBox> error_dialog;

signals:
    void start_signal();
    void stop_signal();
    void refresh_signal();
    void profile_signal(const QString& name);
    void profile_save_signal();
    void delete_signal(const QString& name);
    void directory_signal(const QString& directory);
    void data_save_signal();
    void address_signal(const QString& address);

protected:
    // The logging category of the tab's view ("views.JVView", ...), for the error box.
    virtual const QLoggingCategory& viewCategory() const;
};

}  // namespace sunvexa
