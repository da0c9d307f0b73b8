#include "framework/component/global_data.h"

#include "framework/component/process_singleton.h"

namespace vk {

GlobalData& GlobalData::instance() {
    static ProcessSingleton::Pointer<GlobalData> pointer;
    if (!pointer.get()) pointer.acquire("GlobalData", sizeof(GlobalData));
    return *pointer;
}

} // namespace vk
