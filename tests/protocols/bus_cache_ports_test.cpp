/*
 * Checks that generated cache ports and the bus cache's own ports work together. The first test
 * compares both pairs for compatibility in either direction and then their behaviour names,
 * position by position. The second builds a real cache through its factory, connects generated
 * ports to it and calls the cache through them.
 */
#include "framework/component/component_factory.h"
#include "framework/component/params.h"
#include "protocols/generated_ports.h"
#include "pv/bus_cache.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using Validation_Pexacore_NMS::PVBusCacheControl_D7;
using Validation_Pexacore_NMS::PVBusCacheDevice_D7;

// The cache controller holds generated ports; the cache's own ports must pair with them both ways.
TEST(BusCachePorts, GeneratedPortsPairWithTheCachePorts) {
    PVBusCacheControl_D7 generatedControl;
    PVBusCacheDevice_D7 generatedDevice;
    pv::CacheControl control;
    pv::CacheDevice device;
    EXPECT_TRUE(generatedControl.isCompatibleWith(&control));
    EXPECT_TRUE(control.isCompatibleWith(&generatedControl));
    EXPECT_TRUE(generatedDevice.isCompatibleWith(&device));
    EXPECT_TRUE(device.isCompatibleWith(&generatedDevice));
    // Asserted, not just expected, because the loops below index both lists with one counter.
    ASSERT_EQ(control.behaviours().size(), size_t(PVBusCacheControl_D7::kBehaviourCount));
    ASSERT_EQ(device.behaviours().size(), size_t(PVBusCacheDevice_D7::kBehaviourCount));
    for (size_t i = 0; i < control.behaviours().size(); ++i)
        EXPECT_EQ(control.behaviours()[i].name, generatedControl.behaviours()[i].name);
    for (size_t i = 0; i < device.behaviours().size(); ++i)
        EXPECT_EQ(device.behaviours()[i].name, generatedDevice.behaviours()[i].name);
}

TEST(BusCachePorts, ControllerDrivesTheCacheThroughGeneratedPorts) {
    vk::ComponentFactory* f = pv::createBusCacheFactory();
    vk::Params params;
    // With 0x80000 lines the highest valid index is 0x7FFFF, the one used below.
    params["line_count"].set(0x80000u);
    std::unique_ptr<pv::BusCache> cache(
        static_cast<pv::BusCache*>(f->instantiate("cache_handler", nullptr, params)));
    f->release();
    PVBusCacheControl_D7 control;
    PVBusCacheDevice_D7 device;
    // The controller's port connects towards the cache, while the cache's device port connects
    // outwards.
    vk::connectPorts(&control, cache->findPort("control"));
    vk::connectPorts(cache->findPort("device"), &device);
    char* line = control.getLineContentsForWrite(0x7FFFF);
    ASSERT_NE(line, nullptr);
    // Reading and writing give the same storage for a line, not a copy.
    EXPECT_EQ(control.getLineContentsForRead(0x7FFFF), line);
    control.setTimingAnnotationConfig(pv::PVBusCacheTAConfig{9});
    EXPECT_EQ(cache->lineLatency(), 9u);
}

} // namespace
