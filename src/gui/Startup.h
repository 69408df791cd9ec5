// Pieces of the start-up sequence, kept out of main() so they can be tested.
#pragma once

#include <QString>
#include <functional>
#include <utility>
#include <vector>

class QSplashScreen;
class SplashProgress;

namespace sunvexa {

// The splash screen (":/tavrin-logo-tagline") with a SplashProgress bar from 0 to 16 at
// its bottom centre; shown on return. The caller owns the splash screen.
std::pair<QSplashScreen*, SplashProgress*> splashScreen();

struct LoadingStep {
    QString name;
    std::function<void()> load;
};

// The sixteen loading steps, in their fixed order.
const std::vector<LoadingStep>& loadingSteps();

// Runs every loading step, advancing the bar by one after each (ends at 16 of 16).
void runLoadingSteps(SplashProgress* progress);

// Applies the compiled-in style sheet to the application; returns false if missing.
bool applyStyleSheet();

}  // namespace sunvexa
