#include "debug/rebo_remote/rebo_call_names.h"

#include <algorithm>
#include <iterator>

namespace ruravi {

namespace {

// Ids of calls and of the simulation-level callbacks, in id order.
constexpr REBOCallName kCallNames[] = {
    {0, "ZUPI_XFACE_ADDREF", REBOCallRole::Served},
    {1, "ZUPI_XFACE_RELEASE", REBOCallRole::Served},
    {2, "ZUPI_XFACE_GETFEATURES", REBOCallRole::Served},
    {3, "ZUPI_XFACE_GETERROR", REBOCallRole::Served},
    {4, "ZUPI_XFACE_ADDCALLBACK", REBOCallRole::Served},
    {5, "ZUPI_XFACE_REMOVECALLBACK", REBOCallRole::Served},
    {6, "ZUPI_XFACE_BYPASS", REBOCallRole::Served},
    {7, "ZUPI_BPT_GETLIST", REBOCallRole::Served},
    {8, "ZUPI_BPT_SET", REBOCallRole::Served},
    {9, "ZUPI_BPT_CLEAR", REBOCallRole::Served},
    {10, "ZUPI_BPT_CONFIGURE", REBOCallRole::Served},
    {11, "ZUPI_EXEC_GETMODES", REBOCallRole::Served},
    {12, "ZUPI_EXEC_GETRESETLEVELS", REBOCallRole::Served},
    {13, "ZUPI_EXEC_SETMODE", REBOCallRole::Served},
    {14, "ZUPI_EXEC_GETMODE", REBOCallRole::Served},
    {15, "ZUPI_EXEC_SINGLESTEP", REBOCallRole::Served},
    {16, "ZUPI_EXEC_RESET", REBOCallRole::Served},
    {17, "ZUPI_EXEC_CONTINUE", REBOCallRole::Served},
    {18, "ZUPI_EXEC_STOP", REBOCallRole::Served},
    {19, "ZUPI_EXEC_GETEXCEPTIONS", REBOCallRole::Served},
    {20, "ZUPI_EXEC_ASSERTEXCEPTION", REBOCallRole::Served},
    {21, "ZUPI_EXEC_GETPIPESTAGES", REBOCallRole::Served},
    {22, "ZUPI_MEM_GETSPACES", REBOCallRole::Served},
    {23, "ZUPI_MEM_GETBLOCKS", REBOCallRole::Served},
    {24, "ZUPI_MEM_WRITE", REBOCallRole::Served},
    {25, "ZUPI_MEM_READ", REBOCallRole::Served},
    {26, "ZUPI_MEM_GETOVERLAYS", REBOCallRole::Served},
    {27, "ZUPI_REG_GETGROUPS", REBOCallRole::Served},
    {28, "ZUPI_REG_GETMAP", REBOCallRole::Served},
    {29, "ZUPI_REG_GETCOMPOUND", REBOCallRole::Served},
    {30, "ZUPI_REG_WRITE", REBOCallRole::Served},
    {31, "ZUPI_REG_READ", REBOCallRole::Served},
    {32, "ZUPI_PROFILE_SETUP", REBOCallRole::Served},
    {33, "ZUPI_PROFILE_CONTROL", REBOCallRole::Served},
    {34, "ZUPI_PROFILE_TRACECONTROL", REBOCallRole::Served},
    {35, "ZUPI_PROFILE_GETEXECUTION", REBOCallRole::Served},
    {36, "ZUPI_PROFILE_GETMEMORY", REBOCallRole::Served},
    {37, "ZUPI_PROFILE_GETTRACE", REBOCallRole::Served},
    {98, "ZUPI_CACHE_GETINFO", REBOCallRole::Served},
    {99, "ZUPI_CACHE_READ", REBOCallRole::Served},
    {100, "ZUPI_CACHE_WRITE", REBOCallRole::Served},
    {102, "ZUPI_GET_PARAMETERS", REBOCallRole::Served},
    {103, "ZUPI_SET_PARAMETERS", REBOCallRole::Served},
    {104, "ZUPI_SEMI_HOSTING_GET_INPUT_CHANNELS", REBOCallRole::Served},
    {105, "ZUPI_SEMI_HOSTING_SEND_INPUT", REBOCallRole::Served},
    {106, "ZUPI_CONSOLE_GET_CHANNELS", REBOCallRole::Served},
    {107, "ZUPI_CONSOLE_NOTIFY_INPUT", REBOCallRole::Served},
    {108, "ZUPI_EXEC_TO", REBOCallRole::Served},
    {109, "ZUPI_EXEC_WHILE", REBOCallRole::Served},
    {110, "ZUPI_EXEC_GET_PIPE_STAGE_FIELDS", REBOCallRole::Served},
    {111, "ZUPI_EXEC_SET_APPLICATION", REBOCallRole::Served},
    {112, "ZUPI_EXEC_SET_APPLICATION_PARAMETERS", REBOCallRole::Served},
    {113, "ZUPI_EXEC_GET_INSTRUCTION_COUNT", REBOCallRole::Served},
    {114, "ZUPI_EXEC_GET_CYCLE_COUNT", REBOCallRole::Served},
    {115, "ZUPI_GET_PC", REBOCallRole::Served},
    {116, "ZUPI_GET_PC2", REBOCallRole::Served},
    {117, "ZUPI_VIRTUAL_TO_PHYSICAL", REBOCallRole::Served},
    {118, "ZUPI_PHYSICAL_TO_VIRTUAL", REBOCallRole::Served},
    {119, "ZUPI_PROFILE_GET_REG_ACCESSES", REBOCallRole::Served},
    {120, "ZUPI_PROFILE_SET_REG_ACCESSES", REBOCallRole::Served},
    {121, "ZUPI_PROFILE_GET_MEM_ACCESSES", REBOCallRole::Served},
    {122, "ZUPI_PROFILE_SET_MEM_ACCESSES", REBOCallRole::Served},
    {123, "ZUPI_PROFILE_GET_ADDR_EXECUTION_FREQUENCY", REBOCallRole::Served},
    {124, "ZUPI_PROFILE_SET_ADDR_EXECUTION_FREQUENCY", REBOCallRole::Served},
    {125, "ZUPI_GET_NUMBER_OF_INSTRUCTIONS", REBOCallRole::Served},
    {126, "ZUPI_PROFILE_INIT_INSTRUCTION_RESULT_ARRAY", REBOCallRole::Served},
    {127, "ZUPI_PROFILE_GET_INSTRUCTION_EXECUTION_FREQUENCY", REBOCallRole::Served},
    {128, "ZUPI_PROFILE_SET_INSTRUCTION_EXECUTION_FREQUENCY", REBOCallRole::Served},
    {129, "ZUPI_GET_DISASSEMBLER", REBOCallRole::Served},
    {138, "REBO_BPT_READ", REBOCallRole::Served},
    {139, "REBO_EXEC_GET_LOADED_APPLICATIONS", REBOCallRole::Served},
    {140, "REBO_EXEC_LOAD_APPLICATION", REBOCallRole::Served},
    {141, "REBO_EXEC_UNLOAD_APPLICATION", REBOCallRole::Served},
    {142, "REBO_GET_COMMITED_PCS", REBOCallRole::Served},
    {143, "REBO_GET_PARAMETER_INFO", REBOCallRole::Served},
    {144, "REBO_GET_PARAMETER_VALUES", REBOCallRole::Served},
    {145, "REBO_GET_TARGET_INFO", REBOCallRole::Served},
    {146, "REBO_REBORegisterProfileResourceAccess", REBOCallRole::Served},
    {147, "REBOUnregisterProfileResourceAccess", REBOCallRole::Served},
    {148, "REBOProfileRegisterCallBack", REBOCallRole::Served},
    {149, "REBOProfileUnregisterCallBack", REBOCallRole::Served},
    {150, "REBOPROFILINGCBS_profileResourceAccess", REBOCallRole::Callback},
    {151, "REBOPROFILINGCBS_profileRegisterHazard", REBOCallRole::Callback},
    {152, "REBODISASM_GetType", REBOCallRole::Served},
    {153, "REBODISASM_GetModeCount", REBOCallRole::Served},
    {154, "REBODISASM_GetModeNames", REBOCallRole::Served},
    {155, "REBODISASM_GetCurrentMode", REBOCallRole::Served},
    {156, "REBODISASM_GetSourceReferenceForAddress", REBOCallRole::Served},
    {157, "REBODISASM_GetAddressForSourceReference", REBOCallRole::Served},
    {158, "REBODISASM_GetDisassembly", REBOCallRole::Served},
    {159, "REBODISASM_GetInstructionType", REBOCallRole::Served},
    {160, "REBO_XFACE_CONNECT", REBOCallRole::Unserved},
    {161, "REBO_SHUTDOWN", REBOCallRole::Served},
    {162, "REBOBroker_GetSimulationInfos", REBOCallRole::Unserved},
    {163, "REBOBroker_SelectSimulation", REBOCallRole::Served},
    {164, "REBOSimulation_GetTargetInfos", REBOCallRole::Served},
    {165, "REBOSimulation_Release", REBOCallRole::Served},
    {166, "REBOErrorCallback_Error", REBOCallRole::Callback},
    {167, "REBOSimulationCallback_simMessage", REBOCallRole::Callback},
    {168, "REBOSimulationCallback_simShutdown", REBOCallRole::Callback},
    {169, "REBOSimulationCallback_simKilled", REBOCallRole::Callback},
    {170, "REBOSimulationFactory_GetParameterInfos", REBOCallRole::Served},
    {171, "REBOSimulationFactory_Instantiate", REBOCallRole::Served},
};

// Ids of target callbacks; an id is also the index into the callback enable arrays.
constexpr REBOCallName kCallbackNames[] = {
    {0, "REBO_CB_AppliOpen", REBOCallRole::Callback},
    {1, "REBO_CB_AppliInput", REBOCallRole::Callback},
    {2, "REBO_CB_AppliOutput", REBOCallRole::Callback},
    {3, "REBO_CB_AppliClose", REBOCallRole::Callback},
    {4, "REBO_CB_String", REBOCallRole::Callback},
    {5, "REBO_CB_ModeChange", REBOCallRole::Callback},
    {6, "REBO_CB_Reset", REBOCallRole::Callback},
    {7, "REBO_CB_CycleTick", REBOCallRole::Callback},
    {8, "REBO_CB_KillInterface", REBOCallRole::Callback},
    {9, "REBO_CB_Bypass", REBOCallRole::Callback},
    {10, "REBO_CB_LookupSymbol", REBOCallRole::Callback},
    {11, "REBO_CB_DisasmNotifyModeChange", REBOCallRole::Callback},
    {12, "REBO_CB_DisasmNotifyFileChange", REBOCallRole::Callback},
    {13, "REBO_CB_Refresh", REBOCallRole::Callback},
    {14, "REBO_CB_ProfileResourceAccess", REBOCallRole::Callback},
    {15, "REBO_CB_ProfileRegisterHazard", REBOCallRole::Callback},
};

const REBOCallName* findIn(const REBOCallName* begin, const REBOCallName* end, uint32_t id) {
    const REBOCallName* it =
        std::lower_bound(begin, end, id, [](const REBOCallName& row, uint32_t key) { return row.id < key; });
    return it != end && it->id == id ? it : nullptr;
}

} // namespace

REBOCallNameTable reboCallNames() {
    return {kCallNames, sizeof kCallNames / sizeof kCallNames[0]};
}

REBOCallNameTable reboCallbackNames() {
    return {kCallbackNames, sizeof kCallbackNames / sizeof kCallbackNames[0]};
}

const REBOCallName* findREBOCall(uint32_t id) {
    return findIn(std::begin(kCallNames), std::end(kCallNames), id);
}

const REBOCallName* findREBOCallback(uint32_t id) {
    return findIn(std::begin(kCallbackNames), std::end(kCallbackNames), id);
}

bool isServedREBOCall(uint32_t id) {
    const REBOCallName* row = findREBOCall(id);
    return row && row->role == REBOCallRole::Served;
}

} // namespace ruravi
