// Interrupted runs for the tests of recovery: what a program killed in the middle of a run
// leaves in its save folder (a record that says "running", a journal no program holds).
#pragma once

#include <QString>

namespace testsupport {

// Leaves in `folder` a Max Power Point run of "cell" (pixel 3, `hours` planned) that
// journalled `points` tracking points, one a second from 1 s, and then ended without its
// end.
void leaveInterruptedTrackingRun(const QString& folder, int points, double hours = 0.0);

}  // namespace testsupport
