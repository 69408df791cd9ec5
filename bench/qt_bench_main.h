// The main of a benchmark program that draws widgets: a QApplication on the offscreen
// platform (unless QT_QPA_PLATFORM names another), the application's folders in Qt's test
// mode, then the program's registered benchmarks.
#pragma once

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QStandardPaths>
#include <cstdlib>

inline int runQtBenchmarks(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
