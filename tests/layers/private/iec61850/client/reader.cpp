// The client, a layer above mms, includes a header private to the mms folder: the check must refuse it.
#include "iec61850/mms/value_internal.h"
