#include "pv/pv_bus.h"

namespace pv {

Bus::Bus(bool withoutDVMDiscovery) {
    setProtocolId(kProtocolId);
    addBehaviours({{"read", &read},
                   {"write", &write},
                   {"debugRead", &debugRead},
                   {"debugWrite", &debugWrite},
                   {"busMapChanged", &busMapChanged}});
    if (!withoutDVMDiscovery)
        addBehaviours({{"discoverDownstreamChildDVMNodes", &discoverDownstreamChildDVMNodes},
                       {"discoverUpstreamParentDVMNodes", &discoverUpstreamParentDVMNodes}});
    addBehaviours({{"aceSnoopRequest", &aceSnoopRequest},
                   {"debugACESnoopRequest", &debugACESnoopRequest},
                   {"doReadAccess", &doReadAccess},
                   {"doWriteAccess", &doWriteAccess}});
}

Bus::~Bus() = default;

} // namespace pv
