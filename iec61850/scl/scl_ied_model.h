// The model of an IED read from SCL: the server's IedModel, operating double-point controls as
// switches do.
#pragma once

#include "iec61850/server/served_model.h"

namespace relvaro::scl {

class SclIedModel : public server::IedModel {
public:
    // A BOOLEAN ctlVal on a Dbpos stVal (DPC: a switch position) moves it to on or off; any
    // other control as the model does. The status' t is stamped.
    std::optional<server::AddCause> operate(const std::string& domain, const std::string& object,
                                            const MmsValue& ctlVal, bool test) override;
};

}  // namespace relvaro::scl
