#include "kestrune/Logging.h"

#include <QByteArray>
#include <mutex>

// The instrument library's logger; its level follows the LOG environment variable.
Q_LOGGING_CATEGORY(lcKestrune, "Kestrune", QtWarningMsg)

namespace kestrune {
namespace {

QtMsgType levelFromEnvironment() {
    const QByteArray value = qgetenv("LOG").trimmed().toLower();
    if (value == "debug") return QtDebugMsg;
    if (value == "info") return QtInfoMsg;
    if (value == "error") return QtCriticalMsg;
    return QtWarningMsg;
}

QtMsgType g_level = QtWarningMsg;
QLoggingCategory::CategoryFilter g_previousFilter = nullptr;

// Qt's message types are not ordered by severity (info comes after critical).
int severity(QtMsgType type) {
    switch (type) {
        case QtDebugMsg:
            return 0;
        case QtInfoMsg:
            return 1;
        case QtWarningMsg:
            return 2;
        case QtCriticalMsg:
            return 3;
        case QtFatalMsg:
            return 4;
    }
    return 2;
}

void applyLevel(QLoggingCategory* category) {
    for (QtMsgType t : {QtDebugMsg, QtInfoMsg, QtWarningMsg, QtCriticalMsg})
        category->setEnabled(t, severity(t) >= severity(g_level));
}

// Chains whatever filter was installed before; the LOG level has the last word for the
// Kestrune category, also when filter rules are changed later.
void filter(QLoggingCategory* category) {
    if (g_previousFilter) g_previousFilter(category);
    if (qstrcmp(category->categoryName(), "Kestrune") == 0) applyLevel(category);
}

}  // namespace

void ensureLogLevel() {
    static std::once_flag once;
    std::call_once(once, [] {
        g_level = levelFromEnvironment();
        // Make sure the category is registered before the filter runs over them all.
        (void)lcKestrune();
        g_previousFilter = QLoggingCategory::installFilter(filter);
    });
}

}  // namespace kestrune
