/*
 * Edits the conditions of a run as a form built from the field list of RunDetails, so a new field
 * there gets its row here without further code. Each line edit carries its field's key as object
 * name; details() uses that name to write the text back under the right key. summary() is
 * independent of the form and works on any RunDetails.
 */
#include "ui/RunDetailsDialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace sunvexa {

RunDetailsDialog::RunDetailsDialog(const RunDetails& details, QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Run Details"));
    auto* layout = new QVBoxLayout(this);
    auto* intro =
        new QLabel(QStringLiteral("The conditions of the run, written to its run record and stability "
                                  "summary and kept in the profile. Any field may stay empty."),
                   this);
    intro->setWordWrap(true);
    layout->addWidget(intro);
    auto* form = new QFormLayout;
    for (const RunDetailField& field : RunDetails::fields()) {
        const QString key = QString::fromLatin1(field.key);
        QLineEdit* edit = nullptr;
        QWidget* widget = nullptr;
        if (key == QLatin1String("protocol")) {
            auto* box = new QComboBox(this);
            box->setEditable(true);
            // The blank first entry lets the protocol be cleared from the list.
            box->addItem(QString());
            box->addItems(RunDetails::protocolCodes());
            // Typed text stays in the editor and is not added to the list on Enter.
            box->setInsertPolicy(QComboBox::NoInsert);
            // Using the box's own editor lets details() read the protocol like any other field.
            edit = box->lineEdit();
            widget = box;
        } else {
            edit = new QLineEdit(this);
            widget = edit;
        }
        edit->setObjectName(key);
        edit->setPlaceholderText(QString::fromUtf8(field.example));
        // Set after the box is filled, because the first item added to an empty combo box becomes
        // its current text.
        edit->setText(details.value(key));
        edit->setMinimumWidth(320);
        form->addRow(QString::fromUtf8(field.label), widget);
        m_edits.push_back(edit);
    }
    layout->addLayout(form);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

RunDetails RunDetailsDialog::details() const {
    RunDetails details;
    for (QLineEdit* edit : m_edits) details.set(edit->objectName(), edit->text());
    return details;
}

QString RunDetailsDialog::summary(const RunDetails& details) {
    if (details.empty()) return QStringLiteral("No run details given");
    QStringList lines;
    const QStringList labels = RunDetails::labels();
    const QStringList values = details.values();
    // Labels and values are paired by position, so both lists must keep the same order and length.
    for (int i = 0; i < labels.size(); ++i)
        if (!values.at(i).isEmpty()) lines << labels.at(i) + QStringLiteral(": ") + values.at(i);
    return lines.join(QLatin1Char('\n'));
}

}  // namespace sunvexa
