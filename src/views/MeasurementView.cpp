/*
 * Joins the panels of one measurement tab into a single view: signals of the panels' buttons and
 * boxes leave as the view's own signals, and calls on the view are passed down to the panels. The
 * panels arrive through usePanels, which has to run before the operations that act on them. Start
 * depends on two flags, one set by enableUI and one by setAddresses, which meet in
 * updateStartButton. Settings travel as one record, read and restored section by section, while
 * the run details come from a member instead of a panel.
 */
#include "views/MeasurementView.h"

#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/FileDialogs.h"
#include "ui/MessageBoxes.h"
#include "ui/RunDetailsDialog.h"

Q_LOGGING_CATEGORY(lcMeasurementView, "views.MeasurementView")

namespace sunvexa {

MeasurementView::MeasurementView(QWidget* parent) : QWidget(parent) {
    pixel_switch_dialog = makePixelSwitchDialog(this);
    progress_bar = new QProgressBar(this);
    progress_bar->setObjectName(QStringLiteral("progress_bar"));
    progress_bar->setRange(0, 100);
    progress_bar->setValue(0);
    progress_bar->setFormat(QStringLiteral("%p %"));
    progress_bar->setToolTip(QStringLiteral("Progress of the running measurement"));
}

// Call it once, after the panels and plots exist: a second call would connect the same signals
// again, and a plot added later gets no file name suggestion. The controls, address and save
// panels are used without a null check; only the device panel may be missing.
void MeasurementView::usePanels(Panels panels) {
    m_panels = std::move(panels);
    const Panels& p = m_panels;
    connect(p.controls->start_btn, &QPushButton::clicked, this, &MeasurementView::start_signal);
    connect(p.controls->stop_btn, &QPushButton::clicked, this, &MeasurementView::stop_signal);
    connect(p.controls, &Controls::profile_signal, this, &MeasurementView::profile_signal);
    connect(p.controls->save_set_btn, &QPushButton::clicked, this, &MeasurementView::profile_save_signal);
    connect(p.controls, &Controls::delete_signal, this, &MeasurementView::delete_signal);
    connect(p.address->refresh_btn, &QPushButton::clicked, this, &MeasurementView::refresh_signal);
    connect(p.address->address_box, &QComboBox::currentTextChanged, this, &MeasurementView::addressChanged);
    connect(p.save, &SaveDataSettings::directory_signal, this, &MeasurementView::directory_signal);
    connect(p.save, &SaveDataSettings::save_data_signal, this, &MeasurementView::data_save_signal);
    connect(p.save->details_btn, &QPushButton::clicked, this, &MeasurementView::editRunDetails);
    // Stores the same details again for the sake of the tooltip: details set before the save panel
    // was known had no button to show them on.
    setRunDetails(m_runDetails);
    // The cast fails for an address panel without a channel box, and the coupling is then skipped.
    // The signal reports later changes only, so the switching shown now is passed on by hand.
    if (auto* system = qobject_cast<SystemSettings*>(p.address); system && p.device) {
        connect(p.device->switch_box, qOverload<int>(&QComboBox::currentIndexChanged), system,
                &SystemSettings::setSMUEnabled);
        system->setSMUEnabled(p.device->switch_box->currentIndex());
    }
    placeProgressBar(p.controls);
    updateStartButton();
    // An image of a plot is first offered in the save folder, named after the device
    // label and the plot ("Cell A PCE").
    for (TavrinPlot* plot : findChildren<TavrinPlot*>()) {
        // Captures the panel, not its settings, so folder and label are read when a name is asked
        // for. An unset or vanished folder gives an empty string, and an empty label drops its
        // space too, leaving "PCE" instead of " PCE".
        plot->imageSuggestion = [save = p.save, plot] {
            const SettingsSection section = save->getSettings();
            const QString folder = section.toText(QStringLiteral("directory"));
            if (folder.isEmpty() || !QFileInfo(folder).isDir()) return QString();
            const QString label = section.toText(QStringLiteral("device")).trimmed();
            return QDir(folder).filePath((label.isEmpty() ? QString() : label + QLatin1Char(' ')) +
                                         plot->plotName());
        };
    }
}

void MeasurementView::placeProgressBar(Controls* controls) {
    // The bar spans the controls' columns in a row of its own below them.
    if (auto* grid = qobject_cast<QGridLayout*>(controls->layout()))
        grid->addWidget(progress_bar, grid->rowCount(), 0, 1, grid->columnCount());
}

namespace {

// As wide as its panels (as styled) plus room for the scroll bar, so the bar never
// narrows the panels; as short as the tab allows.
class SettingsScrollArea final : public QScrollArea {
public:
    using QScrollArea::QScrollArea;
    // With panels 320 wide, a scroll bar of 14 and no frame, the width is 334. The fixed size
    // stands in while no content widget is set.
    QSize sizeHint() const override {
        const QSize content = widget() ? widget()->sizeHint() : QSize(280, 400);
        return {std::max(280, content.width()) + verticalScrollBar()->sizeHint().width() + 2 * frameWidth(),
                content.height()};
    }
    // Keeps the full width even at the minimum: settingsColumn turns horizontal scrolling off, so
    // a narrower area would cut the panels off at the right.
    QSize minimumSizeHint() const override { return {sizeHint().width(), 120}; }
};

}  // namespace

QWidget* MeasurementView::settingsColumn(const QList<QWidget*>& panels,
                                         const QMap<int, int>& minimumHeights) {
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("settings_column"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    for (int i = 0; i < panels.size(); ++i) {
        if (minimumHeights.contains(i)) panels[i]->setMinimumHeight(minimumHeights.value(i));
        column->addWidget(panels[i]);
    }
    column->addStretch(1);

    auto* area = new SettingsScrollArea(this);
    area->setObjectName(QStringLiteral("settings_scroll"));
    area->setFrameShape(QFrame::NoFrame);
    // Lets the content widget follow the area's size. Otherwise it would keep its own size and the
    // stretch at the end would have no spare height to take.
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    // The tab's own background shows through, as it did around the panels.
    area->setStyleSheet(
        QStringLiteral("QScrollArea#settings_scroll, QWidget#settings_viewport, QWidget#settings_column "
                       "{ background: transparent; }"));
    area->viewport()->setObjectName(QStringLiteral("settings_viewport"));
    area->viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
    area->setWidget(content);
    return area;
}

// A range of 0 to 0 is Qt's busy bar. So -1 without a note shows the busy bar, -1 with "stopping…"
// an empty bar with that word, and 40 without a note "40 %".
void MeasurementView::showProgress(int percent, const QString& note) {
    if (percent < 0 && note.isEmpty()) {
        progress_bar->setRange(0, 0);
        return;
    }
    progress_bar->setRange(0, 100);
    progress_bar->setValue(std::max(percent, 0));
    progress_bar->setFormat(note.isEmpty() ? QStringLiteral("%p %") : note);
}

SettingsRecord MeasurementView::getSettings() {
    SettingsRecord record;
    for (const auto& section : m_panels.sections) record.setSection(section.name, section.get());
    m_runDetails.addTo(record);
    return record;
}

void MeasurementView::setSettings(const TextRecord& record) {
    for (const auto& section : m_panels.sections) {
        const TextSection* stored = record.find(section.name);
        if (!stored)
            throw ValueError(QStringLiteral("Section %1 missing from the profile").arg(section.name));
        section.set(*stored);
    }
    // Reached only when every section was applied. After a throw the previous run details stay,
    // although earlier panels may already show the new profile.
    setRunDetails(RunDetails::restored(record));
}

void MeasurementView::setRunDetails(const RunDetails& details) {
    m_runDetails = details;
    if (m_panels.save) m_panels.save->details_btn->setToolTip(RunDetailsDialog::summary(details));
}

void MeasurementView::editRunDetails() {
    RunDetailsDialog dialog(m_runDetails, this);
    if (dialog.exec() == QDialog::Accepted) setRunDetails(dialog.details());
}

void MeasurementView::setProfiles(const QStringList& names, const QString& select) {
    m_panels.controls->setProfiles(names, select);
}

void MeasurementView::enableUI(bool enabled) {
    m_unlocked = enabled;
    m_panels.controls->enableUI(enabled);
    // The details of a running measurement are those it started with.
    if (m_panels.save) m_panels.save->details_btn->setEnabled(enabled);
    for (QWidget* panel : m_panels.lockable) panel->setEnabled(enabled);
    // Has to come after the controls' enableUI, which switches Start on whether or not there is an
    // address; this call takes that back when the address list is empty.
    updateStartButton();
}

// Refilling the box makes its first address the current one, which goes out through
// addressChanged.
void MeasurementView::setAddresses(const QMap<int, QString>& devices) {
    m_hasAddresses = m_panels.address->setAddresses(devices);
    updateStartButton();
}

void MeasurementView::updateStartButton() {
    if (m_panels.controls) m_panels.controls->enableStart(m_unlocked && m_hasAddresses);
}

void MeasurementView::setRiserPixels(int riserId) {
    if (m_panels.device) m_panels.device->setRiserPixels(riserId);
}

void MeasurementView::setDirectory(const QString& directory) { m_panels.save->setDirectory(directory); }

// Clearing the box during a refill reports an empty text. Going from "A" to "B" gives "" and then
// "B", and only "B" is passed on.
void MeasurementView::addressChanged(const QString& address) {
    if (!address.isEmpty()) emit address_signal(address);
}

void MeasurementView::printMessage(const QString& text) { m_panels.message->addText(text); }

void MeasurementView::printError(const QString& text) {
    m_panels.message->addText(text, QStringLiteral("r"));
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

// exec() blocks here but keeps handling events, which is how closeSwitchDialog can end the prompt
// from elsewhere in the program.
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

// The category used by a tab that does not override this function.
const QLoggingCategory& MeasurementView::viewCategory() const { return lcMeasurementView(); }

}  // namespace sunvexa
