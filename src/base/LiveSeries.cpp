/*
 * Gives Qt the name and the equality test of Series, once per process.
 */
#include "base/LiveSeries.h"

#include <mutex>

namespace sunvexa {

void registerLiveTypes() {
    static std::once_flag once;
    std::call_once(once, [] {
        qRegisterMetaType<Series>("sunvexa::Series");
        QMetaType::registerEqualsComparator<Series>();
    });
}

}  // namespace sunvexa
