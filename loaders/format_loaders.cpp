#include "loaders/format_loaders.h"

#include <cstring>

#include "loaders/elf_loader.h"

bool parseLoaderBool(const std::string& value) {
    static const char* const trueTexts[] = {"1",   "t",  "T",  "y",  "Y",    "yes",  "Yes",
                                            "YES", "on", "On", "ON", "true", "True", "TRUE"};
    for (const char* text : trueTexts)
        if (value == text) return true;
    return false;
}

std::string hexSectionName(const char* fileName) {
    const char* slash = std::strrchr(fileName, '/');
    const char* component = slash ? slash + 1 : fileName;
    const char* dot = std::strrchr(component, '.');
    if (dot && dot > component) return dot;
    return ".hex";
}

void registerBuiltinFormatLoaders(ObjectLoader& loader) {
    loader.registerObjectLoaderFormatSpecificLoader(new ObjectLoaderFormatSpecificLoaderELFType);
    loader.registerObjectLoaderFormatSpecificLoader(new ObjectLoaderFormatSpecificLoaderSRecType);
    loader.registerObjectLoaderFormatSpecificLoader(new ObjectLoaderFormatSpecificLoaderHexType);
    loader.registerObjectLoaderFormatSpecificLoader(new ObjectLoaderFormatSpecificLoaderVerilogHexType);
    loader.registerObjectLoaderFormatSpecificLoader(new ObjectLoaderFormatSpecificLoaderCOFFType);
    loader.registerObjectLoaderFormatSpecificLoader(new ObjectLoaderFormatSpecificLoaderInType);
}
