#include "views/MeasurementView.h"

#include "ui/FileDialogs.h"
#include "ui/MessageBoxes.h"

Q_LOGGING_CATEGORY(lcMeasurementView, "views.MeasurementView")

namespace sunvexa {

MeasurementView::MeasurementView(QWidget* parent) : QWidget(parent) {
    pixel_switch_dialog = makePixelSwitchDialog(this);
}

void MeasurementView::showMessage(const QString& html, bool error) {
    if (error)
        printError(html);
    else
        printMessage(html);
}

std::optional<QString> MeasurementView::askText(const QString& title, const QString& prompt) {
    return askTextDialog(this, title, prompt);
}

bool MeasurementView::askYesNo(const QString& title, const QString& text) {
    return askYesNoDialog(this, title, text);
}

void MeasurementView::showSwitchDialog(int pixel) {
    pixel_switch_dialog->setText(QStringLiteral("Connect to pixel ") + QString::number(pixel));
    pixel_switch_dialog->exec();
}

void MeasurementView::closeSwitchDialog() {
    if (pixel_switch_dialog->isVisible()) pixel_switch_dialog->done(QMessageBox::Ok);
}

void MeasurementView::showErrorDialog(const QString& kind, const QString& value,
                                      const std::optional<QString>& traceback) {
    showRunErrorBox(this, error_dialog, kind, value, traceback, viewCategory());
}

const QLoggingCategory& MeasurementView::viewCategory() const { return lcMeasurementView(); }

}  // namespace sunvexa
