// The bus library's factories publish their own parameter group (so owners list their children's
// parameters) and refuse values outside a parameter's range instead of cutting them.

#include "pv/bus_cache.h"
#include "pv/bus_slave.h"
#include "pv/pv_bus_mapper.h"

#include "framework/component/parameter_check.h"
#include "framework/component/params.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Factory = std::unique_ptr<vk::ComponentFactory, void (*)(vk::ComponentFactory*)>;

// Wraps a new factory so that it ends with release() instead of delete. Taking a plain function
// pointer lets the tables below hold the factories as data.
Factory make(vk::ComponentFactory* (*create)()) {
    return Factory(create(), [](vk::ComponentFactory* f) { f->release(); });
}

// "name=default" for each parameter of the factory's own group.
std::vector<std::string> ownParameters(vk::ComponentFactory& factory) {
    std::vector<std::string> names;
    const vk::ParameterGroup* group = factory.getParameterGroup(std::string());
    // A missing group gives an empty list rather than a crash, and the caller's comparison then
    // reports the difference.
    if (!group) return names;
    for (uint32_t i = 0; i < group->numParameters; ++i) {
        const ruravi::REBOParameterInfo_t& p = group->parameterInfos[i];
        // A string parameter keeps its default in defaultString, the other types in defaultValue,
        // so the type has to be looked at before either is read.
        names.push_back(std::string(p.name) + "=" +
                        (p.dataType == ruravi::REBO_PARAM_STRING ? std::string(p.defaultString)
                                                                 : std::to_string(p.defaultValue)));
    }
    return names;
}

TEST(LibraryParameters, FactoriesPublishTheirOwnGroup) {
    struct Case {
        vk::ComponentFactory* (*create)();
        std::vector<std::string> parameters;
    };
    // Shared by two rows below: the mapper and the modifier publish the same four parameters with
    // the same defaults, in this order.
    const std::vector<std::string> handling = {"handling_of_dvm_messages_from_upstream=forward",
                                               "handling_of_dvm_messages_from_downstream=forward",
                                               "handling_of_upstream_snoop_requests=forward",
                                               "handling_of_upstream_busmapchanged=forward"};
    const Case cases[] = {
        {pv::createBusSlaveFactory, {"size=0", "max_access_width=8"}},
        {pv::createBusCacheFactory, {"line_size=32", "line_count=0"}},
        {pv::createPVBusMapperFactory, handling},
        {pv::createPVBusModifierFactory, handling},
    };
    for (const Case& c : cases) {
        Factory f = make(c.create);
        // Exactly one group, so the index 0 used below names the same group that ownParameters
        // finds by name.
        ASSERT_EQ(f->getNumParameterGroups(), 1u);
        EXPECT_EQ(ownParameters(*f), c.parameters);
        // The target info carries a parameter count of its own beside the group's numParameters,
        // and the two have to agree.
        EXPECT_EQ(f->getParameterGroup(0u)->targetInfo->numberOfParameters, c.parameters.size());
    }
}

TEST(LibraryParameters, ValuesBeyondTheirRangeAreRefusedNotCut) {
    struct Case {
        vk::ComponentFactory* (*create)();
        const char* name;
        const char* value;
        bool refused;
    };
    // The refused values would look usable once cut to 32 bits: 0x100000008 becomes 8, 0x100000020
    // becomes 32 and 0x100000000 becomes 0. 0xFFFFFFFF is the largest 32-bit value and is still
    // accepted, while size takes the full 64 bits. A numeric parameter also accepts the text
    // "true".
    const Case cases[] = {
        {pv::createBusSlaveFactory, "max_access_width", "0x100000008", true},
        {pv::createBusSlaveFactory, "max_access_width", "0xFFFFFFFF", false},
        {pv::createBusSlaveFactory, "max_access_width", "true", false},
        {pv::createBusSlaveFactory, "size", "0xFFFFFFFFFFFFFFFF", false},
        {pv::createBusCacheFactory, "line_size", "0x100000020", true},
        {pv::createBusCacheFactory, "line_count", "0x100000000", true},
        {pv::createBusCacheFactory, "line_count", "16", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.value);
        Factory f = make(c.create);
        vk::Params params;
        params[c.name].set(c.value);
        if (!c.refused) {
            // An accepted value has to yield a component; what the component makes of the value is
            // not looked at here. It is destroyed before its factory, being declared later.
            std::unique_ptr<vk::ComponentBase> made(f->instantiate("top.dev.child", nullptr, params));
            EXPECT_NE(made, nullptr);
            continue;
        }
        // Caught by hand rather than with EXPECT_THROW because the text matters too: it must name
        // the instance path, the parameter and the value exactly as it was given.
        try {
            std::unique_ptr<vk::ComponentBase> made(f->instantiate("top.dev.child", nullptr, params));
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), std::string("top.dev.child: parameter '") + c.name +
                                                 "': value is out of range: '" + c.value + "'");
        }
    }
}

TEST(LibraryParameters, AnOutOfRangeWidthIsNeverReadAsAValidOne) {
    // Even with range checks switched off for the process, 0x100000008 bytes is no valid width.  The
    // switch cannot be cleared: it is tried in a process of its own, which exits with 3 when it holds.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Cut to 32 bits, 0x100000010 would be 16, a power of two with the logarithm 4; the -1 shows
    // that the high bits were not dropped. The component and its factory are destroyed by hand
    // because std::exit does not run the destructors of local objects. Exit code 4 tells a wrong
    // width apart from a crash.
    EXPECT_EXIT(
        {
            Factory f = make(pv::createBusSlaveFactory);
            vk::Params params;
            params["max_access_width"].set("0x100000010");
            vk::disableParameterRangeCheck();
            std::unique_ptr<vk::ComponentBase> made(f->instantiate("top.ram.bus_slave", nullptr, params));
            auto* slave = dynamic_cast<pv::BusSlave*>(made.get());
            const bool holds = slave && slave->log2MaxAccessWidth == -1;
            made.reset();
            f.reset();
            std::exit(holds ? 3 : 4);
        },
        testing::ExitedWithCode(3), "");
}

} // namespace
