// Data sets from the client's side: their names, members, values, definition and deletion,
// over the MMS named variable list services.
//
// A data set reference is "LD/LN.name" (also "LD/LN$name") for a persistent data set, or
// "@name" for one of the association's own. Members are "LD/LN.DO.DA[FC]" references.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "iec61850/client/connection.h"
#include "iec61850/client/directory.h"
#include "iec61850/mms/mms_pdu.h"
#include "iec61850_client.h"

namespace relvaro::client {

std::optional<mms::ScopedName> dataSetName(std::string_view reference);
// "LD/LN.DO.DA[FC]" to the domain-specific name LD / "LN$FC$DO$DA", and back.
std::optional<mms::ObjectName> memberName(std::string_view reference);
std::string memberReference(const mms::ObjectName& name);

// Every name of one object class in a logical device (data sets, journals), piece by piece,
// bounded whatever a server answers.
NamesResult deviceObjectNames(Connection& connection, int objectClass, const std::string& device);
// The data sets of a logical device, as "LN$name".
NamesResult dataSetNames(Connection& connection, const std::string& device);

struct DataSetDirectory {
    IedClientError error = IED_ERROR_OK;
    std::vector<std::string> members;  // member references
    bool deletable = false;
    // On an error: the server refused the directory with the error an answer larger than the
    // PDU size gets (service / other). MMS cannot fetch a directory in pieces.
    bool tooLarge = false;
};
DataSetDirectory dataSetDirectory(Connection& connection, std::string_view reference);
// Why a directory refused as too large cannot be had, naming the negotiated PDU size.
std::string tooLargeDirectoryText(std::int32_t maxPduSize);

struct DataSetValues {
    IedClientError error = IED_ERROR_OK;
    std::vector<mms::MmsValuePtr> values;  // one per member; data-access errors as such values
    // On an error: the values did not fit one answer and the directory (needed to read the
    // members in pieces) was refused as too large as well.
    bool tooLarge = false;
};
// Values that do not fit one answer (the server refuses with service / other) are read member
// by member, as many to a request as fit, when the directory can be had.
DataSetValues readDataSet(Connection& connection, std::string_view reference);

IedClientError defineDataSet(Connection& connection, std::string_view reference,
                             const std::vector<std::string>& members);
// deleted tells whether the server deleted it (a data set of the model itself stays).
IedClientError deleteDataSet(Connection& connection, std::string_view reference, bool& deleted);
// One result per member; IED_ERROR_OK when the server answered, whatever the results.
IedClientError writeDataSet(Connection& connection, std::string_view reference,
                            const std::vector<const MmsValue*>& values, std::vector<mms::WriteResult>& results);

}  // namespace relvaro::client
