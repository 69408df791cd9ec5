// The compiled-in resources: icons, logos, the style sheet and the two icon fonts.
#pragma once

#include <QColor>
#include <QIcon>
#include <QString>

namespace sunvexa::rc {

// Registers the resource collection with Qt (idempotent). Called at start before the
// style sheet is read; any code that needs a resource may call it first.
void registerResources();
// The matching unregister operation.
void unregisterResources();

// The style sheet ":/tavrin-stylesheet" as text (empty when the resource is missing).
QString styleSheet();

// The two icon fonts (Material Design Icons; Phosphor, bold). Loaded into the font
// database on first use; returns the family name, empty if the font cannot be loaded.
QString mdiFontFamily();
QString phosphorBoldFontFamily();

// An icon drawn from a font glyph by name, in the given colour (invalid colour: the
// palette's button-text colour). Known names: Material Design Icons "refresh",
// "close-thick", "help-circle-outline", "note-text-outline", "information-outline",
// "folder-outline", "content-save-outline", "delete-outline"; Phosphor "arrows-clockwise".
// An unknown name gives a null icon.
QIcon mdiIcon(const QString& name, const QColor& colour = QColor());
QIcon phosphorBoldIcon(const QString& name, const QColor& colour = QColor());

}  // namespace sunvexa::rc
