/*
 * Pins the error-number table kZtErrors against a hand-written copy, row by row: number, name,
 * template text, and the text zt_error_text returns, which is "general error" for rows whose text
 * is null. The other tests check that numbers and names are unique and ascending, that each row's
 * class matches hand-written sets of numbers with zt_error_class_name giving the matching label or
 * null, and that a ZtError record built from a number reads its text through the same table.
 */
#include "utils/diag/ZtErrorNumbers.h"

#include <gtest/gtest.h>

#include <iterator>
#include <set>
#include <string>

#include "utils/diag/ZtError.h"

// Apart from the other test files compiled in the same batch.
namespace zt_error_numbers_test {

namespace {

// Numbers and texts as peers read them, written out by hand.  A null text
// is a number the library sets that reads "general error".
struct Known {
  // Error number; rows run in ascending order with gaps, such as 36 and 3062, that are not listed
  // at all.
  int number;
  const char* name;
  // Message template with $NAME references such as $ERROR or $VERSION left unexpanded; the ZtError
  // tests show them filled by set().
  const char* text;
};
// Order matters: the first test compares index by index, so a row added to kZtErrors must go in at
// the same position here, and the second test requires ascending numbers.
const Known kKnown[] = {
    {-1, "None", "none"},
    {1, "KeyExchange", "unable to establish key exchange"},
    {2, "Openssl", "openssl error: $ERROR"},
    {3, "InactiveConnection", "couldn't use nonactive connection"},
    {4, "Compress", "unable to compress input data"},
    {5, "TcpSendTimeout", "tcp send socket timed out"},
    {6, "Imprint", "couldn't imprint connection"},
    {7, "CompressedLengthHeader", "couldn't write compressed length to header"},
    {8, "LengthHeader", "couldn't write length to header"},
    {9, "RawTcpSendTimeout", "raw tcp send socket timed out"},
    {10, "UdpSocket", "couldn't open udp socket"},
    {11, "UdpBind", "udp bind fail: $ERROR"},
    {12, "ResolveHost", "unable to resolve host name"},
    {13, "UdpSend", "udp send fail: $ERROR"},
    {14, "NoMemory", "unable to allocate memory for network connection"},
    {15, "TcpReceiveTimeout", "tcp receive socket timed out"},
    {16, "TcpBlank", "blank message"},
    {17, "TcpReceive", "tcp receive fail: $ERROR"},
    {18, "TcpVersion", "tcp comm version doesn't match - version: $VERSION"},
    {19, "TcpLength", "couldn't read tcp comm length: $ERROR"},
    {20, "TcpNoData", "no data in comm"},
    {21, "Uncompress", "unable to uncompress data"},
    {22, "SslSendTimeout", "openssl tcp send socket timed out"},
    {23, "SslReceive", "openssl tcp receive fail: $ERROR"},
    {24, "SslVersion", "openssl tcp comm version doesn't match - version: $VERSION"},
    {25, "SslLength", "couldn't read openssl tcp comm length: $ERROR"},
    {26, "SslNoData", "no data in comm"},
    {27, "UdpBufferMemory", "couldn't allocate enough memory for udp buffer"},
    {28, "UdpReceiveTimeout", "udp receive socket timed out"},
    {29, "UdpLength", nullptr},
    {30, "UdpBlank", "blank message"},
    {31, "UdpVersion", "udp comm version doesn't match - version: $VERSION"},
    {32, "NoHostName", "host name unspecified"},
    {33, "SendTimeoutOption", "unable to set send socket timeout"},
    {34, "ReceiveTimeoutOption", "unable to set receive socket timeout"},
    {35, "Connect", "unable to connect to host"},
    {37, "ConnectReason", "unable to connect to host: $ERROR"},
    {38, "TcpSocket", "couldn't open tcp socket"},
    {39, "UdpProtocol", "couldn't locate entry for udp protocol."},
    {40, "TcpProtocol", "couldn't locate entry for tcp protocol."},
    {41, "TcpShortBody", nullptr},
    {1039, "Select", "select fail: $ERROR"},
    {1040, "Accept", "problem accepting connection"},
    {1041, "ServerUdpSocket", "couldn't open udp socket"},
    {1042, "LocalHostName", "unable to determine local host name"},
    {1043, "ServerTcpSocket", "couldn't open tcp socket"},
    {1044, "ServerSendTimeout", "unable to set send socket timeout"},
    {1045, "ServerReceiveTimeout", "unable to set receive socket timeout"},
    {1046, "SocketInfo", "unable to obtain socket info - $ERROR"},
    {1047, "Listen", "unable to listen on socket"},
    {1048, "ServerUdpBind", "udp bind fail: $ERROR"},
    {1049, "ServerSslBind", "openssl tcp bind fail: $ERROR"},
    {1050, "ServerTcpBind", "tcp bind fail: $ERROR"},
    {1051, "TooManyConnections", "connection rejected - too many connections"},
    {2051, "Unspecified", "unspecifed error"},
    {2052, "Blank", "ERROR: data returned blank"},
    {2053, "ApiGeneral", nullptr},
    {2054, "AccessDenied", "access denied"},
    {3055, "MessageInvalid", "message invalid"},
    {3056, "NoJobsToSubmit", "no jobs specifed to submit."},
    {3057, "NotAcceptingJobs", "supervisor not accepting jobs."},
    {3058, "SubmitNoAuthorization", "job submission denied - no authorization."},
    {3059, "SubmitNoPassword", "job submission denied - no password."},
    {3060, "SubmitDenied", "job submission denied - $ERROR"},
    {3061, "HostsNotFound", "couldn't find host(s)."},
    {3063, "JobsNotFound", "couldn't find jobs(s)."},
    {3064, "SubmitEliteFlag",
     "job submission denied - must be administrator to use elite job flag."},
    {3065, "LogTruncated",
     "log file too large >$SIZE bytes and has been truncated. please refer to job log directory "
     "located on the supervisor for the entire file."},
    {3066, "SubmitHighPriority",
     "job submission denied - must be administrator to submit high priority jobs."},
    {3067, "QueryNeedsJobIds",
     "job query requesting for subjob/work details is required to explicitly provide job IDs"},
    {4062, "LaunchJob", "Unable to launch job."},
    {4063, "JobDataCorrupt", "Job data corrupt."},
    {4064, "AutoMountDisabled", "Worker auto-mount disabled."},
    {4065, "Requirements", "Worker unable to satisfy requirements."},
    {4066, "NoCpus", "Worker no cpus available."},
    {4067, "NoAccount", "Account doesn't exist."},
    {4068, "WorkerBusy", "Worker already processing new job."},
    {4069, "JobNotAssigned", "job not assigned."},
    {4070, "WindowsLogin", "Unable to login to windows."},
    {4071, "DriveMounted", "Drive is already mounted on this host."},
    {4072, "DuplicateJob", "Worker received duplicate job."},
    {100000, "Text", "$ERROR"},
    {100001, "General", "general error"},
    {100002, "XmlText", "couldn't write $FIELD of $RECORD as xml - text holds a control character or invalid utf-8"},
};

// The size is asserted first so the indexed loop never reads past the end of kZtErrors; a row
// added to only one list stops the test here.
TEST(ZtErrorNumbers, EveryRowMatchesTheKnownList) {
  ASSERT_EQ(std::size(kZtErrors), std::size(kKnown));
  for (size_t i = 0; i < std::size(kKnown); ++i) {
    const Known& k = kKnown[i];
    // Labels each failure with the row's name, since the loop alone gives only the mismatching
    // values.
    SCOPED_TRACE(k.name);
    EXPECT_EQ(kZtErrors[i].number, k.number);
    EXPECT_STREQ(kZtErrors[i].name, k.name);
    EXPECT_STREQ(kZtErrors[i].text, k.text);
    // Rows with a null text (29 UdpLength, 41 TcpShortBody, 2053 ApiGeneral) must read "general
    // error", the same text as row 100001.
    EXPECT_STREQ(zt_error_text(k.number), k.text != nullptr ? k.text : "general error");
  }
}

// Guards the rules any new row must keep, independent of the hand-written list above.
TEST(ZtErrorNumbers, NoTwoRowsShareANumberOrAName) {
  std::set<int> numbers;
  std::set<std::string> names;
  // Starts below -1, the lowest number (None), so the first row passes the ascending check.
  int previous = -2;
  for (const ZtErrorRow& r : kZtErrors) {
    SCOPED_TRACE(r.name);
    // std::set::insert sets .second to false when the key is already present, which flags a
    // duplicate.
    EXPECT_TRUE(numbers.insert(r.number).second);
    EXPECT_TRUE(names.insert(r.name).second);
    // Strictly greater, so two adjacent rows with equal numbers also fail here.
    EXPECT_GT(r.number, previous) << "rows are kept in number order";
    previous = r.number;
  }
}

// The kind of failure each number tells callers (zeft raises by it): the
// numbers of a kind, written out; every other number is of none.
TEST(ZtErrorNumbers, ClassesOfTheNumbers) {
  struct Case {
    ZtErrorClass cls;
    const char* name;
    std::set<int> numbers;
  };
  // If a number were placed in two sets, the loop below would keep the last match.
  const Case kCases[] = {
      {ZtErrorClass::Refused, "refused", {2054}},
      {ZtErrorClass::NotFound, "not found", {3061, 3063}},
      {ZtErrorClass::TimeOut, "time-out", {5, 9, 15, 22, 28}},
      {ZtErrorClass::Connection, "connection", {3, 10, 11, 12, 13, 14, 32, 35, 37, 38, 39, 40}},
  };
  // Walks the real table rather than the cases, so every row left out of all sets must carry
  // ZtErrorClass::None and a null class name; e.g. 1041 ServerUdpSocket is None although 10
  // UdpSocket, with the same text, is Connection.
  for (const ZtErrorRow& r : kZtErrors) {
    SCOPED_TRACE(r.name);
    const Case* of = nullptr;
    for (const Case& c : kCases)
      if (c.numbers.count(r.number)) of = &c;
    EXPECT_EQ(r.cls, of ? of->cls : ZtErrorClass::None);
    if (of)
      EXPECT_STREQ(zt_error_class_name(r.cls), of->name);
    else
      EXPECT_EQ(zt_error_class_name(r.cls), nullptr);
  }
}

// The record reads its text from the same list.
TEST(ZtErrorNumbers, TheRecordReadsTheList) {
  // Mixes a listed row, rows with a null text (UdpLength, ApiGeneral) and the unlisted 36; the
  // last three all read "general error".
  const struct {
    int number;
    const char* text;
  } kCases[] = {
      {ZtErr::NoMemory, "unable to allocate memory for network connection"},
      {ZtErr::UdpLength, "general error"},
      {ZtErr::ApiGeneral, "general error"},
      {36, "general error"},
      {ZtErr::AccessDenied, "access denied"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.number);
    // The outer value() gives the record's ZtString and its value() the C string, so the text can
    // be compared with EXPECT_STREQ.
    EXPECT_STREQ(ZtError(c.number).value().value(), c.text);
  }
}

}  // namespace

}  // namespace zt_error_numbers_test
