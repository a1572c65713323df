#ifndef ZT_ERROR_NUMBERS_H
#define ZT_ERROR_NUMBERS_H

// The library's error numbers, in one list: the name in the code, the
// number and the template of its text (see ZtError::value() for the
// references "$ERROR", "$VERSION" and "$SIZE"; XmlText's "$FIELD" and
// "$RECORD" are set by ZtPack::xmlError()).
//
//   X(Name, number, class, text)
//
//   Name     ZtErr::Name is the number: fail(ZtErr::NoMemory).
//   class    what kind of failure the number tells a caller of the API
//            (ZtErrorClass): Refused, NotFound, TimeOut, Connection, or
//            None for a number of no such kind.  zeft raises the exception
//            of the number's class.
//   text     the template; nullptr for a number the library sets that has
//            no text of its own and reads "general error", as every
//            number of no row does.
//
// Numbers and texts are shared with the supervisor and the workers, which
// send the numbers in ZtError records: never renumber, never change a
// text, never reuse a number.  Rows are kept in number order.  Some texts
// stand twice on purpose (16 and 30, 20 and 26, ...): each number is read
// by its own peers.
// What kind of failure an error number tells; each kind's name is
// zt_error_class_name's.
enum class ZtErrorClass {
  None,
  Refused,     // "refused": the peer refused the request
  NotFound,    // "not found": what the request names does not exist
  TimeOut,     // "time-out": the network waited too long
  Connection,  // "connection": no connection was made
};

#define ZT_ERROR_NUMBERS(X) \
  X(None, -1, None, "none") \
  X(KeyExchange, 1, None, "unable to establish key exchange") \
  X(Openssl, 2, None, "openssl error: $ERROR") \
  X(InactiveConnection, 3, Connection, "couldn't use nonactive connection") \
  X(Compress, 4, None, "unable to compress input data") \
  X(TcpSendTimeout, 5, TimeOut, "tcp send socket timed out") \
  X(Imprint, 6, None, "couldn't imprint connection") \
  X(CompressedLengthHeader, 7, None, "couldn't write compressed length to header") \
  X(LengthHeader, 8, None, "couldn't write length to header") \
  X(RawTcpSendTimeout, 9, TimeOut, "raw tcp send socket timed out") \
  X(UdpSocket, 10, Connection, "couldn't open udp socket") \
  X(UdpBind, 11, Connection, "udp bind fail: $ERROR") \
  X(ResolveHost, 12, Connection, "unable to resolve host name") \
  X(UdpSend, 13, Connection, "udp send fail: $ERROR") \
  X(NoMemory, 14, Connection, "unable to allocate memory for network connection") \
  X(TcpReceiveTimeout, 15, TimeOut, "tcp receive socket timed out") \
  X(TcpBlank, 16, None, "blank message") \
  X(TcpReceive, 17, None, "tcp receive fail: $ERROR") \
  X(TcpVersion, 18, None, "tcp comm version doesn't match - version: $VERSION") \
  X(TcpLength, 19, None, "couldn't read tcp comm length: $ERROR") \
  X(TcpNoData, 20, None, "no data in comm") \
  X(Uncompress, 21, None, "unable to uncompress data") \
  X(SslSendTimeout, 22, TimeOut, "openssl tcp send socket timed out") \
  X(SslReceive, 23, None, "openssl tcp receive fail: $ERROR") \
  X(SslVersion, 24, None, "openssl tcp comm version doesn't match - version: $VERSION") \
  X(SslLength, 25, None, "couldn't read openssl tcp comm length: $ERROR") \
  X(SslNoData, 26, None, "no data in comm") \
  X(UdpBufferMemory, 27, None, "couldn't allocate enough memory for udp buffer") \
  X(UdpReceiveTimeout, 28, TimeOut, "udp receive socket timed out") \
  X(UdpLength, 29, None, nullptr) \
  X(UdpBlank, 30, None, "blank message") \
  X(UdpVersion, 31, None, "udp comm version doesn't match - version: $VERSION") \
  X(NoHostName, 32, Connection, "host name unspecified") \
  X(SendTimeoutOption, 33, None, "unable to set send socket timeout") \
  X(ReceiveTimeoutOption, 34, None, "unable to set receive socket timeout") \
  X(Connect, 35, Connection, "unable to connect to host") \
  X(ConnectReason, 37, Connection, "unable to connect to host: $ERROR") \
  X(TcpSocket, 38, Connection, "couldn't open tcp socket") \
  X(UdpProtocol, 39, Connection, "couldn't locate entry for udp protocol.") \
  X(TcpProtocol, 40, Connection, "couldn't locate entry for tcp protocol.") \
  X(TcpShortBody, 41, None, nullptr) \
  X(Select, 1039, None, "select fail: $ERROR") \
  X(Accept, 1040, None, "problem accepting connection") \
  X(ServerUdpSocket, 1041, None, "couldn't open udp socket") \
  X(LocalHostName, 1042, None, "unable to determine local host name") \
  X(ServerTcpSocket, 1043, None, "couldn't open tcp socket") \
  X(ServerSendTimeout, 1044, None, "unable to set send socket timeout") \
  X(ServerReceiveTimeout, 1045, None, "unable to set receive socket timeout") \
  X(SocketInfo, 1046, None, "unable to obtain socket info - $ERROR") \
  X(Listen, 1047, None, "unable to listen on socket") \
  X(ServerUdpBind, 1048, None, "udp bind fail: $ERROR") \
  X(ServerSslBind, 1049, None, "openssl tcp bind fail: $ERROR") \
  X(ServerTcpBind, 1050, None, "tcp bind fail: $ERROR") \
  X(TooManyConnections, 1051, None, "connection rejected - too many connections") \
  X(Unspecified, 2051, None, "unspecifed error") \
  X(Blank, 2052, None, "ERROR: data returned blank") \
  X(ApiGeneral, 2053, None, nullptr) \
  X(AccessDenied, 2054, Refused, "access denied") \
  X(MessageInvalid, 3055, None, "message invalid") \
  X(NoJobsToSubmit, 3056, None, "no jobs specifed to submit.") \
  X(NotAcceptingJobs, 3057, None, "supervisor not accepting jobs.") \
  X(SubmitNoAuthorization, 3058, None, "job submission denied - no authorization.") \
  X(SubmitNoPassword, 3059, None, "job submission denied - no password.") \
  X(SubmitDenied, 3060, None, "job submission denied - $ERROR") \
  X(HostsNotFound, 3061, NotFound, "couldn't find host(s).") \
  X(JobsNotFound, 3063, NotFound, "couldn't find jobs(s).") \
  X(SubmitEliteFlag, 3064, None, "job submission denied - must be administrator to use elite job flag.") \
  X(LogTruncated, 3065, None, "log file too large >$SIZE bytes and has been truncated. please refer to job log directory located on the supervisor for the entire file.") \
  X(SubmitHighPriority, 3066, None, "job submission denied - must be administrator to submit high priority jobs.") \
  X(QueryNeedsJobIds, 3067, None, "job query requesting for subjob/work details is required to explicitly provide job IDs") \
  X(LaunchJob, 4062, None, "Unable to launch job.") \
  X(JobDataCorrupt, 4063, None, "Job data corrupt.") \
  X(AutoMountDisabled, 4064, None, "Worker auto-mount disabled.") \
  X(Requirements, 4065, None, "Worker unable to satisfy requirements.") \
  X(NoCpus, 4066, None, "Worker no cpus available.") \
  X(NoAccount, 4067, None, "Account doesn't exist.") \
  X(WorkerBusy, 4068, None, "Worker already processing new job.") \
  X(JobNotAssigned, 4069, None, "job not assigned.") \
  X(WindowsLogin, 4070, None, "Unable to login to windows.") \
  X(DriveMounted, 4071, None, "Drive is already mounted on this host.") \
  X(DuplicateJob, 4072, None, "Worker received duplicate job.") \
  X(Text, 100000, None, "$ERROR") \
  X(General, 100001, None, "general error") \
  X(XmlText, 100002, None, "couldn't write $FIELD of $RECORD as xml - text holds a control character or invalid utf-8")

// Error numbers: ZtErr::NoMemory is 14.
namespace ZtErr {
#define ZT_ERROR_NUMBER_(Name, number, cls, text) constexpr int Name = number;
ZT_ERROR_NUMBERS(ZT_ERROR_NUMBER_)
#undef ZT_ERROR_NUMBER_
}  // namespace ZtErr

// One row of the list, for code that walks it.
struct ZtErrorRow {
  int number;
  const char* name;
  const char* text;
  ZtErrorClass cls;
};

#define ZT_ERROR_ROW_(Name, number, cls, text) ZtErrorRow{number, #Name, text, ZtErrorClass::cls},
inline constexpr ZtErrorRow kZtErrors[] = {ZT_ERROR_NUMBERS(ZT_ERROR_ROW_)};
#undef ZT_ERROR_ROW_

// The template of a number: its row's text, else "general error".
inline const char* zt_error_text(int number) {
  for (const ZtErrorRow& r : kZtErrors)
    if (r.number == number) return r.text != nullptr ? r.text : "general error";
  return "general error";
}

// The name of a class: "refused", "not found", "time-out", "connection";
// null for None.
inline const char* zt_error_class_name(ZtErrorClass cls) {
  switch (cls) {
    case ZtErrorClass::Refused: return "refused";
    case ZtErrorClass::NotFound: return "not found";
    case ZtErrorClass::TimeOut: return "time-out";
    case ZtErrorClass::Connection: return "connection";
    case ZtErrorClass::None: break;
  }
  return nullptr;
}

#endif
