#ifndef ZT_MODIFY_COMMAND_H
#define ZT_MODIFY_COMMAND_H

#include "common/job/ZtCommand.h"
#include "common/job/ZtField.h"
#include "common/job/ZtJob.h"
#include "utils/record/ZtFieldTable.h"

// A command that carries a job with new values and the list of fields to
// change (record type 48, XML "modify_command").  The supervisor decides
// how the fields apply to its job.
//
// Record form: the command's items, then the job (tag 10, nested job; XML
// "job") and the fields (11, field list; "fields").
class ZtModifyCommand : public ZtCommand {
 public:
  // A default command, a default job, no fields.
  ZtModifyCommand();
  ZtModifyCommand(const ZtModifyCommand& o);
  ZtModifyCommand& operator=(const ZtModifyCommand& o);
  ~ZtModifyCommand() override;
  // The command's copy, then the job's, then a deep copy of the fields.
  void copy(const ZtModifyCommand& o);
  // From a plain command: the command's fields only.
  using ZtCommand::copy;

  // The embedded job; job(j) assigns j into it.
  const ZtJob& job() const { return m_job; }
  ZtJob& job() { return m_job; }
  void job(const ZtJob& j) { m_job = j; }
  // The field list, for reading and filling.
  ZtFieldList& fields() { return m_fields; }
  const ZtFieldList& fields() const { return m_fields; }

  ZT_RECORD(ModifyCommand)

  // The field table.  fields() names the field list here, so the codec
  // that ZT_PACK_FIELDS would declare is spelled out over this name.
  static const ZtFieldTable<ZtModifyCommand>& fieldTable();
  void encode() override {
    ZtCommand::encode();
    fieldTable().encode(*this);
  }
  void decode() override {
    ZtCommand::decode();
    fieldTable().decode(*this);
  }
  void encodeXML() override {
    ZtCommand::encodeXML();
    fieldTable().encodeXML(*this);
  }
  void decodeXML() override {
    ZtCommand::decodeXML();
    fieldTable().decodeXML(*this);
  }

 private:
  ZtJob m_job;
  ZtFieldList m_fields;
};

#endif
