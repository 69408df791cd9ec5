// Figures of merit: the worked example, its reverse, the undetermined cases and the
// tie and fallback rules.
#include <gtest/gtest.h>

#include <cmath>

#include "analysis/SolarCharacterisation.h"
#include "base/Errors.h"

using namespace sunvexa;
using namespace sunvexa::SolarCharacterisation;

namespace {

const std::vector<double> kV = {-0.2, -0.1, 0.0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7};
std::vector<double> worked(const std::vector<double>& v) {
    std::vector<double> j;
    for (double x : v) j.push_back(0.1 * x * x + 0.02 * x - 0.02);
    return j;
}

// Ordinary least-squares slope and intercept, by the textbook formulas.
std::pair<double, double> olsLine(const std::vector<double>& v, const std::vector<double>& j) {
    double mv = 0, mj = 0;
    for (std::size_t i = 0; i < v.size(); ++i) mv += v[i], mj += j[i];
    mv /= v.size(), mj /= v.size();
    double sxy = 0, sxx = 0;
    for (std::size_t i = 0; i < v.size(); ++i)
        sxy += (v[i] - mv) * (j[i] - mj), sxx += (v[i] - mv) * (v[i] - mv);
    return {sxy / sxx, mj - sxy / sxx * mv};
}

}  // namespace

TEST(SolarCharacterisation, WorkedExampleForwardAndReverse) {
    std::vector<double> rv(kV.rbegin(), kV.rend());
    for (const auto& v : {kV, rv}) {
        const MetricMap m = calculateMetrics(v, worked(v), 0.1, 0.1);
        EXPECT_NEAR(m.jsc, -0.02, 1e-12);
        EXPECT_TRUE(m.jsc.determined);
        EXPECT_NEAR(m.shunt, 25.0, 1e-9);
        EXPECT_NEAR(m.voc, 0.35826, 5e-6);
        EXPECT_NEAR(m.series, 10.911, 5e-4);
        EXPECT_NEAR(m.ff, 33.495, 5e-4);
        EXPECT_NEAR(m.pce, 2.4000, 5e-5);
        EXPECT_NEAR(m.p_max, 0.00024, 1e-12);
        EXPECT_NEAR(m.p_max_v, 0.2, 1e-15);
        EXPECT_NEAR(m.p_max_j, -0.012, 1e-15);
    }
    EXPECT_EQ(MetricMap::keys(),
              QStringList({"pce", "ff", "jsc", "voc", "p_max", "p_max_v", "p_max_j", "shunt", "series"}));
}

TEST(SolarCharacterisation, UndeterminedFiguresAreTheIntegerZero) {
    // No 0 V in the span: jsc and shunt undetermined, ff undetermined, pce 0.
    std::vector<double> v1;
    for (int i = 1; i <= 10; ++i) v1.push_back(i / 10.0);
    const MetricMap a = calculateMetrics(v1, worked(v1), 0.1, 0.1);
    EXPECT_FALSE(a.jsc.determined);
    EXPECT_FALSE(a.shunt.determined);
    EXPECT_FALSE(a.ff.determined);
    EXPECT_TRUE(a.voc.determined);
    EXPECT_NEAR(a.voc, 0.35826, 5e-6);
    EXPECT_EQ(a.pce.value, 0.0);
    EXPECT_EQ(a.jsc.toVariant(), QVariant(qlonglong(0)));
    EXPECT_EQ(a.pce.toVariant().userType(), QMetaType::Double);

    // Last current density negative: voc and series undetermined.
    const std::vector<double> v2 = {-0.2, -0.1, 0.0, 0.1, 0.2};
    const MetricMap b = calculateMetrics(v2, worked(v2), 0.1, 0.1);
    EXPECT_FALSE(b.voc.determined);
    EXPECT_FALSE(b.series.determined);
    EXPECT_FALSE(b.ff.determined);
    EXPECT_NEAR(b.jsc, -0.02, 1e-12);

    // Window with no negative value (the sweep starts above zero current).
    const std::vector<double> v3 = {0.0, 0.1, 0.2}, j3 = {0.0, 0.01, 0.02};
    EXPECT_FALSE(calculateVocRs(v3, j3).first.determined);
}

TEST(SolarCharacterisation, RepeatedAdditionSweepUsesTheFittedIntercept) {
    std::vector<double> v;
    for (double x = -1.0; x <= 1.0; x += 0.1) v.push_back(x);
    const auto j = worked(v);
    const auto [jsc, shunt] = calculateJscRsh(v, j);
    // Window: the point nearest 0 V (index 10, -1.39e-16) with four either side.
    const auto [slope, intercept] = olsLine({v.begin() + 6, v.begin() + 15}, {j.begin() + 6, j.begin() + 15});
    EXPECT_NEAR(jsc, intercept, 1e-12);
    EXPECT_NE(jsc.value, -0.02);
    EXPECT_NEAR(shunt, std::abs(1 / slope), 1e-9);
}

// A sweep back to 0 V built by repeated subtraction ends a rounding residue away from
// 0 V: it spans 0 V all the same, its short-circuit current the fitted intercept of the
// points nearest 0 V (as for a sweep with no point at exactly 0 V), so its PCE is measured.
TEST(SolarCharacterisation, SweepBackEndingARoundingAwayFromZeroSpansIt) {
    std::vector<double> built;
    for (double x = 1.2; x >= 0.0; x -= 0.1) built.push_back(x);
    ASSERT_EQ(built.size(), 13u);
    ASSERT_GT(built.back(), 0.0);  // the residue: 1.2 - 12 * 0.1 is not 0
    const auto j = worked(built);
    const MetricMap m = calculateMetrics(built, j, 0.1, 0.1);
    // Ascending, the point nearest 0 V is the first: the window is it and the next four.
    const auto [slope, intercept] =
        olsLine({built.rbegin(), built.rbegin() + 5}, {j.rbegin(), j.rbegin() + 5});
    EXPECT_TRUE(m.jsc.determined);
    EXPECT_NEAR(m.jsc, intercept, 1e-12);
    EXPECT_NEAR(m.shunt, std::abs(1 / slope), 1e-9);
    EXPECT_GT(m.pce.value, 0.0);
    EXPECT_NEAR(m.pce, std::abs(m.ff * m.jsc * m.voc / 0.1), 1e-12);
    // A sweep that stops short of 0 V by a real step still does not span it.
    const std::vector<double> shortOf(built.begin(), built.end() - 1);
    EXPECT_FALSE(calculateMetrics(shortOf, worked(shortOf), 0.1, 0.1).jsc.determined);
}

TEST(SolarCharacterisation, EqualMagnitudesPickTheLastPoint) {
    // -0.05 and 0.05 are equally close to 0 V: the later one centres the window.
    std::vector<double> v, j;
    for (int i = 0; i < 10; ++i) {
        v.push_back(-0.45 + 0.1 * i);
        j.push_back(v.back() * v.back() * v.back() - 0.02);
    }
    v[4] = -0.05, v[5] = 0.05;
    const auto [slope, intercept] = olsLine({v.begin() + 1, v.end()}, {j.begin() + 1, j.end()});
    const auto [jsc, shunt] = calculateJscRsh(v, j);
    EXPECT_NEAR(jsc, intercept, 1e-12);
    EXPECT_NEAR(shunt, std::abs(1 / slope), 1e-9);
}

TEST(SolarCharacterisation, StraightLineFallbackWhenNoRootQualifies) {
    // Vn above Vp (current falling with voltage near zero current): no root can lie
    // strictly between, so the straight line through the two points gives voc.
    const std::vector<double> v = {0.0, 0.1, 0.2, 0.3}, j = {0.03, 0.01, -0.01, 0.0};
    const auto [voc, series] = calculateVocRs(v, j);
    EXPECT_NEAR(voc, 0.15, 1e-12);
    EXPECT_TRUE(series.determined);

    // Points on a straight line: the fitted parabola is (nearly) flat in V², the root
    // test or the fallback lands on the line's crossing at 0.25 V.
    const std::vector<double> lv = {0.0, 0.1, 0.2, 0.3, 0.4, 0.5},
                              lj = {-0.05, -0.03, -0.01, 0.01, 0.03, 0.05};
    const auto [lvoc, lseries] = calculateVocRs(lv, lj);
    EXPECT_NEAR(lvoc, 0.25, 1e-9);
    EXPECT_NEAR(lseries, 5.0, 1e-6);
}

TEST(SolarCharacterisation, EdgesOfTheInput) {
    // Illumination 0: pce 0, the rest computed.
    const MetricMap m = calculateMetrics(kV, worked(kV), 0.0, 0.1);
    EXPECT_EQ(m.pce.value, 0.0);
    EXPECT_NEAR(m.ff, 33.495, 5e-4);
    // A one-point sweep at 0 V cannot be fitted; empty and unequal inputs are refused.
    EXPECT_THROW(calculateMetrics({0.0}, {-0.02}, 0.1, 0.1), ValueError);
    EXPECT_THROW(calculateMetrics({}, {}, 0.1, 0.1), ValueError);
    EXPECT_THROW(calculateMetrics({0.0, 0.1}, {0.0}, 0.1, 0.1), ValueError);
}
