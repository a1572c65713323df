#ifndef ZT_SETTINGS_TRANSPORT_INIT_H
#define ZT_SETTINGS_TRANSPORT_INIT_H

// The transport start-up lives with the connection it serves, below this
// layer; this header keeps the settings' name for it.
#include "utils/transport/ZtTransportInit.h"

#endif
