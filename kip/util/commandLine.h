#pragma once

class QCommandLineParser;

namespace util {

// Declares the agent's description and options on |parser|. Environment
// variables (BRM_KIP_SERVER, BRM_KIP_SERVER_PORT, BRM_KIP_PORT), read as UTF-8,
// become the default values, so an explicit option always wins.
void configureCommandLineParser(QCommandLineParser& parser);

}  // namespace util
