/*
 * Defines the logging category that the header declares as lcGui.
 */
#include "gui/GuiLogging.h"

Q_LOGGING_CATEGORY(lcGui, "gui")
