#ifndef ZT_RECORD_CLASSES_H
#define ZT_RECORD_CLASSES_H

// Every class named in ZT_RECORD_TYPES (utils/record/ZtRecordTypes.h), for
// code that expands the list with its classes: the registry's factory and
// the record fuzzers.  A new row's header goes here too.

#include "common/values/ZtTime.h"
#include "common/values/ZtValue.h"
#include "utils/config/ZtConfig.h"
#include "utils/config/ZtConfigHash.h"
#include "utils/config/ZtConfigList.h"
#include "utils/config/ZtDbField.h"
#include "utils/config/ZtDbRow.h"
#include "utils/config/ZtDbRows.h"
#include "utils/config/ZtOption.h"
#include "utils/config/ZtOptionList.h"
#include "utils/config/ZtPathMap.h"
#include "utils/config/ZtPreference.h"
#include "utils/config/ZtProperty.h"
#include "utils/config/ZtPropertyHash.h"
#include "utils/config/ZtPropertyList.h"
#include "utils/diag/ZtError.h"
#include "utils/diag/ZtIntro.h"
#include "utils/diag/ZtOldError.h"
#include "utils/expression/ZtExpressionList.h"
#include "utils/files/ZtFile.h"
#include "utils/files/ZtFileList.h"
#include "utils/net/ZtAddress.h"
#include "utils/net/ZtEnv.h"
#include "utils/net/ZtHostname.h"
#include "utils/net/ZtHostnameList.h"
#include "utils/net/ZtMacAddress.h"
#include "utils/net/ZtMacAddressList.h"
#include "utils/record/ZtIntHash.h"
#include "utils/record/ZtStringHash.h"
#include "utils/record/ZtStringList.h"
#include "utils/text/ZtExpression.h"
#include "utils/text/ZtMacro.h"

#endif
