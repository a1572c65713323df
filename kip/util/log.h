#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

namespace util {

// The default place of a log file called |name|: "/var/log/<name>" on Linux
// and macOS ("C:/ProgramData/Brm/Zeft/logs/<name>" elsewhere) when that
// directory is writable and the file is absent or writable, otherwise
// "<home>/<name>" ("/<name>" when the home is the root folder, as without
// HOME).
QString buildLogPath(const QString& name);

// The file the agent logs to: the --log value when one was stored in the
// option store, otherwise buildLogPath("kiplog").
QString chooseLogPath();

// One log line: "[yyyy-MM-dd hh:mm:ss] <text>\n" in local time, local 8-bit.
// The time zone is read on the first call only.
QByteArray buildMessage(const QString& text);

// Appends |line| to the log file, from any thread, whole or not at all (a
// full disk): the file never holds part of a line. The path is fixed by the
// first call (from chooseLogPath()); the file stays open. At most once a
// second the path is checked: when it no longer names the open file (renamed
// or removed by log rotation), it is opened anew, creating the file. Lines
// that cannot be written (no file open, or the file takes no more) are
// counted; once writing works again, a line saying how many were lost comes
// first.
void writeMessageToLogFile(const QByteArray& line);

// Opens the log file's path anew (creating the file) and writes every later
// line there, whatever the path names now: what a log rotation that sends
// SIGHUP expects, and how start-up learns whether the log can be written at
// all. Returns 0, or the errno of the failed open; lines then go on to the
// file open so far.
int reopenLogFile();

// The path the log file was opened at.
QString logFilePath();

// Message handlers: both write the line to the log file; the debug handler
// also writes it to standard output and flushes.
void debugLogMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& text);
void logMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& text);

}  // namespace util
