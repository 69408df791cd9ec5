// What the station's publisher and the viewers' subscriber set up the same way on a
// libmosquitto client: the library once per process, the user name and password, and TLS
// with the broker's certificate verified (the given authority, else the system's).
#pragma once

#include <QString>
#include <optional>

#include "fleet/LabSettings.h"

struct mosquitto;

namespace sunvexa::fleet {

void initMosquittoLibrary();

// Returns the operator's text when the client cannot be set up (the authority's file
// cannot be read).
std::optional<QString> setUpClient(mosquitto* client, const LabSettings& settings);

}  // namespace sunvexa::fleet
