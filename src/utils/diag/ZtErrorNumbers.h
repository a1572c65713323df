#ifndef ZT_ERROR_NUMBERS_H
#define ZT_ERROR_NUMBERS_H

// The library's error numbers, in one list: the name in the code, the
// number and the template of its text (see ZtError::value() for the
// references "$ERROR", "$VERSION" and "$SIZE").
//
//   X(Name, number, text)
//
//   Name     ZtErr::Name is the number: fail(ZtErr::NoMemory).
//   text     the template; nullptr for a number the library sets that has
//            no text of its own and reads "general error", as every
//            number of no row does.
//
// Numbers and texts are shared with the supervisor and the workers, which
// send the numbers in ZtError records: never renumber, never change a
// text, never reuse a number.  Rows are kept in number order.  Some texts
// stand twice on purpose (16 and 30, 20 and 26, ...): each number is read
// by its own peers.
#define ZT_ERROR_NUMBERS(X) \
  X(None, -1, "none") \
  X(KeyExchange, 1, "unable to establish key exchange") \
  X(Openssl, 2, "openssl error: $ERROR") \
  X(InactiveConnection, 3, "couldn't use nonactive connection") \
  X(Compress, 4, "unable to compress input data") \
  X(TcpSendTimeout, 5, "tcp send socket timed out") \
  X(Imprint, 6, "couldn't imprint connection") \
  X(CompressedLengthHeader, 7, "couldn't write compressed length to header") \
  X(LengthHeader, 8, "couldn't write length to header") \
  X(RawTcpSendTimeout, 9, "raw tcp send socket timed out") \
  X(UdpSocket, 10, "couldn't open udp socket") \
  X(UdpBind, 11, "udp bind fail: $ERROR") \
  X(ResolveHost, 12, "unable to resolve host name") \
  X(UdpSend, 13, "udp send fail: $ERROR") \
  X(NoMemory, 14, "unable to allocate memory for network connection") \
  X(TcpReceiveTimeout, 15, "tcp receive socket timed out") \
  X(TcpBlank, 16, "blank message") \
  X(TcpReceive, 17, "tcp receive fail: $ERROR") \
  X(TcpVersion, 18, "tcp comm version doesn't match - version: $VERSION") \
  X(TcpLength, 19, "couldn't read tcp comm length: $ERROR") \
  X(TcpNoData, 20, "no data in comm") \
  X(Uncompress, 21, "unable to uncompress data") \
  X(SslSendTimeout, 22, "openssl tcp send socket timed out") \
  X(SslReceive, 23, "openssl tcp receive fail: $ERROR") \
  X(SslVersion, 24, "openssl tcp comm version doesn't match - version: $VERSION") \
  X(SslLength, 25, "couldn't read openssl tcp comm length: $ERROR") \
  X(SslNoData, 26, "no data in comm") \
  X(UdpBufferMemory, 27, "couldn't allocate enough memory for udp buffer") \
  X(UdpReceiveTimeout, 28, "udp receive socket timed out") \
  X(UdpLength, 29, nullptr) \
  X(UdpBlank, 30, "blank message") \
  X(UdpVersion, 31, "udp comm version doesn't match - version: $VERSION") \
  X(NoHostName, 32, "host name unspecified") \
  X(SendTimeoutOption, 33, "unable to set send socket timeout") \
  X(ReceiveTimeoutOption, 34, "unable to set receive socket timeout") \
  X(Connect, 35, "unable to connect to host") \
  X(ConnectReason, 37, "unable to connect to host: $ERROR") \
  X(TcpSocket, 38, "couldn't open tcp socket") \
  X(UdpProtocol, 39, "couldn't locate entry for udp protocol.") \
  X(TcpProtocol, 40, "couldn't locate entry for tcp protocol.") \
  X(TcpShortBody, 41, nullptr) \
  X(Select, 1039, "select fail: $ERROR") \
  X(Accept, 1040, "problem accepting connection") \
  X(ServerUdpSocket, 1041, "couldn't open udp socket") \
  X(LocalHostName, 1042, "unable to determine local host name") \
  X(ServerTcpSocket, 1043, "couldn't open tcp socket") \
  X(ServerSendTimeout, 1044, "unable to set send socket timeout") \
  X(ServerReceiveTimeout, 1045, "unable to set receive socket timeout") \
  X(SocketInfo, 1046, "unable to obtain socket info - $ERROR") \
  X(Listen, 1047, "unable to listen on socket") \
  X(ServerUdpBind, 1048, "udp bind fail: $ERROR") \
  X(ServerSslBind, 1049, "openssl tcp bind fail: $ERROR") \
  X(ServerTcpBind, 1050, "tcp bind fail: $ERROR") \
  X(TooManyConnections, 1051, "connection rejected - too many connections") \
  X(Unspecified, 2051, "unspecifed error") \
  X(Blank, 2052, "ERROR: data returned blank") \
  X(ApiGeneral, 2053, nullptr) \
  X(AccessDenied, 2054, "access denied") \
  X(MessageInvalid, 3055, "message invalid") \
  X(NoJobsToSubmit, 3056, "no jobs specifed to submit.") \
  X(NotAcceptingJobs, 3057, "supervisor not accepting jobs.") \
  X(SubmitNoAuthorization, 3058, "job submission denied - no authorization.") \
  X(SubmitNoPassword, 3059, "job submission denied - no password.") \
  X(SubmitDenied, 3060, "job submission denied - $ERROR") \
  X(HostsNotFound, 3061, "couldn't find host(s).") \
  X(JobsNotFound, 3063, "couldn't find jobs(s).") \
  X(SubmitEliteFlag, 3064, "job submission denied - must be administrator to use elite job flag.") \
  X(LogTruncated, 3065, "log file too large >$SIZE bytes and has been truncated. please refer to job log directory located on the supervisor for the entire file.") \
  X(SubmitHighPriority, 3066, "job submission denied - must be administrator to submit high priority jobs.") \
  X(QueryNeedsJobIds, 3067, "job query requesting for subjob/work details is required to explicitly provide job IDs") \
  X(LaunchJob, 4062, "Unable to launch job.") \
  X(JobDataCorrupt, 4063, "Job data corrupt.") \
  X(AutoMountDisabled, 4064, "Worker auto-mount disabled.") \
  X(Requirements, 4065, "Worker unable to satisfy requirements.") \
  X(NoCpus, 4066, "Worker no cpus available.") \
  X(NoAccount, 4067, "Account doesn't exist.") \
  X(WorkerBusy, 4068, "Worker already processing new job.") \
  X(JobNotAssigned, 4069, "job not assigned.") \
  X(WindowsLogin, 4070, "Unable to login to windows.") \
  X(DriveMounted, 4071, "Drive is already mounted on this host.") \
  X(DuplicateJob, 4072, "Worker received duplicate job.") \
  X(Text, 100000, "$ERROR") \
  X(General, 100001, "general error")

// Error numbers: ZtErr::NoMemory is 14.
namespace ZtErr {
#define ZT_ERROR_NUMBER_(Name, number, text) constexpr int Name = number;
ZT_ERROR_NUMBERS(ZT_ERROR_NUMBER_)
#undef ZT_ERROR_NUMBER_
}  // namespace ZtErr

// One row of the list, for code that walks it.
struct ZtErrorRow {
  int number;
  const char* name;
  const char* text;
};

#define ZT_ERROR_ROW_(Name, number, text) ZtErrorRow{number, #Name, text},
inline constexpr ZtErrorRow kZtErrors[] = {ZT_ERROR_NUMBERS(ZT_ERROR_ROW_)};
#undef ZT_ERROR_ROW_

// The template of a number: its row's text, else "general error".
inline const char* zt_error_text(int number) {
  for (const ZtErrorRow& r : kZtErrors)
    if (r.number == number) return r.text != nullptr ? r.text : "general error";
  return "general error";
}

#endif
