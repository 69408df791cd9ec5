// "analyse": figures of merit of a J-V Data file, in the Metrics file's layout.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "base/TextForms.h"
#include "support/cli_support.h"

using namespace clitest;

namespace {

QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
    QFile file(dir.filePath(name));
    if (file.open(QIODevice::WriteOnly)) file.write(bytes);
    return file.fileName();
}

// J = 0.1 V² + 0.02 V - 0.02 from -0.2 V to 0.7 V: a sweep whose figures are known.
const QByteArray kWorkedExample =
    "Pixel 1,\r\nV (V),J (A/cm^2)\r\n"
    "-0.2,-0.02\r\n-0.1,-0.021\r\n0.0,-0.02\r\n0.1,-0.017\r\n0.2,-0.012\r\n"
    "0.3,-0.005\r\n0.4,0.004\r\n0.5,0.015\r\n0.6,0.028\r\n0.7,0.043\r\n";

QList<double> figures(const QString& line) {
    QList<double> values;
    const QStringList fields = line.split(',');
    for (int i = 1; i < fields.size(); ++i) values << sunvexa::text::parseDouble(fields[i]).value_or(-1e300);
    return values;
}

}  // namespace

TEST(Analyse, FiguresUseTheGivenIlluminationAndArea) {
    QTemporaryDir dir;
    SimBench sim;
    const QString path = writeFile(dir, "Cell J-V Data.csv", kWorkedExample);

    const Outcome o = run({"analyse", path, "--area", "0.1"}, sim.context);
    ASSERT_EQ(o.status, 0) << o.err.toStdString();
    const QStringList lines = o.out.split("\r\n");
    ASSERT_EQ(lines.size(), 3);  // header, one sweep, nothing after the last CR LF
    EXPECT_EQ(lines[0],
              "Pixel,PCE (%),FF (%),Jsc (A.cm^-2),Voc (V),Maximum Power (W),Vmp (V),Jmp (A.cm^-2),"
              "R Shunt (Ohm.cm^2),R Series (Ohm.cm^2)");
    ASSERT_TRUE(lines[1].startsWith("Pixel 1,"));
    const QList<double> f = figures(lines[1]);
    ASSERT_EQ(f.size(), 9);
    EXPECT_NEAR(f[0], 2.4, 1e-9);       // pce at 100 mW/cm²
    EXPECT_NEAR(f[1], 33.495, 1e-3);    // ff
    EXPECT_EQ(f[2], -0.02);             // jsc measured at 0 V
    EXPECT_NEAR(f[3], 0.35826, 1e-5);   // voc
    EXPECT_NEAR(f[4], 0.00024, 1e-12);  // p_max: density times 0.1 cm²
    EXPECT_EQ(f[5], 0.2);
    EXPECT_EQ(f[6], -0.012);
    EXPECT_NEAR(f[7], 25.0, 1e-9);
    EXPECT_NEAR(f[8], 10.911, 1e-3);

    // Half the light doubles the efficiency; the default area is 1 cm².
    const QList<double> half =
        figures(run({"analyse", path, "--illumination", "50"}, sim.context).out.split("\r\n")[1]);
    EXPECT_NEAR(half[0], 4.8, 1e-9);
    EXPECT_NEAR(half[4], 0.0024, 1e-12);
}

// A stopped sweep (shorter) is analysed; a sweep without points is reported on standard
// error and left out, and the status tells that not every sweep was analysed.
TEST(Analyse, SweepsWithoutFiguresAreReportedAndTheOthersPrinted) {
    QTemporaryDir dir;
    SimBench sim;
    const QByteArray data =
        "Pixel 1,,Pixel 1 Reverse,,Pixel 2,\r\nV (V),J (A/cm^2),V (V),J (A/cm^2),V (V),J (A/cm^2)\r\n"
        "-0.2,-0.02,0.7,0.043,,\r\n-0.1,-0.021,0.6,0.028,,\r\n0.0,-0.02,0.5,0.015,,\r\n0.1,-0.017,,,,\r\n";
    const Outcome o = run({"analyse", writeFile(dir, "d.csv", data)}, sim.context);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "Pixel 2: no figures of merit: the sweep has no points\n");
    const QStringList lines = o.out.split("\r\n");
    ASSERT_EQ(lines.size(), 4);
    EXPECT_TRUE(lines[1].startsWith("Pixel 1,"));
    ASSERT_TRUE(lines[2].startsWith("Pixel 1 Reverse,"));
    EXPECT_EQ(lines[2].split(',')[3], "0");  // no 0 V in the sweep: jsc undetermined
}

TEST(Analyse, FilesThatAreNotJVDataAreRefusedInOneLine) {
    QTemporaryDir dir;
    SimBench sim;
    const QList<QPair<QByteArray, QString>> cases = {
        {"Pixel,PCE (%),FF (%)\r\nPixel 1,2.4,33.5\r\n", "not a J-V Data file"},
        {"Pixel 1,\r\nV (V),J (A/cm^2)\r\n0.1,abc\r\n", "line 3, column 1: not a pair of numbers"},
        {"Pixel 1,\r\nV (V),J (A/cm^2)\r\n0.1,0.2\r\n,\r\n0.3,0.4\r\n", "points after the end of a sweep"},
        {"Pixel 1,\r\nV (V),J (A/cm^2)\r\n0.1,0.2,0.3\r\n", "line 3 has 3 fields"},
        {"Pixel 1,\r\n", "two header lines"},
        {QByteArray("\xff\xfe\x00P", 4), "not a text file"},
        // A measured point is finite: the cell is named by its line and column.
        {"Pixel 1,\r\nV (V),J (A/cm^2)\r\n0.1,inf\r\n", "line 3, column 2: not a finite number"},
        {"Pixel 1,,Pixel 2,\r\nV (V),J (A/cm^2),V (V),J (A/cm^2)\r\n0.1,0.2,0.1,0.2\r\n0.2,0.3,1e400,0.1\r\n",
         "line 4, column 3: not a finite number"},
        {"Pixel 1,\r\nV (V),J (A/cm^2)\r\n-nan,0.1\r\n", "line 3, column 1: not a finite number"},
        {"Time (s),MPP (W.cm^-2),Jmp (A.cm^-2),Vmp (V)\r\n0,1e-3,1,1\r\n1,-inf,1,1\r\n",
         "line 3, column 2: not a finite number"},
    };
    for (const auto& c : cases) {
        const Outcome o = run({"analyse", writeFile(dir, "x.csv", c.first)}, sim.context);
        EXPECT_EQ(o.status, 1) << c.second.toStdString();
        EXPECT_TRUE(o.err.contains(c.second)) << o.err.toStdString();
        EXPECT_EQ(o.err.count('\n'), 1) << o.err.toStdString();
        EXPECT_TRUE(o.out.isEmpty());
    }
    const Outcome missing = run({"analyse", dir.filePath("none.csv")}, sim.context);
    EXPECT_EQ(missing.status, 1);
    EXPECT_TRUE(missing.err.startsWith("No such file")) << missing.err.toStdString();
}

// Points near the limits of a double give figures that overflow: they are undetermined
// (the integer 0, named on standard error), never "inf" or "nan".
TEST(Analyse, FiguresThatOverflowAreUndeterminedNotInfinite) {
    QTemporaryDir dir;
    SimBench sim;
    const QByteArray data =
        "Pixel 1,\r\nV (V),J (A/cm^2)\r\n"
        "-0.2,-1.7e308\r\n0.0,-1.7e308\r\n0.2,-1.6e308\r\n0.4,1e308\r\n0.6,1.7e308\r\n";
    const Outcome o = run({"analyse", writeFile(dir, "big.csv", data)}, sim.context);
    const QString all = (o.out + o.err).toLower();
    EXPECT_FALSE(all.contains("inf")) << all.toStdString();
    EXPECT_FALSE(all.contains("nan")) << all.toStdString();
    EXPECT_TRUE(o.err.contains("Pixel 1: pce undetermined")) << o.err.toStdString();
    const QStringList lines = o.out.split("\r\n");
    ASSERT_EQ(lines.size(), 3) << o.out.toStdString();
    EXPECT_EQ(lines[1].split(',')[1], "0");  // pce
}

// A sweep label holding a terminal escape sequence is printed escaped, never sent to the
// terminal as it is.
TEST(Analyse, LabelsArePrintedWithoutTheirEscapeSequences) {
    QTemporaryDir dir;
    SimBench sim;
    const QByteArray data =
        "Pixel 1\x1b[2J,\r\nV (V),J (A/cm^2)\r\n-0.2,-0.02\r\n0.0,-0.02\r\n0.2,-0.019\r\n"
        "0.4,-0.01\r\n0.6,0.01\r\n";
    const Outcome o = run({"analyse", writeFile(dir, "e.csv", data)}, sim.context);
    EXPECT_FALSE((o.out + o.err).contains(QChar(0x1b))) << o.out.toStdString();
    EXPECT_TRUE(o.out.contains("1\\x1B[2J")) << o.out.toStdString();
}

// Tracking and Lifetime metric files: their stability figures, from a trace whose truth
// is known (a linear fall to 70 % over 600 h: T95 at 100 h, T80 at 400 h).
TEST(Analyse, TrackingAndLifetimeFilesGiveTheirStabilityFigures) {
    QTemporaryDir dir;
    SimBench sim;
    QByteArray tracking = "Time (s),MPP (W.cm^-2),Jmp (A.cm^-2),Vmp (V)\r\n";
    QByteArray lifetime =
        "Time (s),PCE (%),FF (%),Jsc (A.cm^-2),Voc (V),Maximum Power (W),R Shunt (Ohm.cm^2),"
        "R Series (Ohm.cm^2)\r\n";
    for (int h = 0; h <= 300; ++h) {
        const double hours = 2.0 * h, pce = 20.0 * (1.0 - hours / 2000.0);
        tracking += QByteArray::number(hours * 3600.0) + "," + QByteArray::number(pce / 1000.0, 'g', 17) +
                    ",-0.02,0.8\r\n";
        // A pass without a reading (its PCE not a number) is left out, not read as 0.
        lifetime += QByteArray::number(hours * 3600.0) + "," +
                    (h == 150 ? QByteArray("nan") : QByteArray::number(pce, 'g', 17)) + ",1,1,1,1,1,1\r\n";
    }
    const Outcome t = run({"analyse", writeFile(dir, "Cell Pixel 1.csv", tracking)}, sim.context);
    ASSERT_EQ(t.status, 0) << t.err.toStdString();
    EXPECT_TRUE(t.out.contains("Time to 80 % of the first power: 1440000.0 s\n")) << t.out.toStdString();
    EXPECT_TRUE(t.out.contains("E0: 20 mW/cm^2\nBurn-in: none\nEs: 20 mW/cm^2\nT95: 100 h\nT80: 400 h\n"))
        << t.out.toStdString();
    EXPECT_TRUE(t.out.contains("At 1000 h: 10 mW/cm^2 (extrapolated)\n"));
    // 17 mW/cm² on average over 600 h: 170 W/m² x 600 h.
    EXPECT_TRUE(t.out.contains("Energy yield: 102000 Wh/m^2 over 600 h (4080 Wh/m^2 per 24 h)\n"));

    const Outcome l = run({"analyse", writeFile(dir, "Cell Pixel 1 Reverse.csv", lifetime)}, sim.context);
    ASSERT_EQ(l.status, 0) << l.err.toStdString();
    EXPECT_TRUE(l.out.startsWith("Passes: 301\nE0: 20 %\nBurn-in: none\nEs: 20 %\nT95: 100 h\nT80: 400 h\n"))
        << l.out.toStdString();
}

TEST(Analyse, HysteresisIndexOfEachPairOnRequest) {
    QTemporaryDir dir;
    SimBench sim;
    // The reverse sweep gives twice the current density: twice the PCE, so HI = 0.5.
    const QByteArray data =
        "Pixel 1,,Pixel 1 Reverse,\r\nV (V),J (A/cm^2),V (V),J (A/cm^2)\r\n"
        "-0.2,-0.02,0.7,0.086\r\n-0.1,-0.021,0.6,0.056\r\n0.0,-0.02,0.5,0.03\r\n"
        "0.1,-0.017,0.4,0.008\r\n0.2,-0.012,0.3,-0.01\r\n0.3,-0.005,0.2,-0.024\r\n"
        "0.4,0.004,0.1,-0.034\r\n0.5,0.015,0.0,-0.04\r\n0.6,0.028,-0.1,-0.042\r\n"
        "0.7,0.043,-0.2,-0.04\r\n";
    const QString path = writeFile(dir, "d.csv", data);
    const Outcome plain = run({"analyse", path}, sim.context);
    EXPECT_FALSE(plain.out.contains("hysteresis"));  // the Metrics layout stays as it is
    const Outcome o = run({"analyse", path, "--hysteresis"}, sim.context);
    ASSERT_EQ(o.status, 0) << o.err.toStdString();
    EXPECT_TRUE(o.out.startsWith(plain.out));
    EXPECT_TRUE(o.out.endsWith("Pixel 1: hysteresis index 0.5\n")) << o.out.toStdString();
}
