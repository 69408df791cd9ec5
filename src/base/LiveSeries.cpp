#include "base/LiveSeries.h"

#include <mutex>

namespace sunvexa {

void registerLiveTypes() {
    static std::once_flag once;
    std::call_once(once, [] {
        qRegisterMetaType<Series>("sunvexa::Series");
        qRegisterMetaType<DataMap>("sunvexa::DataMap");
        QMetaType::registerEqualsComparator<Series>();
        QMetaType::registerEqualsComparator<DataMap>();
    });
}

}  // namespace sunvexa
