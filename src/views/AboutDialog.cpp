/*
 * Builds the whole About window in its constructor: the texts are put together from the values in
 * Defaults, then placed in a two-column grid with the logo on the left. Afterwards the dialog only
 * reacts to its two buttons, closing itself or passing the licence request on through
 * license_signal.
 */
#include "views/AboutDialog.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QSvgRenderer>

#include "base/Defaults.h"

namespace sunvexa {

namespace {
// The label is created without a parent; adding it to the dialog's layout gives it one, and with
// it an owner.
QLabel* wrappedLabel(const QString& text) {
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    return label;
}
}  // namespace

AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("About"));
    setWindowIcon(QIcon(QStringLiteral(":/tavrin-icon")));

    logo = new QSvgWidget(QStringLiteral(":/tavrin-logo-blue-svg"));
    // The logo cell spans four text rows whose height varies with the wrapping, so the drawing
    // must keep its proportions instead of filling the cell.
    logo->renderer()->setAspectRatioMode(Qt::KeepAspectRatio);

    title_label = new QLabel(Defaults::APPLICATION_NAME + QStringLiteral(" v") + Defaults::PROGRAM_VERSION);
    QFont titleFont = title_label->font();
    titleFont.setPointSize(18);
    titleFont.setWeight(QFont::DemiBold);
    title_label->setFont(titleFont);

    // One arg() call fills both places marked %1 with the same name.
    description_label = wrappedLabel(
        QStringLiteral("The %1 Software performs characterisation and lifetime measurements of solar cells "
                       "using the %1 Test System.")
            .arg(Defaults::softwareName()));
    acknowledgement_label = wrappedLabel(
        QStringLiteral("Built with C++ and the Qt toolkit, with the open-source libraries QCustomPlot, Eigen "
                       "and Boost, and the icon sets Phosphor Icons and Material Design Icons. Their rights "
                       "are set out in the software license."));
    notice_label =
        wrappedLabel(QStringLiteral("Copyright \u00A9 %1. Free software under the GNU General Public "
                                    "License, version 3 or later; it comes with no warranty.")
                         .arg(Defaults::ORGANISATION_NAME));

    license_button = new QPushButton(QStringLiteral("License"));
    close_button = new QPushButton(QStringLiteral("Close"));
    // Signal connected to signal: the dialog opens nothing itself.
    connect(license_button, &QPushButton::clicked, this, &AboutDialog::license_signal);
    connect(close_button, &QPushButton::clicked, this, &QDialog::close);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(license_button);
    buttons->addWidget(close_button);

    auto* layout = new QGridLayout(this);
    layout->addWidget(logo, 0, 0, 4, 1);
    layout->addWidget(title_label, 0, 1);
    layout->addWidget(description_label, 1, 1);
    layout->addWidget(acknowledgement_label, 2, 1);
    layout->addWidget(notice_label, 3, 1);
    layout->addLayout(buttons, 4, 1, Qt::AlignRight);
    // With the spacing of 24 and side margins of 20 each, the two minimum widths keep the window
    // at least 300 + 24 + 400 + 40 = 764 pixels wide. Extra width goes to the text column.
    layout->setColumnMinimumWidth(0, 300);
    layout->setColumnMinimumWidth(1, 400);
    layout->setColumnStretch(1, 1);
    layout->setContentsMargins(20, 20, 20, 16);
    layout->setHorizontalSpacing(24);
    layout->setVerticalSpacing(10);
}

}  // namespace sunvexa
