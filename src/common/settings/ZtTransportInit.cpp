/*
 * Supplies the testing count of protocol lookups from the transport start-up.
 */
#include "common/settings/ZtTransportInit.h"

#include "common/settings/ZtDefaultsTesting.h"

int ZtDefaultsTesting::protocolLookups() { return zt_transport_protocol_lookups(); }
