// Cost of turning result tables into CSV bytes and of one lifetime-style append.
#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include "storage/FileFunctions.h"

using namespace sunvexa;

namespace {

// A JV-data-like table: header cells, then `rows` numeric cells per column.
ColumnTable jvTable(int columns, int rows) {
    ColumnTable table;
    for (int c = 0; c < columns; ++c) {
        Column col(rows + 2);
        col[0] = QStringLiteral("Pixel %1").arg(c / 2 + 1);
        col[1] = QStringLiteral("V (V)");
        for (int r = 0; r < rows; ++r) col[r + 2] = r * 1e-3 - 0.5 + c * 1.234567e-7;
        table.append(col);
    }
    return table;
}

void BM_CsvBytes(benchmark::State& state) {
    const ColumnTable table = jvTable(24, static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(csvBytes(table));
    state.SetItemsProcessed(state.iterations() * 24 * state.range(0));
}
BENCHMARK(BM_CsvBytes)->Arg(200)->Arg(20000);

void BM_AppendRow(benchmark::State& state) {
    QTemporaryDir dir;
    const QString path = dir.filePath("life.csv");
    const ColumnTable row{{12.5}, {0.0213}, {0.81}, {0.71}, {3LL}};
    for (auto _ : state) appendToCsv(row, path);
}
BENCHMARK(BM_AppendRow);

}  // namespace

BENCHMARK_MAIN();
