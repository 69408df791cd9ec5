// Precompiled for the widget libraries: Qt Widgets and the plotting widget on top of the
// core set.
#pragma once

#include <qcustomplot.h>

#include <QtWidgets>

#include "core.h"
