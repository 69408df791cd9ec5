// Sweep labels: the text that names a sweep in files, curves and messages, read and made
// in one place.
#include "base/SweepLabel.h"

#include <gtest/gtest.h>

using sunvexa::SweepLabel;

TEST(SweepLabel, TextAndParseAreInverse) {
    struct Case {
        const char* text;
        const char* target;
        bool reverse;
        std::optional<int> pixel;
    };
    for (const Case& c :
         {Case{"3", "3", false, 3}, Case{"12 Reverse", "12", true, 12},
          Case{"Pixel 3", "Pixel 3", false, std::nullopt}, Case{"smu2 Reverse", "smu2", true, std::nullopt},
          // Only a whole " Reverse" ending names the sweep back.
          Case{"Reversed", "Reversed", false, std::nullopt}}) {
        const SweepLabel label = SweepLabel::parse(c.text);
        EXPECT_EQ(label.target, c.target) << c.text;
        EXPECT_EQ(label.reverse, c.reverse) << c.text;
        EXPECT_EQ(label.pixelNumber(), c.pixel) << c.text;
        EXPECT_EQ(label.text(), c.text);
    }
    EXPECT_EQ(SweepLabel::pixel(4, true).text(), "4 Reverse");
    EXPECT_EQ(SweepLabel::back("Pixel 3").text(), "Pixel 3 Reverse");
}
