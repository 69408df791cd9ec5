#include <QLoggingCategory>

// The instrument library's logger; its level follows the LOG environment variable.
Q_LOGGING_CATEGORY(lcKestrune, "Kestrune", QtWarningMsg)
