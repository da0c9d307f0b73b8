// A source description as a model writes it: its display template, PRIMARY KEY line and the
// suppression pattern lists, compiled over a source of several field sizes and run on a record.

#include "framework/trace/event_source.h"
#include "framework/util/glob_match.h"
#include "plugins/archmsg/archmsg_format.h"

#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string description(reinterpret_cast<const char*>(data), size);
    archmsg::Template display;
    archmsg::parseTemplate(description, display);
    archmsg::primaryKeyName(description);
    for (const std::string& pattern : archmsg::splitPatterns(description))
        vk::globMatch(pattern, "top.cpu0.uninitialized_data_read");

    vk::EventSourceBase source("ArchMsg.Warning.fuzz", description.c_str());
    const uint16_t sizes[] = {1, 2, 3, 4, 8};
    const char* names[] = {"A", "B", "C", "D", "E"};
    for (int i = 0; i < 5; ++i)
        source.addField(names[i], "", YOL::v1::FIELD_TYPE_UNSIGNED, sizes[i], sizes[i]);
    YOL::v1::EventClass* eventClass = source.createEventClass(0x1f);
    std::vector<uint8_t> record(eventClass->getRecordSize(), 0xa5);
    TraceTextBuffer out;
    out.init(0);
    for (bool supplemental : {false, true}) {
        archmsg::MessageFormat format(source, *eventClass, "Warning: fuzz: ", supplemental);
        format.run(out, record.data());
    }
    if (auto filter = archmsg::makeKeyCompare(source, *eventClass)) filter->isRepeat(record.data());
    out.release();
    return 0;
}
