// A validation library for the plug-in's tests: val_init prints through entry 12, keeps a copy of
// the table and the context for the test to call, and answers 42.

#include "plugins/dapval/dap_port.h"

#include <algorithm>

namespace {
dapval::Function g_table[dapval::kTableSize];
void* g_context = nullptr;
} // namespace

#define EXPORT extern "C" __attribute__((visibility("default")))

#ifndef NO_VAL_INIT
EXPORT uint32_t val_init(void* context, const dapval::Function* table) {
    std::copy(table, table + dapval::kTableSize, g_table);
    g_context = context;
    reinterpret_cast<dapval::PrintFn>(table[12])(context, "val_init called");
    return 42;
}
#endif

EXPORT dapval::Function vltest_dap_entry(uint32_t index) {
    return g_table[index];
}

EXPORT void* vltest_dap_context() {
    return g_context;
}
