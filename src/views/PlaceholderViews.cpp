/*
 * Builds a simple measurement page from a Layout description: device, settings and save boxes,
 * buttons and log on the left, logo, results and plot on the right. The derived classes differ
 * only in the texts they pass. Clicks and address choices leave as signals. Whether start is
 * usable depends on the lock flag and on the address box having entries, so updateStartButton runs
 * after either one changes.
 */
#include "views/PlaceholderViews.h"

#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "ui/TavrinWidgets.h"

namespace sunvexa {

namespace {
// Room above the fields for the panel's title, which the style sheet draws inside the box.
const QMargins kPanelMargins(9, 26, 9, 9);
}  // namespace

// Widgets are created without a parent; the layouts hand them to this view or to their group box,
// which then deletes them.
PlaceholderView::PlaceholderView(const Layout& layout, QWidget* parent) : QWidget(parent) {
    auto* grid = new QGridLayout(this);

    // Left column: device, settings, controls and the message log.
    auto* left = new QVBoxLayout;

    auto* deviceBox = new QGroupBox(QStringLiteral("Device"));
    auto* deviceForm = new QFormLayout(deviceBox);
    deviceForm->setContentsMargins(kPanelMargins);
    auto* addressRow = new QHBoxLayout;
    address_combo = new QComboBox;
    address_combo->setMinimumWidth(160);
    refresh_button = new RefreshButton;
    // The stretch gives spare width to the address, while the refresh button keeps its size.
    addressRow->addWidget(address_combo, 1);
    addressRow->addWidget(refresh_button);
    deviceForm->addRow(QStringLiteral("Address"), addressRow);
    auto* range = new RangeComboBox;
    deviceForm->addRow(QStringLiteral("Current range"), range);
    auto* osr = new OSRComboBox;
    deviceForm->addRow(QStringLiteral("Oversampling"), osr);
    left->addWidget(deviceBox);

    auto* settingsBox = new QGroupBox(layout.settingsTitle);
    auto* settingsForm = new QFormLayout(settingsBox);
    settingsForm->setContentsMargins(kPanelMargins);
    // One voltage field per label, in list order: three rows for the lifetime page, one for the
    // stabilised page.
    for (const QString& label : layout.settings) settingsForm->addRow(label, new VoltSpinBox(0.0));
    left->addWidget(settingsBox);

    auto* saveBox = new QGroupBox(QStringLiteral("Save"));
    auto* saveForm = new QFormLayout(saveBox);
    saveForm->setContentsMargins(kPanelMargins);
    saveForm->addRow(QStringLiteral("Device label"), new SaveLineEdit(QStringLiteral("Device")));
    saveForm->addRow(QStringLiteral("Folder"), new DirectoryLineEdit);
    left->addWidget(saveBox);

    auto* buttons = new QHBoxLayout;
    start_button = new GreenButton(QStringLiteral("Start"));
    stop_button = new RedButton(QStringLiteral("Stop"));
    buttons->addWidget(start_button);
    buttons->addWidget(stop_button);
    left->addLayout(buttons);

    message_text = new MessageText;
    // The only stretched item in this column, so the log takes the height the boxes and buttons
    // leave over.
    left->addWidget(message_text, 1);

    // Right column: logo and results beside each other, the plot below.
    auto* right = new QVBoxLayout;
    auto* top = new QHBoxLayout;
    auto* logo = new ImageLabel(QStringLiteral(":/tavrin-logo"));
    logo->setMinimumSize(240, 130);
    logo->setStyleSheet(QStringLiteral("background: white; border: none; border-radius: 5px;"));
    result_text = new ResultText;
    // Caps the top row's text so that extra height goes to the plot below.
    result_text->setMaximumHeight(150);
    top->addWidget(logo, 1);
    top->addWidget(result_text, 2);
    right->addLayout(top);
    plot = new SingleYPlot(layout.xLabel, layout.xUnit, layout.yLabel, layout.yUnit);
    plot->setMinimumSize(500, 400);
    right->addWidget(plot, 1);

    grid->addLayout(left, 0, 0);
    grid->addLayout(right, 0, 1);
    // Widths are shared 1 to 3: of 1200 px about 300 go to the left and 900 to the right, as far
    // as the minimum sizes allow.
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 3);

    // The stop button is left out so that a run can be stopped while the rest is locked. The
    // address box and the refresh button are locked along with deviceBox, which contains them.
    m_lockable = {deviceBox, settingsBox, saveBox, start_button};

    connect(start_button, &QPushButton::clicked, this, &PlaceholderView::start_signal);
    connect(stop_button, &QPushButton::clicked, this, &PlaceholderView::stop_signal);
    connect(refresh_button, &QPushButton::clicked, this, &PlaceholderView::refresh_signal);
    // Clearing the box reports an empty text, which is filtered out here so that listeners only
    // get real addresses.
    connect(address_combo, &QComboBox::currentTextChanged, this, [this](const QString& text) {
        if (!text.isEmpty()) emit address_signal(text);
    });
    // The address box is still empty, so start begins disabled.
    updateStartButton();
}

// The loop also switches the start button, without regard to addresses. updateStartButton must
// follow it: unlocking with an empty address box would otherwise leave start usable.
void PlaceholderView::enableUI(bool enabled) {
    m_uiEnabled = enabled;
    for (QWidget* w : m_lockable) w->setEnabled(enabled);
    updateStartButton();
}

// A map is walked in ascending key order, so keys 3 and 1 list the address of 1 first. The first
// entry added to the cleared box becomes the current one, so a refill also emits address_signal
// for it, even if the operator had chosen another address before.
void PlaceholderView::setDeviceAddresses(const QMap<int, QString>& devices) {
    address_combo->clear();
    for (const QString& address : devices) address_combo->addItem(address);
    updateStartButton();
}

void PlaceholderView::setRiserID(int riserId) { m_riserId = riserId; }

// Empty when the box has no entries.
QString PlaceholderView::currentAddress() const { return address_combo->currentText(); }

// Asks the widget itself, so it is also false while the whole view is disabled.
bool PlaceholderView::isStartEnabled() const { return start_button->isEnabled(); }

// Two addresses while locked give off, no address while unlocked gives off; only both conditions
// together give on.
void PlaceholderView::updateStartButton() {
    start_button->setEnabled(m_uiEnabled && address_combo->count() > 0);
}

// The description is a temporary that lives just for the base constructor's call, which is enough
// because the texts are used up while the widgets are built.
LifetimePlaceholderView::LifetimePlaceholderView(QWidget* parent)
    : PlaceholderView({QStringLiteral("Lifetime"),
                       {QStringLiteral("Start voltage (V)"), QStringLiteral("End voltage (V)"),
                        QStringLiteral("Hold voltage (V)")},
                       QStringLiteral("Time"),
                       QStringLiteral("h"),
                       QStringLiteral("Efficiency"),
                       QStringLiteral("%")},
                      parent) {}

// Time is labelled in seconds here, in hours on the lifetime page.
StabilisedPlaceholderView::StabilisedPlaceholderView(QWidget* parent)
    : PlaceholderView({QStringLiteral("Stabilised Current"),
                       {QStringLiteral("Hold voltage (V)")},
                       QStringLiteral("Time"),
                       QStringLiteral("s"),
                       QStringLiteral("Current Density"),
                       QStringLiteral("A.cm<sup>-2</sup>")},
                      parent) {}

}  // namespace sunvexa
