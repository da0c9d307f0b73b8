// An instance offering its functions through another instance (the global one) as proxy functions.

#include "debug/tolvi/tolvi_instance.h"
#include "debug/tolvi/tolvi_request.h"

namespace tolvi {
namespace r0main {

int32_t TolviInstance::registerProxyFunctionOnGlobalInstance(uint64_t instId, const std::string& name,
                                                             uint64_t targetInstId) {
    TolviRequest request("instance_registerProxyFunction", instId);
    TolviU64JsonWriter params = request.params();
    params.addMemberString(TolviPackedString("name"), name);
    if (targetInstId != ~uint64_t(0)) params.addMemberU64(TolviPackedString("targetInstId"), targetInstId);
    callFunction(callState_, request, false);
    return request.errorCode;
}

int32_t TolviInstance::unregisterProxyFunctionOnGlobalInstance(uint64_t instId, const std::string& name) {
    TolviRequest request("instance_unregisterProxyFunction", instId);
    request.params().addMemberString(TolviPackedString("name"), name);
    callFunction(callState_, request, false);
    return request.errorCode;
}

} // namespace r0main
} // namespace tolvi
