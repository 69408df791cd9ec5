// Helpers of the tests that hold settings records against the run check.
#pragma once

#include <QString>

#include "base/Errors.h"
#include "base/SettingsRecord.h"
#include "storage/SettingsCheck.h"

namespace testsupport {

// The message checkRunSettings refuses the record with, or "" when it passes.
inline QString runRefusal(const sunvexa::SettingsRecord& record) {
    try {
        sunvexa::checkRunSettings(record);
        return QString();
    } catch (const sunvexa::ValueError& e) {
        return e.message();
    }
}

}  // namespace testsupport
