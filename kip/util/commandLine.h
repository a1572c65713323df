#pragma once

class QCommandLineParser;
class QString;

namespace util {

// Declares the agent's description and options on |parser|. Environment
// variables (BRM_KIP_SERVER, BRM_KIP_SERVER_PORT, BRM_KIP_PORT), read as UTF-8,
// become the default values, so an explicit option always wins.
void configureCommandLineParser(QCommandLineParser& parser);

// Reads a port option: plain decimal digits from 0 to 65535. Returns -1
// (after logging |missing|) when the value is not a number, and -2 (after
// logging |invalid|) for a number that is no such port: out of range,
// negative, or written with a sign, blanks or leading zeros.
int readPort(const QString& value, const char* missing, const char* invalid);

// After |parser| has processed the command line: an option that takes a
// value but was given another option as its value ("--log --no-TLS") is
// refused as the parser refuses an option without its value ("Missing value
// after '--log'." on standard error). Returns 1 then, else 0. A value that
// starts with '-' and a digit ("-1") is a value.
int refuseOptionAsValue(const QCommandLineParser& parser);

}  // namespace util
