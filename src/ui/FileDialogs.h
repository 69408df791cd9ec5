// The file dialogs of the result writers and the settings profiles (widget side).
#pragma once

#include <QString>
#include <optional>

#include "storage/FileFunctions.h"

class QWidget;

namespace sunvexa {

// The platform's folder chooser titled "Select Directory", opened at the initial folder.
// Returns the chosen folder as the chooser gives it, or empty text on Cancel.
QString directoryFromDialog(QWidget* parent, const QString& initialFolder);

// The "Save Image" file chooser offering PNG, SVG and PDF, opened at `suggested` (a path
// without suffix) when given, else in the folder of the previous image (at first the
// documents folder) as "Plot". A name without one of the three suffixes gets the suffix
// of the chosen type. Empty text on Cancel.
QString imageFileFromDialog(QWidget* parent, const QString& suggested = QString());

// A text-input dialog; std::nullopt on Cancel.
std::optional<QString> askTextDialog(QWidget* parent, const QString& title, const QString& prompt);
// A question box with Yes and No, No the default; true for Yes.
bool askYesNoDialog(QWidget* parent, const QString& title, const QString& text);

// FileFunctions' getProfileName and deleteConfigFile with the real dialogs.
QString getProfileName(QWidget* parent, const QString& tabFolder);
bool deleteConfigFile(QWidget* parent, const QString& tabFolder, const QString& profileName);

}  // namespace sunvexa
