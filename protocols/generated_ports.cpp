#include "protocols/generated_ports.h"

VL_GENERATED_PROTOCOLS(VLP_DEFINE_PROTOCOL)
