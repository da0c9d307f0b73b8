#pragma once
// Entry points of the built-in plug-ins.  They are dynamic symbols of the executable, where the
// plug-in loader finds them by name; until the plug-ins are linked in they resolve to null.

namespace ruravi {
class CAInterface;
}

extern "C" {
ruravi::CAInterface* ArchMsgTrace_GetCAInterface() __attribute__((weak));
ruravi::CAInterface* DAPValPlugin_GetCAInterface() __attribute__((weak));
ruravi::CAInterface* BervixTrace_GetCAInterface() __attribute__((weak));
}
