// The instrument library's logger "Kestrune".
#pragma once

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcKestrune)

namespace kestrune {

// Applies the LOG environment variable ("debug", "info", "warning", "error", any case;
// anything else: warning) to the Kestrune logger. Idempotent; called at first use.
void ensureLogLevel();

}  // namespace kestrune
