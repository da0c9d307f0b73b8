// The generated component pattern on a composite type: parameter tables and callbacks, children with
// and without a parent's filter, the debug map, control forwarding and the prior-error stop.

#include "generated/generated_component.h"
#include "generated/parameter_filters.h"

#include "debug/rebo/parameter_records.h"
#include "framework/component/control_protocol.h"
#include "framework/component/params.h"
#include "model/base/severity_message.h"
#include "tests/framework/component/component_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Validation_Pexacore_NMS;
using comptest::CapturedStreams;

namespace {

// Builds small component trees from static description tables and checks what the generated base
// classes make of them. The same description feeds two paths: a factory publishes parameter groups
// from it without building a component, and a component constructor takes its children and
// starting values from it. The sample parent has two children of one type, one seen through a
// parent's filter and one without, so each rule can be compared side by side. Variants of the
// parent's description swap in a malformed property, a throwing child factory or a null factory to
// reach the failure paths. Other tests connect a controller to "$control" and follow configure,
// init, reset and terminate down the tree.
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

// The row of null pointers ends the table; kLeaf passes only the pointer and no length.
const VortakComponent::PropertyEntry kLeafProperties[] = {{"component_name", "Leaf", 0},
                                                          {nullptr, nullptr, 0}};

// Handed to kLeaf as a function, so each call builds a fresh list and no caller can alter
// another's records.
std::vector<ruravi::REBOParameterInfo_t> leafParameters() {
    std::vector<ruravi::REBOParameterInfo_t> records(3);
    makeIntParameterInfo(records[0], 0xC2, "size", "Size", 0, kMin, kMax, 0, "0");
    makeIntParameterInfo(records[1], 0xC4, "mul", "Multiplier", 1, 1, 1000000, 1, "1");
    // There is no string maker in use here: the record is filled as an integer and its type is
    // then switched, leaving "none" as the default text.
    makeIntParameterInfo(records[2], 0xC5, "label", "Label", 0, 0, 0, 0, "none");
    records[2].dataType = ruravi::REBO_PARAM_STRING;
    return records;
}

class Leaf;
// Declared early to break a cycle: kLeaf needs this function's address, while the Leaf constructor
// needs kLeaf.
vk::ComponentBase* createLeaf(const std::string&, vk::SimulationContext*, const vk::Params&);
// The null pointer and the 0 after leafParameters are the child table and its length, so a leaf
// has no children.
const ComponentDescription kLeaf = {"Leaf",         "1.0",   "A leaf", "Test",    kLeafProperties,
                                    leafParameters, nullptr, 0,        createLeaf};

class Leaf : public GeneratedComponent {
public:
    // Binding ties each id to a member, and applying then stores the starting values through those
    // bindings, so the order matters. Both belong in the constructor body: the member initialisers
    // run after the base constructor, and a value stored before them would be overwritten by -1.
    Leaf(const char* name, vk::SimulationContext* context, const vk::Params& params)
        : GeneratedComponent(name, context, params, kLeaf) {
        bindParameter(0xC2, size);
        bindParameter(0xC4, mul);
        bindParameter(0xC5, label);
        applyInitialParameterValues();
    }
    void onInit() override { ++inits; }
    void onReset(int level) override { resets.push_back(level); }

    // The -1 lies outside what the defaults give (0 and 1), so a test can tell a value that was
    // applied from one that was never touched.
    int64_t size = -1;
    int64_t mul = -1;
    std::string label;
    int inits = 0;
    std::vector<int> resets;
};

vk::ComponentBase* createLeaf(const std::string& name, vk::SimulationContext* context,
                              const vk::Params& params) {
    return new Leaf(name.c_str(), context, params);
}
// Makes a new factory on each call, so the two children that name this function do not share one
// factory object.
vk::ComponentFactory* makeLeafFactory() {
    return new ComponentFactoryBase(kLeaf);
}

// Hides "size", re-describes "mul" with the range 1..255.
class LeafFilter : public ParameterFilter {
public:
    // Overrides are keyed by the parameter's name, which must match the leaf's own record.
    LeafFilter() {
        ruravi::REBOParameterInfo_t hidden;
        // The id is the leaf's 0xC2 with 0x80000000 added, and that flag takes the parameter out
        // of the published list.
        makeIntParameterInfo(hidden, 0x800000C2, "size", "Size", 0, kMin, kMax, 0, "0");
        addOverride("size", hidden);
        ruravi::REBOParameterInfo_t mul;
        // This record keeps the plain id 0xC4, so "mul" stays visible. Its default of 7 and its
        // upper limit of 255 replace the leaf's own 1 and 1000000 for anyone who goes through the
        // parent.
        makeIntParameterInfo(mul, 0xC4, "mul", "Parent's multiplier", 0, 1, 255, 7, "7");
        addOverride("mul", mul);
    }
};
ParameterFilter* makeLeafFilter() {
    return new LeafFilter();
}

// The parent fixes the hidden "size" itself.
void setLeafParameters(const vk::Params&, vk::Params& child) {
    child["size"].set(0x10000LL);
}

// The row order fixes the indexes that leaf() and plain() use. In the second row both null
// pointers mean that nothing stands between the user and the child: no filter and no values set by
// the parent.
const ChildDescription kChildren[] = {{"leaf", makeLeafFactory, makeLeafFilter, setLeafParameters},
                                      {"plain", makeLeafFactory, nullptr, nullptr}};

std::vector<ruravi::REBOParameterInfo_t> compositeParameters() {
    std::vector<ruravi::REBOParameterInfo_t> records(2);
    makeBoolParameterInfo(records[0], 0x100000BF, "enable", "Enable", 0, 0, 1, 0, "false");
    makeIntParameterInfo(records[1], 0x11, "count", "Count", 1, 0, 100, 5, "5");
    return records;
}

vk::ComponentBase* createComposite(const std::string&, vk::SimulationContext*, const vk::Params&);
const VortakComponent::PropertyEntry kCompositeProperties[] = {{"version", "2.0", 0}, {nullptr, nullptr, 0}};
// The parenthesis in "d0(" is never closed, so parsing the property fails; the prior-error test
// depends on that.
const VortakComponent::PropertyEntry kBrokenProperties[] = {{"mtdomains", "d0(", 0}, {nullptr, nullptr, 0}};
const ComponentDescription kComposite = {
    "Composite", "2.0", "A composite",  "Test", kCompositeProperties, compositeParameters,
    kChildren,   2,     createComposite};
// Differs from kComposite in its property table alone, so any change in behaviour comes from the
// malformed property.
const ComponentDescription kBroken = {
    "Composite", "2.0", "A composite",  "Test", kBrokenProperties, compositeParameters,
    kChildren,   2,     createComposite};

class Composite : public GeneratedComponent {
public:
    // The description is an argument so that the failure tests can swap tables while the class and
    // its bindings stay the same. The context handed to the base is null, so these tests need no
    // simulation.
    Composite(const char* name, const vk::Params& params,
              const ComponentDescription& description = kComposite)
        : GeneratedComponent(name, nullptr, params, description) {
        bindParameter(0x100000BF, enable);
        bindParameter(0x11, count);
        applyInitialParameterValues();
    }
    // The unchecked casts hold because both rows of kChildren use makeLeafFactory. A row of
    // another type would need its own accessor.
    Leaf* leaf() { return static_cast<Leaf*>(child(0)); }
    Leaf* plain() { return static_cast<Leaf*>(child(1)); }

    // Starts as the opposite of the default "false", and count starts outside its range 0..100, so
    // a skipped initial value shows up at once.
    bool enable = true;
    int64_t count = -1;
};

// The context is dropped, since Composite takes none.
vk::ComponentBase* createComposite(const std::string& name, vk::SimulationContext*,
                                   const vk::Params& params) {
    return new Composite(name.c_str(), params);
}

// Walks numParameters records and does not look for an end record, so the result also checks that
// the count matches the list.
std::vector<std::string> names(const vk::ParameterGroup& group) {
    std::vector<std::string> out;
    for (uint32_t i = 0; i < group.numParameters; ++i)
        out.push_back(group.parameterInfos[i].name);
    return out;
}

struct Heard {
    std::string text;
    int severity;
};

// Stands in for the platform above a component and records the messages it sends up. The binding
// holds this object's address, so a Controller must stay where it was constructed.
struct Controller {
    Controller() { port.message.addBehaviour(vk::BehaviourBinding(this, &Controller::onMessage)); }
    void onMessage(const std::string& text, int severity) { heard.push_back({text, severity}); }
    vk::VKControlProtocol port;
    std::vector<Heard> heard;
};

} // namespace

TEST(GeneratedFactory, PublishesTheChildrensGroupsThroughTheFilter) {
    ComponentFactoryBase factory(kComposite);
    // One group for the composite itself, under the empty path, and one for each of its two
    // children.
    ASSERT_EQ(factory.getNumParameterGroups(), 3u);
    const vk::ParameterGroup* own = factory.getParameterGroup(std::string());
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(names(*own), (std::vector<std::string>{"enable", "count"}));
    EXPECT_EQ(own->targetInfo->numberOfParameters, 2u);

    const vk::ParameterGroup* leaf = factory.getParameterGroup(std::string("leaf"));
    ASSERT_NE(leaf, nullptr);
    EXPECT_EQ(names(*leaf), (std::vector<std::string>{"mul", "label"}));
    // The count is taken after filtering: the leaf has three parameters and "size" is hidden,
    // which leaves 2.
    EXPECT_EQ(leaf->targetInfo->numberOfParameters, 2u);
    EXPECT_STREQ(leaf->targetInfo->targetName, "Leaf");
    EXPECT_STREQ(leaf->parameterInfos[0].description, "Parent's multiplier");
    // The description comes from the parent's record, yet the id is still the leaf's, so a lookup
    // by id keeps working.
    EXPECT_EQ(leaf->parameterInfos[0].id, 0xC4u);

    const vk::ParameterGroup* plain = factory.getParameterGroup(std::string("plain"));
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(names(*plain), (std::vector<std::string>{"size", "mul", "label"}));
    // Valid indexes are 0 to 2; the first one past the end gives null.
    EXPECT_EQ(factory.getParameterGroup(3u), nullptr);
}

TEST(GeneratedComponent, InitialParameterValues) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> given;
        bool enable;
        int64_t count;
    };
    // With nothing given, the defaults "false" and "5" apply. In the second row 500 exceeds the
    // maximum of 100 and is clamped to it, and "TRUE" shows that case does not matter. In the
    // third row "0x10" is read as hexadecimal, giving 16.
    const Case cases[] = {
        {{}, false, 5},
        {{{"enable", "TRUE"}, {"count", "500"}}, true, 100},
        {{{"enable", "off"}, {"count", "0x10"}}, false, 16},
    };
    for (const Case& c : cases) {
        vk::Params params;
        for (const auto& entry : c.given)
            params[entry.first].set(entry.second);
        Composite composite("top:composite", params);
        EXPECT_EQ(composite.enable, c.enable);
        EXPECT_EQ(composite.count, c.count);
        // Starts at 9, which is neither 0 nor 1, so the check below fails if the callback leaves
        // it untouched.
        uint64_t value = 9;
        ASSERT_EQ(composite.parameter_read_func(0x100000BF, &value), 0u);
        EXPECT_EQ(value, c.enable ? 1u : 0u);
    }
}

TEST(GeneratedComponent, ChildrenGetTheirParametersAndNames) {
    vk::Params params;
    // The part before the dot selects the child and the rest names its parameter.
    params["plain.size"].set("0x20");
    params["leaf.size"].set("5"); // hidden by the filter: the parent decides
    params["leaf.label"].set("hello");
    Composite composite("top:composite", params);
    // The colon in the given name becomes a dot in the hierarchical name, and the child's name is
    // appended: "top:composite" leads to "top.composite.leaf".
    EXPECT_EQ(composite.leaf()->getHierarchicalName(), "top.composite.leaf");
    EXPECT_EQ(composite.leaf()->size, 0x10000);
    EXPECT_EQ(composite.leaf()->mul, 7); // the filter's fixed value
    EXPECT_EQ(composite.leaf()->label, "hello");
    EXPECT_EQ(composite.plain()->size, 0x20);
    // Without a filter the leaf's own default of 1 applies, while its sibling of the same type got
    // 7.
    EXPECT_EQ(composite.plain()->mul, 1);
    EXPECT_EQ(composite.plain()->label, "none");
}

TEST(GeneratedComponent, ParameterCallbacksNameTheirClass) {
    Composite composite("composite", vk::Params());
    uint64_t value = 0;
    CapturedStreams streams;
    // An unknown id returns 1 and prints one line naming the class and the function; a known id
    // returns 0.
    EXPECT_EQ(composite.parameter_read_func(0x12, &value), 1u);
    EXPECT_EQ(composite.parameter_write_func(0x12, &value), 1u);
    // The capture is ended before its text is read, and the calls that follow are not part of it.
    streams.finish();
    EXPECT_EQ(streams.out(),
              "error: Component__Composite::parameter_read_func: undefined parameter id '0x00000012'\n"
              "error: Component__Composite::parameter_write_func: undefined parameter id "
              "'0x00000012'\n");
    // 42 is outside the 0..1 range of "enable", yet the write is accepted and the member ends up
    // true.
    value = 42;
    EXPECT_EQ(composite.parameter_write_func(0x100000BF, &value), 0u);
    EXPECT_TRUE(composite.enable);
    uint32_t id = 0;
    ASSERT_TRUE(composite.parameterIdByName("count", id));
    EXPECT_EQ(id, 0x11u);
    std::string text;
    EXPECT_EQ(composite.leaf()->parameter_read_string_func(0xC5, &text), 0u);
    EXPECT_EQ(text, "none");
}

TEST(GeneratedComponent, DebugMapSeesFilteredChildrenThroughAProxy) {
    Composite composite("top:composite", vk::Params());
    vk::VKControlProtocol control;
    control.connect(composite.findPort("$control"));
    control.configure(vk::Params());
    // Configuring the parent alone is enough for the child to have its debug object.
    ASSERT_NE(composite.leaf()->debugObject(), nullptr);

    vk::CAInterfaceMap map;
    control.populateREBOMap(map, "top.");
    std::vector<std::string> keys;
    for (const auto& entry : map)
        keys.push_back(entry.first);
    // The comparison covers order as well as content: the parent's key comes before those of its
    // children.
    EXPECT_EQ(keys, (std::vector<std::string>{"top.composite", "top.composite.leaf", "top.composite.plain"}));
    // The unfiltered child is entered with its own debug object. The filtered one is entered with
    // a different object, which applies the parent's view.
    EXPECT_EQ(map["top.composite.plain"], composite.plain()->debugObject());
    ASSERT_NE(map["top.composite.leaf"], composite.leaf()->debugObject());

    auto listed = [](ruravi::REBO* face) {
        // Room for four records, one more than the leaf's three, so the answer cannot have been
        // cut short by the array.
        ruravi::REBOParameterInfo_t infos[4];
        uint32_t count = 0;
        EXPECT_EQ(face->REBOGetParameters(0, 4, &count, infos), ruravi::REBO_STATUS_OK);
        std::vector<std::string> out;
        for (uint32_t i = 0; i < count; ++i)
            out.push_back(infos[i].name);
        return out;
    };
    ruravi::REBO* throughParent = lookupREBO(map, "top.composite.leaf");
    ASSERT_NE(throughParent, nullptr);
    EXPECT_EQ(listed(throughParent), (std::vector<std::string>{"mul", "label"}));
    // Asked directly, the leaf still lists "size": the filter changes the parent's view and not
    // the child.
    EXPECT_EQ(listed(composite.leaf()->debugObject()), (std::vector<std::string>{"size", "mul", "label"}));

    // A debugger's write through the parent is clamped into the parent's range.
    EXPECT_TRUE(setParameterByName(throughParent, "mul", "1000"));
    // The request was 1000. The proxy clamps it to 255 and the result lands in the leaf's real
    // member.
    EXPECT_EQ(composite.leaf()->mul, 255);
    EXPECT_TRUE(setParameterByName(composite.leaf()->debugObject(), "mul", "1000"));
    // The direct route uses the leaf's own range of 1..1000000, so the same 1000 passes unchanged.
    EXPECT_EQ(composite.leaf()->mul, 1000);
    EXPECT_FALSE(setParameterByName(throughParent, "no such", "1"));
    // A null interface is reported as false, so the result of a failed lookup can be passed
    // straight in.
    EXPECT_FALSE(setParameterByName(nullptr, "mul", "1"));

    // Terminating removes the debug objects of parent and child alike, so pointers collected in
    // the map must not be used after this call.
    control.terminate();
    EXPECT_EQ(composite.debugObject(), nullptr);
    EXPECT_EQ(composite.leaf()->debugObject(), nullptr);
    EXPECT_TRUE(composite.interfaceRegistry().empty());
}

TEST(GeneratedComponent, ControlReachesEveryChild) {
    Composite composite("composite", vk::Params());
    vk::VKControlProtocol control;
    control.connect(composite.findPort("$control"));
    control.init();
    control.reset(3);
    EXPECT_EQ(composite.leaf()->inits, 1);
    EXPECT_EQ(composite.plain()->inits, 1);
    // The level given to the controller reaches the child unchanged, and exactly once.
    EXPECT_EQ(composite.plain()->resets, (std::vector<int>{3}));
}

// "idle" has the component's own empty binding, like run and stop: the notice reaches it and ends
// there, and a controller's idle call finds something to call.
TEST(GeneratedComponent, IdleIsBoundToNothingToDo) {
    Composite composite("composite", vk::Params());
    auto* own = dynamic_cast<vk::VKControlProtocol*>(composite.findPort("$control"));
    ASSERT_NE(own, nullptr);
    // Checked before any controller is connected, so the binding must come from the component
    // itself.
    EXPECT_FALSE(own->idle.isUnbound());
    vk::VKControlProtocol control;
    control.connect(composite.findPort("$control"));
    control.idle();
    // The notice must not be mistaken for an init of the children.
    EXPECT_EQ(composite.leaf()->inits, 0);
}

TEST(GeneratedComponent, PriorErrorsStopTheRunAtReset) {
    Controller controller;
    Composite composite("top:composite", vk::Params(), kBroken);
    controller.port.connect(composite.findPort("$control"));
    // The failure is already known after construction, before any controller has called in. It is
    // reported once at init, and reset then answers with the fatal message, so the run gets no
    // further.
    EXPECT_TRUE(composite.mtdomainsHaveFailed());
    controller.port.init();
    ASSERT_EQ(controller.heard.size(), 1u);
    EXPECT_NE(controller.heard[0].text.find("Having difficulty parsing the mtdomains property:-"),
              std::string::npos);
    controller.port.reset(0);
    ASSERT_EQ(controller.heard.size(), 2u);
    EXPECT_EQ(controller.heard[1].text, "Shutting down due to prior errors.");
    EXPECT_EQ(controller.heard[1].severity, vk::SeverityFatal);
}

TEST(PeripheralParameterFilters, HideTheirChildrensParameters) {
    struct Case {
        std::unique_ptr<ParameterFilter> filter;
        std::vector<std::string> hidden;
    };
    // Filled with push_back because a braced list would have to copy its elements, and a Case
    // holding a unique_ptr can only be moved.
    std::vector<Case> cases;
    cases.push_back({std::make_unique<ParameterFilter_cache_handler_of_PVBusCache_to_LC420_L2CC>(),
                     {"line_count", "line_size"}});
    cases.push_back({std::make_unique<ParameterFilter_bus_slave_of_PVBusSlave_to_RAMDeviceInit>(), {"size"}});
    cases.push_back(
        {std::make_unique<ParameterFilter_regs_slave_of_PVBusSlave_to_TrickBox_Pexa>(), {"size"}});
    cases.push_back(
        {std::make_unique<ParameterFilter_clockdivider_of_ClockDivider_to_TrickBox_Pexa>(), {"mul"}});
    for (const Case& c : cases) {
        // The child offers each name to be hidden plus "other", which no filter mentions. Exactly
        // that last record must survive.
        std::vector<ruravi::REBOParameterInfo_t> child(c.hidden.size() + 1);
        // These ids are simply 1, 2 and so on, unlike those in the filters' records, so hiding can
        // only work by matching the name.
        for (size_t i = 0; i < c.hidden.size(); ++i)
            makeIntParameterInfo(child[i], static_cast<uint32_t>(i + 1), c.hidden[i].c_str(), "", 0, 0, 9, 0,
                                 "0");
        makeIntParameterInfo(child.back(), 99, "other", "", 0, 0, 9, 0, "0");
        std::vector<ruravi::REBOParameterInfo_t> out;
        c.filter->filterParameterList(child.data(), static_cast<uint32_t>(child.size()), "", out);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_STREQ(out[0].name, "other");
        for (const std::string& key : c.hidden) {
            // A missing override makes at() throw, which fails the test instead of reading a
            // default record.
            const auto& record = c.filter->overrides().at(key);
            EXPECT_EQ(record.dataType, static_cast<uint32_t>(ruravi::REBO_PARAM_INT));
            EXPECT_EQ(record.minValue, kMin);
            EXPECT_EQ(record.maxValue, kMax);
        }
    }
    ParameterFilter_clockdivider_of_ClockDivider_to_TrickBox_Pexa divider;
    // 0x900000C4 contains the 0x80000000 flag that LeafFilter uses, on top of the plain 0xC4.
    EXPECT_EQ(divider.overrides().at("mul").id, 0x900000C4u);
    EXPECT_STREQ(divider.overrides().at("mul").defaultString, "1");
    ParameterFilter_bus_slave_of_PVBusSlave_to_RAMDeviceInit ram;
    EXPECT_EQ(ram.overrides().at("size").id, 0x500000C2u); // the 0x40000000 flag hides as well
}

TEST(CopyFixedString1024, CutsAndZeroFills) {
    char field[1024];
    // Filling the field with 'x' first ensures that any zero found later was written by the copy.
    std::memset(field, 'x', sizeof field);
    const std::string text(1500, 'a');
    vk::copyFixedString1024(field, text.c_str());
    // Of the 1500 characters 1023 fit, because the last of the 1024 bytes is kept for the
    // terminating zero.
    EXPECT_EQ(std::string(field), text.substr(0, 1023));
    // Index 2 held an 'a' from the long text, so a short copy must end the string over old
    // content.
    vk::copyFixedString1024(field, "ab");
    EXPECT_EQ(field[2], '\0');
    EXPECT_EQ(field[1023], '\0');
}

namespace {

// Keeps the leaf's description, so publishing groups works as usual and only building the child
// fails.
class ThrowingFactory : public ComponentFactoryBase {
public:
    ThrowingFactory() : ComponentFactoryBase(kLeaf) {}
    vk::ComponentBase* instantiate(const std::string&, vk::SimulationContext*, const vk::Params&) override {
        throw std::runtime_error("child refused");
    }
};
vk::ComponentFactory* makeThrowingFactory() {
    return new ThrowingFactory();
}
// The good child comes first on purpose: it already exists when the second one throws, so there is
// something to clean up.
const ChildDescription kThrowingChildren[] = {{"leaf", makeLeafFactory, makeLeafFilter, nullptr},
                                              {"bad", makeThrowingFactory, nullptr, nullptr}};
const ComponentDescription kThrowing = {
    "Composite",       "2.0", "A composite",  "Test", kCompositeProperties, compositeParameters,
    kThrowingChildren, 2,     createComposite};

} // namespace

TEST(GeneratedComponent, AChildsFailurePropagatesAndFreesWhatWasBuilt) {
    // The sanitizer build checks that the first child and the partly built parent are freed.
    try {
        // When a constructor throws, the destructor of that class does not run. Whatever was built
        // so far must therefore be freed by the parts that are already complete, and the exception
        // must arrive with its type and text unchanged.
        Composite composite("top:composite", vk::Params(), kThrowing);
        FAIL() << "constructed";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "child refused");
    }
}

TEST(GeneratedComponent, DestroyedWithoutTerminateFreesItsDebugObject) {
    auto composite = std::make_unique<Composite>("top:composite", vk::Params());
    vk::VKControlProtocol control;
    // The controller is still connected when the component is destroyed below, and no terminate
    // has been sent.
    control.connect(composite->findPort("$control"));
    control.configure(vk::Params());
    ASSERT_NE(composite->debugObject(), nullptr);
    composite.reset(); // the sanitizer build reports a leak otherwise
}

namespace {
// The null maker in the second row marks a child that has a name but no component to build.
const ChildDescription kWaitingChildren[] = {{"leaf", makeLeafFactory, makeLeafFilter, setLeafParameters},
                                             {"later", nullptr, nullptr, nullptr}};
const ComponentDescription kWaiting = {
    "Composite",      "2.0", "A composite",  "Test", kCompositeProperties, compositeParameters,
    kWaitingChildren, 2,     createComposite};
} // namespace

// A child whose component is not built yet publishes nothing, and building the parent says which
// child is missing instead of calling a null maker.
TEST(GeneratedFactory, ChildWithoutAFactoryPublishesNothingAndStopsConstruction) {
    ComponentFactoryBase factory(kWaiting);
    // The composite's own group and that of "leaf"; "later" adds none, so index 1 is "leaf" and no
    // index stands for the gap.
    ASSERT_EQ(factory.getNumParameterGroups(), 2u);
    EXPECT_EQ(factory.getParameterGroup(1u)->path, "leaf");
    EXPECT_EQ(factory.getParameterGroup(std::string("later")), nullptr);
    try {
        Composite composite("composite", vk::Params(), kWaiting);
        FAIL() << "built without the child";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("later"), std::string::npos) << error.what();
    }
}
