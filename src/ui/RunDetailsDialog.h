// The "Run Details" dialog: the conditions a run is measured under (RunDetails), each a
// line of free text that may stay empty; the protocol is chosen from the ISOS codes or
// typed. OK keeps what was entered, Cancel leaves the details as they were.
#pragma once

#include <QDialog>
#include <vector>

#include "storage/RunDetails.h"

class QComboBox;
class QLineEdit;

namespace sunvexa {

class RunDetailsDialog : public QDialog {
    Q_OBJECT
public:
    explicit RunDetailsDialog(const RunDetails& details, QWidget* parent = nullptr);

    // The details as the fields hold them now.
    RunDetails details() const;

    // The details as a tooltip: one "Label: text" line per condition given, or a line
    // saying none is given.
    static QString summary(const RunDetails& details);

private:
    // One line edit per condition, in field order (the protocol's is its box's editor).
    std::vector<QLineEdit*> m_edits;
};

}  // namespace sunvexa
