#pragma once
// The FunctionInfo texts of the built-in protocol functions: one table, each text stored and
// returned exactly as written.

#include <cstddef>

namespace tolvi {
namespace r0main {

struct TolviFunctionInfoText {
    const char* name;
    const char* json;
};

// The text of the named function; null when the table has none.
const char* findFunctionInfoText(const char* name);
const TolviFunctionInfoText* functionInfoTexts(size_t* count);

} // namespace r0main
} // namespace tolvi
