#pragma once

class QCommandLineParser;
class QString;

namespace util {

// Declares the agent's description and options on |parser|. Environment
// variables (BRM_KIP_SERVER, BRM_KIP_SERVER_PORT, BRM_KIP_PORT), read as UTF-8,
// become the default values, so an explicit option always wins.
void configureCommandLineParser(QCommandLineParser& parser);

// Reads a port option. Returns -1 (after logging |missing|) when the value is
// not a number and -2 (after logging |invalid|) when it is out of range.
int readPort(const QString& value, const char* missing, const char* invalid);

}  // namespace util
