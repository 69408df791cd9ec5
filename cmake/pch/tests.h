// Precompiled once for every test program (they all share one set of flags): the test
// frameworks, Qt Test and the widget set.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "widgets.h"
