// An MMS decoder that reaches up into the client: the check must refuse it.
#include "iec61850/client/ied_client.h"
